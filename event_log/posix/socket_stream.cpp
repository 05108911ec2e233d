// A collector's byte stream on POSIX: a TCP socket, looked up and
// connected by deadline.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "event_log/platform/byte_stream.h"
#include "event_log/posix/sockets.h"
#include "event_log/platform/failure_text.h"

namespace {

// Connects a non-blocking stream socket to address by deadline.
ErrorCode ConnectStream(const sockaddr* address, socklen_t length, int64_t deadline, int* socketOut) {
    int fd = OpenSocket(address->sa_family, SOCK_STREAM);
    if (fd < 0) return errno;
    ErrorCode code = 0;
    if (connect(fd, address, length) != 0) {
        code = errno;
        if (code == EINPROGRESS || code == EINTR) {
            code = WaitReady(fd, POLLOUT, deadline);
            if (code == 0) {
                socklen_t size = sizeof code;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = errno;
            }
        }
    }
    if (code != 0) {
        close(fd);
        return code;
    }
    *socketOut = fd;
    return 0;
}

// The addresses a name stands for, as the lookup process hands them over.
struct ResolvedAddresses {
    int32_t lookupError;  // getaddrinfo's, 0 when it found the name
    uint32_t count;
    struct {
        socklen_t length;
        sockaddr_storage address;
    } entries[8];
};
static_assert(sizeof(ResolvedAddresses) <= PIPE_BUF, "handed over in one atomic pipe write");

// Looks host up in a child process: the resolver's own timeouts can add up
// to far more than the deadline, and a child is simply ended when the
// deadline passes. Returns 0, the name-not-found failure when the resolver
// answers that the name does not exist or has no address, EHOSTUNREACH
// when the lookup fails otherwise, ETIMEDOUT, or the errno of a failed pipe
// or fork.
ErrorCode ResolveByDeadline(const char* host, int64_t deadline, ResolvedAddresses* resolved) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return errno;
    pid_t child = fork();
    if (child < 0) {
        ErrorCode code = errno;
        close(channel[0]);
        close(channel[1]);
        return code;
    }
    if (child == 0) {
        ResolvedAddresses found{};
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        found.lookupError = getaddrinfo(host, nullptr, &hints, &list);
        if (found.lookupError == 0) {
            for (addrinfo* entry = list; entry != nullptr && found.count < 8; entry = entry->ai_next) {
                if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) ||
                    entry->ai_addrlen > sizeof(sockaddr_storage)) {
                    continue;
                }
                found.entries[found.count].length = entry->ai_addrlen;
                memcpy(&found.entries[found.count].address, entry->ai_addr, entry->ai_addrlen);
                ++found.count;
            }
            freeaddrinfo(list);
        }
        _exit(write(channel[1], &found, sizeof found) == sizeof found ? 0 : 1);
    }
    close(channel[1]);
    ErrorCode code = WaitReady(channel[0], POLLIN, deadline);
    if (code == 0) {
        ssize_t got;
        do {
            got = read(channel[0], resolved, sizeof *resolved);
        } while (got < 0 && errno == EINTR);
        const bool whole = got == sizeof *resolved;
        if (whole && resolved->count > 0 && resolved->count <= 8) {
            code = 0;
        } else if (whole && (resolved->lookupError == EAI_NONAME || resolved->lookupError == EAI_NODATA)) {
            code = static_cast<int>(CollectorCode(CollectorFailure::NameNotFound));
        } else {
            code = EHOSTUNREACH;
        }
    } else {
        kill(child, SIGKILL);
    }
    close(channel[0]);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return code;
}

// An IPv4 or IPv6 address written out needs no resolver (and none of its
// start-up cost): it becomes the one entry of resolved.
bool NumericAddress(const char* host, ResolvedAddresses* resolved) {
    auto& entry = resolved->entries[0];
    auto* v4 = reinterpret_cast<sockaddr_in*>(&entry.address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&entry.address);
    if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        entry.length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        entry.length = sizeof *v6;
    } else {
        return false;
    }
    resolved->count = 1;
    return true;
}

ErrorCode SocketSend(const ByteStream& stream, const char* bytes, size_t length, int64_t deadline) {
    const int socket = static_cast<int>(stream.handle);
    while (length > 0) {
        ssize_t sent = send(socket, bytes, length, MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes += sent;
            length -= static_cast<size_t>(sent);
            continue;
        }
        ErrorCode code = errno;
        if (code == EINTR) continue;
        if (!WouldBlock(code)) return static_cast<uint32_t>(code);
        code = WaitReady(socket, POLLOUT, deadline);
        if (code != 0) return static_cast<uint32_t>(code);
    }
    return 0;
}

ErrorCode SocketReceive(const ByteStream& stream, char* buffer, size_t capacity, size_t* received, int64_t deadline) {
    const int socket = static_cast<int>(stream.handle);
    for (;;) {
        ssize_t got = recv(socket, buffer, capacity, 0);
        if (got >= 0) {
            *received = static_cast<size_t>(got);
            return 0;
        }
        ErrorCode code = errno;
        if (code == EINTR) continue;
        if (!WouldBlock(code)) return static_cast<uint32_t>(code);
        code = WaitReady(socket, POLLIN, deadline);
        if (code != 0) return static_cast<uint32_t>(code);
    }
}

ErrorCode SocketCloseWriting(const ByteStream& stream, int64_t) {
    return static_cast<uint32_t>(HalfClose(static_cast<int>(stream.handle)));
}

void SocketClose(const ByteStream& stream) { close(static_cast<int>(stream.handle)); }

constexpr StreamOperations SocketOperations{SocketSend, SocketReceive, SocketCloseWriting, SocketClose};

// Connects to the first of the addresses that answers, by deadline.
ErrorCode ConnectToAny(ResolvedAddresses* resolved, uint16_t port, int64_t deadline, int* socketOut) {
    ErrorCode code = EHOSTUNREACH;
    for (uint32_t i = 0; i < resolved->count; ++i) {
        sockaddr* address = reinterpret_cast<sockaddr*>(&resolved->entries[i].address);
        if (address->sa_family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(port);
        } else {
            reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(port);
        }
        code = ConnectStream(address, resolved->entries[i].length, deadline, socketOut);
        if (code == 0 || code == ETIMEDOUT) break;
    }
    return code;
}

}  // namespace

ErrorCode ConnectToCollector(const char* host, uint16_t port, bool noDelay, int64_t deadline, ByteStream* stream,
                            ConnectedPeer* peer) {
    ResolvedAddresses resolved{};
    peer->hostIsAddress = NumericAddress(host, &resolved);
    ErrorCode code = peer->hostIsAddress ? ErrorCode{} : ResolveByDeadline(host, deadline, &resolved);
    int socket = -1;
    if (code == 0) code = ConnectToAny(&resolved, port, deadline, &socket);
    if (code != 0) return static_cast<uint32_t>(code);
    if (noDelay) {
        const int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    *stream = ByteStream{&SocketOperations, static_cast<uintptr_t>(socket)};
    return 0;
}
