#include "event_log/windows/windows_event_log.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "event_log/outcome_line.h"

namespace {

// The exit code of a failed run: the last-error code as read after the
// outcome line (or the close), falling back to the code that the failed call
// left when the later reading is 0.
ErrorCode FailureExitCode(DWORD failedCallCode) {
    ErrorCode code = GetLastError();
    if (code == 0) code = failedCallCode;
    return code != 0 ? code : ErrorCode{ERROR_GEN_FAILURE};
}

ErrorCode PrintSystemErrorText(DWORD code) {
    char text[SystemErrorTextCapacity];
    SystemErrorText(code, text);
    return PrintLine(text);
}

}  // namespace

ErrorCode WriteToWindowsEventLog(const EventRequest& request) {
    const char* server = request.serverName[0] != '\0' ? request.serverName : nullptr;
    HANDLE eventLog = RegisterEventSourceA(server, request.sourceName);
    if (eventLog == nullptr) {
        ErrorCode openCode = GetLastError();
        ErrorCode printCode = PrintSystemErrorText(openCode);
        ErrorCode exitCode = FailureExitCode(openCode);
        return printCode != 0 ? printCode : exitCode;
    }

    SetLastError(0);
    BOOL written = ReportEventA(eventLog, request.eventType, request.category, request.eventId, nullptr,
                                EventStringCount, EventDataSize, const_cast<LPCSTR*>(request.strings),
                                const_cast<EventData*>(&request.data));
    if (written) {
        ErrorCode printCode = PrintLine(SuccessLine);
        CloseEventLog(eventLog);
        return printCode;
    }

    DWORD reportCode = GetLastError();
    ErrorCode printCode = PrintSystemErrorText(reportCode);
    CloseEventLog(eventLog);
    ErrorCode exitCode = FailureExitCode(reportCode);
    return printCode != 0 ? printCode : exitCode;
}
