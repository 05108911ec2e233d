// The texts of failures as the program prints them, and each failure of
// the collector path's own with this platform's code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/common/collector_failures.h"
#include "event_log/common/error_code.h"
#ifdef _WIN32
#include "event_log/windows/failure_codes.h"
#else
#include "event_log/posix/failure_codes.h"
#endif

// The code of failure on this platform.
inline constexpr ErrorCode CollectorCode(CollectorFailure failure) {
#ifdef _WIN32
    return WindowsFailureCodes[static_cast<size_t>(failure)];
#else
    return LinuxFailureCodes[static_cast<size_t>(failure)];
#endif
}

// The text of the first failure with this platform's code that has one,
// nullptr when none has.
const char* CollectorFailureText(uint32_t code);

inline constexpr size_t SystemErrorTextCapacity = 256;

// What the system says for code, without the trailing full stops, blanks
// and line breaks; "" when it has no text for it.
void SystemErrorText(ErrorCode code, char (&text)[SystemErrorTextCapacity]);

// The text of a failure of the program's own destinations (the local log,
// the collectors): a code of the program's own gets its text from the
// table. On Windows the system's text comes first, and a code that Windows
// has no text for still gets one, naming the code ("... (0x200000D2)");
// elsewhere the table's text comes first, then the system's. Each platform
// defines it (posix/failure_text.cpp, windows/failure_text.cpp).
void FailureText(ErrorCode code, char (&text)[SystemErrorTextCapacity]);
