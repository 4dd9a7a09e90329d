// Network client, the receiving part: every server message checked against
// its length, the client state and the race id before it is acted on, the
// reliable channel's in-order delivery with its early list, and the
// reliable payloads (chat, gate timing, server options). Uses the client's
// record; main thread only.
#include "race/net.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/util.h"
#include "bike/frame.h"
#include "bike/rider.h"
#include "bike/setup.h"
#include "race/history.h"
#include "race/laptime.h"
#include "race/net_local.h"
#include "race/race.h"
#include "race/results.h"
#include "track/track.h"

namespace {

bool own_slot_valid() {
    return net_slot >= 0 && net_slot < RACE_SLOTS;
}

// The new state's message goes out on the next tick, also in the first
// second of the run.
void set_state(NetState s) {
    net_state = s;
    net_client.state_time = game_time - NET_PERIOD_SECONDS;
}

void show(const uint8_t *text, int32_t length) {
    char line[NET_DATAGRAM_MAX + 1];
    net_clean_text(text, length, NET_DATAGRAM_MAX, line);
    con_print(line);
}

void hello(const uint8_t *m, int32_t n) {
    if (n < NET_HELLO_SIZE || net_state != NET_CONNECTING)
        return;
    uint32_t slot = net_get32(m + 1);
    if (slot >= uint32_t(RACE_SLOTS))
        return;
    net_slot = static_cast<int32_t>(slot);
    net_client.connection_id = net_get32(m + 5);
    if (net_get32(m + 9) == NET_SERVER_VERSION) {
        set_state(NET_HELLO_RECEIVED);
    } else {
        con_print("Server version does not match client version\n");
        set_state(NET_DISCONNECTING);
    }
}

void race_info(const uint8_t *m, int32_t n) {
    NetClient &c = net_client;
    if (n < NET_RACE_INFO_HEAD || !own_slot_valid() ||
        (net_state != NET_HELLO_RECEIVED && net_state != NET_RESTARTING))
        return;
    uint32_t id = net_get32(m + 1);
    if (c.race_id != 0 && c.race_id != id)
        return;
    uint32_t length = net_get32(m + 5), laps = net_get32(m + 9), drop = net_get32(m + 13);
    if (length >= NET_TICK_LIMIT || drop >= NET_TICK_LIMIT)
        return;
    char name[NET_TRACK_NAME_MAX + 1];
    net_clean_text(m + NET_RACE_INFO_HEAD, n - NET_RACE_INFO_HEAD, NET_TRACK_NAME_MAX, name);
    int32_t i = fs_name_is_safe(name) ? track_list_find(name) : -1;
    c.race_id = id;
    c.race_length = static_cast<int32_t>(length);
    c.race_laps = static_cast<int32_t>(laps > NET_LAPS_MAX ? NET_LAPS_MAX : laps);
    net_gate_drop_tick = static_cast<int32_t>(drop);
    if (i < 0) {
        char line[200];
        std::snprintf(line, sizeof line, "Can't find track '%.150s'\n", name);
        con_print(line);
        set_state(NET_DISCONNECTING);
        return;
    }
    std::memcpy(c.server_track_hash, m + 17, sizeof c.server_track_hash);
    net_track_name = track_folders[i];
    set_state(NET_TRACK_ACCEPTED);
    net_clear_riders();
    server_tick = 0;
    net_start_position = RACE_NO_SLOT;
    c.highest_info_slot = RACE_NO_SLOT;
    c.last_server_time = 0;
    c.gates_sent = 0;
    history_clear();
}

bool in_race_setup(const uint8_t *m) {
    return own_slot_valid() && (net_state == NET_TRACK_ACCEPTED || net_state == NET_RIDER_INFOS) &&
           net_get32(m + 1) == net_client.race_id;
}

void rider_info(const uint8_t *m, int32_t n) {
    NetClient &c = net_client;
    if (n < NET_RIDER_INFO_HEAD || !in_race_setup(m))
        return;
    uint32_t slot = net_get32(m + 5);
    if (slot >= uint32_t(RACE_SLOTS) ||
        (c.highest_info_slot != RACE_NO_SLOT && c.highest_info_slot >= slot))
        return;
    net_parse_rider_info(static_cast<int32_t>(slot), reinterpret_cast<const char *>(m + 9),
                         n - NET_RIDER_INFO_HEAD);
    c.highest_info_slot = slot;
    net_lineup[slot] = LINEUP_NETWORK;
    if (net_state != NET_RIDER_INFOS)
        set_state(NET_RIDER_INFOS);
}

void accepted(const uint8_t *m, int32_t n) {
    NetClient &c = net_client;
    if (n < NET_RIDER_INFO_HEAD || !in_race_setup(m))
        return;
    net_lineup[net_slot] = LINEUP_PLAYER;
    net_parse_rider_info(net_slot, reinterpret_cast<const char *>(m + 9), n - NET_RIDER_INFO_HEAD);
    uint32_t position = net_get32(m + 5);
    net_start_position =
        position < uint32_t(RACE_SLOTS) ? static_cast<int32_t>(position) : RACE_NO_SLOT;
    RaceSettings s{};
    if (race_settings_hook)
        race_settings_hook(&s);
    race_start(net_lineup, 0, s.record_demo, c.race_length, c.race_laps, 0);
    set_state(NET_LOADING);
    // A track that did not load counts as one that differs.
    bool same = track_folder && net_track_name && std::strcmp(track_folder, net_track_name) == 0 &&
                std::memcmp(track_hash, c.server_track_hash, sizeof c.server_track_hash) == 0;
    if (!same) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "Client track modified - does not match server's track (%.100s)\n",
                      net_track_name ? net_track_name : "");
        con_print(line);
        set_state(NET_DISCONNECTING);
    }
}

