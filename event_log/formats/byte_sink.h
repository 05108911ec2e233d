// Appending bytes to a caller's buffer that may be too small: what does not
// fit is counted, not written, so one pass both sizes and fills a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct ByteSink {
    char* out;
    size_t capacity;
    size_t length;
};

inline void PutBytes(ByteSink& sink, const void* bytes, size_t count) {
    if (sink.length < sink.capacity) {
        size_t room = sink.capacity - sink.length;
        memcpy(sink.out + sink.length, bytes, count < room ? count : room);
    }
    sink.length += count;
}

inline void PutChar(ByteSink& sink, char c) { PutBytes(sink, &c, 1); }

inline void PutText(ByteSink& sink, const char* text) { PutBytes(sink, text, strlen(text)); }

// Decimal, in 32-bit arithmetic: a 32-bit Windows program would otherwise
// carry the C runtime's 64-bit division.
inline void PutUnsigned(ByteSink& sink, uint32_t value) {
    char digits[10];
    size_t count = 0;
    do {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    PutBytes(sink, digits + sizeof digits - count, count);
}
