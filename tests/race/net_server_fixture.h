// Scripted race server of the network tests: one UDP socket on the loopback
// address with a port the system picks, the server's messages built byte by
// byte from the protocol's tables, and readers of what the client sent.
// A test fixture only; it speaks just enough of the protocol to script a
// client through its states.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace net_server {

using Bytes = std::vector<uint8_t>;

// Low byte first by shifting, whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
inline void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Bits above the lowest 16 are dropped, so a slot or ping has to fit into two bytes.
inline void put16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_text(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
}
// Reading past the end gives 0xdeadbeef, so a message that is too short fails the comparison with
// an expected value instead of running out of bounds.
inline uint32_t get32(const Bytes &b, size_t at) {
    if (at + 4 > b.size())
        return 0xdeadbeef;
    return b[at] | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
           (uint32_t(b[at + 3]) << 24);
}

// ---- server messages ----
inline Bytes server_full() {
    return {1};
}
inline Bytes hello(uint32_t slot, uint32_t id, uint32_t version = 6) {
    Bytes b{2};
    put32(b, slot);
    put32(b, id);
    put32(b, version);
    return b;
}
// 37 bytes come before the track: the kind, four words and the hash. Text in these messages has
// neither length nor terminator; it runs to the end of the datagram.
inline Bytes race_info(uint32_t race, uint32_t length, uint32_t laps, uint32_t drop,
                       const uint8_t hash[20], const std::string &track) {
    Bytes b{4};
    put32(b, race);
    put32(b, length);
    put32(b, laps);
    put32(b, drop);
    b.insert(b.end(), hash, hash + 20);
    put_text(b, track);
    return b;
}
inline Bytes rider_info(uint32_t race, uint32_t slot, const std::string &text) {
    Bytes b{6};
    put32(b, race);
    put32(b, slot);
    put_text(b, text);
    return b;
}
inline Bytes accepted(uint32_t race, uint32_t position, const std::string &text) {
    Bytes b{8};
    put32(b, race);
    put32(b, position);
    put_text(b, text);
    return b;
}
inline Bytes clock(uint32_t race, uint32_t time, uint32_t echo) {
    Bytes b{10};
    put32(b, race);
    put32(b, time);
    put32(b, echo);
    return b;
}
// 47 bytes on the wire: slot and ping as two bytes each, the tick as four, then the frame.
struct StateEntry {
    uint32_t slot, ping, tick;
    uint8_t frame[39];
};
// A count of -1 writes the true number of entries. Another value goes out in its place, which lets
// a test announce 1000 entries and send none.
inline Bytes states(uint32_t race, uint32_t time, uint32_t echo,
                    const std::vector<StateEntry> &entries, int64_t count = -1) {
    Bytes b{11};
    put32(b, race);
    put32(b, time);
    put32(b, echo);
    put32(b, count < 0 ? uint32_t(entries.size()) : uint32_t(count));
    for (const StateEntry &e : entries) {
        put16(b, e.slot);
        put16(b, e.ping);
        put32(b, e.tick);
        b.insert(b.end(), e.frame, e.frame + 39);
    }
    return b;
}
inline Bytes value(uint32_t v) {
    Bytes b{13};
    put32(b, v);
    return b;
}
inline Bytes restart(uint32_t race) {
    Bytes b{14};
    put32(b, race);
    return b;
}
inline Bytes disconnected() {
    return {15};
}
inline Bytes text(const std::string &s) {
    Bytes b{16};
    put_text(b, s);
    return b;
}
// Wraps a payload with its sequence number and payload kind, six bytes in all before the payload.
// The client's own reliable messages have a slot and id ahead of the number, so their offsets
// differ.
inline Bytes reliable(uint32_t seq, uint8_t kind, const Bytes &payload) {
    Bytes b{17};
    put32(b, seq);
    b.push_back(kind);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
inline Bytes chat(uint32_t seq, const std::string &s) {
    return reliable(seq, 19, Bytes(s.begin(), s.end()));
}
inline Bytes option(uint32_t seq, const std::string &s) {
    return reliable(seq, 24, Bytes(s.begin(), s.end()));
}
struct TimingEntry {
    uint32_t slot, position, tick;
};
// Counts like states, then travels as the payload of a reliable message, so it is applied when its
// sequence number is due.
inline Bytes timing(uint32_t seq, uint32_t race, const std::vector<TimingEntry> &entries,
                    int64_t count = -1) {
    Bytes p;
    put32(p, race);
    put32(p, count < 0 ? uint32_t(entries.size()) : uint32_t(count));
    for (const TimingEntry &e : entries) {
        put32(p, e.slot);
        put32(p, e.position);
        put32(p, e.tick);
    }
    return reliable(seq, 21, p);
}
inline Bytes ack(uint32_t seq) {
    Bytes b{18};
    put32(b, seq);
    return b;
}

// One datagram the server received, with the moment it arrived.
struct Received {
    Bytes bytes;
    sockaddr_in from;
    std::chrono::steady_clock::time_point when;
};

// A UDP socket on 127.0.0.1 with a port of the system's choosing.
class Server {
  public:
    int fd = -1;
    uint16_t port = 0;
    sockaddr_in client{};
    bool has_client = false;

    bool open() {
        // Close-on-exec keeps the socket out of the game that a test starts with fork and execv.
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose; getsockname then tells which one it was, for address().
        a.sin_port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return false;
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        return true;
    }
    ~Server() {
        if (fd >= 0)
            ::close(fd);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    // The next datagram within timeout_ms; false when none came. The first
    // sender becomes the client.
    bool receive(Received *out, int timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        // A timeout and a failed poll both count as nothing received.
        if (::poll(&p, 1, timeout_ms) <= 0)
            return false;
        // Larger than a UDP datagram can be, so nothing is cut off.
        uint8_t buf[65536];
        socklen_t len = sizeof out->from;
        ssize_t n =
            ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&out->from), &len);
        if (n < 0)
            return false;
        out->bytes.assign(buf, buf + n);
        out->when = std::chrono::steady_clock::now();
        // Later senders do not change the target. A test that starts a new client with the same
        // server clears has_client first.
        if (!has_client) {
            client = out->from;
            has_client = true;
        }
        return true;
    }
    void send(const Bytes &b) {
        // Before the first datagram has come there is no address, and the message is dropped
        // silently.
        if (has_client)
            ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&client),
                     sizeof client);
    }
};

// A second socket on another port, to send as a stranger would.
inline void send_from_other_port(const sockaddr_in &to, const Bytes &b) {
    // Not bound, so the system gives it a port of its own on the first send, different from the
    // server's.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    ::close(fd);
}

} // namespace net_server
