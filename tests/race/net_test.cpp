// Network client: its messages byte by byte against vectors written from the
// protocol's tables, every server message at its shortest, one byte less and
// with text, the rider text and password proof, and the client driven by the
// scripted loopback server through its states, the reliable channel, the
// state stream, fake lag and loss and a table of hostile datagrams.
#include "race/net.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/util.h"
#include "bike/frame.h"
#include "bike/setup.h"
#include "race/history.h"
#include "race/laptime.h"
#include "race/net_local.h"
#include "race_track_fixture.h"
#include "tests/race/net_server_fixture.h"

namespace {

using net_server::Bytes;
using net_server::Received;

constexpr uint32_t ID = 0x12345678;
constexpr uint32_t RACE = 7;
constexpr uint32_t DROP = 1700;

// Owns the strings that net_settings passes on as plain pointers. Assigning a new value may free
// the old text, so a pointer taken earlier is not to be used after that.
struct Settings {
    std::string bike = "yz250(2012)", number = "42", name = "Tester";
    std::string gear, bike_gfx, wheel, helmet;
};
Settings &settings() {
    static Settings s;
    return s;
}
const char *or_null(const std::string &s) {
    return s.empty() ? nullptr : s.c_str();
}
// The hook starts from the track fixture's settings and replaces the rider's own fields. An empty
// skin is passed as null by or_null, not as an empty string.
void net_settings(RaceSettings *s) {
    race_track::settings(s);
    const Settings &t = settings();
    s->bike = t.bike.c_str();
    s->number = t.number.c_str();
    s->name = t.name.c_str();
    s->rider_texture = or_null(t.gear);
    s->bike_texture = or_null(t.bike_gfx);
    s->wheel_texture = or_null(t.wheel);
    s->helmet_texture = or_null(t.helmet);
}

Bytes le(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words)
        net_server::put32(b, w);
    return b;
}
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The message lines written since mark (message_next before).
std::vector<std::string> lines_since(int32_t mark) {
    // Walks the ring from mark up to message_next and wraps at CON_RING_LINES. A mark equal to
    // message_next means no lines, so a test has to write fewer than a full ring between the two.
    std::vector<std::string> out;
    for (int32_t i = mark; i != message_next; i = (i + 1) % CON_RING_LINES) {
        std::string s = message_ring[i];
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        out.push_back(s);
    }
    return out;
}
bool has_line(int32_t mark, const std::string &line) {
    for (const std::string &s : lines_since(mark))
        if (s == line)
            return true;
    return false;
}

// Runs the client inside the test process against a real loopback socket, while game_time is moved
// by hand. Periodic sends and delays therefore follow tick calls, not the time the test takes;
// real time matters for datagrams to arrive.
class NetClientTest : public race_track::TrackRace {
  public:
    net_server::Server server;
    uint8_t hash[20] = {};
    std::string rider_text = "yz250(2012)||||\n7\nRemote";

    // The base fixture comes first; its settings are then replaced, the track is loaded for its
    // hash, and the client is put back to offline with no riders and no fake lag, loss or
    // password, as an earlier test in the process may have changed these globals.
    void SetUp() override {
        TrackRace::SetUp();
        settings() = Settings{};
        race_settings_hook = net_settings;
        track_folder = util_intern("tracks/flat");
        ASSERT_TRUE(track_load());
        std::memcpy(hash, track_hash, sizeof hash);
        ASSERT_TRUE(server.open());
        net_reset();
        net_clear_riders();
        fake_lag = 0;
        fake_loss = 0;
        server_password = nullptr;
        game_time = 100.0;
        setup_values.arcade = 0;
    }
    void TearDown() override {
        net_reset();
        net_clear_riders();
        net_track_name = nullptr;
        fake_lag = 0;
        fake_loss = 0;
        server_password = nullptr;
        TrackRace::TearDown();
    }
    // Moves game_time by one tick and lets the client work once. race_tick is not set here; a test
    // that needs a certain value sets it itself.
    void tick(int n = 1) {
        for (int i = 0; i < n; i++) {
            game_time += RACE_TICK;
            net_update(-1);
        }
    }
    // Waits until the client's socket has something to read.
    void wait_readable() {
        // poll ignores a negative descriptor and would sit out the whole 500 ms.
        if (net_socket < 0)
            return;
        pollfd p{net_socket, POLLIN, 0};
        poll(&p, 1, 500);
    }
    // Waiting first lets the one tick find the datagram, so a test can check the client's state
    // right afterwards.
    void deliver(const Bytes &b) {
        server.send(b);
        wait_readable();
        tick();
    }
    // The next datagram of kind from the client (others are skipped); the
    // client ticks while the server waits.
    Bytes expect(uint8_t kind, int ms = 2000) {
        // Each empty 5 ms wait gives the client one tick, so 2000 ms are up to 400 ticks, about
        // three seconds of game time, enough for the once-a-second messages to fall due. Messages
        // of other kinds are read and lost.
        Received r;
        for (int waited = 0; waited < ms; waited += 5) {
            if (!server.receive(&r, 5)) {
                tick();
                continue;
            }
            if (!r.bytes.empty() && r.bytes[0] == kind)
                return r.bytes;
        }
        ADD_FAILURE() << "no message of kind " << int(kind);
        return {};
    }
    // Empties the server's socket until 20 ms pass without a datagram, so that a later count
    // starts from nothing.
    void drain() {
        Received r;
        while (server.receive(&r, 20)) {
        }
    }
    // Brings the client to state: connecting, hello, race info, one rider
    // info for slot 1, acceptance in slot 0 at position, the first clock.
    void join(NetState state, uint32_t position = 0) {
        // A new client socket has a new port, so the next sender must be taken as the client.
        // expect has to read the connect before the first deliver, since send has no address until
        // then.
        server.has_client = false;
        connect_host = util_intern(server.address().c_str());
        tick();
        expect(NET_MSG_CONNECT);
        if (state == NET_CONNECTING)
            return;
        deliver(net_server::hello(0, ID));
        // A failed ASSERT leaves join alone, not the test that called it; the table tests ask
        // HasFatalFailure afterwards for that reason.
        ASSERT_EQ(net_state, NET_HELLO_RECEIVED);
        if (state == NET_HELLO_RECEIVED)
            return;
        deliver(net_server::race_info(RACE, 0, 3, DROP, hash, "tracks/flat"));
        ASSERT_EQ(net_state, NET_TRACK_ACCEPTED);
        if (state == NET_TRACK_ACCEPTED)
            return;
        deliver(net_server::rider_info(RACE, 1, rider_text));
        ASSERT_EQ(net_state, NET_RIDER_INFOS);
        if (state == NET_RIDER_INFOS)
            return;
        deliver(net_server::accepted(RACE, position, "yz250(2012)||||\n42\nTester"));
        ASSERT_EQ(net_state, NET_LOADING);
        if (state == NET_LOADING)
            return;
        // Tick 100 is where the racing tests begin; the case that expects server_tick 101 counts
        // one tick on from it.
        deliver(net_server::clock(RACE, 100, 0));
        ASSERT_EQ(net_state, NET_RACING);
        drain();
    }
    // A frame of the own rider with its x field replaced.
    void frame_at(uint32_t x, uint8_t out[39]) {
        // The other bytes stay those of a real rider. x takes the first three, low byte first:
        // 0x400000 gives 00 00 40.
        frame_encode(rider_slots[0], out);
        out[0] = uint8_t(x);
        out[1] = uint8_t(x >> 8);
        out[2] = uint8_t(x >> 16);
    }
};

