// The collectors' clock: milliseconds that never go back.
#include <windows.h>

#include "event_log/platform/system.h"

int64_t os::MonotonicMilliseconds() { return static_cast<int64_t>(GetTickCount64()); }
