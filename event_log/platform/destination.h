// A destination of an entry, one shape for all of them: opened for the
// request, given the entry once, closed; the writer prints the outcome line
// between the entry and the close (event_log_writer.h). The platform
// supplies its own log's (the Windows event log; elsewhere the journal,
// else /dev/log); the collectors' is the collector path's.
#pragma once

#include <cstdint>

#include "event_log/common/error_code.h"
#include "event_log/common/event_record.h"
#include "event_log/formats/log_entry.h"
#include "event_log/platform/failure_text.h"

// A destination once opened: what its operations need, whichever it is.
struct DestinationConnection {
    uintptr_t handle;  // a socket, an event log's handle, the collectors' connection
    uint32_t kind;     // the destination's own distinction (the journal or /dev/log)
};

struct DestinationOperations {
    // Opens the destination the request names: 0 or the failure's code.
    ErrorCode (*open)(const EventRequest& request, DestinationConnection* connection);
    // Writes the entry, which is the request's as the log and the
    // collectors take it (the texts as typed, the record stamped with the
    // tick count): 0 once the destination has it, else the failure's code,
    // never 0 for a failure.
    ErrorCode (*send)(DestinationConnection* connection, const EventRequest& request, const LogEntry& entry);
    // Closes what open opened.
    void (*close)(DestinationConnection* connection);
    // The outcome line's text for a failure's code.
    void (*failureText)(ErrorCode code, char (&text)[SystemErrorTextCapacity]);
    // The exit code of a failure, once its line is printed and the
    // destination closed; nullptr: the failure's own code.
    ErrorCode (*failureExitCode)(ErrorCode failure);
};

// The computer's own log: on Windows the event log of this or another
// computer, reached through Windows' event-log operations; elsewhere this
// computer's journal through its native protocol, else /dev/log.
extern const DestinationOperations SystemLogDestination;

// Whether the computer's own log takes the entry for a server name that
// names no collector scheme: on Windows any name ("" is this computer);
// elsewhere "" alone.
bool SystemLogServes(const char* serverName);
