// The event-log operations where there is no Windows event log: each entry
// becomes one RFC 5424 frame for the local logger on /dev/log, or for a
// syslog collector over TCP (octet-counted framing) when a server is named.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "event_log/platform.h"
#include "event_log/syslog_frame.h"

namespace {

thread_local DWORD lastError = 0;

constexpr int64_t TimeoutMilliseconds = 10000;
constexpr char LocalLoggerPath[] = "/dev/log";
constexpr size_t SystemTextLimit = 255;
// Room in front of a frame for its octet count and a space.
constexpr size_t OctetCountRoom = 24;

struct EventSource {
    bool inUse;
    bool stream;  // TCP to a collector, else a datagram to the local logger
    int socket;
    const char* sourceName;  // the caller's text; it outlives the handle
};

EventSource eventSources[4];

int64_t MonotonicMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until fd is ready for events; returns 0 or an errno code
// (ETIMEDOUT once deadline has passed). An error or hang-up counts as
// ready: the next call on fd reports it.
int WaitReady(int fd, short events, int64_t deadline) {
    for (;;) {
        int64_t left = deadline - MonotonicMilliseconds();
        if (left <= 0) return ETIMEDOUT;
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) return 0;
        if (ready == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
}

bool WouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

// A socket must never take the place of a closed standard stream, or the
// outcome line would be written into the log connection.
int OpenSocket(int family, int type) {
    int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int code = errno;
    close(fd);
    errno = code;
    return moved;
}

// Connects a non-blocking stream socket to address by deadline.
int ConnectStream(const sockaddr* address, socklen_t length, int64_t deadline, int* socketOut) {
    int fd = OpenSocket(address->sa_family, SOCK_STREAM);
    if (fd < 0) return errno;
    int code = 0;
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
    uint32_t count;
    struct {
        socklen_t length;
        sockaddr_storage address;
    } entries[8];
};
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
        _exit(write(channel[1], &found, sizeof found) == sizeof found ? 0 : 1);
    }
    close(channel[1]);
    int code = WaitReady(channel[0], POLLIN, deadline);
    if (code == 0) {
        ssize_t got;
        do {
            got = read(channel[0], resolved, sizeof *resolved);
        } while (got < 0 && errno == EINTR);
        code = (got == sizeof *resolved && resolved->count > 0 && resolved->count <= 8) ? 0 : EHOSTUNREACH;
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

// Resolves and connects to the collector that serverName names.
int OpenCollector(const char* serverName, int* socketOut) {
    ServerAddress server;
    switch (ParseServerName(serverName, &server)) {
        case ServerNameResult::Parsed: break;
        case ServerNameResult::Invalid: return EINVAL;
        case ServerNameResult::HostTooLong: return EHOSTUNREACH;
    }
    const int64_t deadline = MonotonicMilliseconds() + TimeoutMilliseconds;

    ResolvedAddresses resolved{};
    int code = NumericAddress(server.host, &resolved) ? 0 : ResolveByDeadline(server.host, deadline, &resolved);
    if (code != 0) return code;
    for (uint32_t i = 0; i < resolved.count; ++i) {
        sockaddr* address = reinterpret_cast<sockaddr*>(&resolved.entries[i].address);
        if (address->sa_family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(server.port);
        } else {
            reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(server.port);
        }
        code = ConnectStream(address, resolved.entries[i].length, deadline, socketOut);
        if (code == 0 || code == ETIMEDOUT) break;
    }
    return code;
}

int OpenLocalLogger(int* socketOut) {
    int fd = OpenSocket(AF_UNIX, SOCK_DGRAM);
    if (fd < 0) return errno;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, LocalLoggerPath, sizeof LocalLoggerPath);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int code = errno;
        close(fd);
        return code;
    }
    *socketOut = fd;
    return 0;
}

// One datagram, accepted whole by the local logger's socket or not at all.
int SendDatagram(int socket, const char* frame, size_t length) {
    const int64_t deadline = MonotonicMilliseconds() + TimeoutMilliseconds;
    for (;;) {
        ssize_t sent = send(socket, frame, length, MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<size_t>(sent) == length ? 0 : EMSGSIZE;
        int code = errno;
        if (code == EINTR) continue;
        if (!WouldBlock(code)) return code;
        code = WaitReady(socket, POLLOUT, deadline);
        if (code != 0) return code;
    }
}

// Sends every byte, half-closes, and waits for the collector to close its side.
int SendToCollector(int socket, const char* bytes, size_t length) {
    int64_t deadline = MonotonicMilliseconds() + TimeoutMilliseconds;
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
    if (shutdown(socket, SHUT_WR) != 0) {
        // A reset that arrived after the last send leaves the connection
        // closed (ENOTCONN here); the reset itself is the reason to report.
        int code = errno;
        int pending = 0;
        socklen_t size = sizeof pending;
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending != 0) code = pending;
        return code;
    }

    deadline = MonotonicMilliseconds() + TimeoutMilliseconds;
    for (;;) {
        char discard[512];
        ssize_t received = recv(socket, discard, sizeof discard, 0);
        if (received == 0) return 0;
        if (received > 0) continue;
        int code = errno;
        if (code == EINTR) continue;
        if (!WouldBlock(code)) return code;
        code = WaitReady(socket, POLLIN, deadline);
        if (code != 0) return code;
    }
}

EventSource* SourceOf(HANDLE handle) {
    for (EventSource& source : eventSources) {
        if (handle == &source && source.inUse) return &source;
    }
    return nullptr;
}

