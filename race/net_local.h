// Network client, shared between its files: the client's private state (one
// record, reset by a disconnect), the reliable send queue and early list,
// the fake lag and loss pool, and the little-endian field helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "race/net.h"

// One outgoing reliable message; only the head of the queue is in flight.
struct NetQueued {
    double resend_time;
    uint8_t bytes[NET_RELIABLE_MAX];
    int32_t length;
};

// One datagram held back by "--fake-lag" or "--fake-loss".
struct NetHeld {
    double time;
    int32_t length;
    NetAddress from;
    uint8_t bytes[NET_HOLD_BYTES];
};

struct NetClient {
    NetAddress server_address;
    double state_time; // game_time of the last periodic send
    uint32_t connection_id;
    uint32_t race_id; // 0 = none yet
    int32_t race_length;
    int32_t race_laps;
    uint8_t server_track_hash[20];
    uint32_t highest_info_slot; // 160 = none
    uint32_t last_server_time;
    uint32_t send_seq;
    uint32_t recv_seq;
    uint32_t gates_sent;
    uint32_t server_value; // message 13, kept unused
    std::deque<NetQueued> send_queue;
    std::map<uint32_t, std::vector<uint8_t>> early; // by seq
    std::deque<NetHeld> held;
    uint32_t loss_seed; // generator of "--fake-loss", apart from the game's
};

extern NetClient net_client;

// Per-slot text buffers the NetRider texts point into.
struct NetRiderText {
    char bike[NET_BIKE_MAX + 1];
    char number[NET_NUMBER_MAX + 1];
    char name[NET_NAME_MAX + 1];
};
extern NetRiderText net_rider_text[160];

inline void net_put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t net_get32(const uint8_t *p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t net_get16(const uint8_t *p) {
    return p[0] | (uint32_t(p[1]) << 8);
}

// Sends bytes to the server; a failure with an error text shows
// "sendto error (...)". 1 when sent.
int net_send(const void *data, int32_t length);
// Sends a message of kind followed by s and S (and value when with_value).
int net_send_short(NetMessage kind, int with_value, uint32_t value);
// The message line text of a peer text: control characters replaced, a
// trailing newline dropped, at most max characters.
void net_clean_text(const uint8_t *text, int32_t length, int32_t max, char *out);
// Empties every slot's rider record and texts.
void net_clear_riders();
// The own rider when the own slot is valid and holds one, else NULL.
Rider *net_own_rider();
// Uniform 15-bit number of the fake-loss generator.
uint32_t net_loss_random();
