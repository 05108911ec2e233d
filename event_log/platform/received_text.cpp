#include "event_log/platform/received_text.h"

#include <cstring>

#include "event_log/platform/system.h"

void ShowReceivedText(const char* prefix, const char* text, size_t length) {
    constexpr size_t Limit = 200;
    char line[64 + Limit];
    size_t prefixLength = strlen(prefix);
    if (prefixLength > sizeof line - Limit) prefixLength = sizeof line - Limit;
    memcpy(line, prefix, prefixLength);
    size_t count = 0;
    for (; count < length && count < Limit && text[count] != '\n' && text[count] != '\r'; ++count) {
        unsigned char c = static_cast<unsigned char>(text[count]);
        line[prefixLength + count] = (c < 32 || c == 127) ? '?' : static_cast<char>(c);
    }
    // A line that cannot be written changes nothing of the run's outcome.
    (void)WriteConsoleLine(ConsoleStream::Error, line, prefixLength + count);
}
