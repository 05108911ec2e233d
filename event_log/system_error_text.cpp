/*
 * Turns an error code into zero-terminated text in the caller's fixed array. SystemErrorText trims
 * the system's words; FailureText weighs them against the collector table in a platform-dependent
 * order, and on Windows an empty result leads to NamedCodeText.
 */
#include "event_log/system_error_text.h"

#include <cstring>

#include "event_log/collector/collector_failures.h"
#include "event_log/platform.h"

namespace {

// Copies text, cut to the capacity.
void CopyText(const char* source, char (&text)[SystemErrorTextCapacity]) {
    size_t length = strnlen(source, SystemErrorTextCapacity - 1);
    memcpy(text, source, length);
    text[length] = '\0';
}

#ifdef _WIN32
// The row's text, or the collector path's own words, then " (0x", the code
// in eight hexadecimal digits and ")".
void NamedCodeText(ErrorCode code, char (&text)[SystemErrorTextCapacity]) {
    const char* known = CollectorFailureText(code);
    CopyText(known != nullptr ? known : "The collector could not be written to", text);
    size_t length = strlen(text);
    char hex[] = " (0x00000000)";
    for (int digit = 0; digit < 8; ++digit) {
        // Highest four bits first: for 0x200000D2, digit 6 shifts by 4 and gives 13, written as
        // 'D'.
        const unsigned value = code.value >> (28 - 4 * digit) & 0xF;
        hex[4 + digit] = static_cast<char>(value < 10 ? '0' + value : 'A' - 10 + value);
    }
    // The suffix goes in whole, with its terminator, or not at all.
    if (length + sizeof hex <= SystemErrorTextCapacity) memcpy(text + length, hex, sizeof hex);
}
#endif

}  // namespace

void SystemErrorText(ErrorCode code, char (&text)[SystemErrorTextCapacity]) {
    size_t length = os::SystemText(code, text, SystemErrorTextCapacity);
    // A length of 256 or more would put the terminator past the array, so it counts as no text.
    if (length >= SystemErrorTextCapacity) length = 0;
    while (length > 0) {
        // Unsigned, so that bytes above 127 are not cut as blanks where char is signed.
        unsigned char last = static_cast<unsigned char>(text[length - 1]);
        if (last >= 33 && last != '.') break;
        --length;
    }
    text[length] = '\0';
}

void FailureText(ErrorCode code, char (&text)[SystemErrorTextCapacity]) {
#ifdef _WIN32
    SystemErrorText(code, text);
    if (text[0] == '\0' && code != 0) NamedCodeText(code, text);
#else
    const char* known = CollectorFailureText(code);
    if (known != nullptr) {
        CopyText(known, text);
    } else {
        SystemErrorText(code, text);
    }
#endif
}