bool in_race(const uint8_t *m) {
    return own_slot_valid() && (net_state == NET_LOADING || net_state == NET_RACING) &&
           net_get32(m + 1) == net_client.race_id;
}

void take_echo(uint32_t echo) {
    if (echo != 0 && echo < NET_TICK_LIMIT)
        net_ping[net_slot] = race_tick - static_cast<int32_t>(echo);
}

void show_race_length() {
    const NetClient &c = net_client;
    char line[64];
    int minutes = static_cast<int>(std::floor(c.race_length * RACE_TICK / 60.0 + 0.5));
    if (c.race_length == 0)
        std::snprintf(line, sizeof line, "%d laps", c.race_laps);
    else if (c.race_laps == 0)
        std::snprintf(line, sizeof line, "%d minutes", minutes);
    else
        std::snprintf(line, sizeof line, "%d minutes + %d laps", minutes, c.race_laps);
    con_print(line);
}

void take_server_time(uint32_t time) {
    NetClient &c = net_client;
    if (time < NET_TICK_LIMIT) {
        if (c.last_server_time == 0)
            race_tick = static_cast<int32_t>(time);
        if (time > c.last_server_time) {
            c.last_server_time = time;
            server_tick = static_cast<int32_t>(time);
        }
    }
    if (net_state == NET_LOADING) {
        show_race_length();
        set_state(NET_RACING);
    }
}

void clock(const uint8_t *m, int32_t n) {
    if (n < NET_CLOCK_SIZE || !in_race(m))
        return;
    take_echo(net_get32(m + 9));
    take_server_time(net_get32(m + 5));
}

void apply_state_entry(const uint8_t *e) {
    uint32_t slot = net_get16(e);
    uint32_t tick = net_get32(e + 4);
    if (slot >= uint32_t(RACE_SLOTS) || tick >= NET_TICK_LIMIT)
        return;
    Rider *r = rider_slots[slot];
    if (!r || rider_control[slot] != RIDER_REMOTE ||
        static_cast<int32_t>(tick) <= net_last_update_tick[slot])
        return;
    const uint8_t *frame = e + 8;
    if (net_start_position != RACE_NO_SLOT)
        frame_decode(r, frame, FRAME_VERSION_WRITTEN,
                     static_cast<int32_t>(tick) - net_last_update_tick[slot]);
    net_ping[slot] = static_cast<int32_t>(net_get16(e + 2));
    net_last_update_tick[slot] = static_cast<int32_t>(tick);
    history_append(static_cast<int32_t>(slot), frame, static_cast<int32_t>(tick));
}

// The entries that fit the datagram are applied; a count beyond them ends
// the message with one line.
void states(const uint8_t *m, int32_t n) {
    if (n < NET_STATES_HEAD || !in_race(m))
        return;
    uint32_t count = net_get32(m + 13);
    for (uint32_t i = 0; i < count; i++) {
        int64_t at = NET_STATES_HEAD + int64_t(i) * NET_STATE_ENTRY;
        if (at + NET_STATE_ENTRY > n) {
            con_print("State packet too small");
            break;
        }
        apply_state_entry(m + at);
    }
    take_echo(net_get32(m + 9));
    take_server_time(net_get32(m + 5));
}

void restart(const uint8_t *m, int32_t n) {
    NetClient &c = net_client;
    if (n < NET_ID_SIZE || !own_slot_valid() ||
        (net_state != NET_LOADING && net_state != NET_RACING))
        return;
    uint32_t id = net_get32(m + 1);
    if (id <= c.race_id)
        return;
    c.race_id = id;
    set_state(NET_RESTARTING);
}

void reliable(const uint8_t *m, int32_t n) {
    NetClient &c = net_client;
    if (n < NET_SERVER_RELIABLE_HEAD)
        return;
    uint32_t seq = net_get32(m + 1);
    // Far ahead of the next expected one: not kept and not acknowledged, so
    // that the server sends it again when the channel has caught up.
    if (seq >= c.recv_seq && seq - c.recv_seq >= NET_EARLY_WINDOW)
        return;
    net_send_short(NET_MSG_ACK, 1, seq);
    if (seq < c.recv_seq)
        return;
    if (seq > c.recv_seq) {
        try {
            c.early.emplace(seq, std::vector<uint8_t>(m, m + n));
        } catch (const std::bad_alloc &) {
            util_out_of_memory();
        }
        return;
    }
    c.recv_seq++;
    net_handle_reliable(m + 5, n - 5);
    for (auto it = c.early.find(c.recv_seq); it != c.early.end() && net_socket != -1;
         it = c.early.find(c.recv_seq)) {
        std::vector<uint8_t> d = std::move(it->second);
        c.early.erase(it);
        c.recv_seq++;
        net_handle_reliable(d.data() + 5, static_cast<int32_t>(d.size()) - 5);
    }
}

