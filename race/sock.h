// Socket layer of the network client: one non-blocking, close-on-exec IPv4
// UDP socket per call of sock_open_udp, name resolution of "host[:port]"
// texts, single datagrams out and in, and the text of the last failure.
// The only place that calls the system's socket functions; no state beyond
// sock_error. Knows nothing of the protocol.
#pragma once

#include <cstdint>

// Port used when an address text names none.
constexpr int32_t SOCK_DEFAULT_PORT = 19800;
// Largest port number.
constexpr int32_t SOCK_PORT_MAX = 65535;

// An IPv4 address and port, both in host byte order. length is the size of
// the system's IPv4 socket address, 0 for an address never filled.
struct NetAddress {
    int32_t length;
    uint32_t ip;
    uint16_t port;
};

// Text of the last failure of a socket call, or NULL (the call succeeded, or
// it only would have blocked or was interrupted).
extern const char *sock_error;

// Error text of a system error number (errno), NULL for "would block" and
// "interrupted".
const char *sock_error_text(int error);
// Resolves text ("host", "host:port"; the port is what follows the last ":"
// when that is all decimal digits) into address, default_port when the text
// names none. 1, or 0 when the host is unknown or the port is above
// SOCK_PORT_MAX. Clears sock_error.
int sock_resolve(NetAddress *address, const char *text, int32_t default_port);
// A new non-blocking, close-on-exec IPv4 datagram socket, not bound (the
// system picks the local port on the first send); -1 with sock_error set.
int32_t sock_open_udp();
// Makes the system deliver only datagrams from address to the socket; 1, or
// 0 with sock_error set.
int sock_connect(int32_t socket, const NetAddress *address);
// Sends one datagram to address (NULL: the connected peer); bytes sent, or
// -1 with sock_error set.
int32_t sock_send(int32_t socket, const void *data, int32_t length, const NetAddress *address);
// Takes one waiting datagram into buffer and its sender into address_out.
// Its length; -1 when nothing waits (sock_error NULL) or on a failure
// (sock_error set). A datagram longer than size is dropped as a failure
// ("WSAEMSGSIZE"), never delivered cut short.
int32_t sock_recv(int32_t socket, void *buffer, int32_t size, NetAddress *address_out);
// 1 when both name the same IPv4 address and port.
int sock_same_address(const NetAddress *a, const NetAddress *b);
void sock_close(int32_t socket);
// Nothing to clean up on this platform; kept for the shut-down's order.
void sock_cleanup();
