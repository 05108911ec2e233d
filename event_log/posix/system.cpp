// The program's boundary with a POSIX system (platform/system.h): the
// clock, the host name, the process and the tick count an entry names, the
// program file, the C library's error texts and the exit.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "event_log/platform/system.h"

namespace os {

void ReadEntryOrigin(EntryOrigin* origin) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Not gmtime_r: the C library reads the time zone file for it.
    origin->time = UtcTimeFromUnix(now.tv_sec, static_cast<uint32_t>(now.tv_nsec / 1000));
    if (gethostname(origin->hostName, sizeof origin->hostName - 1) != 0) origin->hostName[0] = '\0';
    origin->hostName[sizeof origin->hostName - 1] = '\0';
    origin->processId = static_cast<uint32_t>(getpid());
    timespec sinceBoot;
    clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    const uint64_t milliseconds = static_cast<uint64_t>(sinceBoot.tv_sec) * 1000 +
                                  static_cast<uint64_t>(sinceBoot.tv_nsec) / 1000000;
    origin->tickCount = static_cast<uint32_t>(milliseconds);
}

void ProgramFilePath(char* path, size_t capacity) {
    if (capacity == 0) return;
    ssize_t length = readlink("/proc/self/exe", path, capacity);
    path[length > 0 && static_cast<size_t>(length) < capacity ? length : 0] = '\0';
}

size_t SystemText(ErrorCode code, char* text, size_t capacity) {
    if (capacity == 0) return 0;
    const char* said = strerror(static_cast<int>(code.value));
    size_t length = strnlen(said, capacity - 1);
    memcpy(text, said, length);
    text[length] = '\0';
    return length;
}

void EndProcess(ErrorCode exitCode) {
    // An exit status keeps 8 bits: a failure must not wrap around to 0.
    int status = static_cast<int>(exitCode.value & 0xFF);
    if (status == 0 && exitCode != 0) status = 255;
    _exit(status);
}

}  // namespace os
