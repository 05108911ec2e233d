/*
 * Gives failure codes their texts, from CollectorFailureTable or from the system. FailureText
 * decides which is asked first on each platform, and what it writes is cut to the caller's buffer.
 */
#include "event_log/collector/collector_failures.h"

#include <cstring>

// The table is indexed by failure.
constexpr bool InFailureOrder() {
    // CollectorCode indexes the table without a search, so a row out of place would give another
    // failure's code; here it stops the build instead.
    for (size_t i = 0; i < sizeof CollectorFailureTable / sizeof CollectorFailureTable[0]; ++i) {
        if (static_cast<size_t>(CollectorFailureTable[i].failure) != i) return false;
    }
    return true;
}
static_assert(InFailureOrder());

const char* CollectorFailureText(uint32_t code) {
    // Some rows have 0 as their Windows code, and success would otherwise get the handshake's
    // text.
    if (code == 0) return nullptr;
    for (const CollectorFailureRow& row : CollectorFailureTable) {
        // Rows can share a code, and the first with a text wins: 205 on Linux always reads as the
        // unusable setting.
        if (CollectorCode(row.failure) == code && row.text != nullptr) return row.text;
    }
    return nullptr;
}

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
        // Highest digit first: for 0x200000D2, digit 0 shifts by 28 and gives 2, digit 6 shifts by
        // 4 and gives D.
        const unsigned value = code.value >> (28 - 4 * digit) & 0xF;
        hex[4 + digit] = static_cast<char>(value < 10 ? '0' + value : 'A' - 10 + value);
    }
    // The code is added whole or not at all; its own zero replaces the one that ended text.
    if (length + sizeof hex <= SystemErrorTextCapacity) memcpy(text + length, hex, sizeof hex);
}
#endif

}  // namespace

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
