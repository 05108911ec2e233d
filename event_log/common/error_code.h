// The one type of a failure's code, through every layer: 0 is success, any
// other value the platform's code (errno, Windows' own, Winsock's,
// Schannel's) or one of the program's own (common/collector_failures.h).
// A code fits a process exit status where the platform's does.
#pragma once

#include <cstdint>

// Every operation that can fail returns one; dropping it unread is a
// compiler warning. It reads and converts as the number it holds.
struct [[nodiscard]] ErrorCode {
    uint32_t value;
    constexpr ErrorCode(uint32_t code = 0) : value(code) {}
    constexpr operator uint32_t() const { return value; }
};
