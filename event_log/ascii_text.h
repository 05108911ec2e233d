// Letter case and hexadecimal digits of ASCII text, the same in every
// locale: command-line words, schemes and fingerprints are ASCII.
#pragma once

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// 0 to 15 for a hexadecimal digit in either case, else -1.
inline int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether text starts with prefix, written in lower case, whatever the case
// of text's letters.
inline bool StartsWithAsciiIgnoringCase(const char* text, const char* lowerPrefix) {
    for (; *lowerPrefix != '\0'; ++lowerPrefix, ++text) {
        if (LowerAscii(*text) != *lowerPrefix) return false;
    }
    return true;
}
