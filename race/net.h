// Network race state read by the race: whether the game is online, its own
// slot and starting place, the per-slot arrival ticks and the lineup, track,
// gate drop and rider descriptions the server sent. The network client fills
// them; offline they keep their defaults. Main thread only.
#pragma once

#include <cstdint>

constexpr int32_t NET_NAME_MAX = 1023;

struct NetRider {
    const char *bike; // interned names, NULL = none
    const char *number;
    const char *rider_texture;
    const char *head_texture;
    const char *bike_texture;
    const char *wheel_texture;
};

extern int32_t net_socket;         // -1 = offline
extern int32_t net_slot;           // own slot, 160 = none
extern int32_t net_start_position; // 160 = spectating
extern int32_t net_last_update_tick[160];
extern int32_t net_lineup[160];
extern int32_t net_gate_drop_tick;
extern const char *net_track_name; // interned, NULL = none
extern NetRider net_riders[160];

// 1 while connected to a race server.
int net_online();