// ---- client messages, byte by byte ----

TEST_F(NetClientTest, SetUpMessagesMatchTheTables) {
    server_password = "secret";
    join(NET_CONNECTING);
    // The first connect went out in join; the periodic one a second later.
    game_time += 1.0;
    tick();
    // A connect is kind 0 and three words, the first of them 1 while server_password is set. It is
    // looked up at each send: the next one, with the password gone, has 0.
    EXPECT_EQ(expect(NET_MSG_CONNECT), cat(Bytes{0}, le({1, 0, 14})));
    server_password = nullptr;
    game_time += 1.0;
    tick();
    EXPECT_EQ(expect(NET_MSG_CONNECT), cat(Bytes{0}, le({0, 0, 14})));

    server_password = "secret";
    deliver(net_server::hello(3, ID));
    Bytes info = expect(NET_MSG_CLIENT_INFO);
    Bytes want = cat(Bytes{3}, le({3, ID}));
    // The proof for "secret" and this ID, the same four bytes as in the ProofVector test. With the
    // zeros, 1 + 8 + 4 + 28 = 41 bytes come before the text.
    want.insert(want.end(), {0x5c, 0x87, 0x6f, 0xdc});
    want.insert(want.end(), 28, 0);
    std::string text = "yz250(2012)||||\n42\nTester";
    want.insert(want.end(), text.begin(), text.end());
    EXPECT_EQ(info, want);

    deliver(net_server::race_info(RACE, 0, 3, DROP, hash, "tracks/flat"));
    EXPECT_EQ(expect(NET_MSG_TRACK_ACK), cat(Bytes{5}, le({3, ID, RACE})));
    // Before any rider info the bike acknowledgment would name slot 160.
    deliver(net_server::rider_info(RACE, 5, rider_text));
    EXPECT_EQ(expect(NET_MSG_BIKE_ACK), cat(Bytes{7}, le({3, ID, RACE, 5})));
    deliver(net_server::accepted(RACE, 0, text));
    EXPECT_EQ(expect(NET_MSG_LOADING), cat(Bytes{9}, le({3, ID, RACE})));
}

// The reliable messages here are numbered 0 for the chat, 1 for the timing and 2 for the rider
// text. The first two have to be acknowledged before the next can go out, so the ack calls cannot
// be left out.
TEST_F(NetClientTest, RacingMessagesMatchTheTables) {
    join(NET_RACING);
    ASSERT_NE(rider_slots[0], nullptr);
    // The state goes out on ticks that are multiples of 4.
    race_tick = 104;
    deliver(net_server::clock(RACE, 120, 0));
    Bytes state = expect(NET_MSG_STATE);
    ASSERT_EQ(state.size(), 60u);
    uint8_t frame[FRAME_V5_SIZE];
    frame_encode(rider_slots[0], frame);
    // 120 is the server tick from the clock just delivered, 104 the client's own race_tick.
    Bytes want = cat(Bytes{11}, le({0, ID, RACE, 120, 104}));
    want.insert(want.end(), frame, frame + FRAME_V5_SIZE);
    EXPECT_EQ(state, want);

    ASSERT_EQ(net_send_restart_request(), 1);
    EXPECT_EQ(expect(NET_MSG_RESTART_REQUEST), cat(Bytes{13}, le({0, ID, 1})));

    ASSERT_EQ(net_queue_chat("hello all"), 1);
    tick();
    std::string chat = "hello all";
    Bytes c = cat(Bytes{17}, le({0, ID, 0}));
    c.push_back(19);
    c.insert(c.end(), chat.begin(), chat.end());
    EXPECT_EQ(expect(NET_MSG_RELIABLE), c);
    deliver(net_server::ack(0));

    // Two gates recorded and a count of two make position 1, the index of the last gate, with that
    // gate's tick 2100.
    laptime_record_gate(rider_slots[0], 0, 1800);
    laptime_record_gate(rider_slots[0], 1, 2100);
    laptime_rewind(rider_slots[0], 2);
    tick();
    Bytes timing = cat(Bytes{17}, le({0, ID, 1}));
    timing.push_back(21);
    timing = cat(timing, le({RACE, 1, 2100}));
    EXPECT_EQ(expect(NET_MSG_RELIABLE), timing);
    deliver(net_server::ack(1));

    net_rider_text_changed = 1;
    net_update(7); // on the bike setup page the text waits
    tick();
    Bytes r = expect(NET_MSG_RELIABLE);
    Bytes rt = cat(Bytes{17}, le({0, ID, 2}));
    rt.push_back(3);
    std::string own = "yz250(2012)||||\n42\nTester";
    rt.insert(rt.end(), own.begin(), own.end());
    EXPECT_EQ(r, rt);
    EXPECT_EQ(net_rider_text_changed, 0);

    // The server numbers its messages separately from the client, so this is 0 although the client
    // is already at 2.
    deliver(net_server::chat(0, "hi"));
    EXPECT_EQ(expect(NET_MSG_ACK), cat(Bytes{18}, le({0, ID, 0})));

    deliver(net_server::restart(RACE + 1));
    ASSERT_EQ(net_state, NET_RESTARTING);
    game_time += 1.0;
    tick();
    EXPECT_EQ(expect(NET_MSG_RESTART), cat(Bytes{14}, le({0, ID, RACE + 1})));

    net_leave();
    EXPECT_EQ(expect(NET_MSG_DISCONNECT), cat(Bytes{15}, le({0, ID})));
    EXPECT_EQ(net_socket, -1);
    EXPECT_EQ(connect_host, nullptr);
}

