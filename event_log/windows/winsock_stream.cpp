// A collector's byte stream on Windows: a TCP socket through Winsock,
// whose ws2_32.dll is loaded from the system folder by runs that name a
// collector, and only by those. Codes are Winsock's WSAE* ones.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "event_log/platform/byte_stream.h"
#include "event_log/platform/failure_text.h"
#include "event_log/platform/function_table.h"
#include "event_log/windows/system_library.h"

namespace {

// The Winsock functions, looked up once ws2_32.dll is loaded.
#define PELLUCART_WINSOCK_FUNCTIONS(X) \
    X(WSAStartup)                      \
    X(WSAGetLastError)                 \
    X(socket)                          \
    X(connect)                         \
    X(ioctlsocket)                     \
    X(select)                          \
    X(send)                            \
    X(recv)                            \
    X(shutdown)                        \
    X(closesocket)                     \
    X(getaddrinfo)                     \
    X(freeaddrinfo)                    \
    X(getsockopt)                      \
    X(setsockopt)                      \
    X(WSAPoll)

struct Winsock {
    PELLUCART_WINSOCK_FUNCTIONS(PELLUCART_FUNCTION_POINTER)
};

Winsock ws;

constexpr char WinsockNames[] = PELLUCART_WINSOCK_FUNCTIONS(PELLUCART_FUNCTION_NAME);

ErrorCode StartWinsock() {
    ErrorCode code = LoadSystemFunctions(L"ws2_32.dll", WinsockNames, &ws, sizeof ws);
    if (code != 0) return code;
    WSADATA data;
    return static_cast<DWORD>(ws.WSAStartup(MAKEWORD(2, 2), &data));
}

ErrorCode LastSocketError() {
    ErrorCode code = static_cast<DWORD>(ws.WSAGetLastError());
    return code != 0 ? code : ErrorCode{WSAECONNABORTED};
}

// Waits until the socket is ready to write (or has failed to connect) or
// has something to read, by deadline: 0, the timed-out failure or a
// Winsock code.
ErrorCode WaitReady(SOCKET socket, bool write, int64_t deadline) {
    const int64_t now = os::MonotonicMilliseconds();
    if (now >= deadline) return CollectorCode(CollectorFailure::TimedOut);
    const DWORD left = static_cast<DWORD>(deadline - now);  // at most the 10 s of a step
    timeval timeout{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
    fd_set ready{1, {socket}};
    fd_set failed{1, {socket}};
    int count = ws.select(0, write ? nullptr : &ready, write ? &ready : nullptr, write ? &failed : nullptr, &timeout);
    if (count == SOCKET_ERROR) return LastSocketError();
    return count == 0 ? CollectorCode(CollectorFailure::TimedOut) : ErrorCode{};
}

// Connects a non-blocking stream socket to address by deadline.
ErrorCode ConnectStream(const addrinfo* address, uint16_t port, int64_t deadline, SOCKET* socketOut) {
    sockaddr_storage target{};
    memcpy(&target, address->ai_addr, address->ai_addrlen);
    reinterpret_cast<sockaddr_in*>(&target)->sin_port = static_cast<u_short>(port >> 8 | (port & 0xFF) << 8);
    SOCKET fd = ws.socket(address->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET) return LastSocketError();
    u_long nonBlocking = 1;
    ErrorCode code = 0;
    if (ws.ioctlsocket(fd, FIONBIO, &nonBlocking) != 0) {
        code = LastSocketError();
    } else if (ws.connect(fd, reinterpret_cast<sockaddr*>(&target), static_cast<int>(address->ai_addrlen)) != 0) {
        code = LastSocketError();
        if (code == WSAEWOULDBLOCK) code = WaitReady(fd, true, deadline);
        int error = 0;
        int size = sizeof error;
        if (code == 0 && ws.getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0) {
            code = static_cast<DWORD>(error);
        }
    }
    if (code != 0) {
        ws.closesocket(fd);
        return code;
    }
    *socketOut = fd;
    return 0;
}

// A lookup that the deadline can leave behind: it runs on a thread of its
// own, and a lookup still running at the deadline is abandoned (the
// process ends soon after). Lives on the heap for as long as the process.
struct Lookup {
    char host[HostCapacity];
    addrinfo* found;
    int result;
};

DWORD WINAPI LookUp(void* parameter) {
    auto* lookup = static_cast<Lookup*>(parameter);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    lookup->result = ws.getaddrinfo(lookup->host, nullptr, &hints, &lookup->found);
    return 0;
}

// The addresses host stands for, by deadline: 0, WSAHOST_NOT_FOUND or
// the timed-out failure. A written-out address needs no lookup (*isAddress).
ErrorCode Resolve(const char* host, int64_t deadline, addrinfo** found, bool* isAddress) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    *isAddress = ws.getaddrinfo(host, nullptr, &hints, found) == 0;
    if (*isAddress) return 0;

    auto* lookup = static_cast<Lookup*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Lookup)));
    if (lookup == nullptr) return CollectorCode(CollectorFailure::OutOfMemory);
    lstrcpynA(lookup->host, host, sizeof lookup->host);
    HANDLE thread = CreateThread(nullptr, 0, LookUp, lookup, 0, nullptr);
    if (thread == nullptr) return GetLastError();
    const int64_t now = os::MonotonicMilliseconds();
    DWORD waited = WaitForSingleObject(thread, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    CloseHandle(thread);
    if (waited != WAIT_OBJECT_0) return CollectorCode(CollectorFailure::TimedOut);
    *found = lookup->found;
    HeapFree(GetProcessHeap(), 0, lookup);
    return *found != nullptr ? 0 : static_cast<DWORD>(WSAHOST_NOT_FOUND);
}