void acknowledgment(const uint8_t *m, int32_t n) {
    NetClient &c = net_client;
    if (n < NET_ID_SIZE || c.send_queue.empty())
        return;
    if (net_get32(c.send_queue.front().bytes + 9) == net_get32(m + 1))
        c.send_queue.pop_front();
}

void timing(const uint8_t *p, int32_t n) {
    if (n < NET_TIMING_HEAD || net_get32(p + 1) != net_client.race_id ||
        (net_state != NET_LOADING && net_state != NET_RACING))
        return;
    int64_t count = net_get32(p + 5);
    int64_t fit = (n - NET_TIMING_HEAD) / NET_TIMING_ENTRY;
    if (count > fit)
        count = fit;
    for (int64_t i = 0; i < count; i++) {
        const uint8_t *e = p + NET_TIMING_HEAD + i * NET_TIMING_ENTRY;
        uint32_t slot = net_get32(e), position = net_get32(e + 4), tick = net_get32(e + 8);
        if (slot >= uint32_t(RACE_SLOTS) || int32_t(slot) == net_slot || !rider_slots[slot])
            continue;
        Rider *r = rider_slots[slot];
        // Position -1 is a rider that backed up to before the first gate.
        if (position == 0xffffffffu) {
            laptime_rewind(r, 0);
            continue;
        }
        if (position > NET_TIMING_POSITION_MAX || tick >= NET_TICK_LIMIT)
            continue;
        laptime_record_gate(r, static_cast<int32_t>(position), static_cast<int32_t>(tick));
        laptime_rewind(r, static_cast<int32_t>(position) + 1);
    }
    results_update();
}

// "name" followed by a space and a number; false without a finite one.
bool option_value(const std::string &text, const char *name, float *out) {
    size_t k = std::strlen(name);
    if (text.compare(0, k, name) != 0 || text.size() <= k || text[k] != ' ')
        return false;
    const char *p = text.c_str() + k;
    while (*p == ' ')
        p++;
    float v = 0.0f;
    auto r = std::from_chars(p, text.c_str() + text.size(), v);
    if (r.ec != std::errc() || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

void option(const uint8_t *p, int32_t n) {
    char buf[NET_DATAGRAM_MAX + 1];
    net_clean_text(p + 1, n - 1, NET_DATAGRAM_MAX, buf);
    std::string text = buf;
    float v = 0.0f;
    if (text == "no_arcade") {
        server_no_arcade = 1;
        if (setup_values.arcade)
            con_print("Arcade physics disabled");
        for (int32_t i = 0; i < RACE_SLOTS; i++)
            if (rider_slots[i] && rider_control[i] == RIDER_LOCAL)
                rider_set_arcade(rider_slots[i], 0);
    } else if (option_value(text, "off_course_bias", &v)) {
        off_course_bias = v;
    } else if (option_value(text, "off_course_scale", &v)) {
        off_course_scale = v;
    }
}

} // namespace

void net_handle_datagram(const uint8_t *m, int32_t n) {
    if (!m || n < 1)
        return;
    switch (m[0]) {
    case NET_MSG_SERVER_FULL:
        con_print("Server is full\n");
        break;
    case NET_MSG_HELLO:
        hello(m, n);
        break;
    case NET_MSG_RACE_INFO:
        race_info(m, n);
        break;
    case NET_MSG_RIDER_INFO:
        rider_info(m, n);
        break;
    case NET_MSG_ACCEPTED:
        accepted(m, n);
        break;
    case NET_MSG_CLOCK:
        clock(m, n);
        break;
    case NET_MSG_STATE:
        states(m, n);
        break;
    case NET_MSG_VALUE:
        if (n >= NET_ID_SIZE && own_slot_valid() &&
            (net_state == NET_LOADING || net_state == NET_RACING))
            net_client.server_value = net_get32(m + 1);
        break;
    case NET_MSG_RESTART:
        restart(m, n);
        break;
    case NET_MSG_DISCONNECT:
        con_print("Disconnected\n");
        net_reset();
        break;
    case NET_MSG_TEXT:
        show(m + 1, n - 1);
        set_state(NET_DISCONNECTING);
        break;
    case NET_MSG_RELIABLE:
        reliable(m, n);
        break;
    case NET_MSG_ACK:
        acknowledgment(m, n);
        break;
    default:
        break;
    }
}

void net_handle_reliable(const uint8_t *p, int32_t n) {
    if (!p || n < 1)
        return;
    switch (p[0]) {
    case NET_PAYLOAD_CHAT:
        show(p + 1, n - 1);
        break;
    case NET_PAYLOAD_TIMING:
        timing(p, n);
        break;
    case NET_PAYLOAD_OPTION:
        option(p, n);
        break;
    default:
        break;
    }
}
