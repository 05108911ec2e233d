/*
 * Tries each non-blocking send first and polls only when the socket would block, then tries again
 * until the deadline. The functions keep no state between calls. Failures are returned as errno
 * values, except by OpenSocket, which leaves errno set.
 */
#include "event_log/posix/sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ErrorCode WaitReady(int fd, short events, int64_t deadline) {
    for (;;) {
        // Recomputed on every pass, so a poll interrupted by signals cannot stretch the wait past
        // the deadline.
        int64_t left = deadline - os::MonotonicMilliseconds();
        if (left <= 0) return ETIMEDOUT;
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) return 0;
        if (ready == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
}

bool WouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

int OpenSocket(int family, int type) {
    int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    // Takes the lowest free descriptor from 3 up, so 0 may become 3. The duplicate shares
    // O_NONBLOCK but not close-on-exec, hence the CLOEXEC variant.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // Saved because close may overwrite the errno that explains a failed fcntl.
    ErrorCode code = errno;
    close(fd);
    errno = code;
    return moved;
}

ErrorCode SendDatagram(int socket, const void* bytes, size_t length, int passedFile, int64_t deadline) {
    iovec part{const_cast<void*>(bytes), length};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passedFile >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(rights), &passedFile, sizeof passedFile);
    }
    for (;;) {
        ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
        // An empty datagram that only carries a file succeeds here with 0 == 0.
        if (sent >= 0) return static_cast<size_t>(sent) == length ? 0 : EMSGSIZE;
        ErrorCode code = errno;
        if (code == EINTR) continue;
        if (!WouldBlock(code)) return code;
        code = WaitReady(socket, POLLOUT, deadline);
        if (code != 0) return code;
    }
}

ErrorCode HalfClose(int socket) {
    if (shutdown(socket, SHUT_WR) == 0) return 0;
    ErrorCode code = errno;
    int pending = 0;
    socklen_t size = sizeof pending;
    // Without a pending error, shutdown's own code stands.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending != 0) code = pending;
    return code;
}
