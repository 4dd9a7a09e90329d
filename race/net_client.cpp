// Network client, the per-tick part: connecting, the periodic sends of the
// set-up states, the state stream and gate timing while racing, the reliable
// send queue with its resends, and draining the socket through the fake lag
// and loss pool. Uses the client's record; main thread only.
#include "race/net.h"

#include <cstdio>
#include <new>

#include "assets/con.h"
#include "assets/util.h"
#include "bike/frame.h"
#include "race/history.h"
#include "race/laptime.h"
#include "race/net_local.h"
#include "race/race.h"

namespace {

// Menu pages on which the player edits the rider (the text is sent after);
// the numbers are the menus' own.
constexpr int32_t MENU_PAGE_RACE_SETUP = 2;
constexpr int32_t MENU_PAGE_BIKE_SETUP = 7;

bool open_connection() {
    NetClient &c = net_client;
    if (!sock_resolve(&c.server_address, connect_host, SOCK_DEFAULT_PORT)) {
        con_print("Can't resolve address\n");
        connect_host = nullptr;
        return false;
    }
    int32_t s = sock_open_udp();
    if (s >= 0 && !sock_connect(s, &c.server_address)) {
        sock_close(s);
        s = -1;
    }
    if (s < 0) {
        con_print("Can't create socket\n");
        connect_host = nullptr;
        return false;
    }
    net_socket = s;
    net_state = NET_CONNECTING;
    c.state_time = game_time;
    return true;
}

void send_connect() {
    uint8_t m[NET_CONNECT_SIZE] = {};
    m[0] = NET_MSG_CONNECT;
    net_put32(m + 1, server_password ? 1 : 0);
    net_put32(m + 9, NET_CLIENT_VERSION);
    if (net_send(m, sizeof m))
        con_print("Contacting server\n");
}

// The message of a set-up state, with its message line.
void send_periodic() {
    NetClient &c = net_client;
    char line[64];
    switch (net_state) {
    case NET_CONNECTING:
        send_connect();
        break;
    case NET_HELLO_RECEIVED:
        con_print("Sending client info\n");
        net_send_client_info();
        break;
    case NET_TRACK_ACCEPTED:
        if (net_send_short(NET_MSG_TRACK_ACK, 1, c.race_id))
            con_print("Sending track acknowledgment\n");
        break;
    case NET_RIDER_INFOS: {
        uint8_t m[NET_BIKE_ACK_SIZE];
        m[0] = NET_MSG_BIKE_ACK;
        net_put32(m + 1, static_cast<uint32_t>(net_slot));
        net_put32(m + 5, c.connection_id);
        net_put32(m + 9, c.race_id);
        net_put32(m + 13, c.highest_info_slot);
        if (net_send(m, sizeof m)) {
            std::snprintf(line, sizeof line, "Sending bike acknowledgment %d\n",
                          static_cast<int>(c.highest_info_slot));
            con_print(line);
        }
        break;
    }
    case NET_LOADING:
        net_send_short(NET_MSG_LOADING, 1, c.race_id);
        break;
    case NET_RESTARTING:
        if (net_send_short(NET_MSG_RESTART, 1, c.race_id))
            con_print("Sending restart\n");
        break;
    case NET_DISCONNECTING:
        if (net_send_short(NET_MSG_DISCONNECT, 0, 0))
            con_print("Disconnecting\n");
        break;
    case NET_RACING:
        break;
    }
}

void send_racing(int32_t menu_page) {
    NetClient &c = net_client;
    Rider *own = net_own_rider();
    bool racing = net_start_position >= 0 && net_start_position < RACE_SLOTS;
    if (own && racing) {
        int32_t gates = laptime_gates_passed(own);
        if (static_cast<uint32_t>(gates) != c.gates_sent) {
            c.gates_sent = static_cast<uint32_t>(gates);
            uint8_t p[12];
            net_put32(p, c.race_id);
            net_put32(p + 4, static_cast<uint32_t>(gates - 1));
            net_put32(p + 8, static_cast<uint32_t>(laptime_gate_tick(own, gates - 1)));
            net_queue_reliable(NET_PAYLOAD_TIMING, p, sizeof p);
        }
    }
    if (own && racing && race_tick % 4 == 0)
        net_send_state();
    if (net_rider_text_changed && menu_page != MENU_PAGE_RACE_SETUP &&
        menu_page != MENU_PAGE_BIKE_SETUP) {
        char text[NET_RELIABLE_TEXT];
        int32_t n = net_format_rider_info(text, sizeof text);
        net_queue_reliable(NET_PAYLOAD_RIDER_TEXT, text, n);
        net_rider_text_changed = 0;
    }
}

void resend_head() {
    NetClient &c = net_client;
    if (c.send_queue.empty())
        return;
    NetQueued &head = c.send_queue.front();
    if (game_time <= head.resend_time)
        return;
    head.resend_time = game_time + NET_RESEND_SECONDS;
    net_send(head.bytes, head.length);
}

// Moves every waiting datagram into the pool (dropping the fake losses);
// false when receiving ended with an error.
void fill_pool() {
    NetClient &c = net_client;
    for (int32_t i = 0; i < NET_RECEIVE_MAX && c.held.size() < size_t(NET_HOLD_COUNT); i++) {
        NetHeld h;
        int32_t n = sock_recv(net_socket, h.bytes, NET_DATAGRAM_MAX, &h.from);
        if (n < 0) {
            if (sock_error)
                con_print(sock_error);
            return;
        }
        if (static_cast<int32_t>(net_loss_random()) < fake_loss * 327)
            continue;
        h.time = game_time;
        h.length = n;
        try {
            c.held.push_back(h);
        } catch (const std::bad_alloc &) {
            util_out_of_memory();
        }
    }
}

} // namespace

