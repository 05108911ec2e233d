#include "event_log/outcome_line.h"

#include <cstring>

#include "event_log/platform.h"

void SystemErrorText(ErrorCode code, char (&text)[SystemErrorTextCapacity]) {
    size_t length = os::SystemText(code, text, SystemErrorTextCapacity);
    if (length >= SystemErrorTextCapacity) length = 0;
    while (length > 0) {
        unsigned char last = static_cast<unsigned char>(text[length - 1]);
        if (last >= 33 && last != '.') break;
        --length;
    }
    text[length] = '\0';
}

ErrorCode PrintLine(const char* text) {
    ErrorCode code = WriteConsoleLine(ConsoleStream::Output, text, strlen(text));
    if (code == 0) return 0;
    static constexpr char prefix[] = "Could not write to standard output: ";
    char line[sizeof prefix + SystemErrorTextCapacity];
    char reason[SystemErrorTextCapacity];
    SystemErrorText(code, reason);
    const size_t reasonLength = strlen(reason);
    memcpy(line, prefix, sizeof prefix - 1);
    memcpy(line + sizeof prefix - 1, reason, reasonLength);
    (void)WriteConsoleLine(ConsoleStream::Error, line, sizeof prefix - 1 + reasonLength);
    return code;
}