// ---- rider text and password proof ----

TEST(NetRiderText, ShortFormBoundaries) {
    race_settings_hook = net_settings;
    struct Case {
        int32_t buffer;
        int32_t total; // the seven texts' lengths together
        bool full;
    } cases[] = {
        {NET_CLIENT_INFO_TEXT, 975, true},
        {NET_CLIENT_INFO_TEXT, 976, false},
        {NET_RELIABLE_TEXT, 458, true},
        {NET_RELIABLE_TEXT, 459, false},
    };
    for (const Case &c : cases) {
        Settings &s = settings();
        s = Settings{};
        s.bike = "b";
        s.number = "1";
        s.gear = "@g";
        s.bike_gfx = "@x";
        s.wheel = "@w";
        s.helmet = "@h";
        // The other six texts have 10 characters: 1 for the bike, 1 for the number and 2 for each
        // of four skins. The name fills up to total.
        s.name = std::string(size_t(c.total - 10), 'n');
        std::vector<char> buf(size_t(c.buffer));
        int32_t n = net_format_rider_info(buf.data(), c.buffer);
        std::string got(buf.data(), size_t(n));
        std::string full = "b|@g|@x|@w|@h\n1\n" + s.name;
        // The full form adds four bars and two newlines, so 975 becomes 981 characters. One more
        // and the four skins and their bars are left out, while the name stays whole.
        std::string shorter = "b\n1\n" + s.name;
        EXPECT_EQ(got, c.full ? full : shorter) << c.buffer << " " << c.total;
    }
    settings() = Settings{};
    race_settings_hook = nullptr;
}

// The table covers fields beyond the ones known, which are ignored, a number cut to three
// characters (1234 gives 123), control characters shown as question marks, and a zero byte that
// ends the text, so that just "ab" remains of that row. A null bike or name in the table means the
// result must be cut to its maximum length.
TEST(NetRiderText, ParsingFieldsAndCaps) {
    struct Case {
        std::string text;
        const char *bike, *number, *name;
    } cases[] = {
        {"yz250(2012)", "yz250(2012)", "", ""},
        {"a|b|c|d|e|f\n1234\nName\nmore", "a", "123", "Name"},
        {"a|||\n\nName", "a", "", "Name"},
        {"bike\n12\nTab\there\x01", "bike", "12", "Tab?here?"},
        {"", "", "", ""},
        {std::string("ab\0cd\n1\nx", 9), "ab", "", ""},
        {std::string(500, 'B') + "\n1\n" + std::string(500, 'N'), nullptr, "1", nullptr},
    };
    for (const Case &c : cases) {
        net_parse_rider_info(3, c.text.data(), int32_t(c.text.size()));
        const NetRider &r = net_riders[3];
        if (c.bike)
            EXPECT_STREQ(r.bike, c.bike);
        else
            EXPECT_EQ(std::strlen(r.bike), size_t(NET_BIKE_MAX));
        EXPECT_STREQ(r.number, c.number);
        if (c.name)
            EXPECT_STREQ(r.name, c.name);
        else
            EXPECT_EQ(std::strlen(r.name), size_t(NET_NAME_MAX));
        // No skin of these is a file of the data: each is the default.
        EXPECT_EQ(r.rider_texture, nullptr);
        EXPECT_EQ(r.bike_texture, nullptr);
        EXPECT_EQ(r.wheel_texture, nullptr);
        EXPECT_EQ(r.head_texture, nullptr);
    }
    net_clear_riders();
}

TEST(NetPassword, ProofVector) {
    uint8_t p[4];
    net_password_proof("secret", 0x12345678, p);
    EXPECT_EQ(Bytes(p, p + 4), (Bytes{0x5c, 0x87, 0x6f, 0xdc}));
    // No password gives four zero bytes, and an id one higher gives another proof for the same
    // password.
    net_password_proof(nullptr, 0x12345678, p);
    EXPECT_EQ(Bytes(p, p + 4), (Bytes{0, 0, 0, 0}));
    uint8_t q[4];
    net_password_proof("secret", 0x12345679, q);
    net_password_proof("secret", 0x12345678, p);
    EXPECT_NE(Bytes(p, p + 4), Bytes(q, q + 4));
}

// ---- server messages at their shortest ----

