// Console lines on POSIX: text and a line feed, written whole.
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "event_log/platform/system.h"
#include "event_log/posix/sockets.h"

// Returns 0 once the text and its line feed are out, or the errno of a failed write, possibly
// after part of the line.
ErrorCode WriteConsoleLine(ConsoleStream stream, const char* text, size_t length) {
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
                // A console set to non-blocking may be full; this waits without a time limit.
                pollfd entry{fd, POLLOUT, 0};
                poll(&entry, 1, -1);
                continue;
            }
            return errno;
        }
        size_t done = static_cast<size_t>(written);
        // Drops the parts written whole, then moves into the one cut short: 4 of 10 bytes written
        // leave 6 and the line feed.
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
