#include "event_log/collector/collector_failures.h"

#ifdef _WIN32
constexpr bool OnWindows = true;
#else
constexpr bool OnWindows = false;
#endif

// The table is indexed by failure.
constexpr bool InFailureOrder() {
    for (size_t i = 0; i < sizeof CollectorFailureTable / sizeof CollectorFailureTable[0]; ++i) {
        if (static_cast<size_t>(CollectorFailureTable[i].failure) != i) return false;
    }
    return true;
}
static_assert(InFailureOrder());

const char* CollectorFailureText(uint32_t code, bool windows) {
    if (code == 0) return nullptr;
    for (const CollectorFailureRow& row : CollectorFailureTable) {
        if ((windows ? row.windowsCode : row.linuxCode) == code && row.text != nullptr) return row.text;
    }
    return nullptr;
}

const char* CollectorFailureText(uint32_t code) { return CollectorFailureText(code, OnWindows); }
