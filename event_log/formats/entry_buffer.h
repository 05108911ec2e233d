// One formatted entry in memory: ordinary entries fit on the stack and are
// formatted in one pass; only long texts need the heap and a second pass.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "event_log/formats/log_entry.h"

// Writes an entry into out, at most capacity bytes; returns its full length.
using EntryFormatter = size_t (*)(const LogEntry& entry, char* out, size_t capacity);

struct EntryBuffer {
    char onStack[8192];
    char* bytes;    // the buffer in use: room bytes, then the entry
    size_t length;  // of the entry
};

// Formats entry behind room free bytes (for a prefix), with tailRoom free
// bytes after it (for a trailer). False when memory runs out.
inline bool FormatEntry(EntryBuffer& buffer, size_t room, EntryFormatter format, const LogEntry& entry,
                        size_t tailRoom = 0) {
    buffer.bytes = buffer.onStack;
    buffer.length = format(entry, buffer.onStack + room, sizeof buffer.onStack - room - tailRoom);
    if (room + buffer.length + tailRoom <= sizeof buffer.onStack) return true;
    buffer.bytes = static_cast<char*>(malloc(room + buffer.length + tailRoom));
    if (buffer.bytes == nullptr) return false;
    format(entry, buffer.bytes + room, buffer.length);
    return true;
}

inline void ReleaseEntryBuffer(EntryBuffer& buffer) {
    if (buffer.bytes != buffer.onStack) free(buffer.bytes);
    buffer.bytes = nullptr;
}
