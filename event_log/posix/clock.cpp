// The collectors' clock: milliseconds that never go back.
#include <ctime>

#include "event_log/platform/system.h"

int64_t os::MonotonicMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
