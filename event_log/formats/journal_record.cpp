/*
 * Serialises one entry for journald through a ByteSink whose length keeps counting past capacity,
 * so the same pass either measures or writes the record. FormatJournalRecord fixes the field
 * order. Text, number and structured-data fields go through OpenField, which writes the name and
 * picks the separator, and their helpers then add the value and the closing line feed.
 */
#include "event_log/formats/journal_record.h"

#include <cstring>

#include "event_log/formats/byte_sink.h"
#include "event_log/formats/syslog_frame.h"

namespace {

bool HasLineFeed(const char* text) { return strchr(text, '\n') != nullptr; }

// A field's name and what separates it from a value of length bytes.
void OpenField(ByteSink& sink, const char* name, uint64_t length, bool lengthPrefixed) {
    PutText(sink, name);
    if (!lengthPrefixed) {
        PutChar(sink, '=');
        return;
    }
    PutChar(sink, '\n');
    unsigned char size[8];
    // Shifting makes the byte order independent of the host: a length of 300 gives 44, 1 and six
    // zeros.
    for (int i = 0; i < 8; ++i) size[i] = static_cast<unsigned char>(length >> (8 * i));
    PutBytes(sink, size, sizeof size);
}

void PutTextField(ByteSink& sink, const char* name, const char* value) {
    size_t length = strlen(value);
    OpenField(sink, name, length, memchr(value, '\n', length) != nullptr);
    PutBytes(sink, value, length);
    PutChar(sink, '\n');
}

void PutNumberField(ByteSink& sink, const char* name, uint32_t value) {
    OpenField(sink, name, 0, false);
    PutUnsigned(sink, value);
    PutChar(sink, '\n');
}

// The SD element, formatted straight into the sink.
void PutStructuredDataField(ByteSink& sink, const LogEntry& entry) {
    // Only the source name and the strings can bring a line feed into the element, since its other
    // values are decimal or hex digits, so checking these is enough to choose the form.
    bool lineFeed = HasLineFeed(entry.sourceName);
    for (uint16_t i = 1; i < entry.stringCount; ++i) lineFeed = lineFeed || HasLineFeed(EntryString(entry, i));
    // Only the length-prefixed form needs the length first.
    OpenField(sink, "SYSLOG_STRUCTURED_DATA", lineFeed ? FormatSyslogStructuredData(entry, nullptr, 0) : 0, lineFeed);
    // After an overflow sink.length exceeds capacity and the subtraction below would wrap. Passing
    // nullptr and 0 instead makes the formatter only count, and the total stays right.
    bool fits = sink.length < sink.capacity;
    sink.length += FormatSyslogStructuredData(entry, fits ? sink.out + sink.length : nullptr,
                                              fits ? sink.capacity - sink.length : 0);
    PutChar(sink, '\n');
}

}  // namespace

size_t FormatJournalRecord(const LogEntry& entry, char* out, size_t capacity) {
    ByteSink sink{out, capacity, 0};
    const SyslogLevel level = SyslogLevelOf(entry.eventType);

    PutTextField(sink, "MESSAGE", EntryString(entry, 0));
    PutNumberField(sink, "PRIORITY", level.severity);
    PutNumberField(sink, "SYSLOG_FACILITY", level.facility);
    PutTextField(sink, "SYSLOG_IDENTIFIER", entry.sourceName);
    PutNumberField(sink, "SYSLOG_PID", entry.processId);
    PutNumberField(sink, "SYSLOG_MSGID", entry.eventId);
    PutStructuredDataField(sink, entry);
    PutNumberField(sink, "PELLUCART_TYPE", entry.eventType);
    PutNumberField(sink, "PELLUCART_CATEGORY", entry.category);
    PutNumberField(sink, "PELLUCART_EVENT_ID", entry.eventId);
    for (uint16_t i = 1; i < entry.stringCount; ++i) {
        char name[32] = "PELLUCART_STRING";
        // One byte is held back for the zero written below. The 16-letter prefix and at most five
        // digits fit: index 1 gives PELLUCART_STRING2.
        ByteSink nameSink{name, sizeof name - 1, strlen(name)};
        PutUnsigned(nameSink, i + 1u);
        name[nameSink.length] = '\0';
        PutTextField(sink, name, EntryString(entry, i));
    }
    if (entry.dataSize > 0) {
        OpenField(sink, "PELLUCART_DATA", entry.dataSize, true);
        PutBytes(sink, entry.data, entry.dataSize);
        PutChar(sink, '\n');
    }
    return sink.length;
}
