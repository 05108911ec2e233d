// What each platform supplies to reach a syslog collector: a clock, a
// connected byte stream (a socket, or TLS over one), and the codes its
// failures are reported with. The collector protocols above it are written
// once, for every platform.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "event_log/syslog/relp_frame.h"
#include "event_log/syslog/server_name.h"

struct ByteStream;

// One transport's operations. Each returns 0 or the platform's code.
struct StreamOperations {
    // Sends every byte by deadline.
    uint32_t (*send)(const ByteStream& stream, const char* bytes, size_t length, int64_t deadline);
    // Receives what has arrived, up to capacity, waiting by deadline while
    // nothing has: *received is 0 at the end of the stream.
    uint32_t (*receive)(const ByteStream& stream, char* buffer, size_t capacity, size_t* received, int64_t deadline);
    // Ends the program's side: the TLS close, then the half-close (TCP's
    // "I have sent everything", while the collector's side stays open).
    uint32_t (*closeWriting)(const ByteStream& stream, int64_t deadline);
    // Frees the stream: the TLS session, the socket.
    void (*close)(const ByteStream& stream);
};

struct ByteStream {
    const StreamOperations* operations;  // nullptr: not connected
    uintptr_t socket;
};

// Every step of a delivery (connecting with the handshake, sending, the wait
// for the close, each RELP exchange) takes at most this long.
inline constexpr int64_t StepTimeoutMilliseconds = 10000;

// Milliseconds on a clock that never goes back.
int64_t MonotonicMilliseconds();

// The deadline of a step that starts now.
inline int64_t StepDeadline() { return MonotonicMilliseconds() + StepTimeoutMilliseconds; }

// Looks host up (a name, or an IPv4 or IPv6 address written out, which
// needs no lookup) and connects to port by deadline; noDelay sends small
// writes at once. *hostIsAddress says which host was.
uint32_t ConnectToCollector(const char* host, uint16_t port, bool noDelay, int64_t deadline, ByteStream* stream,
                            bool* hostIsAddress);

// Reads and checks every TLS setting and loads the TLS library, before any
// connection.
uint32_t PrepareTls();

// The handshake over a connected stream, by deadline, the collector checked
// against host as written (a name, which is also sent as SNI, the TLS
// extension that names the host the client wants; or an address). On
// success *stream is the TLS stream over it.
uint32_t StartTls(ByteStream* stream, const char* host, bool hostIsAddress, int64_t deadline);

// Frees what PrepareTls and StartTls hold; nothing when nothing is held.
void EndTls();

// The platform's codes for the failures that the collector code itself
// finds; the transports give their own.
struct CollectorCodes {
    uint32_t invalidName;      // a server name that does not parse
    uint32_t hostTooLong;      // a host name no resolver could hold
    uint32_t timedOut;         // a step past its bound
    uint32_t outOfMemory;
    uint32_t notAcknowledged;  // RELP: refused, or no acknowledgement
    uint32_t notSpoken;        // RELP: not a RELP answer
    uint32_t notSyslogReceiver;  // TCP, TLS: the collector sent data
};

#ifdef _WIN32
// Winsock's WSAEINVAL, WSAHOST_NOT_FOUND and WSAETIMEDOUT, and
// ERROR_NOT_ENOUGH_MEMORY. RELP's two have bit 29 set: the range Windows
// leaves to applications for codes of their own.
inline constexpr uint32_t RelpNotAcknowledgedOnWindows = 0x200000D2;
inline constexpr uint32_t RelpNotSpokenOnWindows = 0x200000D3;
inline constexpr uint32_t NotSyslogReceiverOnWindows = 0x200000D4;
inline constexpr CollectorCodes PlatformCollectorCodes{10022, 11001, 10060, 8, RelpNotAcknowledgedOnWindows,
                                                       RelpNotSpokenOnWindows, NotSyslogReceiverOnWindows};
#else
inline constexpr CollectorCodes PlatformCollectorCodes{EINVAL, EHOSTUNREACH, ETIMEDOUT, ENOMEM, RelpNotAcknowledged,
                                                       RelpNotSpoken, CollectorNotSyslogReceiver};
#endif
