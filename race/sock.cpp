// Socket layer: POSIX IPv4 UDP sockets, non-blocking and close-on-exec, with
// the system's error numbers mapped to the texts the game shows. The only
// file of the game that calls socket functions. No state beyond sock_error.
#include "race/sock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// Wraps each UDP operation around one main system call and turns its errno into a text. A call
// first clears sock_error, and a failing system call then passes errno through fail and
// sock_error_text, so the text must be read before the next call. Addresses stay in host byte
// order outside: to_system converts them on the way out, sock_resolve and sock_recv on the way
// back. A result of -1 with a null text means try again later, not a broken socket.
const char *sock_error = nullptr;

namespace {

sockaddr_in to_system(const NetAddress *a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = htons(a->port);
    s.sin_addr.s_addr = htonl(a->ip);
    return s;
}

// The mapped text may be null, so a failed call can leave sock_error null on purpose.
void fail(int error) {
    sock_error = sock_error_text(error);
}

// The port after the last ":" when it is all decimal digits: its value (up
// to one past the largest port), else -1.
int64_t port_of(const char *digits) {
    // "host:" has no digits after the colon, so it names no port and the colon stays part of the
    // host.
    if (!*digits)
        return -1;
    int64_t v = 0;
    for (const char *p = digits; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        v = v * 10 + (*p - '0');
        // Holding the value at 65536 keeps a long run of digits from overflowing, while the scan
        // goes on so that a later non-digit still gives -1.
        if (v > SOCK_PORT_MAX)
            v = SOCK_PORT_MAX + 1;
    }
    return v;
}

} // namespace

const char *sock_error_text(int error) {
    switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two numbers differ, because duplicate case labels are an error.
    case EWOULDBLOCK:
#endif
        return nullptr;
    case EFAULT:
        return "WSAEFAULT";
    case EINVAL:
        return "WSAEINVAL";
    case EINPROGRESS:
    case EALREADY:
        return "WSAEINPROGRESS";
    case ENOTSOCK:
    case EBADF:
        return "WSAENOTSOCK";
    case EMSGSIZE:
        return "WSAEMSGSIZE";
    case EOPNOTSUPP:
        return "WSAEOPNOTSUPP";
    case ENETDOWN:
    case ENETUNREACH:
        return "WSAENETDOWN";
    case ENETRESET:
        return "WSAENETRESET";
    // A datagram socket learns of a closed port as a refused connection here.
    case ECONNRESET:
    case ECONNREFUSED:
        return "WSAECONNRESET";
    case EISCONN:
        return "WSAEISCONN";
    case ESHUTDOWN:
    case EPIPE:
        return "WSAESHUTDOWN";
    case ETIMEDOUT:
        return "WSAETIMEDOUT";
    default:
        return "Programmer too lazy error";
    }
}

int sock_resolve(NetAddress *address, const char *text, int32_t default_port) {
    sock_error = nullptr;
    if (!address || !text)
        return 0;
    std::string host = text;
    int64_t port = default_port;
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        int64_t p = port_of(host.c_str() + colon + 1);
        if (p >= 0) {
            port = p;
            host.resize(colon);
        }
    }
    // "host:99999" arrives here as 65536 and is refused, and ":19800" is refused for its empty
    // host. Port 0 passes.
    if (port < 0 || port > SOCK_PORT_MAX || host.empty())
        return 0;
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast of ai_addr to sockaddr_in valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return 0;
    const sockaddr_in *s = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    address->length = static_cast<int32_t>(sizeof(sockaddr_in));
    address->ip = ntohl(s->sin_addr.s_addr);
    address->port = static_cast<uint16_t>(port);
    freeaddrinfo(found);
    return 1;
}

int32_t sock_open_udp() {
    sock_error = nullptr;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(errno);
        // An errno that maps to null still needs a text here, since opening has no "try again"
        // result.
        if (!sock_error)
            sock_error = "Programmer too lazy error";
        return -1;
    }
    return fd;
}

int sock_connect(int32_t socket, const NetAddress *address) {
    sock_error = nullptr;
    sockaddr_in s = to_system(address);
    if (::connect(socket, reinterpret_cast<const sockaddr *>(&s), sizeof s) != 0) {
        fail(errno);
        return 0;
    }
    return 1;
}

int32_t sock_send(int32_t socket, const void *data, int32_t length, const NetAddress *address) {
    sock_error = nullptr;
    // A negative length would turn into a huge size_t in the cast below.
    if (length < 0) {
        sock_error = "WSAEINVAL";
        return -1;
    }
    ssize_t n;
    if (address) {
        sockaddr_in s = to_system(address);
        // MSG_NOSIGNAL makes a broken connection come back as EPIPE instead of raising SIGPIPE.
        n = ::sendto(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr *>(&s), sizeof s);
    } else {
        n = ::send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    }
    if (n < 0) {
        fail(errno);
        return -1;
    }
    return static_cast<int32_t>(n);
}

int32_t sock_recv(int32_t socket, void *buffer, int32_t size, NetAddress *address_out) {
    sock_error = nullptr;
    sockaddr_in s{};
    socklen_t len = sizeof s;
    ssize_t n = ::recvfrom(socket, buffer, size > 0 ? static_cast<size_t>(size) : 0, MSG_TRUNC,
                           reinterpret_cast<sockaddr *>(&s), &len);
    if (n < 0) {
        fail(errno);
        return -1;
    }
    // Filled before the length check, so the sender is known even when the datagram is refused as
    // too long.
    if (address_out) {
        address_out->length = static_cast<int32_t>(len);
        address_out->ip = ntohl(s.sin_addr.s_addr);
        address_out->port = ntohs(s.sin_port);
    }
    // With MSG_TRUNC the result is the datagram's whole length.
    if (n > size) {
        sock_error = sock_error_text(EMSGSIZE);
        return -1;
    }
    return static_cast<int32_t>(n);
}

// The length field takes no part, and a null on either side never matches.
int sock_same_address(const NetAddress *a, const NetAddress *b) {
    return a && b && a->ip == b->ip && a->port == b->port ? 1 : 0;
}

// Negative numbers are ignored, so the -1 of a failed open may be passed in.
void sock_close(int32_t socket) {
    if (socket >= 0)
        ::close(socket);
}

void sock_cleanup() {}
