// Socket waits bounded by a deadline, shared by every transport: each step
// of a delivery (connecting, sending, waiting for the close) takes at most
// TimeoutMilliseconds.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int64_t TimeoutMilliseconds = 10000;

int64_t MonotonicMilliseconds();

// The deadline of a step that starts now.
inline int64_t DeadlineFromNow() { return MonotonicMilliseconds() + TimeoutMilliseconds; }

// Waits until fd is ready for events (poll's); returns 0 or an errno code,
// ETIMEDOUT once deadline has passed. An error or hang-up counts as ready:
// the next call on fd reports it.
int WaitReady(int fd, short events, int64_t deadline);

bool WouldBlock(int code);

// A non-blocking, close-on-exec socket that never takes the place of a
// closed standard stream, or the outcome line would be written into the log
// connection. Returns the descriptor, or -1 with errno set.
int OpenSocket(int family, int type);

// Sends one datagram on a connected socket, whole or not at all, waiting
// while the receiver's queue is full; passedFile, unless it is -1, travels
// with it as SCM_RIGHTS. Returns 0 or an errno code (EMSGSIZE when the
// socket would take only part of it).
int SendDatagram(int socket, const void* bytes, size_t length, int passedFile, int64_t deadline);

// Half-closes a connected stream socket: 0 or an errno code. A reset that
// arrived after the last send leaves the connection closed (ENOTCONN from
// shutdown); the reset itself is then the reason given.
int HalfClose(int socket);
