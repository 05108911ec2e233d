// The socket helpers of the local logs and the collector streams: waits
// bounded by a deadline (on os::MonotonicMilliseconds' clock), descriptors kept
// clear of the standard streams, datagrams sent whole, the half-close.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/common/error_code.h"

#include "event_log/platform/byte_stream.h"

// Waits until fd is ready for events (poll's); returns 0 or an errno code,
// ETIMEDOUT once deadline has passed. An error or hang-up counts as ready:
// the next call on fd reports it.
ErrorCode WaitReady(int fd, short events, int64_t deadline);

bool WouldBlock(int code);

// A non-blocking, close-on-exec socket that never takes the place of a
// closed standard stream, or the outcome line would be written into the log
// connection. Returns the descriptor, or -1 with errno set.
int OpenSocket(int family, int type);

// Sends one datagram on a connected socket, whole or not at all, waiting
// while the receiver's queue is full; passedFile, unless it is -1, travels
// with it as SCM_RIGHTS. Returns 0 or an errno code (EMSGSIZE when the
// socket would take only part of it).
ErrorCode SendDatagram(int socket, const void* bytes, size_t length, int passedFile, int64_t deadline);

// Half-closes a connected stream socket: 0 or an errno code. A reset that
// arrived after the last send leaves the connection closed (ENOTCONN from
// shutdown); the reset itself is then the reason given.
ErrorCode HalfClose(int socket);
