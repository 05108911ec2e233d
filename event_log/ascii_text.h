// Letter case and hexadecimal digits of ASCII text, the same in every
// locale: command-line words, schemes and fingerprints are ASCII.
#pragma once

#include <cstddef>
#include <cstring>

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

// Whether text is word, written in lower case, whatever the case of text's
// letters.
inline bool EqualsAsciiIgnoringCase(const char* text, const char* lowerWord) {
    return StartsWithAsciiIgnoringCase(text, lowerWord) && text[strlen(lowerWord)] == '\0';
}

// The length of text, at most limit: memchr stops at the first zero, and
// the 32-bit Windows program then needs no runtime library's strnlen.
inline size_t BoundedLength(const char* text, size_t limit) {
    const void* end = memchr(text, '\0', limit);
    return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : limit;
}
