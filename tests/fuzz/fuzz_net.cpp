// libFuzzer target for the network client's receive handlers: the input's
// first two bytes pick the client state and the own slot, the rest is a
// series of datagrams (two length bytes, then the bytes) handed to the
// client as if they came from the server, on the loaded flat test track
// with the riders a server would have described.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "assets/util.h"
#include "bike/rphys.h"
#include "race/net.h"
#include "race/net_local.h"
#include "race/race.h"
#include "tests/fuzz/fuzz_track_common.h"

namespace {

const NetState states[] = {NET_CONNECTING,  NET_HELLO_RECEIVED, NET_TRACK_ACCEPTED,
                           NET_RIDER_INFOS, NET_LOADING,        NET_RACING,
                           NET_RESTARTING,  NET_DISCONNECTING};
constexpr int MAX_DATAGRAMS = 32;

void setup() {
    fuzz_track_data();
    fs_reset();
    if (track_list_build() <= 0)
        std::abort();
    track_folder = util_intern("tracks/flat");
    if (!track_load())
        std::abort();
    rphys_world_open();
}

// A race of the player in slot 0 and a remote rider in slot 1, as a
// server's acceptance would have started it.
void start_race() {
    for (int32_t i = 0; i < RACE_SLOTS; i++)
        net_lineup[i] = LINEUP_EMPTY;
    net_lineup[0] = LINEUP_PLAYER;
    net_lineup[1] = LINEUP_NETWORK;
    net_track_name = track_folder;
    race_start(net_lineup, 0, 0, 0, 3, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    if (size < 2)
        return 0;
    net_reset();
    // A socket of its own, connected to the discard port: the client's
    // answers go out and nothing comes back.
    NetAddress discard{};
    sock_resolve(&discard, "127.0.0.1:9", SOCK_DEFAULT_PORT);
    net_client.server_address = discard;
    net_socket = sock_open_udp();
    if (net_socket >= 0)
        sock_connect(net_socket, &discard);
    connect_host = "fuzz";
    if (!rider_slots[0] || !rider_slots[1] || !track_folder) {
        if (!track_folder) {
            track_folder = util_intern("tracks/flat");
            track_load();
        }
        start_race();
    }
    net_state = states[data[0] % (sizeof states / sizeof states[0])];
    net_slot = data[1] < RACE_SLOTS ? data[1] : RACE_NO_SLOT;
    net_start_position = data[1] & 1 ? RACE_NO_SLOT : 0;
    net_client.race_id = 1;
    net_client.last_server_time = data[0] & 8 ? 100 : 0;
    size_t at = 2;
    for (int n = 0; n < MAX_DATAGRAMS && at + 2 <= size && net_socket != -1; n++) {
        size_t len = (size_t(data[at]) << 8 | data[at + 1]) % (NET_DATAGRAM_MAX + 1);
        at += 2;
        if (len > size - at)
            len = size - at;
        uint8_t buf[NET_DATAGRAM_MAX];
        std::memcpy(buf, data + at, len);
        net_handle_datagram(buf, static_cast<int32_t>(len));
        at += len;
    }
    net_reset();
    return 0;
}