TEST_F(NetClientTest, EveryServerMessageAtItsShortest) {
    // The same check runs twice per case: after the shortened message it must be false, after the
    // whole one true. A case whose check already held before the message would therefore fail.
    struct Case {
        const char *name;
        NetState state; // the state the message applies in
        Bytes message;  // at its shortest; one byte less is dropped
        std::function<bool()> took;
    };
    uint8_t frame[39] = {};
    Bytes states_min = net_server::states(RACE, 300, 0, {});
    // Position 0 means the first gate is passed, so the count expected is 1.
    Bytes tim = net_server::timing(0, RACE, {{1, 0, 2000}});
    // Some of these apply and still end badly for the connection: a race info without a track name
    // finds no track and disconnects. An unknown payload kind, 99, still uses up its sequence
    // number. States can start the race in place of the first clock.
    std::vector<Case> cases = {
        {"server full", NET_CONNECTING, net_server::server_full(),
         [] { return std::string(con_line(1)) == "Server is full\n"; }},
        {"hello", NET_CONNECTING, net_server::hello(2, ID),
         [] { return net_state == NET_HELLO_RECEIVED && net_slot == 2; }},
        {"race info", NET_HELLO_RECEIVED, net_server::race_info(RACE, 0, 3, DROP, hash, ""),
         [] { return net_state == NET_DISCONNECTING; }},
        {"rider info", NET_TRACK_ACCEPTED, net_server::rider_info(RACE, 4, ""),
         [] { return net_state == NET_RIDER_INFOS && net_lineup[4] == LINEUP_NETWORK; }},
        {"accepted", NET_RIDER_INFOS, net_server::accepted(RACE, 0, ""),
         [] { return net_state == NET_LOADING && net_lineup[0] == LINEUP_PLAYER; }},
        {"clock", NET_LOADING, net_server::clock(RACE, 300, 0),
         [] { return net_state == NET_RACING && server_tick == 300; }},
        {"states", NET_LOADING, states_min,
         [] { return net_state == NET_RACING && server_tick == 300; }},
        {"value", NET_RACING, net_server::value(99), [] { return net_client.server_value == 99; }},
        {"restart", NET_RACING, net_server::restart(RACE + 1),
         [] { return net_state == NET_RESTARTING; }},
        {"disconnected", NET_RACING, net_server::disconnected(), [] { return net_socket == -1; }},
        {"text", NET_RACING, net_server::text(""), [] { return net_state == NET_DISCONNECTING; }},
        {"reliable", NET_RACING, net_server::reliable(0, 99, {}),
         [] { return net_client.recv_seq == 1; }},
        {"timing", NET_RACING, tim, [] { return laptime_gates_passed(rider_slots[1]) == 1; }},
    };
    (void)frame;
    for (const Case &c : cases) {
        for (int shorter = 1; shorter >= 0; shorter--) {
            SCOPED_TRACE(std::string(c.name) + (shorter ? " one byte short" : " shortest"));
            join(c.state);
            if (HasFatalFailure())
                return;
            net_client.server_value = 0;
            Bytes m(c.message.begin(), c.message.end() - shorter);
            int32_t mark = message_next;
            NetState before = net_state;
            // Handed over directly, without socket or tick, so nothing but this message can change
            // what is compared.
            net_handle_datagram(m.data(), int32_t(m.size()));
            if (shorter) {
                EXPECT_EQ(net_state, before);
                EXPECT_EQ(message_next, mark) << lines_since(mark).back();
                EXPECT_NE(net_socket, -1);
                EXPECT_FALSE(c.took());
            } else {
                EXPECT_TRUE(c.took());
            }
            // Drops the connection without ceremony; the next join starts from the connect again.
            net_reset();
            drain();
        }
    }
}

TEST_F(NetClientTest, ServerMessagesWithText) {
    join(NET_HELLO_RECEIVED);
    int32_t mark = message_next;
    deliver(net_server::race_info(RACE, 0, 3, DROP, hash, "tracks/nowhere\x1b[2J"));
    // The escape byte 0x1b is shown as a question mark; the printable rest of the name stays.
    EXPECT_TRUE(has_line(mark, "Can't find track 'tracks/nowhere?[2J'")) << lines_since(mark)[0];
    EXPECT_EQ(net_state, NET_DISCONNECTING);
    net_reset();
    drain();

    join(NET_TRACK_ACCEPTED);
    // Compares pointers: the name kept is the entry of the track list, not a copy of the text from
    // the datagram.
    EXPECT_EQ(net_track_name, track_folders[track_list_find("tracks/flat")]);
    EXPECT_EQ(net_gate_drop_tick, int32_t(DROP));
    deliver(net_server::rider_info(RACE, 9, "yz125(2012)|@nope.png|||\n12\nNine"));
    EXPECT_STREQ(net_riders[9].bike, "yz125(2012)");
    EXPECT_STREQ(net_riders[9].number, "12");
    EXPECT_STREQ(net_riders[9].name, "Nine");
    EXPECT_EQ(net_riders[9].rider_texture, nullptr);
    // The text of the acceptance describes the client's own rider, so it lands in slot 0, and from
    // here on the riders exist: slot 0 driven locally, slot 9 by the network.
    deliver(net_server::accepted(RACE, 3, "yz250(2012)||||\n42\nMe"));
    EXPECT_EQ(net_start_position, 3);
    EXPECT_STREQ(net_riders[0].name, "Me");
    ASSERT_NE(rider_slots[0], nullptr);
    ASSERT_NE(rider_slots[9], nullptr);
    EXPECT_EQ(rider_control[0], RIDER_LOCAL);
    EXPECT_EQ(rider_control[9], RIDER_REMOTE);
    EXPECT_EQ(gate_drop_tick, int32_t(DROP));

    mark = message_next;
    deliver(net_server::clock(RACE, 500, 0));
    EXPECT_EQ(lines_since(mark), std::vector<std::string>{"3 laps"});
    EXPECT_EQ(race_tick, 500);

    mark = message_next;
    deliver(net_server::chat(0, "Nine: hello\n"));
    deliver(net_server::option(1, "off_course_bias 12.5"));
    deliver(net_server::option(2, "off_course_scale nan"));
    deliver(net_server::option(3, "off_course_scale inf"));
    deliver(net_server::option(4, "off_course_scale 2"));
    EXPECT_EQ(lines_since(mark), std::vector<std::string>{"Nine: hello"});
    EXPECT_FLOAT_EQ(off_course_bias, 12.5f);
    EXPECT_FLOAT_EQ(off_course_scale, 2.0f);
    setup_values.arcade = 1;
    mark = message_next;
    deliver(net_server::option(5, "no_arcade"));
    EXPECT_EQ(server_no_arcade, 1);
    EXPECT_TRUE(has_line(mark, "Arcade physics disabled"));

    mark = message_next;
    deliver(net_server::text("Kicked: %s%n\n"));
    // The text as data, then the disconnect that follows it.
    EXPECT_EQ(lines_since(mark), (std::vector<std::string>{"Kicked: %s%n", "Disconnecting"}));
    EXPECT_EQ(net_state, NET_DISCONNECTING);
    // While disconnecting the client sends its message again after a second. The server's
    // confirmation then closes the socket and puts back the values the options had changed, 10 and
    // 1.5.
    game_time += 1.0;
    tick();
    EXPECT_EQ(expect(NET_MSG_DISCONNECT), cat(Bytes{15}, le({0, ID})));
    mark = message_next;
    deliver(net_server::disconnected());
    EXPECT_EQ(lines_since(mark), std::vector<std::string>{"Disconnected"});
    EXPECT_EQ(net_socket, -1);
    EXPECT_EQ(connect_host, nullptr);
    EXPECT_EQ(server_no_arcade, 0);
    EXPECT_FLOAT_EQ(off_course_bias, 10.0f);
    EXPECT_FLOAT_EQ(off_course_scale, 1.5f);
}

