// The rules for ASCII text, each written once and the same in every
// locale: letters without case, hexadecimal digits, decimal numbers and
// bounded lengths. Command-line words, schemes, settings, fingerprints and
// the numbers of every frame are ASCII.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// A character's code with A to Z folded to a to z; every other character,
// an 8-bit byte or UTF-16 unit too, stays itself.
template <typename Char>
inline uint32_t FoldedAscii(Char c) {
    const uint32_t code = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
    return code - 'A' < 26 ? code + ('a' - 'A') : code;
}

// What follows prefix at the start of text, the case of ASCII letters
// ignored on both sides; nullptr when text does not start with it.
template <typename Char>
inline const Char* AfterPrefixIgnoringCase(const Char* text, const char* prefix) {
    for (; *prefix != '\0'; ++prefix, ++text) {
        if (FoldedAscii(*text) != FoldedAscii(*prefix)) return nullptr;
    }
    return text;
}

inline bool StartsWithIgnoringCase(const char* text, const char* prefix) {
    return AfterPrefixIgnoringCase(text, prefix) != nullptr;
}

inline bool EqualsIgnoringCase(const char* text, const char* word) {
    const char* rest = AfterPrefixIgnoringCase(text, word);
    return rest != nullptr && *rest == '\0';
}

// 0 to 15 for a hexadecimal digit in either case, else -1.
template <typename Char>
inline int HexDigitValue(Char c) {
    const uint32_t code = FoldedAscii(c);
    if (code >= '0' && code <= '9') return static_cast<int>(code - '0');
    if (code >= 'a' && code <= 'f') return static_cast<int>(code - 'a' + 10);
    return -1;
}

// Bytes written as hexadecimal digits, two a byte, high first: filled one
// digit at a time by AddHexDigit.
struct HexBytes {
    uint8_t* bytes;
    size_t size;    // bytes wanted
    size_t digits;  // digits added so far
};

// Adds the digit c; false for a character that is no digit, or one digit
// too many.
template <typename Char>
inline bool AddHexDigit(HexBytes& hex, Char c) {
    const int value = HexDigitValue(c);
    if (value < 0 || hex.digits == 2 * hex.size) return false;
    uint8_t& byte = hex.bytes[hex.digits / 2];
    byte = static_cast<uint8_t>(hex.digits % 2 == 0 ? value << 4 : byte | value);
    ++hex.digits;
    return true;
}

inline bool HexComplete(const HexBytes& hex) { return hex.digits == 2 * hex.size; }

// The most digits of a 32-bit number.
inline constexpr size_t DecimalCapacity = 10;

// Writes value in decimal just before end, at least minimumDigits of them
// (zeros in front), in 32-bit arithmetic (a 32-bit Windows program would
// otherwise carry the C runtime's 64-bit division); returns where the
// digits start.
inline char* WriteDecimalBefore(char* end, uint32_t value, size_t minimumDigits = 1) {
    size_t count = 0;
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (++count < minimumDigits || value != 0);
    return end;
}

// The length of text, at most limit: memchr stops at the first zero, and
// the 32-bit Windows program then needs no runtime library's strnlen.
inline size_t BoundedLength(const char* text, size_t limit) {
    const void* end = memchr(text, '\0', limit);
    return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : limit;
}
