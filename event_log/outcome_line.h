// The run's outcome line on standard output.
#pragma once

#include "event_log/common/error_code.h"
#include "event_log/platform/failure_text.h"

inline constexpr char SuccessLine[] = "Successfully written to the eventlog";

// Prints text as one line on standard output. Returns 0, or, when the line
// cannot be written, reports that on standard error and returns the code.
ErrorCode PrintLine(const char* text);

// The outcome line: the success line for 0, else the failure's text as
// failureText gives it. Returns the code of a line that cannot be written,
// else 0.
ErrorCode PrintOutcome(ErrorCode code, void (*failureText)(ErrorCode, char (&)[SystemErrorTextCapacity]));
