// The texts of failures, as the program prints them.
#pragma once

#include <cstddef>

#include "event_log/error_code.h"

inline constexpr size_t SystemErrorTextCapacity = 256;

// What the system says for code, without the trailing full stops, blanks
// and line breaks; "" when it has no text for it.
void SystemErrorText(ErrorCode code, char (&text)[SystemErrorTextCapacity]);

// The text of a failure of the program's own destinations (the local log,
// the collectors): a code of the program's own gets its text from the one
// table (collector/collector_failures.h). On Windows the system's text comes
// first, and a code that Windows has no text for still gets one, naming the
// code ("... (0x200000D2)"); elsewhere the table's text comes first, then
// the system's.
void FailureText(ErrorCode code, char (&text)[SystemErrorTextCapacity]);
