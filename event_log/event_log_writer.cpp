#include "event_log/event_log_writer.h"

#include <cstring>

namespace {

// Reported when a failed operation left no error code: a failure never
// ends with exit code 0.
#ifdef _WIN32
constexpr DWORD UnknownFailureCode = ERROR_GEN_FAILURE;
#else
constexpr DWORD UnknownFailureCode = 5;  // EIO
#endif

// The exit code of a failed run: the last-error code as read after the
// outcome line (or the close), falling back to the code that the failed call
// left when the later reading is 0.
DWORD FailureExitCode(DWORD failedCallCode) {
    DWORD code = os::GetLastError();
    if (code == 0) code = failedCallCode;
    return code != 0 ? code : UnknownFailureCode;
}

DWORD PrintSystemErrorText(DWORD code) {
    char text[SystemErrorTextCapacity];
    SystemErrorText(code, text);
    return PrintLine(text);
}

}  // namespace

DWORD PrintLine(const char* text) {
    DWORD code = WriteConsoleLine(ConsoleStream::Output, text, strlen(text));
    if (code == 0) return 0;
    static constexpr char prefix[] = "Could not write to standard output: ";
    char line[sizeof prefix + SystemErrorTextCapacity];
    char reason[SystemErrorTextCapacity];
    SystemErrorText(code, reason);
    memcpy(line, prefix, sizeof prefix - 1);
    strcpy(line + sizeof prefix - 1, reason);
    WriteConsoleLine(ConsoleStream::Error, line, strlen(line));
    return code;
}

DWORD WriteEventToLog(const EventRequest& request) {
    const char* server = request.serverName[0] != '\0' ? request.serverName : nullptr;
    HANDLE eventLog = os::RegisterEventSourceA(server, request.sourceName);
    if (eventLog == nullptr) {
        DWORD openCode = os::GetLastError();
        DWORD printCode = PrintSystemErrorText(openCode);
        DWORD exitCode = FailureExitCode(openCode);
        return printCode != 0 ? printCode : exitCode;
    }

    os::SetLastError(0);
    BOOL written = os::ReportEventA(eventLog, request.eventType, request.category, request.eventId,
                                nullptr, EventStringCount, EventDataSize,
                                const_cast<LPCSTR*>(request.strings),
                                const_cast<EventData*>(&request.data));
    if (written) {
        DWORD printCode = PrintLine(SuccessLine);
        os::CloseEventLog(eventLog);
        return printCode;
    }

    DWORD reportCode = os::GetLastError();
    DWORD printCode = PrintSystemErrorText(reportCode);
    os::CloseEventLog(eventLog);
    DWORD exitCode = FailureExitCode(reportCode);
    return printCode != 0 ? printCode : exitCode;
}