// ---- states of the client ----

TEST_F(NetClientTest, ConnectFailuresReturnToOffline) {
    // An unknown host, a port above 65535 and an empty port fail alike.
    for (const char *address : {"no.such.host.invalid", "127.0.0.1:70000", "127.0.0.1:"}) {
        SCOPED_TRACE(address);
        int32_t mark = message_next;
        connect_host = address;
        tick();
        EXPECT_EQ(lines_since(mark), std::vector<std::string>{"Can't resolve address"});
        EXPECT_EQ(connect_host, nullptr);
        EXPECT_EQ(net_socket, -1);
        tick();
        // A failure clears connect_host, so the second tick does not try again and the count stays
        // at one line.
        EXPECT_EQ(lines_since(mark).size(), 1u);
    }
    // A server port where nothing listens: the refusal is shown and the
    // client goes on contacting it.
    int port = 0;
    {
        // The block ends the server and closes its socket, which leaves a port number nobody
        // listens on.
        net_server::Server gone;
        ASSERT_TRUE(gone.open());
        port = gone.port;
    }
    int32_t mark = message_next;
    connect_host = util_intern(("127.0.0.1:" + std::to_string(port)).c_str());
    tick();
    // The refusal comes back on its own time; the next tick finds it as a socket error.
    usleep(50000);
    tick();
    EXPECT_EQ(lines_since(mark), (std::vector<std::string>{"Contacting server", "WSAECONNRESET"}));
    game_time += 1.0;
    tick();
    EXPECT_TRUE(has_line(mark, "Contacting server"));
    EXPECT_EQ(net_state, NET_CONNECTING);
    EXPECT_NE(net_socket, -1);
}

TEST_F(NetClientTest, ServerFullKeepsTheConnectOncePerSecond) {
    join(NET_CONNECTING);
    int32_t mark = message_next;
    deliver(net_server::server_full());
    EXPECT_EQ(lines_since(mark), std::vector<std::string>{"Server is full"});
    EXPECT_EQ(net_state, NET_CONNECTING);
    // join has already read the first connect. 3 * 128 ticks are three seconds, so three more are
    // due, and the server's answer must neither stop nor hurry them.
    int connects = 0;
    for (int i = 0; i < 3 * 128; i++)
        tick();
    Received r;
    while (server.receive(&r, 50))
        connects += r.bytes[0] == NET_MSG_CONNECT;
    EXPECT_EQ(connects, 3);
}

TEST_F(NetClientTest, RaceInfosAndRiderInfosAreTakenInOrder) {
    join(NET_HELLO_RECEIVED);
    deliver(net_server::race_info(RACE, 0, 3, DROP, hash, "tracks/flat"));
    net_lineup[40] = 77; // would be cleared by a second take
    deliver(net_server::race_info(RACE, 0, 3, DROP, hash, "tracks/flat"));
    EXPECT_EQ(net_lineup[40], 77);
    net_lineup[40] = 0;
    // Slots have to rise: 4 is taken, 2 comes after it and is ignored, 7 is taken once, and 9
    // names another race.
    deliver(net_server::rider_info(RACE, 4, "a\n4\nFour"));
    deliver(net_server::rider_info(RACE, 2, "a\n2\nTwo"));
    deliver(net_server::rider_info(RACE, 7, "a\n7\nSeven"));
    deliver(net_server::rider_info(RACE, 7, "a\n7\nAgain"));
    deliver(net_server::rider_info(RACE + 1, 9, "a\n9\nOther race"));
    EXPECT_EQ(net_lineup[4], LINEUP_NETWORK);
    EXPECT_EQ(net_lineup[2], LINEUP_EMPTY);
    EXPECT_EQ(net_lineup[7], LINEUP_NETWORK);
    EXPECT_EQ(net_lineup[9], LINEUP_EMPTY);
    EXPECT_STREQ(net_riders[7].name, "Seven");
    drain();
    game_time += 1.0;
    tick();
    // The repeated acknowledgment names the last slot taken, at offset 13 after the kind, slot, id
    // and race.
    EXPECT_EQ(net_server::get32(expect(NET_MSG_BIKE_ACK), 13), 7u);
    // Restart: a race info with another id is taken only after it.
    deliver(net_server::accepted(RACE, 0, "a\n1\nMe"));
    deliver(net_server::clock(RACE, 100, 0));
    ASSERT_EQ(net_state, NET_RACING);
    // A restart naming the running race changes nothing; a newer id is needed.
    deliver(net_server::restart(RACE));
    EXPECT_EQ(net_state, NET_RACING);
    deliver(net_server::restart(RACE + 2));
    ASSERT_EQ(net_state, NET_RESTARTING);
    deliver(net_server::race_info(RACE + 1, 0, 3, DROP, hash, "tracks/flat"));
    EXPECT_EQ(net_state, NET_RESTARTING);
    deliver(net_server::race_info(RACE + 2, 0, 5, DROP, hash, "tracks/flat"));
    EXPECT_EQ(net_state, NET_TRACK_ACCEPTED);
    EXPECT_EQ(net_lineup[7], LINEUP_EMPTY);
    EXPECT_EQ(net_client.race_laps, 5);
    EXPECT_EQ(server_tick, 0);
}

