/*
 * Delivers log entries to a syslog collector over a TCP connection, in the clear or inside TLS, as
 * octet-counted frames or RELP commands. OpenCollector turns the server name into addresses,
 * connects to one of them and puts TLS, then RELP, on top as the name asks. SendToCollector
 * formats an entry into a buffer and picks the way out by the flags in CollectorConnection;
 * CloseCollector takes the layers down from the top. The TLS calls take no connection, so their
 * session is not part of that struct. The sockets are non-blocking, and socket waits go through
 * WaitReady with a deadline.
 */
#include "event_log/posix/collector.h"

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

#include "event_log/posix/deadline.h"
#include "event_log/syslog/entry_buffer.h"
#include "event_log/syslog/relp_frame.h"
#include "event_log/posix/relp_session.h"
#include "event_log/syslog/server_name.h"
#include "event_log/syslog/syslog_frame.h"
#include "event_log/posix/tls_session.h"

namespace {

// Connects a non-blocking stream socket to address by deadline.
int ConnectStream(const sockaddr* address, socklen_t length, int64_t deadline, int* socketOut) {
    int fd = OpenSocket(address->sa_family, SOCK_STREAM);
    if (fd < 0) return errno;
    int code = 0;
    if (connect(fd, address, length) != 0) {
        code = errno;
        // An interrupted connect goes on in the background like one in progress, so both are
        // waited for instead of calling connect again.
        if (code == EINPROGRESS || code == EINTR) {
            code = WaitReady(fd, POLLOUT, deadline);
            if (code == 0) {
                // Writable only means that the attempt is over; SO_ERROR tells how it ended and
                // overwrites code, with 0 for a connection made.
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
    uint32_t count;
    struct {
        socklen_t length;
        sockaddr_storage address;
    } entries[8];
};
// With 8-byte alignment and a 128-byte sockaddr_storage this is 8 + 8 * 136 = 1096 bytes. A write
// up to PIPE_BUF is never split, so the parent can take the answer with a single read.
static_assert(sizeof(ResolvedAddresses) <= PIPE_BUF, "handed over in one atomic pipe write");

// Looks host up in a child process: the resolver's own timeouts can add up
// to far more than the deadline, and a child is simply ended when the
// deadline passes. Returns 0, EHOSTUNREACH, ETIMEDOUT or the errno of a
// failed pipe or fork.
int ResolveByDeadline(const char* host, int64_t deadline, ResolvedAddresses* resolved) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return errno;
    pid_t child = fork();
    if (child < 0) {
        int code = errno;
        close(channel[0]);
        close(channel[1]);
        return code;
    }
    // The child always writes a whole structure: a failed lookup leaves count at 0, which the
    // parent turns into EHOSTUNREACH.
    if (child == 0) {
        ResolvedAddresses found{};
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &list) == 0) {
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
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(write(channel[1], &found, sizeof found) == sizeof found ? 0 : 1);
    }
    // With the parent's write end closed, a child that dies without writing ends the pipe, and the
    // read returns 0 instead of waiting.
    close(channel[1]);
    int code = WaitReady(channel[0], POLLIN, deadline);
    if (code == 0) {
        ssize_t got;
        do {
            got = read(channel[0], resolved, sizeof *resolved);
        } while (got < 0 && errno == EINTR);
        // A short read or an unusable count is treated as a host that was not found, so
        // ConnectToAny never indexes past the eight entries.
        code = (got == sizeof *resolved && resolved->count > 0 && resolved->count <= 8) ? 0 : EHOSTUNREACH;
    } else {
        kill(child, SIGKILL);
    }
    close(channel[0]);
    // Reaps the child on both paths so that no zombie stays behind; after a timeout, SIGKILL has
    // already made this wait short.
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

// Each pass sends what is left: if send takes 600 of 1000 bytes, the next call starts at byte 600
// with 400 to go. MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE that
// could end the process.
int SendAll(int socket, const char* bytes, size_t length, int64_t deadline) {
    while (length > 0) {
        ssize_t sent = send(socket, bytes, length, MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes += sent;
            length -= static_cast<size_t>(sent);
            continue;
        }
        int code = errno;
        if (code == EINTR) continue;
        if (!WouldBlock(code)) return code;
        code = WaitReady(socket, POLLOUT, deadline);
        if (code != 0) return code;
    }
    return 0;
}

// Returns after the first successful recv, however few bytes it gave. With a capacity above 0,
// *received is 0 only at the end of the stream.
int ReceiveSome(int socket, char* buffer, size_t capacity, size_t* received, int64_t deadline) {
    for (;;) {
        ssize_t got = recv(socket, buffer, capacity, 0);
        if (got >= 0) {
            *received = static_cast<size_t>(got);
            return 0;
        }
        int code = errno;
        if (code == EINTR) continue;
        if (!WouldBlock(code)) return code;
        code = WaitReady(socket, POLLIN, deadline);
        if (code != 0) return code;
    }
}

// Sends every byte, half-closes, and waits for the collector to close its side.
int SendStream(int socket, const char* bytes, size_t length) {
    if (int code = SendAll(socket, bytes, length, DeadlineFromNow()); code != 0) return code;
    if (int code = HalfClose(socket); code != 0) return code;
    // Sending and waiting for the close get a deadline each. This one is set once, outside the
    // loop, so bytes the collector sends, which are discarded, do not extend it.
    const int64_t deadline = DeadlineFromNow();
    for (;;) {
        char discard[512];
        size_t received;
        if (int code = ReceiveSome(socket, discard, sizeof discard, &received, deadline); code != 0) return code;
        if (received == 0) return 0;
    }
}

// Connects to the first of the addresses that answers, by deadline.
int ConnectToAny(ResolvedAddresses* resolved, uint16_t port, int64_t deadline, int* socketOut) {
    // This stands as the result when there are no addresses; otherwise the last attempt's code is
    // returned, and *socketOut is set only on success.
    int code = EHOSTUNREACH;
    for (uint32_t i = 0; i < resolved->count; ++i) {
        sockaddr* address = reinterpret_cast<sockaddr*>(&resolved->entries[i].address);
        if (address->sa_family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(port);
        } else {
            reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(port);
        }
        code = ConnectStream(address, resolved->entries[i].length, deadline, socketOut);
        // A refused address leads on to the next, but all share one deadline, so after a timeout
        // there would be no time left for another.
        if (code == 0 || code == ETIMEDOUT) break;
    }
    return code;
}

}  // namespace

int CollectorSend(const CollectorConnection& connection, const char* bytes, size_t length, int64_t deadline) {
    return connection.tls ? TlsSend(bytes, length, deadline) : SendAll(connection.socket, bytes, length, deadline);
}

int CollectorReceive(const CollectorConnection& connection, char* buffer, size_t capacity, size_t* received,
                     int64_t deadline) {
    return connection.tls ? TlsReceive(buffer, capacity, received, deadline)
                          : ReceiveSome(connection.socket, buffer, capacity, received, deadline);
}

int OpenCollector(const char* serverName, CollectorConnection* connection) {
    ServerAddress server;
    switch (ParseServerName(serverName, &server)) {
        case ServerNameResult::Parsed: break;
        case ServerNameResult::Invalid: return EINVAL;
        case ServerNameResult::HostTooLong: return EHOSTUNREACH;
    }
    if (server.tls) {
        int code = PrepareTls();
        if (code != 0) {
            EndTls();
            return code;
        }
    }
    // Taken after the TLS preparation: lookup, connecting and handshake share these ten seconds.
    const int64_t deadline = DeadlineFromNow();

    ResolvedAddresses resolved{};
    const bool hostIsAddress = NumericAddress(server.host, &resolved);
    int code = hostIsAddress ? 0 : ResolveByDeadline(server.host, deadline, &resolved);
    int socket = -1;
    if (code == 0) code = ConnectToAny(&resolved, server.port, deadline, &socket);
    if (code == 0 && server.relp) {
        // RELP waits for an answer to every command: no small frame may
        // wait for an acknowledgement of the one before.
        const int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (code == 0 && server.tls) code = StartTls(socket, server.host, hostIsAddress, deadline);
    const CollectorConnection opened{socket, server.tls, server.relp};
    // RELP comes after the TLS handshake, as opened already directs CollectorSend and
    // CollectorReceive through TLS when it is in use.
    if (code == 0 && server.relp) code = OpenRelpSession(opened);
    // A failure at any step above ends here: TLS is ended before its socket is closed, socket is
    // still -1 if nothing connected, and *connection stays untouched.
    if (code != 0) {
        if (server.tls) EndTls();
        if (socket >= 0) close(socket);
        return code;
    }
    *connection = opened;
    return 0;
}

// In the clear without RELP, SendStream half-closes the socket, so such a connection carries one
// entry only.
int SendToCollector(const CollectorConnection& connection, const LogEntry& entry) {
    EntryBuffer buffer;
    int code;
    if (connection.relp) {
        // The room reserved before and after the frame lets the RELP header and trailer be added
        // without moving the text.
        if (!FormatEntry(buffer, RelpHeaderRoom, FormatSyslogFrame, entry, RelpTrailerRoom)) return ENOMEM;
        code = SendOverRelp(connection, buffer.bytes + RelpHeaderRoom, buffer.length);
    } else {
        if (!FormatEntry(buffer, OctetCountRoom, FormatSyslogFrame, entry)) return ENOMEM;
        char* frame = buffer.bytes + OctetCountRoom;
        char* counted = PrefixOctetCount(frame, buffer.length);
        // The count stands directly before the frame, so the length covers both: 4 bytes of count
        // before a 120-byte frame make 124.
        const size_t length = static_cast<size_t>(frame + buffer.length - counted);
        code = connection.tls ? SendOverTls(counted, length) : SendStream(connection.socket, counted, length);
    }
    ReleaseEntryBuffer(buffer);
    return code;
}

void CloseCollector(const CollectorConnection& connection) {
    // The RELP close exchange still needs the stream below it, so it precedes the end of TLS, and
    // the descriptor goes last.
    if (connection.relp) CloseRelpSession(connection);
    if (connection.tls) EndTls();
    close(connection.socket);
}
