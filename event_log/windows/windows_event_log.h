// The Windows event log of this or another computer, the program's first
// destination: reached through Windows' own event-log operations.
#pragma once

#include "event_log/error_code.h"
#include "event_log/event_record.h"

// Registers the request's event source on its server ("" is this computer),
// clears the thread's last error, reports the entry, prints the outcome line
// and closes the handle, in that order. The exit code of a failure is
// the last-error code as read after the outcome line, else the failed
// call's, else ERROR_GEN_FAILURE: never 0; the code of an outcome line that
// cannot be written wins over it.
ErrorCode WriteToWindowsEventLog(const EventRequest& request);
