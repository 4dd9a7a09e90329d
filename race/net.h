// Network client: joins a race server over UDP ("--connect"), loads its
// track, races with the other riders' states, carries gate timing, chat and
// options on a small reliable channel and follows restarts. Owns the client
// state below from the first net_update to the disconnect (offline it keeps
// its defaults). Depends on the socket layer, the race and the frame codec.
#pragma once

#include <cstdint>

#include "race/sock.h"

struct Rider;

// ---- protocol constants ----
constexpr uint32_t NET_CLIENT_VERSION = 14;
constexpr uint32_t NET_SERVER_VERSION = 6;
// Bytes of one received datagram the client reads at most.
constexpr int32_t NET_DATAGRAM_MAX = 1023;
// Buffers the rider text is written into: client info and reliable payload.
constexpr int32_t NET_CLIENT_INFO_TEXT = 982;
constexpr int32_t NET_RELIABLE_TEXT = 465;
// Most bytes of a chat line sent.
constexpr int32_t NET_CHAT_MAX = 466;
// Most bytes of an outgoing reliable message.
constexpr int32_t NET_RELIABLE_MAX = 484;
// Fixed bytes of the client messages.
constexpr int32_t NET_CONNECT_SIZE = 13;
constexpr int32_t NET_CLIENT_INFO_HEAD = 41;
constexpr int32_t NET_SHORT_SIZE = 13; // track ack, loading, restart request and ack, ack
constexpr int32_t NET_BIKE_ACK_SIZE = 17;
constexpr int32_t NET_STATE_SIZE = 60;
constexpr int32_t NET_DISCONNECT_SIZE = 9;
constexpr int32_t NET_RELIABLE_HEAD = 14;
constexpr int32_t NET_TIMING_SIZE = 26;
// One entry of the server's states message and of its timing payload.
constexpr int32_t NET_STATE_ENTRY = 47;
constexpr int32_t NET_TIMING_ENTRY = 12;
// Fixed bytes of the server messages (kind byte included) and of the
// server's timing payload (payload kind, race id, count).
constexpr int32_t NET_HELLO_SIZE = 13;
constexpr int32_t NET_RACE_INFO_HEAD = 37;
constexpr int32_t NET_RIDER_INFO_HEAD = 9; // also the acceptance
constexpr int32_t NET_CLOCK_SIZE = 13;
constexpr int32_t NET_STATES_HEAD = 17;
constexpr int32_t NET_ID_SIZE = 5; // value, restart, acknowledgment
constexpr int32_t NET_SERVER_RELIABLE_HEAD = 6;
constexpr int32_t NET_TIMING_HEAD = 9;
// Ticks, times and echoes from the server at or above this are ignored: the
// game's counters are signed 32-bit.
constexpr uint32_t NET_TICK_LIMIT = 0x80000000u;
// Datagrams one net_receive takes at most, so that a flood cannot hold the
// game inside one tick.
constexpr int32_t NET_RECEIVE_MAX = 4096;
// Seconds between the periodic sends of the set-up states, and between the
// resends of the reliable message in flight.
constexpr double NET_PERIOD_SECONDS = 1.0;
constexpr double NET_RESEND_SECONDS = 0.5;
// Held datagrams of "--fake-lag"/"--fake-loss" and the bytes kept of each.
constexpr int32_t NET_HOLD_COUNT = 1024;
constexpr int32_t NET_HOLD_BYTES = 1024;
// ---- limits on what the server sends ----
// Reliable messages ahead of the next expected one that are kept; any
// further ahead is neither stored nor acknowledged.
constexpr uint32_t NET_EARLY_WINDOW = 256;
// Gate-sequence positions beyond this in a timing entry are dropped (far
// above any real race; each position costs a tick of storage per rider).
constexpr uint32_t NET_TIMING_POSITION_MAX = 65535;
// Laps of a race info are clamped to this.
constexpr uint32_t NET_LAPS_MAX = 1000000;
// Characters kept of each received text field.
constexpr int32_t NET_BIKE_MAX = 63;
constexpr int32_t NET_NUMBER_MAX = 3;
constexpr int32_t NET_NAME_MAX = 127;
constexpr int32_t NET_TEXTURE_MAX = 255;
constexpr int32_t NET_TRACK_NAME_MAX = 255;
// Environment variable that may hold the server password instead of
// "--password" (so it does not show in the process list).
constexpr const char *NET_PASSWORD_ENV = "QV_PASSWORD";

