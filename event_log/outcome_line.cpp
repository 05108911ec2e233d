/*
 * Prints the run's result: PrintOutcome chooses the text and PrintLine writes it, turning to
 * standard error when standard output fails.
 */
#include "event_log/outcome_line.h"

#include <cstring>

#include "event_log/platform/system.h"

ErrorCode PrintLine(const char* text) {
    ErrorCode code = WriteConsoleLine(ConsoleStream::Output, text, strlen(text));
    if (code == 0) return 0;
    static constexpr char prefix[] = "Could not write to standard output: ";
    // sizeof prefix includes its terminating zero, so the prefix and the longest reason fit.
    char line[sizeof prefix + SystemErrorTextCapacity];
    char reason[SystemErrorTextCapacity];
    SystemErrorText(code, reason);
    const size_t reasonLength = strlen(reason);
    memcpy(line, prefix, sizeof prefix - 1);
    memcpy(line + sizeof prefix - 1, reason, reasonLength);
    (void)WriteConsoleLine(ConsoleStream::Error, line, sizeof prefix - 1 + reasonLength);
    return code;
}

ErrorCode PrintOutcome(ErrorCode code, void (*failureText)(ErrorCode, char (&)[SystemErrorTextCapacity])) {
    if (code == 0) return PrintLine(SuccessLine);
    char text[SystemErrorTextCapacity];
    failureText(code, text);
    // Returns the print's code, not the run's: a reported failure still gives 0.
    return PrintLine(text);
}
