// The game online as a player runs it: "quorvel --connect 127.0.0.1:<port>"
// under the test's X display against the scripted server, through every
// set-up message, a race with a moving remote rider, reliable gate timing,
// chat out of order, hostile traffic, a restart and the window's close.
// Skipped without a display or a built game.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "assets/fs.h"
#include "assets/util.h"
#include "race/net.h"
#include "tests/race/net_server_fixture.h"
#include "tests/support/test_support.h"
#include "track/track.h"

#ifdef QV_TEST_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace {

using net_server::Bytes;
using net_server::Received;
using Clock = std::chrono::steady_clock;

constexpr uint32_t ID = 0x0badf00d;
constexpr uint32_t T0 = 1000;       // server time of the first clock
constexpr uint32_t DROP = T0 + 256; // gate drop two seconds later
constexpr double SEND_PERIOD = 1.0 / 32;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

#ifdef QV_TEST_X11
// The process id a window states in its _NET_WM_PID property, or 0 when it has none. Asking for
// the atom with only-if-exists True gives None when no client has interned the name yet, and the
// property is then not read.
long window_pid(Display *display, Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    long pid = 0;
    Atom prop = XInternAtom(display, "_NET_WM_PID", True);
    if (prop &&
        XGetWindowProperty(display, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        // Xlib hands format 32 data back as an array of long, also where long has 64 bits, hence
        // the cast below; the length 1 asked for counts 32-bit units.
        if (format == 32 && count == 1)
            pid = *reinterpret_cast<long *>(data);
        XFree(data);
    }
    return pid;
}

// Searches the window tree depth first from w and returns the first window with both the title and
// the pid, or 0. The pid keeps a second running game from being taken for this one; the title
// picks out the named window among others of the same process. Names and child lists allocated by
// Xlib are freed on the way.
Window find_window(Display *display, Window w, pid_t pid) {
    char *name = nullptr;
    if (XFetchName(display, w, &name) && name) {
        bool same = std::strcmp(name, "Quorvel") == 0 && window_pid(display, w) == pid;
        XFree(name);
        if (same)
            return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; i++)
        found = find_window(display, children[i], pid);
    if (children)
        XFree(children);
    return found;
}

// Sends the game's window a key press or release (throttle) or the close
// request of its close button; false when the window is not there.
bool to_window(pid_t pid, const char *key, bool press, bool close) {
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    Window w = find_window(display, DefaultRootWindow(display), pid);
    if (w && close) {
        // A window manager's close button is announced to a client as WM_PROTOCOLS with
        // WM_DELETE_WINDOW in the first data word. With no event mask XSendEvent delivers to the
        // client that created the window, whatever events it selected.
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, w, False, NoEventMask, &ev);
    } else if (w) {
        XEvent ev{};
        ev.xkey.type = press ? KeyPress : KeyRelease;
        ev.xkey.display = display;
        ev.xkey.window = w;
        ev.xkey.root = DefaultRootWindow(display);
        ev.xkey.time = CurrentTime;
        ev.xkey.same_screen = True;
        ev.xkey.keycode = XKeysymToKeycode(display, XStringToKeysym(key));
        XSendEvent(display, w, True, press ? KeyPressMask : KeyReleaseMask, &ev);
    }
    XFlush(display);
    XCloseDisplay(display);
    return w != 0;
}
#endif

struct Log {
    std::vector<std::string> errors;
    void fail(const std::string &s) { errors.push_back(s); }
};

// The index of each line of want in text, in order; the first missing one.
std::string first_out_of_order(const std::string &text, const std::vector<std::string> &want) {
    // A match takes the "] " in front and the newline behind, so a line that merely contains the
    // words does not count. Moving on by the length of the line passes the start of the match, so
    // a text listed twice in want needs two log lines.
    size_t at = 0;
    for (const std::string &line : want) {
        at = text.find("] " + line + "\n", at);
        if (at == std::string::npos)
            return line;
        at += line.size();
    }
    return "";
}