TEST_F(NetClientTest, ReliableMessagesAreDeliveredInOrderOnce) {
    join(NET_RACING);
    int32_t mark = message_next;
    deliver(net_server::chat(0, "zero"));
    // Numbers 5, 7, 6 and 3 wait in early. 1 shows itself, 2 shows 2 and 3, and 4 shows 4 to 7;
    // the second 7 and the second 4 show nothing. Chat 0 and these nine datagrams bring ten
    // acknowledgments.
    for (uint32_t seq : {5u, 7u, 6u, 7u, 3u, 1u, 2u, 4u, 4u})
        deliver(net_server::chat(seq, "line " + std::to_string(seq)));
    std::vector<std::string> want = {"zero",   "line 1", "line 2", "line 3",
                                     "line 4", "line 5", "line 6", "line 7"};
    EXPECT_EQ(lines_since(mark), want);
    EXPECT_TRUE(net_client.early.empty());
    // Every one was acknowledged, the repeats again.
    int acks = 0;
    Received r;
    while (server.receive(&r, 50))
        acks += r.bytes[0] == NET_MSG_ACK;
    EXPECT_EQ(acks, 10);
}

TEST_F(NetClientTest, QueuedReliableIsResentEveryHalfSecondUntilAcknowledged) {
    join(NET_RACING);
    net_queue_chat("one");
    net_queue_chat("two");
    // Times are game_time. In 256 ticks, two seconds, the first message goes out four times at
    // half-second steps, while "two" stays queued behind it.
    std::vector<double> sent;
    for (int i = 0; i < 2 * 128; i++) {
        tick();
        Received r;
        while (server.receive(&r, 0))
            if (r.bytes[0] == NET_MSG_RELIABLE) {
                EXPECT_EQ(net_server::get32(r.bytes, 9), 0u);
                sent.push_back(game_time);
            }
    }
    ASSERT_EQ(sent.size(), 4u);
    for (size_t i = 1; i < sent.size(); i++)
        EXPECT_NEAR(sent[i] - sent[i - 1], 0.5, 1.5 * RACE_TICK);
    server.send(net_server::ack(0));
    wait_readable();
    tick();
    Bytes next = expect(NET_MSG_RELIABLE, 500);
    // The acknowledgment takes message 0 off the queue, and 1 follows as the new head.
    EXPECT_EQ(net_server::get32(next, 9), 1u);
    EXPECT_EQ(net_client.send_queue.size(), 1u);
    deliver(net_server::ack(5)); // not the head: nothing
    EXPECT_EQ(net_client.send_queue.size(), 1u);
    deliver(net_server::ack(1));
    EXPECT_TRUE(net_client.send_queue.empty());
}

// Traces a count of 1, 3 and back to 1, which gives positions 0, 2 and 0: the position is the
// count less one. Gate 1 is skipped since both new gates are recorded before the client looks. The
// extra steps show that an unchanged count sends nothing more.
TEST_F(NetClientTest, GateTimingOncePerNewCountAndLowerAfterBackingUp) {
    join(NET_RACING);
    Rider *own = rider_slots[0];
    std::vector<uint32_t> positions;
    // A payload queued in one tick goes out in the next.
    auto step = [&] {
        tick(2);
        Received r;
        while (server.receive(&r, 20))
            if (r.bytes[0] == NET_MSG_RELIABLE && r.bytes[13] == NET_PAYLOAD_TIMING) {
                positions.push_back(net_server::get32(r.bytes, 18));
                // Without this the payload would be resent and hold back the next one.
                server.send(net_server::ack(net_server::get32(r.bytes, 9)));
                wait_readable();
                tick();
            }
    };
    laptime_record_gate(own, 0, 1800);
    laptime_rewind(own, 1);
    step();
    step();
    laptime_record_gate(own, 1, 1900);
    laptime_record_gate(own, 2, 2000);
    laptime_rewind(own, 3);
    step();
    laptime_rewind(own, 1);
    step();
    step();
    EXPECT_EQ(positions, (std::vector<uint32_t>{0, 2, 0}));
}

