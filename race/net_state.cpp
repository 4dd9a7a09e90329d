// Network race state with its offline defaults; the network client fills it
// while connected.
#include "race/net.h"

int32_t net_socket = -1;
int32_t net_slot = 160;
int32_t net_start_position = 160;
int32_t net_last_update_tick[160];
int32_t net_lineup[160];
int32_t net_gate_drop_tick = 0;
const char *net_track_name = nullptr;
NetRider net_riders[160];

int net_online() {
    return net_socket != -1 ? 1 : 0;
}
