// Writes one entry where the request's server name says, and reports the
// outcome on standard output.
#pragma once

#include "event_log/common/error_code.h"
#include "event_log/common/event_record.h"
#include "event_log/formats/log_entry.h"
#include "event_log/platform/destination.h"
#include "event_log/platform/system.h"

enum class Destination {
    SystemLog,   // the computer's own log (platform/destination.h)
    Collectors,  // a list of syslog collectors, from every platform
};

// Where the entry for serverName goes ("" is this computer): a name that
// starts with a scheme ("word://") names collectors, or is refused as one;
// any other goes to the computer's own log where it takes the name (on
// Windows every name, elsewhere ""), else to collectors.
Destination ChooseDestination(const char* serverName);

// The request's entry as the destinations take it, from origin: the texts
// as typed, and data, the request's record stamped with the origin's tick
// count.
LogEntry BuildLogEntry(const EventRequest& request, const EntryOrigin& origin, EventData* data);

// Writes the entry through one destination: opens it, sends the entry,
// prints the outcome line, closes it. Returns the process exit code: 0 once
// the entry is written and its line printed; else the code of a line that
// cannot be written, or the failure's exit code.
ErrorCode Deliver(const DestinationOperations& destination, const EventRequest& request, const LogEntry& entry);

// Reads the entry's origin, then delivers the request's entry where its
// server name says. Returns the process exit code, as Deliver.
ErrorCode WriteEventToLog(const EventRequest& request);