TEST_F(NetClientTest, RemoteStatesMoveTheRiderAndFillTheHistory) {
    join(NET_RACING);
    ASSERT_NE(rider_slots[1], nullptr);
    net_server::StateEntry e{1, 12, 200, {}};
    frame_at(0x400000, e.frame);
    deliver(net_server::states(RACE, 210, 96, {e}));
    float a[2];
    frame_xz(rider_slots[1], a);
    EXPECT_EQ(net_last_update_tick[1], 200);
    EXPECT_EQ(net_ping[1], 12);
    // The own ping is measured here, not received: race_tick less the echoed tick 96.
    EXPECT_EQ(net_ping[0], race_tick - 96);
    EXPECT_EQ(server_tick, 210);
    EXPECT_EQ(history_ticks[1][history_newest[1]], 200);
    e.tick = 204;
    frame_at(0x480000, e.frame);
    deliver(net_server::states(RACE, 214, 0, {e}));
    float b[2];
    frame_xz(rider_slots[1], b);
    EXPECT_GT(b[0], a[0] + 10.0f);
    // An older state is not applied.
    e.tick = 202;
    // The entry's tick, 202 against the 204 already applied, decides; the message's own time of
    // 215 is newer.
    frame_at(0x100000, e.frame);
    deliver(net_server::states(RACE, 215, 0, {e}));
    float c[2];
    frame_xz(rider_slots[1], c);
    EXPECT_FLOAT_EQ(c[0], b[0]);
    // Three counted, two there: two are applied and the rest dropped.
    net_server::StateEntry e2 = e;
    e.tick = 220;
    e2.slot = 0; // the own slot is never decoded into
    e2.tick = 221;
    int32_t mark = message_next;
    // The message claims three entries and has two. The shortage is reported, the entries present
    // are still handled, and the server time is taken.
    deliver(net_server::states(RACE, 230, 0, {e2, e}, 3));
    EXPECT_EQ(net_last_update_tick[1], 220);
    EXPECT_EQ(lines_since(mark), std::vector<std::string>{"State packet too small"});
    EXPECT_EQ(server_tick, 230);
}

TEST_F(NetClientTest, SpectatorSendsNoStatesAndDecodesNothing) {
    join(NET_RACING, RACE_NO_SLOT);
    EXPECT_EQ(net_start_position, RACE_NO_SLOT);
    float before[2];
    frame_xz(rider_slots[1], before);
    net_server::StateEntry e{1, 0, 300, {}};
    frame_at(0x700000, e.frame);
    deliver(net_server::states(RACE, 310, 0, {e}));
    float after[2];
    frame_xz(rider_slots[1], after);
    // The state goes into the history but does not move the rider.
    EXPECT_FLOAT_EQ(after[0], before[0]);
    EXPECT_EQ(history_ticks[1][history_newest[1]], 300);
    int states = 0;
    // 64 race ticks pass 16 multiples of four, on which a rider in a slot would send.
    for (int i = 0; i < 64; i++) {
        race_tick++;
        tick();
    }
    Received r;
    while (server.receive(&r, 20))
        states += r.bytes[0] == NET_MSG_STATE;
    EXPECT_EQ(states, 0);
}

TEST_F(NetClientTest, FakeLagHoldsAndFakeLossDrops) {
    join(NET_RACING);
    fake_lag = 0.2f;
    int32_t mark = message_next;
    server.send(net_server::chat(0, "late"));
    wait_readable();
    double sent = game_time;
    // The one second is a bound for the case that the text does not appear; lag is counted in
    // game_time, so the loop runs as fast as the machine allows.
    while (lines_since(mark).empty() && game_time < sent + 1.0)
        tick();
    EXPECT_NEAR(game_time - sent, 0.2, 2 * RACE_TICK);
    fake_lag = 0;
    fake_loss = 100;
    drain();
    for (uint32_t i = 1; i <= 50; i++)
        server.send(net_server::chat(i, "lost"));
    usleep(50000);
    tick(10);
    // Every reliable that arrives is acknowledged; each survives the loss
    // with probability 68/32768 (a 15-bit number of 32,700 or more).
    int acks = 0;
    Received r;
    while (server.receive(&r, 50))
        acks += r.bytes[0] == NET_MSG_ACK;
    EXPECT_LE(acks, 2);
    // Without the loss all of them come through.
    fake_loss = 0;
    // Most of 1 to 50 are missing, so these wait for their turn, yet each is acknowledged on
    // arrival. The count therefore looks at acknowledgments and not at lines.
    for (uint32_t i = 51; i <= 100; i++)
        server.send(net_server::chat(i, "kept"));
    usleep(50000);
    tick(2);
    acks = 0;
    while (server.receive(&r, 50))
        acks += r.bytes[0] == NET_MSG_ACK;
    EXPECT_EQ(acks, 50);
}

// ---- hostile datagrams ----