void net_queue_reliable(NetPayload kind, const void *payload, int32_t length) {
    NetClient &c = net_client;
    if (length < 0)
        length = 0;
    if (length > NET_RELIABLE_MAX - NET_RELIABLE_HEAD)
        length = NET_RELIABLE_MAX - NET_RELIABLE_HEAD;
    NetQueued q;
    q.resend_time = 0.0;
    q.bytes[0] = NET_MSG_RELIABLE;
    net_put32(q.bytes + 1, static_cast<uint32_t>(net_slot));
    net_put32(q.bytes + 5, c.connection_id);
    net_put32(q.bytes + 9, c.send_seq++);
    q.bytes[13] = kind;
    if (length > 0)
        std::memcpy(q.bytes + NET_RELIABLE_HEAD, payload, size_t(length));
    q.length = NET_RELIABLE_HEAD + length;
    try {
        c.send_queue.push_back(q);
    } catch (const std::bad_alloc &) {
        util_out_of_memory();
    }
}

int net_queue_chat(const char *text) {
    if (net_socket == -1 || !text)
        return 0;
    size_t n = std::strlen(text);
    if (n > size_t(NET_CHAT_MAX))
        n = NET_CHAT_MAX;
    net_queue_reliable(NET_PAYLOAD_CHAT, text, static_cast<int32_t>(n));
    return 1;
}

int net_send_restart_request() {
    if (net_socket == -1)
        return 0;
    return net_send_short(NET_MSG_RESTART_REQUEST, 1, 1);
}

void net_update(int32_t menu_page) {
    NetClient &c = net_client;
    if (!connect_host)
        return;
    if (net_socket == -1) {
        if (!open_connection())
            return;
        send_connect();
    }
    if (server_tick > 0)
        server_tick++;
    Rider *own = net_own_rider();
    if (own && net_start_position >= 0 && net_start_position < RACE_SLOTS) {
        uint8_t frame[FRAME_V5_SIZE];
        frame_encode(own, frame);
        history_append(net_slot, frame, race_tick);
    }
    net_receive();
    if (net_socket == -1)
        return;
    resend_head();
    if (net_state != NET_RACING) {
        if (game_time < c.state_time + NET_PERIOD_SECONDS)
            return;
        c.state_time = game_time;
        send_periodic();
        return;
    }
    send_racing(menu_page);
}

void net_receive() {
    NetClient &c = net_client;
    bool pooled = fake_lag > 0.0f || fake_loss > 0;
    for (int32_t i = 0; i < NET_RECEIVE_MAX && net_socket != -1; i++) {
        uint8_t buf[NET_HOLD_BYTES];
        NetAddress from{};
        int32_t n;
        if (!pooled) {
            n = sock_recv(net_socket, buf, NET_DATAGRAM_MAX, &from);
            if (n < 0) {
                if (sock_error)
                    con_print(sock_error);
                return;
            }
        } else {
            fill_pool();
            if (c.held.empty() || !(c.held.front().time + fake_lag < game_time))
                return;
            const NetHeld &h = c.held.front();
            n = h.length < NET_DATAGRAM_MAX ? h.length : NET_DATAGRAM_MAX;
            std::memcpy(buf, h.bytes, size_t(n));
            from = h.from;
            c.held.pop_front();
        }
        if (!sock_same_address(&from, &c.server_address))
            continue;
        net_handle_datagram(buf, n);
    }
}
