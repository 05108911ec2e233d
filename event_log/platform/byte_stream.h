// What each platform supplies to reach a syslog collector: a connected byte
// stream (a socket, or TLS over one) and its codes, and the pieces of every
// stream written once for all platforms (read_to_end.cpp). The collector
// protocols above it are written once too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/common/error_code.h"
#include "event_log/platform/system.h"

struct ByteStream;

// One transport's operations. Each returns 0 or the platform's code.
struct StreamOperations {
    // Sends every byte by deadline.
    ErrorCode (*send)(const ByteStream& stream, const char* bytes, size_t length, int64_t deadline);
    // Receives what has arrived, up to capacity, waiting by deadline while
    // nothing has: *received is 0 at the end of the stream.
    ErrorCode (*receive)(const ByteStream& stream, char* buffer, size_t capacity, size_t* received, int64_t deadline);
    // Ends the program's side: the TLS close, then the half-close (TCP's
    // "I have sent everything", while the collector's side stays open).
    ErrorCode (*closeWriting)(const ByteStream& stream, int64_t deadline);
    // Frees the stream: the TLS session, the socket.
    void (*close)(const ByteStream& stream);
};

struct ByteStream {
    const StreamOperations* operations;  // nullptr: not connected
    uintptr_t handle;  // the transport's: a socket, or the TLS session over one
};

// Every step of a delivery (connecting with the handshake, sending, the wait
// for the close, each RELP exchange, a datagram to the local log) takes at
// most this long.
inline constexpr int64_t StepTimeoutMilliseconds = 10000;

// The deadline of a step that starts now.
inline int64_t StepDeadline() { return os::MonotonicMilliseconds() + StepTimeoutMilliseconds; }

// The longest host name a collector may have, and its end: longer than any
// resolver takes.
inline constexpr size_t HostCapacity = 1025;

// What a connection found out about its collector while connecting.
struct ConnectedPeer {
    bool hostIsAddress;  // the host was an IPv4 or IPv6 address written out
    uint8_t addressLength;  // 4 or 16 when it was
    uint8_t address[16];
};

// Looks host up (a name, or an IPv4 or IPv6 address written out, which
// needs no lookup) and connects to port by deadline; noDelay sends small
// writes at once.
ErrorCode ConnectToCollector(const char* host, uint16_t port, bool noDelay, int64_t deadline, ByteStream* stream,
                            ConnectedPeer* peer);

// Bytes that a collector sent where a syslog receiver sends none (before
// the end of a tcp:// or tls:// stream, after a TLS close): shown on
// standard error, and the not-a-syslog-receiver failure.
ErrorCode RefuseArrivals(const char* bytes, size_t length);

// Waits by deadline for the collector to end stream: 0 at its end, the
// stream's code (its timed-out failure too), or RefuseArrivals for
// whatever arrives first.
ErrorCode ReadToEnd(const ByteStream& stream, int64_t deadline);