TEST_F(NetClientTest, HostileDatagrams) {
    struct Case {
        const char *name;
        NetState state;
        std::function<void(NetClientTest &)> send;
        std::function<bool(int32_t)> fine; // what must hold afterwards (lines since mark)
    };
    std::vector<Case> cases = {
        {"hello from another port", NET_CONNECTING,
         [](NetClientTest &t) {
             net_server::send_from_other_port(t.server.client, net_server::hello(0, ID));
             usleep(20000);
             t.tick();
         },
         [](int32_t) { return net_state == NET_CONNECTING; }},
        {"wrong server version", NET_CONNECTING,
         [](NetClientTest &t) { t.deliver(net_server::hello(0, ID, 5)); },
         [](int32_t mark) {
             return net_state == NET_DISCONNECTING &&
                    has_line(mark, "Server version does not match client version");
         }},
        {"hello slot 500", NET_CONNECTING,
         [](NetClientTest &t) { t.deliver(net_server::hello(500, ID)); },
         [](int32_t) { return net_state == NET_CONNECTING && net_slot == RACE_NO_SLOT; }},
        {"unknown track", NET_HELLO_RECEIVED,
         [](NetClientTest &t) {
             t.deliver(net_server::race_info(RACE, 0, 3, DROP, t.hash, "../../etc"));
         },
         [](int32_t) { return net_state == NET_DISCONNECTING && net_track_name == nullptr; }},
        {"gate drop beyond the tick range", NET_HELLO_RECEIVED,
         [](NetClientTest &t) {
             // As a signed 32-bit tick this is negative, so the whole race info is ignored.
             t.deliver(net_server::race_info(RACE, 0, 3, 0x80000000u, t.hash, "tracks/flat"));
         },
         [](int32_t) { return net_state == NET_HELLO_RECEIVED; }},
        {"laps clamped", NET_HELLO_RECEIVED,
         [](NetClientTest &t) {
             t.deliver(net_server::race_info(RACE, 0, 0xffffffffu, DROP, t.hash, "tracks/flat"));
         },
         [](int32_t) { return net_client.race_laps == int32_t(NET_LAPS_MAX); }},
        {"wrong hash", NET_HELLO_RECEIVED,
         [](NetClientTest &t) {
             uint8_t bad[20];
             std::memcpy(bad, t.hash, sizeof bad);
             // One changed bit is enough. The acceptance sent next must not move the client on.
             bad[0] ^= 1;
             t.deliver(net_server::race_info(RACE, 0, 3, DROP, bad, "tracks/flat"));
             t.deliver(net_server::accepted(RACE, 0, "a\n1\nMe"));
         },
         [](int32_t mark) {
             return net_state == NET_DISCONNECTING &&
                    has_line(mark, "Client track modified - does not match server's track "
                                   "(tracks/flat)");
         }},
        {"states with too many entries", NET_RACING,
         [](NetClientTest &t) {
             // 21 entries of 47 bytes and 17 bytes ahead of them make 1004 bytes, against a claim
             // of 100000 entries; the ones present are applied.
             std::vector<net_server::StateEntry> many(21, net_server::StateEntry{1, 0, 500, {}});
             t.deliver(net_server::states(RACE, 600, 0, many, 100000));
         },
         [](int32_t) { return net_last_update_tick[1] == 500 && server_tick == 600; }},
        {"state slot and tick out of range", NET_RACING,
         [](NetClientTest &t) {
             // Two slots out of range, a slot in range with a negative tick and a server time
             // above 31 bits. None is taken: server_tick is 101, the 100 of the first clock and
             // the one tick of deliver.
             t.deliver(net_server::states(
                 RACE, 0x90000000u, 0xffffffffu,
                 {{500, 0, 900, {}}, {65535, 0, 900, {}}, {1, 0, 0x80000000u, {}}}));
         },
         [](int32_t) { return net_last_update_tick[1] == 0 && server_tick == 101; }},
        {"timing position 0xFFFFFFF0", NET_RACING,
         [](NetClientTest &t) {
             // Both entries are out of range, one by position and one by tick, yet the message
             // itself counts as received and the sequence moves on to 1.
             t.deliver(net_server::timing(0, RACE, {{1, 0xfffffff0u, 2000}, {1, 3, 0x90000000u}}));
         },
         [](int32_t) {
             return laptime_gates_passed(rider_slots[1]) == 0 && net_client.recv_seq == 1;
         }},
        {"timing n = 1000 in a short datagram", NET_RACING,
         [](NetClientTest &t) {
             // The one entry present is applied: position 2 makes three gates passed.
             t.deliver(net_server::timing(0, RACE, {{1, 2, 2000}}, 1000));
         },
         [](int32_t) { return laptime_gates_passed(rider_slots[1]) == 3; }},
        {"reliable flood far ahead", NET_RACING,
         [](NetClientTest &t) {
             // Numbers run from 10 to 10 + 2999 * 97 = 290913 while 0 is missing, so none can be
             // shown, and early must stay below NET_EARLY_WINDOW.
             for (uint32_t i = 0; i < 3000; i++)
                 t.server.send(net_server::chat(10 + i * 97, "ahead"));
             for (int k = 0; k < 20; k++) {
                 usleep(5000);
                 t.tick();
             }
         },
         [](int32_t) {
             return net_client.early.size() < NET_EARLY_WINDOW && net_client.recv_seq == 0;
         }},
        {"oversized datagrams", NET_RACING,
         [](NetClientTest &t) {
             for (int i = 0; i < 5; i++)
                 t.server.send(Bytes(4000, 17));
             // In turn as number 0; it shows that the datagrams before it neither used up a number
             // nor stopped the reading.
             t.server.send(net_server::chat(0, "after"));
             for (int k = 0; k < 10; k++) {
                 usleep(5000);
                 t.tick();
             }
         },
         [](int32_t mark) {
             return net_client.recv_seq == 1 && has_line(mark, "after") &&
                    has_line(mark, "WSAEMSGSIZE");
         }},
        {"flood of distinct rider texts", NET_RIDER_INFOS,
         [](NetClientTest &t) {
             // Slots rise from 2 to 159, in the order the client accepts. A tick at each sixteenth
             // slot empties the socket, which keeps its buffer from filling up and losing the last
             // ones.
             for (uint32_t slot = 2; slot < 160; slot++) {
                 std::string s = "bike" + std::to_string(slot) + "|@a" + std::to_string(slot) +
                                 ".png|@b|@c|@d\n" + std::to_string(slot) + "\n" +
                                 std::string(900, char('a' + slot % 26));
                 t.server.send(net_server::rider_info(RACE, slot, s));
                 if (slot % 16 == 0) {
                     usleep(5000);
                     t.tick();
                 }
             }
             usleep(5000);
             t.tick(4);
         },
         [](int32_t) {
             return net_lineup[159] == LINEUP_NETWORK && net_riders[159].rider_texture == nullptr &&
                    std::strlen(net_riders[159].name) == size_t(NET_NAME_MAX);
         }},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(hash, track_hash, sizeof hash);
        join(c.state);
        if (HasFatalFailure())
            return;
        int32_t mark = message_next;
        c.send(*this);
        EXPECT_TRUE(c.fine(mark)) << ::testing::PrintToString(lines_since(mark));
        // The client still answers: the next periodic message or state goes out.
        if (net_socket != -1) {
            game_time += 1.0;
            // Rounds up to the next multiple of four, 101 to 104, as states go out on those; the
            // second added to game_time makes a periodic message due in the other states.
            race_tick = (race_tick | 3) + 1;
            tick();
            Received r;
            EXPECT_TRUE(server.receive(&r, 1000));
        }
        net_reset();
        drain();
    }
}

} // namespace