// Puts the decimal octet count and a space just before frame; returns its start.
char* PrefixOctetCount(char* frame, size_t length) {
    char* start = frame;
    *--start = ' ';
    do {
        *--start = static_cast<char>('0' + length % 10);
        length /= 10;
    } while (length != 0);
    return start;
}

}  // namespace

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR sourceName) {
    EventSource* source = nullptr;
    for (EventSource& candidate : eventSources) {
        if (!candidate.inUse) {
            source = &candidate;
            break;
        }
    }
    if (source == nullptr) {
        lastError = EMFILE;
        return nullptr;
    }
    const bool stream = server != nullptr && server[0] != '\0';
    int fd = -1;
    int code = stream ? OpenCollector(server, &fd) : OpenLocalLogger(&fd);
    if (code != 0) {
        lastError = static_cast<DWORD>(code);
        return nullptr;
    }
    *source = EventSource{true, stream, fd, sourceName != nullptr ? sourceName : ""};
    return source;
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID,
                  WORD stringCount, DWORD dataSize, LPCSTR* strings, LPVOID rawData) {
    EventSource* source = SourceOf(eventLog);
    if (source == nullptr) {
        lastError = EBADF;
        return 0;
    }

    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char hostName[SyslogHostNameLimit + 2] = {};
    if (gethostname(hostName, sizeof hostName - 1) != 0) hostName[0] = '\0';

    SyslogEntry entry{};
    entry.unixSeconds = now.tv_sec;
    entry.microseconds = static_cast<uint32_t>(now.tv_nsec / 1000);
    entry.hostName = hostName;
    entry.processId = static_cast<uint32_t>(getpid());
    entry.sourceName = source->sourceName;
    entry.eventType = type;
    entry.category = category;
    entry.eventId = eventId;
    entry.stringCount = strings != nullptr ? stringCount : 0;
    entry.strings = strings;
    entry.dataSize = rawData != nullptr ? dataSize : 0;
    entry.data = static_cast<const uint8_t*>(rawData);

    // Ordinary entries fit on the stack; only long texts need the heap.
    char stackBuffer[8192];
    size_t frameLength = FormatSyslogFrame(entry, nullptr, 0);
    char* buffer = stackBuffer;
    if (OctetCountRoom + frameLength > sizeof stackBuffer) {
        buffer = static_cast<char*>(malloc(OctetCountRoom + frameLength));
        if (buffer == nullptr) {
            lastError = ENOMEM;
            return 0;
        }
    }
    char* frame = buffer + OctetCountRoom;
    FormatSyslogFrame(entry, frame, frameLength);

    int code;
    if (source->stream) {
        char* counted = PrefixOctetCount(frame, frameLength);
        code = SendToCollector(source->socket, counted, static_cast<size_t>(frame + frameLength - counted));
    } else {
        code = SendDatagram(source->socket, frame, frameLength);
    }
    if (buffer != stackBuffer) free(buffer);
    if (code != 0) {
        lastError = static_cast<DWORD>(code);
        return 0;
    }
    return 1;
}

BOOL CloseEventLog(HANDLE eventLog) {
    EventSource* source = SourceOf(eventLog);
    if (source == nullptr) {
        lastError = EBADF;
        return 0;
    }
    close(source->socket);
    *source = EventSource{};
    return 1;
}

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr || size == 0) {
        lastError = EINVAL;
        return 0;
    }
    const char* text = strerror(static_cast<int>(messageId));
    size_t length = strnlen(text, SystemTextLimit);
    if (length >= size) length = size - 1;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<DWORD>(length);
}

DWORD GetTickCount() {
    timespec sinceBoot;
    clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    uint64_t milliseconds = static_cast<uint64_t>(sinceBoot.tv_sec) * 1000 +
                            static_cast<uint64_t>(sinceBoot.tv_nsec) / 1000000;
    return static_cast<DWORD>(milliseconds);
}

DWORD GetModuleFileNameA(HMODULE, LPSTR fileName, DWORD size) {
    if (size == 0) {
        lastError = EINVAL;
        return 0;
    }
    ssize_t length = readlink("/proc/self/exe", fileName, size);
    if (length < 0) {
        lastError = static_cast<DWORD>(errno);
        fileName[0] = '\0';
        return 0;
    }
    if (static_cast<DWORD>(length) >= size) {
        fileName[size - 1] = '\0';
        lastError = ENAMETOOLONG;
        return size;
    }
    fileName[length] = '\0';
    return static_cast<DWORD>(length);
}

void ExitProcess(UINT exitCode) {
    // An exit status keeps 8 bits: a failure must not wrap around to 0.
    int status = static_cast<int>(exitCode & 0xFF);
    if (status == 0 && exitCode != 0) status = 255;
    _exit(status);
}

DWORD WriteConsoleLine(ConsoleStream stream, const char* text, size_t length) {
    // A closed pipe must give EPIPE, not end the process.
    static bool pipeSignalIgnored = false;
    if (!pipeSignalIgnored) {
        signal(SIGPIPE, SIG_IGN);
        pipeSignalIgnored = true;
    }
    const int fd = stream == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO;
    char newline = '\n';
    iovec parts[2] = {{const_cast<char*>(text), length}, {&newline, 1}};
    iovec* part = parts;
    int partCount = 2;
    while (partCount > 0) {
        ssize_t written = writev(fd, part, partCount);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (WouldBlock(errno)) {
                pollfd entry{fd, POLLOUT, 0};
                poll(&entry, 1, -1);
                continue;
            }
            return static_cast<DWORD>(errno);
        }
        size_t done = static_cast<size_t>(written);
        while (partCount > 0 && done >= part->iov_len) {
            done -= part->iov_len;
            ++part;
            --partCount;
        }
        if (partCount > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + done;
            part->iov_len -= done;
        }
    }
    return 0;
}
