// The computer's own log on Windows: the event log of this or another
// computer, reached through Windows' own event-log operations. The writer
// runs them in this order: RegisterEventSourceA, SetLastError(0) and
// ReportEventA, the outcome line, CloseEventLog; a failure's exit code is
// the last-error code as read after the line and the close.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "event_log/platform/destination.h"

namespace {

// The code of a failed call: its last-error code, never 0.
ErrorCode LastErrorOfFailure() {
    ErrorCode code = GetLastError();
    return code != 0 ? code : ErrorCode{ERROR_GEN_FAILURE};
}

// Registers the request's event source on its server ("" is this computer).
ErrorCode OpenEventLog(const EventRequest& request, DestinationConnection* connection) {
    const char* server = request.serverName[0] != '\0' ? request.serverName : nullptr;
    HANDLE eventLog = RegisterEventSourceA(server, request.sourceName);
    if (eventLog == nullptr) return LastErrorOfFailure();
    connection->handle = reinterpret_cast<uintptr_t>(eventLog);
    return 0;
}

// Reports the entry with the request's texts in the code page and the
// entry's record.
ErrorCode ReportToEventLog(DestinationConnection* connection, const EventRequest& request, const LogEntry& entry) {
    SetLastError(0);
    if (ReportEventA(reinterpret_cast<HANDLE>(connection->handle), request.eventType, entry.category, entry.eventId,
                     nullptr, EventStringCount, entry.dataSize, const_cast<LPCSTR*>(request.strings),
                     const_cast<uint8_t*>(entry.data))) {
        return 0;
    }
    return LastErrorOfFailure();
}

void CloseEventLogHandle(DestinationConnection* connection) {
    CloseEventLog(reinterpret_cast<HANDLE>(connection->handle));
}

// The exit code of a failed run: the last-error code as read after the
// outcome line and the close, falling back to the failed call's code when
// that reading is 0.
ErrorCode FailureExitCode(ErrorCode failure) {
    ErrorCode code = GetLastError();
    return code != 0 ? code : failure;
}

}  // namespace

const DestinationOperations SystemLogDestination{OpenEventLog, ReportToEventLog, CloseEventLogHandle, SystemErrorText,
                                                 FailureExitCode};

bool SystemLogServes(const char*) { return true; }
