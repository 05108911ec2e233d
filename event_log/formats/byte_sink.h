// Appending bytes to a caller's buffer that may be too small: what does not
// fit is counted, not written, so one pass both sizes and fills a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "event_log/common/ascii_text.h"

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

inline void PutUnsigned(ByteSink& sink, uint32_t value) {
    char digits[DecimalCapacity];
    const char* start = WriteDecimalBefore(digits + sizeof digits, value);
    PutBytes(sink, start, static_cast<size_t>(digits + sizeof digits - start));
}