size_t count_of(const std::string &text, const std::string &s) {
    size_t n = 0;
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1))
        n++;
    return n;
}

class NetGame : public ::testing::Test {
  protected:
    // root is the temporary directory removed at the end, xdg what the game gets as XDG_DATA_HOME,
    // home the directory under it where the config is written and the log and demo are read.
    std::string root, xdg, home;
    uint8_t hash[20] = {};
    pid_t pid = -1;

    // Prepares a private data directory and reads the track's hash in the test process itself. The
    // variables set here are inherited by the game that start_game forks later. A skip leaves root
    // empty and pid at -1, so TearDown, which runs all the same, has nothing to do.
    void SetUp() override {
#ifndef QV_TEST_X11
        GTEST_SKIP() << "built without X11";
#endif
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        std::string game = std::string(QV_GAME_DIR) + "/quorvel";
        if (access(game.c_str(), X_OK) != 0)
            GTEST_SKIP() << "quorvel is not built";
        root = test_make_temp_dir("qv_net_game_");
        ASSERT_FALSE(root.empty());
        xdg = root + "/xdg";
        home = xdg + "/Quorvel";
        ASSERT_EQ(std::system(("mkdir -p '" + home + "'").c_str()), 0);
        FILE *f = std::fopen((home + "/config").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("video_mode=Windowed\nxres=160\nyres=120\nrecord=Yes\n", f);
        std::fclose(f);
        // The server's hash of the track: the game data's own.
        setenv("QV_HOME", QV_GAME_DIR, 1);
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        fs_reset();
        track_use_gl = 0;
        ASSERT_GT(track_list_build(), 0);
        track_folder = util_intern("tracks/flat");
        ASSERT_TRUE(track_load());
        std::memcpy(hash, track_hash, sizeof hash);
        track_unload();
        track_folder = nullptr;
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!root.empty())
            test_remove_tree(root);
    }
    void start_game(const std::vector<std::string> &args) {
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            setenv("QV_PASSWORD", "secret", 1);
            setenv("LSAN_OPTIONS",
                   "suppressions=" QV_SOURCE_DIR "/tests/frontend/lsan_platform.supp", 1);
            setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
            unsetenv("KOBL_LOGFILE");
            std::string game = std::string(QV_GAME_DIR) + "/quorvel";
            std::vector<char *> argv{const_cast<char *>(game.c_str())};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(game.c_str(), argv.data());
            // Reached when execv fails. _exit skips the exit handlers and stream buffers inherited
            // from the test process, which exit would run and flush a second time.
            _exit(127);
        }
    }
    // The exit status once the game ended within timeout seconds, else -1.
    int wait_game(double timeout) {
        // Polls every 20 ms. A normal end gives the exit status and a signal gives 128 plus its
        // number, so a crash with signal 11 returns 139 and cannot pass for the 0 the tests
        // expect.
        auto until = Clock::now() + std::chrono::duration<double>(timeout);
        while (Clock::now() < until) {
            int st = 0;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                // The child is reaped and its number may be reused, so TearDown must not signal
                // it.
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
};

// The scripted server's side of one connection.
struct Script {
    Script(net_server::Server &s, pid_t g) : server(s), game(g) {}
    net_server::Server &server;
    pid_t game;
    Clock::time_point clock_start{};
    // While false the server time stands at T0 and stream sends nothing; the test turns it on when
    // the client reports loading and off for the restart.
    bool clock_running = false;
    uint32_t race = 1;
    uint32_t echo = 0;
    // The client's last frame, used as a pattern for the remote rider, whose x alone is replaced;
    // this way the remaining fields come from a real rider.
    uint8_t frame[39] = {};
    bool have_frame = false;
    Clock::time_point last_states{};
    uint32_t remote_x = 0x300000;
    std::vector<uint32_t> state_ticks; // the client's race_tick of each state, this race
    std::vector<Clock::time_point> timing_sent;
    uint32_t timing_acked = 0;
    int client_acks = 0;
    bool throttle = false;
    std::vector<int> kinds_seen;

    uint32_t server_time() const {
        if (!clock_running)
            return T0;
        // 128 ticks a second, cut to a whole tick: 1.5 seconds after the start gives 1000 + 192 =
        // 1192.
        return T0 + uint32_t(seconds(Clock::now() - clock_start) * 128);
    }
    void stream() {
        if (!clock_running ||
            Clock::now() - last_states < std::chrono::duration<double>(SEND_PERIOD))
            return;
        last_states = Clock::now();
        uint32_t t = server_time();
        std::vector<net_server::StateEntry> entries;
        if (have_frame) {
            net_server::StateEntry e{1, 5, t, {}};
            std::memcpy(e.frame, frame, sizeof e.frame);
            // At 32 sends a second this is 0x10000 a second. From 0x300000 the 24-bit field has
            // room for about 208 seconds before it would wrap.
            remote_x += 0x800; // about half a foot a send, 16 ft/s
            e.frame[0] = uint8_t(remote_x);
            e.frame[1] = uint8_t(remote_x >> 8);
            e.frame[2] = uint8_t(remote_x >> 16);
            entries.push_back(e);
        }
        server.send(net_server::states(race, t, echo, entries));
    }
    // Serves until a datagram of kind arrives (handling the racing traffic
    // meanwhile); false after timeout seconds.
    bool until(uint8_t kind, double timeout, Received *out) {
        // Passing 0xff, a kind the client is not expected to send, makes this a plain way to keep
        // serving for timeout seconds.
        auto end = Clock::now() + std::chrono::duration<double>(timeout);
        while (Clock::now() < end) {
            stream();
            Received r;
            if (!server.receive(&r, 5) || r.bytes.empty())
                continue;
            kinds_seen.push_back(r.bytes[0]);
            take(r);
            if (r.bytes[0] == kind) {
                *out = r;
                return true;
            }
        }
        return false;
    }
    void take(const Received &r) {
        const Bytes &b = r.bytes;
        // 60 bytes are the kind, five words and a 39-byte frame: race at 9, the client's race_tick
        // at 17, the frame from 21. The race check keeps late states of the old race out of
        // state_ticks after a restart.
        if (b[0] == NET_MSG_STATE && b.size() == 60 && net_server::get32(b, 9) == race) {
            echo = net_server::get32(b, 17);
            state_ticks.push_back(echo);
            std::memcpy(frame, b.data() + 21, sizeof frame);
            have_frame = true;
            // Throttle on once the gates have dropped, off for the restart.
            if (!throttle && echo > DROP + 64 && race == 1) {
#ifdef QV_TEST_X11
                // Stays false when the window was not found, so the next state tries again. The
                // condition is first met past tick 1320, half a second after the drop.
                throttle = to_window(game, "x", true, false);
#endif
            }
        }
        // 26 bytes are the kind, slot, id and sequence number, the payload kind at 13 and three
        // payload words. Two copies go unanswered to make the client resend, which gives the test
        // its two intervals to measure.
        if (b[0] == NET_MSG_RELIABLE && b.size() == 26 && b[13] == NET_PAYLOAD_TIMING) {
            timing_sent.push_back(r.when);
            // Only the third copy of each is acknowledged.
            if (timing_sent.size() % 3 == 0) {
                server.send(net_server::ack(net_server::get32(b, 9)));
                timing_acked++;
            }
        } else if (b[0] == NET_MSG_RELIABLE && b.size() >= 14) {
            // Other payloads are answered at once, since the client holds back what is queued
            // behind an unacknowledged message.
            server.send(net_server::ack(net_server::get32(b, 9)));
        }
        if (b[0] == NET_MSG_ACK)
            client_acks++;
    }
};

TEST_F(NetGame, JoinsRacesChatsRestartsAndLeaves) {
    net_server::Server server;
    ASSERT_TRUE(server.open());
    // With "--debug" too the password is written nowhere.
    start_game({"--nosound", "--debug", "--connect", server.address()});
    ASSERT_GT(pid, 0);
    Script s(server, pid);
    Received r;

    ASSERT_TRUE(s.until(NET_MSG_CONNECT, 60, &r)) << "no connect";
    EXPECT_EQ(r.bytes.size(), 13u);
    EXPECT_EQ(net_server::get32(r.bytes, 1), 1u); // a password is set
    EXPECT_EQ(net_server::get32(r.bytes, 9), 14u);
    server.send(net_server::hello(0, ID));

    ASSERT_TRUE(s.until(NET_MSG_CLIENT_INFO, 10, &r)) << "no client info";
    uint8_t proof[4];
    net_password_proof("secret", ID, proof);
    EXPECT_EQ(Bytes(r.bytes.begin() + 9, r.bytes.begin() + 13), Bytes(proof, proof + 4));
    EXPECT_EQ(net_server::get32(r.bytes, 1), 0u);
    EXPECT_EQ(net_server::get32(r.bytes, 5), ID);
    server.send(net_server::race_info(1, 0, 3, DROP, hash, "tracks/flat"));

    ASSERT_TRUE(s.until(NET_MSG_TRACK_ACK, 10, &r)) << "no track acknowledgment";
    server.send(net_server::rider_info(1, 1, "yz250(2012)||||\n7\nRemote"));
    ASSERT_TRUE(s.until(NET_MSG_BIKE_ACK, 10, &r)) << "no bike acknowledgment";
    EXPECT_EQ(net_server::get32(r.bytes, 13), 1u);
    server.send(net_server::accepted(1, 0, "yz250(2012)||||\n42\nPlayer"));
    ASSERT_TRUE(s.until(NET_MSG_LOADING, 60, &r)) << "no loading";
    s.clock_start = Clock::now();
    s.clock_running = true;
    server.send(net_server::clock(1, T0, 0));

    // Racing: states stream both ways; chat out of order and repeated.
    ASSERT_TRUE(s.until(NET_MSG_STATE, 20, &r)) << "no state";
    // Number 2 is sent before 1, and 2 and 0 are sent twice. The log must show the three texts
    // once and in order, while the five datagrams bring five acknowledgments.
    server.send(net_server::chat(0, "chat zero"));
    server.send(net_server::chat(2, "chat two"));
    server.send(net_server::chat(2, "chat two"));
    server.send(net_server::chat(1, "chat one"));
    server.send(net_server::chat(0, "chat zero"));
    // The gate timing: the throttle goes on after the drop and the first
    // timing gate is straight ahead.
    auto end = Clock::now() + std::chrono::seconds(40);
    while (s.timing_acked == 0 && Clock::now() < end)
        s.until(0xff, 0.05, &r);
    EXPECT_EQ(s.timing_acked, 1u) << "throttle " << s.throttle;
    // After the acknowledgment the same timing is not sent again.
    s.until(0xff, 1.2, &r);
    // 1.2 seconds would hold two more sends at the half-second interval, so a count of three shows
    // that the acknowledgment ended them.
    size_t timings = s.timing_sent.size();
    EXPECT_EQ(timings, 3u);
    for (size_t i = 1; i < 3 && i < timings; i++)
        EXPECT_NEAR(seconds(s.timing_sent[i] - s.timing_sent[i - 1]), 0.5, 0.15);
    EXPECT_GE(s.client_acks, 5);
#ifdef QV_TEST_X11
    to_window(pid, "x", false, false);
#endif
    // Hostile traffic: the game keeps racing.
    for (int i = 0; i < 5; i++)
        server.send(Bytes(3000, NET_MSG_RELIABLE));
    net_server::send_from_other_port(server.client, net_server::text("stranger"));
    server.send(net_server::hello(500, 1));
    server.send(net_server::states(1, s.server_time(), 0, {}, 1000));
    // Number 3 is the next one due after chats 0 to 2, so this one is in turn and its contents are
    // looked at: a position near the top of 32 bits, and a count of 1000 for one entry.
    server.send(net_server::timing(3, 1, {{1, 0xfffffff0u, 100}}, 1000));
    for (uint32_t i = 0; i < 2000; i++)
        server.send(net_server::chat(100000 + i, "far ahead"));
    s.until(0xff, 1.0, &r);
    // The second before this gives the client time to work through the flood; the next one is
    // measured. About 32 states are due in it and more than 20 must come.
    size_t before = s.state_ticks.size();
    s.until(0xff, 1.0, &r);
    EXPECT_GT(s.state_ticks.size(), before + 20);
    // States about every fourth tick: each on a multiple of four, most
    // four ticks apart, about 32 a second.
    ASSERT_GT(s.state_ticks.size(), 100u);
    // Gaps of exactly four ticks must make up over 80 percent: of 200 states more than 160, which
    // leaves room for datagrams lost or ticks skipped.
    size_t fours = 0;
    for (size_t i = 0; i < s.state_ticks.size(); i++) {
        EXPECT_EQ(s.state_ticks[i] % 4, 0u);
        if (i > 0 && s.state_ticks[i] - s.state_ticks[i - 1] == 4)
            fours++;
    }
    EXPECT_GT(fours * 10, s.state_ticks.size() * 8);

    // Restart: a newer race id, the restart acknowledgment, the new race.
    server.send(net_server::restart(2));
    ASSERT_TRUE(s.until(NET_MSG_RESTART, 10, &r)) << "no restart acknowledgment";
    EXPECT_EQ(net_server::get32(r.bytes, 9), 2u);
    // Set before the new race is announced, so take ignores states still carrying race 1. The
    // stopped clock keeps stream quiet until the client has loaded again.
    s.race = 2;
    s.clock_running = false;
    s.state_ticks.clear();
    server.send(net_server::race_info(2, 0, 5, DROP, hash, "tracks/flat"));
    ASSERT_TRUE(s.until(NET_MSG_TRACK_ACK, 10, &r));
    EXPECT_EQ(net_server::get32(r.bytes, 9), 2u);
    server.send(net_server::rider_info(2, 1, "yz250(2012)||||\n7\nRemote"));
    ASSERT_TRUE(s.until(NET_MSG_BIKE_ACK, 10, &r));
    server.send(net_server::accepted(2, 0, "yz250(2012)||||\n42\nPlayer"));
    ASSERT_TRUE(s.until(NET_MSG_LOADING, 60, &r));
    s.clock_start = Clock::now();
    s.clock_running = true;
    s.have_frame = false;
    server.send(net_server::clock(2, T0, 0));
    ASSERT_TRUE(s.until(NET_MSG_STATE, 20, &r));
    // Three seconds of the second race (the demo records it late).
    s.until(0xff, 3.0, &r);
    EXPECT_GT(s.state_ticks.size(), 60u);

    // Closing the window: exactly one disconnect, then the game ends.
#ifdef QV_TEST_X11
    EXPECT_TRUE(to_window(pid, nullptr, false, true));
#endif
    int status = wait_game(30);
    EXPECT_EQ(status, 0);
    int disconnects = 0;
    Received d;
    while (server.receive(&d, 300)) {
        if (d.bytes[0] == NET_MSG_DISCONNECT) {
            disconnects++;
            EXPECT_EQ(d.bytes, (Bytes{15, 0, 0, 0, 0, 0x0d, 0xf0, 0xad, 0x0b}));
        }
    }
    for (int k : s.kinds_seen)
        disconnects += k == NET_MSG_DISCONNECT;
    EXPECT_EQ(disconnects, 1);

    std::string log = test_read_file(home + "/lastlog.txt", "");
    EXPECT_EQ(
        first_out_of_order(log, {"Contacting server", "Sending client info",
                                 "Sending track acknowledgment", "Sending bike acknowledgment 1",
                                 "3 laps", "chat zero", "chat one", "chat two", "Sending restart",
                                 "Sending track acknowledgment", "Sending bike acknowledgment 1",
                                 "5 laps", "Disconnecting", "Deallocating bikes"}),
        "")
        << log;
    EXPECT_EQ(count_of(log, "] chat zero\n"), 1u);
    EXPECT_EQ(count_of(log, "] chat one\n"), 1u);
    EXPECT_EQ(count_of(log, "] chat two\n"), 1u);
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_NE(log.find("] WSAEMSGSIZE\n"), std::string::npos);
    EXPECT_NE(log.find("] State packet too small\n"), std::string::npos);
    EXPECT_EQ(log.find("stranger"), std::string::npos);
    EXPECT_EQ(log.find("far ahead"), std::string::npos);

    // The remote rider moved: its x in the recorded demo of the second race
    // grows over the race (riders in slot order: the player, then slot 1).
    std::string demo = test_read_file(home + "/demos/default.qvdemo", "");
    ASSERT_FALSE(demo.empty());
    int count = 0;
    ASSERT_EQ(std::sscanf(demo.c_str(), "QV05 %d", &count), 1);
    ASSERT_EQ(count, 2);
    // Two riders make 2 + 2 * 2 = 6 lines ahead of the binary frames; at ends on the byte after
    // the sixth newline.
    size_t at = 0;
    for (int lines = 0; lines < 2 + 2 * count && at != std::string::npos; lines++)
        at = demo.find('\n', at) + 1;
    uint32_t lo = 0xffffff, hi = 0;
    // One record holds two frames of 39 bytes, 78 in all, and the second is slot 1's. Its first
    // three bytes are x, low byte first. A record cut short at the end is left out.
    for (; at + 78 <= demo.size(); at += 78) {
        const uint8_t *f = reinterpret_cast<const uint8_t *>(demo.data()) + at + 39;
        uint32_t x = f[0] | (uint32_t(f[1]) << 8) | (uint32_t(f[2]) << 16);
        // A zero would become the minimum and let the check below pass without any movement.
        if (x == 0)
            continue;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    // 0x10000 is 32 sends of 0x800, about one second of streaming out of the three.
    EXPECT_GT(hi, lo + 0x10000) << lo << " " << hi;
}

} // namespace

namespace {

// Runs the game twice, with a fresh server for each option, so has_client starts false and the new
// game's port is learned from its connect.
TEST_F(NetGame, FakeLagDelaysAndFakeLossDropsWhatArrives) {
    struct Case {
        const char *option, *value;
    } cases[] = {{"--fake-lag", "500"}, {"--fake-loss", "100"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        net_server::Server server;
        ASSERT_TRUE(server.open());
        start_game({"--nosound", c.option, c.value, "--connect", server.address()});
        Script s(server, pid);
        Received r;
        ASSERT_TRUE(s.until(NET_MSG_CONNECT, 60, &r));
        auto sent = Clock::now();
        server.send(net_server::hello(0, ID));
        // With lag the answer must come within these four seconds; with loss the same time is used
        // to count how often the connect is repeated.
        bool info = s.until(NET_MSG_CLIENT_INFO, 4, &r);
        if (std::string(c.option) == "--fake-lag") {
            ASSERT_TRUE(info);
            double delay = seconds(r.when - sent);
            EXPECT_GE(delay, 0.5);
            EXPECT_LT(delay, 1.0);
        } else {
            // The hello never arrives: the connect goes on once a second.
            EXPECT_FALSE(info);
            int connects = 0;
            for (int k : s.kinds_seen)
                connects += k == NET_MSG_CONNECT;
            // The connect that started the case and about one for each further second: 1 + 3 is
            // the least.
            EXPECT_GE(connects, 4);
        }
#ifdef QV_TEST_X11
        EXPECT_TRUE(to_window(pid, nullptr, false, true));
#endif
        EXPECT_EQ(wait_game(30), 0);
    }
}

} // namespace