ErrorCode SocketSend(const ByteStream& stream, const char* bytes, size_t length, int64_t deadline) {
    const SOCKET socket = stream.handle;
    while (length > 0) {
        int chunk = length > 0x10000000 ? 0x10000000 : static_cast<int>(length);
        int sent = ws.send(socket, bytes, chunk, 0);
        if (sent >= 0) {
            bytes += sent;
            length -= static_cast<size_t>(sent);
            continue;
        }
        ErrorCode code = LastSocketError();
        if (code != WSAEWOULDBLOCK) return code;
        if ((code = WaitReady(socket, true, deadline)) != 0) return code;
    }
    return 0;
}

ErrorCode SocketReceive(const ByteStream& stream, char* buffer, size_t capacity, size_t* received, int64_t deadline) {
    const SOCKET socket = stream.handle;
    int chunk = capacity > 0x10000000 ? 0x10000000 : static_cast<int>(capacity);
    for (;;) {
        int got = ws.recv(socket, buffer, chunk, 0);
        if (got > 0) {
            *received = static_cast<size_t>(got);
            return 0;
        }
        if (got == 0) {
            // The end of the stream, or a reset: Wine's recv says the end for
            // a reset once the program has half-closed, and only the poll
            // still shows the error (Windows' recv reports the reset itself).
            WSAPOLLFD entry{socket, POLLRDNORM, 0};
            if (ws.WSAPoll(&entry, 1, 0) == 1 && (entry.revents & POLLERR) != 0) return WSAECONNRESET;
            *received = 0;
            return 0;
        }
        ErrorCode code = LastSocketError();
        if (code != WSAEWOULDBLOCK) return code;
        if ((code = WaitReady(socket, false, deadline)) != 0) return code;
    }
}

ErrorCode SocketCloseWriting(const ByteStream& stream, int64_t) {
    return ws.shutdown(stream.handle, SD_SEND) == 0 ? ErrorCode{} : LastSocketError();
}

void SocketClose(const ByteStream& stream) { ws.closesocket(stream.handle); }

constexpr StreamOperations SocketOperations{SocketSend, SocketReceive, SocketCloseWriting, SocketClose};

// The address bytes of an address written out, for the check of the
// collector's certificate.
void KeepAddress(const addrinfo* address, ConnectedPeer* peer) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(address->ai_addr);
    if (address->ai_family == AF_INET) {
        peer->addressLength = 4;
        memcpy(peer->address, bytes + offsetof(sockaddr_in, sin_addr), 4);
    } else {
        peer->addressLength = 16;
        memcpy(peer->address, bytes + offsetof(sockaddr_in6, sin6_addr), 16);
    }
}

}  // namespace

ErrorCode ConnectToCollector(const char* host, uint16_t port, bool noDelay, int64_t deadline, ByteStream* stream,
                            ConnectedPeer* peer) {
    ErrorCode code = StartWinsock();
    addrinfo* addresses = nullptr;
    if (code == 0) code = Resolve(host, deadline, &addresses, &peer->hostIsAddress);
    if (code != 0) return code;
    if (peer->hostIsAddress) KeepAddress(addresses, peer);
    SOCKET socket = INVALID_SOCKET;
    code = WSAHOST_NOT_FOUND;
    for (addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        if (address->ai_family != AF_INET && address->ai_family != AF_INET6) continue;
        code = ConnectStream(address, port, deadline, &socket);
        if (code == 0 || code == CollectorCode(CollectorFailure::TimedOut)) break;
    }
    ws.freeaddrinfo(addresses);
    if (code != 0) return code;
    if (noDelay) {
        const BOOL on = TRUE;
        ws.setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    *stream = ByteStream{&SocketOperations, socket};
    return 0;
}

