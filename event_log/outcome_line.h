// The run's outcome line, and the texts of failures as the program prints
// them.
#pragma once

#include <cstddef>

#include "event_log/error_code.h"

inline constexpr char SuccessLine[] = "Successfully written to the eventlog";

// Prints text as one line on standard output. Returns 0, or, when the line
// cannot be written, reports that on standard error and returns the code.
ErrorCode PrintLine(const char* text);

inline constexpr size_t SystemErrorTextCapacity = 256;

// What the system says for code, without the trailing full stops, blanks
// and line breaks; "" when it has no text for it.
void SystemErrorText(ErrorCode code, char (&text)[SystemErrorTextCapacity]);