// Message kinds (first byte of a datagram).
enum NetMessage : uint8_t {
    NET_MSG_CONNECT = 0,
    NET_MSG_SERVER_FULL = 1,
    NET_MSG_HELLO = 2,
    NET_MSG_CLIENT_INFO = 3,
    NET_MSG_RACE_INFO = 4,
    NET_MSG_TRACK_ACK = 5,
    NET_MSG_RIDER_INFO = 6,
    NET_MSG_BIKE_ACK = 7,
    NET_MSG_ACCEPTED = 8,
    NET_MSG_LOADING = 9,
    NET_MSG_CLOCK = 10,
    NET_MSG_STATE = 11,           // the client's state, the server's states
    NET_MSG_RESTART_REQUEST = 13, // client: ask for a restart
    NET_MSG_VALUE = 13,           // server: a value the client keeps unused
    NET_MSG_RESTART = 14,         // server: restart; client: its acknowledgment
    NET_MSG_DISCONNECT = 15,      // client: disconnect; server: disconnected
    NET_MSG_TEXT = 16,
    NET_MSG_RELIABLE = 17,
    NET_MSG_ACK = 18,
};

// Payload kinds of the reliable channel.
enum NetPayload : uint8_t {
    NET_PAYLOAD_RIDER_TEXT = 3,
    NET_PAYLOAD_CHAT = 19,
    NET_PAYLOAD_TIMING = 21,
    NET_PAYLOAD_OPTION = 24,
};

// Client states; each names the message sent in it.
enum NetState : int32_t {
    NET_CONNECTING = 0,
    NET_HELLO_RECEIVED = 3,
    NET_TRACK_ACCEPTED = 5,
    NET_RIDER_INFOS = 7,
    NET_LOADING = 9,
    NET_RACING = 11,
    NET_RESTARTING = 14,
    NET_DISCONNECTING = 15,
};

// One slot's rider as the server describes it. Textures are known skins of
// the data or NULL (the model's default); the other texts point into the
// client's own per-slot buffers and are empty when none came.
struct NetRider {
    const char *bike; // NULL = none
    const char *number;
    const char *name;
    const char *rider_texture;
    const char *head_texture;
    const char *bike_texture;
    const char *wheel_texture;
};

// ---- state read by the race, the front end and the tests ----
extern const char *connect_host;    // "--connect" text, NULL when offline
extern const char *server_password; // NULL = none; never logged or shown
extern int32_t net_socket;          // -1 = offline
extern NetState net_state;
extern int32_t net_slot;           // own slot, 160 = none
extern int32_t net_start_position; // 160 = spectating
extern int32_t net_last_update_tick[160];
extern int32_t net_lineup[160];
extern int32_t net_ping[160]; // ticks
extern int32_t net_gate_drop_tick;
extern int32_t server_tick;        // estimate of the server's tick, 0 = not known
extern const char *net_track_name; // interned installed folder, NULL = none
extern NetRider net_riders[160];
// Set by the menus when the player changes bike or skins.
extern int32_t net_rider_text_changed;
// "--fake-lag" in seconds (0..1) and "--fake-loss" in percent (0..100).
extern float fake_lag;
extern int32_t fake_loss;

// 1 while a socket to a race server is open.
int net_online();
// Once per physics tick before race_step while connect_host is set:
// connects, receives, resends and sends what the state asks for. menu_page
// is the menu page shown (-1 none); the rider text is not resent while the
// player is on page 2 or 7.
void net_update(int32_t menu_page);
// Drains the socket (through the fake lag and loss pool when set).
void net_receive();
// Handles one datagram from the server (the sender already checked).
void net_handle_datagram(const uint8_t *data, int32_t length);
// Applies one in-order reliable payload (kind byte first).
void net_handle_reliable(const uint8_t *payload, int32_t length);
// Appends a reliable message with the payload kind and bytes to the send
// queue (payload cut to fit NET_RELIABLE_MAX).
void net_queue_reliable(NetPayload kind, const void *payload, int32_t length);
// Queues a chat line (at most NET_CHAT_MAX bytes); 0 without a socket.
int net_queue_chat(const char *text);
// Asks the server for a restart (the menus, while racing); 0 without a socket.
int net_send_restart_request();
// Sends the disconnect once, shows "Disconnecting" (or the send error),
// closes the socket and resets the client to offline. Nothing offline.
void net_leave();
// Closes the socket and resets every client value to offline.
void net_reset();

// ---- messages ----
// Writes the local rider text into buf (size bytes, no NUL is counted in
// the result): the full form when the seven texts and their six separators
// fit below size, else bike, number and name. Its length.
int32_t net_format_rider_info(char *buf, int32_t size);
// Reads a received rider text (length bytes) into the slot's NetRider.
void net_parse_rider_info(int32_t slot, const char *text, int32_t length);
// The four password-proof bytes of client info for password and connection
// id: RIPEMD-160 of the password and the id's four bytes, digest bytes 3, 2,
// 1, 0; zeros without a password.
void net_password_proof(const char *password, uint32_t connection_id, uint8_t out[4]);
// Builds and sends client info (clears net_rider_text_changed).
void net_send_client_info();
// Builds and sends the own rider's state.
void net_send_state();
