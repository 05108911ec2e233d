// Writes one entry where the request's server name says, and reports the
// outcome on standard output.
#pragma once

#include "event_log/error_code.h"
#include "event_log/event_record.h"
#include "event_log/platform.h"
#include "event_log/formats/log_entry.h"

enum class Destination {
    WindowsEventLog,  // Windows only
    LocalLog,         // elsewhere: the journal, else /dev/log
    Collectors,       // a list of syslog collectors, from every platform
};

// Where the entry for serverName goes ("" is this computer). On Windows a
// name that starts with a scheme ("word://") names collectors, or is refused
// as one; any other goes to the Windows event log. Elsewhere "" is the local
// log and any other name collectors.
Destination ChooseDestination(const char* serverName);

// The request's entry as the local log and the collectors take it: the
// texts as typed, from origin.
LogEntry BuildLogEntry(const EventRequest& request, const EntryOrigin& origin);

// The outcome line of a destination of the program's own: the success line
// for 0, else the failure's text (FailureText). Returns the exit code: the
// code of a line that cannot be written, else reportCode.
ErrorCode PrintOutcome(ErrorCode reportCode);

// Opens the request's destination, reports the entry, prints the outcome
// line and closes the destination. Returns the process exit code: 0 once the
// entry is written and its line printed, else a non-zero code.
ErrorCode WriteEventToLog(const EventRequest& request);
