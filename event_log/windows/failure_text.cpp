// The outcome line's text for a failure on Windows: Windows' own text
// first; for a code it has no text for, the program's own words and the
// code.
#include <cstring>

#include "event_log/common/ascii_text.h"
#include "event_log/platform/failure_text.h"

void FailureText(ErrorCode code, char (&text)[SystemErrorTextCapacity]) {
    SystemErrorText(code, text);
    if (text[0] != '\0' || code == 0) return;
    // The table's text, or the collector path's own words, then " (0x",
    // the code in eight hexadecimal digits and ")".
    const char* known = CollectorFailureText(code);
    if (known == nullptr) known = "The collector could not be written to";
    const size_t length = BoundedLength(known, SystemErrorTextCapacity - 1);
    memcpy(text, known, length);
    text[length] = '\0';
    char hex[] = " (0x00000000)";
    for (int digit = 0; digit < 8; ++digit) {
        const unsigned value = code.value >> (28 - 4 * digit) & 0xF;
        hex[4 + digit] = static_cast<char>(value < 10 ? '0' + value : 'A' - 10 + value);
    }
    if (length + sizeof hex <= SystemErrorTextCapacity) memcpy(text + length, hex, sizeof hex);
}
