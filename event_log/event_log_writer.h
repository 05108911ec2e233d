// Writes one entry into the event log and reports the outcome on standard output.
#pragma once

#include <cstddef>

#include "event_log/event_record.h"
#include "event_log/platform.h"
#include "event_log/system_error_text.h"

inline constexpr char SuccessLine[] = "Successfully written to the eventlog";

// Prints text as one line on standard output. Returns 0, or, when the line
// cannot be written, reports that on standard error and returns the error code.
DWORD PrintLine(const char* text);

// Opens the request's event source, reports the entry, prints the outcome
// line and closes the source. Returns the process exit code: 0 once the
// entry is written and its line printed, else a non-zero platform error code.
DWORD WriteEventToLog(const EventRequest& request);
