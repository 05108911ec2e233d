#include "event_log/collector/collector_failures.h"

// The table is indexed by failure.
constexpr bool InFailureOrder() {
    for (size_t i = 0; i < sizeof CollectorFailureTable / sizeof CollectorFailureTable[0]; ++i) {
        if (static_cast<size_t>(CollectorFailureTable[i].failure) != i) return false;
    }
    return true;
}
static_assert(InFailureOrder());

const char* CollectorFailureText(uint32_t code) {
    if (code == 0) return nullptr;
    for (const CollectorFailureRow& row : CollectorFailureTable) {
        if (CollectorCode(row.failure) == code && row.text != nullptr) return row.text;
    }
    return nullptr;
}
