// The collectors' clock: milliseconds that never go back.
#include <windows.h>

#include "event_log/collector/transport.h"

int64_t MonotonicMilliseconds() { return static_cast<int64_t>(GetTickCount64()); }
