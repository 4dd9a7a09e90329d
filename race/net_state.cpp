// Network client state: the values the race, the front end and the client's
// own files share, their offline defaults and the reset of a disconnect.
// Lives for the whole run; main thread only.
#include "race/net.h"

#include <cstdio>

#include "assets/con.h"
#include "race/history.h"
#include "race/net_local.h"
#include "race/race.h"
#include "race/results.h"
#include "bike/setup.h"

const char *connect_host = nullptr;
const char *server_password = nullptr;
int32_t net_socket = -1;
NetState net_state = NET_CONNECTING;
int32_t net_slot = RACE_NO_SLOT;
int32_t net_start_position = RACE_NO_SLOT;
int32_t net_last_update_tick[160];
int32_t net_lineup[160];
int32_t net_ping[160];
int32_t net_gate_drop_tick = 0;
int32_t server_tick = 0;
const char *net_track_name = nullptr;
NetRider net_riders[160];
int32_t net_rider_text_changed = 0;
float fake_lag = 0.0f;
int32_t fake_loss = 0;

NetClient net_client;
NetRiderText net_rider_text[160];

int net_online() {
    return net_socket != -1 ? 1 : 0;
}

void net_clear_riders() {
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        net_rider_text[i] = NetRiderText{};
        net_riders[i] = NetRider{
            nullptr, net_rider_text[i].number, net_rider_text[i].name, nullptr, nullptr, nullptr,
            nullptr};
        net_lineup[i] = LINEUP_EMPTY;
        net_ping[i] = 0;
        net_last_update_tick[i] = 0;
    }
}

void net_reset() {
    NetClient &c = net_client;
    sock_close(net_socket);
    net_socket = -1;
    connect_host = nullptr;
    net_state = NET_CONNECTING;
    net_slot = RACE_NO_SLOT;
    net_start_position = RACE_NO_SLOT;
    c.connection_id = 0;
    c.race_id = 0;
    c.race_length = 0;
    c.race_laps = 0;
    net_gate_drop_tick = 0;
    c.send_seq = 0;
    c.recv_seq = 0;
    server_tick = 0;
    c.last_server_time = 0;
    c.gates_sent = 0;
    net_rider_text_changed = 0;
    server_no_arcade = 0;
    off_course_bias = RESULTS_OFF_COURSE_BIAS;
    off_course_scale = RESULTS_OFF_COURSE_SCALE;
    c.send_queue.clear();
    c.early.clear();
    c.held.clear();
}

void net_leave() {
    if (net_socket == -1)
        return;
    uint8_t m[NET_DISCONNECT_SIZE];
    m[0] = NET_MSG_DISCONNECT;
    net_put32(m + 1, static_cast<uint32_t>(net_slot));
    net_put32(m + 5, net_client.connection_id);
    if (sock_send(net_socket, m, sizeof m, &net_client.server_address) < 0 && sock_error) {
        char line[160];
        std::snprintf(line, sizeof line, "sendto error (%.100s)", sock_error);
        con_print(line);
    } else {
        con_print("Disconnecting");
    }
    net_reset();
}

Rider *net_own_rider() {
    if (net_slot < 0 || net_slot >= RACE_SLOTS)
        return nullptr;
    return rider_slots[net_slot];
}

// A 32-bit linear congruential generator, seeded once per run; the game's
// MT19937 stays untouched so that a test condition never changes a race.
uint32_t net_loss_random() {
    NetClient &c = net_client;
    c.loss_seed = c.loss_seed * 1103515245u + 12345u;
    return (c.loss_seed >> 16) & 0x7fff;
}
