// Socket layer: address texts and ports, the flags of a new socket, empty
// receives, oversized datagrams, the sender's address, a closed peer port
// and the error texts of the system's error numbers.
#include "race/sock.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/race/net_server_fixture.h"

namespace {

TEST(SockResolve, HostAndPortTexts) {
    struct Case {
        const char *text;
        int ok;
        uint16_t port;
    } cases[] = {
        {"127.0.0.1:19801", 1, 19801},
        {"127.0.0.1", 1, 19800},
        {"localhost:19801", 1, 19801},
        {"127.0.0.1:0", 1, 0},
        {"127.0.0.1:65535", 1, 65535},
        {"127.0.0.1:65536", 0, 0}, // beyond the port range
        {"127.0.0.1:99999999999999999999", 0, 0},
        {"127.0.0.1:12ab", 0, 0}, // not a number: the whole text is the host
        {"127.0.0.1:", 0, 0},
        {":19801", 0, 0},
        {"", 0, 0},
        {"no.such.host.invalid", 0, 0},
    };
    for (const Case &c : cases) {
        NetAddress a{};
        sock_error = "stale";
        EXPECT_EQ(sock_resolve(&a, c.text, SOCK_DEFAULT_PORT), c.ok) << c.text;
        EXPECT_EQ(sock_error, nullptr) << c.text;
        if (c.ok) {
            EXPECT_EQ(a.port, c.port) << c.text;
            EXPECT_EQ(a.ip, 0x7f000001u) << c.text;
            EXPECT_GT(a.length, 0) << c.text;
        }
    }
}

TEST(SockOpen, NonBlockingCloseOnExecAndEmptyReceive) {
    int32_t s = sock_open_udp();
    ASSERT_GE(s, 0);
    EXPECT_NE(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
    uint8_t buf[16];
    NetAddress from{};
    sock_error = "stale";
    EXPECT_EQ(sock_recv(s, buf, sizeof buf, &from), -1);
    EXPECT_EQ(sock_error, nullptr);
    sock_close(s);
}

TEST(SockDatagrams, SenderOversizeAndConnectedFilter) {
    net_server::Server server;
    ASSERT_TRUE(server.open());
    NetAddress to{};
    ASSERT_TRUE(sock_resolve(&to, server.address().c_str(), SOCK_DEFAULT_PORT));
    int32_t s = sock_open_udp();
    ASSERT_GE(s, 0);
    ASSERT_TRUE(sock_connect(s, &to));
    const char hi[] = "hi";
    ASSERT_EQ(sock_send(s, hi, 2, &to), 2);
    net_server::Received r;
    ASSERT_TRUE(server.receive(&r, 2000));
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "hi");

    // A datagram longer than the buffer is an error, not a cut-short one;
    // the next datagram arrives whole.
    server.send(net_server::Bytes(1024, 7));
    server.send(net_server::Bytes(1023, 9));
    // A stranger's datagram never reaches a connected socket.
    net_server::send_from_other_port(server.client, net_server::Bytes{1, 2, 3});
    usleep(50000);
    uint8_t buf[1023];
    NetAddress from{};
    EXPECT_EQ(sock_recv(s, buf, sizeof buf, &from), -1);
    ASSERT_NE(sock_error, nullptr);
    EXPECT_STREQ(sock_error, "WSAEMSGSIZE");
    EXPECT_EQ(sock_recv(s, buf, sizeof buf, &from), 1023);
    EXPECT_EQ(buf[1022], 9);
    EXPECT_TRUE(sock_same_address(&from, &to));
    EXPECT_EQ(sock_recv(s, buf, sizeof buf, &from), -1);
    EXPECT_EQ(sock_error, nullptr);
    sock_close(s);
}

TEST(SockDatagrams, ClosedPortGivesConnectionReset) {
    int port = 0;
    {
        net_server::Server gone;
        ASSERT_TRUE(gone.open());
        port = gone.port;
    }
    NetAddress to{};
    ASSERT_TRUE(sock_resolve(&to, ("127.0.0.1:" + std::to_string(port)).c_str(), 1));
    int32_t s = sock_open_udp();
    ASSERT_TRUE(sock_connect(s, &to));
    ASSERT_EQ(sock_send(s, "x", 1, &to), 1);
    usleep(50000);
    uint8_t buf[8];
    NetAddress from{};
    EXPECT_EQ(sock_recv(s, buf, sizeof buf, &from), -1);
    ASSERT_NE(sock_error, nullptr);
    EXPECT_STREQ(sock_error, "WSAECONNRESET");
    // The caller shows it and goes on: the socket still works.
    EXPECT_EQ(sock_recv(s, buf, sizeof buf, &from), -1);
    EXPECT_EQ(sock_error, nullptr);
    sock_close(s);
}

TEST(SockErrors, SystemErrorsMapToTheirTexts) {
    struct Case {
        int error;
        const char *text;
    } cases[] = {
        {EINTR, nullptr},
        {EAGAIN, nullptr},
        {EWOULDBLOCK, nullptr},
        {EFAULT, "WSAEFAULT"},
        {EINVAL, "WSAEINVAL"},
        {EINPROGRESS, "WSAEINPROGRESS"},
        {ENOTSOCK, "WSAENOTSOCK"},
        {EBADF, "WSAENOTSOCK"},
        {EMSGSIZE, "WSAEMSGSIZE"},
        {EOPNOTSUPP, "WSAEOPNOTSUPP"},
        {ENETDOWN, "WSAENETDOWN"},
        {ENETRESET, "WSAENETRESET"},
        {ECONNRESET, "WSAECONNRESET"},
        {ECONNREFUSED, "WSAECONNRESET"},
        {EISCONN, "WSAEISCONN"},
        {ESHUTDOWN, "WSAESHUTDOWN"},
        {ETIMEDOUT, "WSAETIMEDOUT"},
        {ENOMEM, "Programmer too lazy error"},
    };
    for (const Case &c : cases) {
        const char *t = sock_error_text(c.error);
        if (!c.text)
            EXPECT_EQ(t, nullptr) << c.error;
        else
            EXPECT_STREQ(t, c.text) << c.error;
    }
    // A call on something that is not a socket reports it.
    EXPECT_EQ(sock_send(-5, "x", 1, nullptr), -1);
    EXPECT_STREQ(sock_error, "WSAENOTSOCK");
}

} // namespace
