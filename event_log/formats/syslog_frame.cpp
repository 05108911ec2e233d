/*
 * Formats an entry as an RFC 5424 frame or as a local logger line, and helps carry frames over
 * TCP. Both formatters write through a ByteSink and share the priority, the header-field cleaning
 * and PutStructuredData, which the journal record also reaches through FormatSyslogStructuredData.
 * The message, string 0, stands outside the element, so the strings inside it start at number 2.
 * For octet counting, the frame is formatted first and its count is then put in front.
 */
#include "event_log/formats/syslog_frame.h"

#include <cstring>

#include "event_log/common/ascii_text.h"
#include "event_log/formats/byte_sink.h"

namespace {

// A header field: printable US-ASCII only, other bytes and those in
// alsoReplaced as '_', cut at limit, "-" when empty.
void PutHeaderField(ByteSink& sink, const char* text, size_t limit, const char* alsoReplaced = "") {
    size_t count = 0;
    for (; text[count] != '\0' && count < limit; ++count) {
        unsigned char c = static_cast<unsigned char>(text[count]);
        // Excludes the space, which would split the header into one field too many: "My App"
        // becomes "My_App". Replacement is by byte, so a two-byte UTF-8 letter gives two
        // underscores.
        bool kept = c >= 33 && c <= 126;
        for (const char* r = alsoReplaced; kept && *r != '\0'; ++r) kept = c != static_cast<unsigned char>(*r);
        PutChar(sink, kept ? static_cast<char>(c) : '_');
    }
    if (count == 0) PutChar(sink, '-');
}

void PutParamValue(ByteSink& sink, const char* text) {
    for (; *text != '\0'; ++text) {
        // RFC 5424 requires a backslash before these three, or the value or element would end
        // early: a]b is written a\]b. Other bytes, line feeds included, pass unchanged.
        if (*text == '"' || *text == '\\' || *text == ']') PutChar(sink, '\\');
        PutChar(sink, *text);
    }
}

// Starts a param: ' name="'; a non-zero number is appended to the name.
void OpenParam(ByteSink& sink, const char* name, unsigned number = 0) {
    PutChar(sink, ' ');
    PutText(sink, name);
    // Zero stands for no number, so "string" with 2 opens string2.
    if (number != 0) PutUnsigned(sink, number);
    PutBytes(sink, "=\"", 2);
}

void PutParam(ByteSink& sink, const char* name, const char* value, unsigned number = 0) {
    OpenParam(sink, name, number);
    PutParamValue(sink, value);
    PutChar(sink, '"');
}

// Decimal digits hold nothing to escape, so the value bypasses PutParamValue.
void PutNumberParam(ByteSink& sink, const char* name, uint32_t value) {
    OpenParam(sink, name);
    PutUnsigned(sink, value);
    PutChar(sink, '"');
}

void PutHexParam(ByteSink& sink, const char* name, const uint8_t* data, uint32_t size) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    OpenParam(sink, name);
    char digits[128];
    size_t count = 0;
    for (uint32_t i = 0; i < size; ++i) {
        digits[count++] = hexDigits[data[i] >> 4];
        digits[count++] = hexDigits[data[i] & 15];
        // The buffer holds 64 bytes' worth of digits and its size is even, so a pair never
        // straddles a flush. 100 bytes of data go out as 128 digits, then 72; the second condition
        // sends that last part.
        if (count == sizeof digits || i + 1 == size) {
            PutBytes(sink, digits, count);
            count = 0;
        }
    }
    PutChar(sink, '"');
}

// The SD element; the local frame, which has no MSGID, carries the event
// identifier in it too.
void PutStructuredData(ByteSink& sink, const LogEntry& entry, bool withEventId = false) {
    PutChar(sink, '[');
    PutText(sink, SyslogSdId);
    PutNumberParam(sink, "type", entry.eventType);
    PutNumberParam(sink, "category", entry.category);
    if (withEventId) PutNumberParam(sink, "eventid", entry.eventId);
    PutParam(sink, "source", entry.sourceName);
    for (uint16_t i = 1; i < entry.stringCount; ++i) PutParam(sink, "string", EntryString(entry, i), i + 1u);
    if (entry.dataSize > 0) PutHexParam(sink, "data", entry.data, entry.dataSize);
    PutChar(sink, ']');
}

}  // namespace

unsigned SyslogPriority(uint16_t eventType) {
    SyslogLevel level = SyslogLevelOf(eventType);
    // An error gives 1 * 8 + 3 = 11, an audit failure 10 * 8 + 4 = 84.
    return level.facility * 8 + level.severity;
}

size_t FormatSyslogTimestamp(const UtcTime& time, char (&text)[SyslogTimestampCapacity]) {
    // RFC 3339 has four digits for the year: a clock outside the years 0000
    // to 9999 is held to their ends.
    UtcTime held = time;
    if (time.year < 0) held = UtcTime{0, 1, 1, 0, 0, 0, 0};
    if (time.year > 9999) held = UtcTime{9999, 12, 31, 23, 59, 59, 999999};
    // The remainder keeps the microseconds within their six digits.
    const uint32_t fields[] = {static_cast<uint32_t>(held.year), held.month, held.day, held.hour,
                               held.minute, held.second, held.microseconds % 1000000};
    static constexpr char widths[] = {4, 2, 2, 2, 2, 2, 6};
    static constexpr char separators[] = "--T::.Z";
    char* p = text;
    for (size_t i = 0; i < sizeof widths; ++i) {
        // Moves p to the field's end first, because the digits are written backwards from there,
        // filled to the width: March is "03". The widths add up to 20 and the separators to 7,
        // hence 27 characters.
        p += widths[i];
        WriteDecimalBefore(p, fields[i], static_cast<size_t>(widths[i]));
        *p++ = separators[i];
    }
    *p = '\0';
    return static_cast<size_t>(p - text);
}

// The count covers the frame alone, not itself or the space: a 120-byte frame gets "120 " in
// front, and 124 bytes are then sent from the returned pointer.
char* PrefixOctetCount(char* frame, size_t length) {
    frame[-1] = ' ';
    return WriteDecimalBefore(frame - 1, static_cast<uint32_t>(length));
}

bool ParseTcpFraming(const char* value, TcpFraming* framing) {
    if (value == nullptr || EqualsIgnoringCase(value, "octet-counted")) {
        *framing = TcpFraming::OctetCounted;
    } else if (EqualsIgnoringCase(value, "traditional")) {
        *framing = TcpFraming::Traditional;
    } else {
        // *framing is left as it was, so the caller must not rely on it after false.
        return false;
    }
    return true;
}

bool HoldsLineBreak(const char* frame, size_t length) {
    return memchr(frame, '\n', length) != nullptr || memchr(frame, '\r', length) != nullptr;
}

size_t FormatSyslogFrame(const LogEntry& entry, char* out, size_t capacity) {
    ByteSink sink{out, capacity, 0};

    PutChar(sink, '<');
    PutUnsigned(sink, SyslogPriority(entry.eventType));
    // The 1 is the protocol version of RFC 5424.
    PutBytes(sink, ">1 ", 3);
    char timestamp[SyslogTimestampCapacity];
    // The inner call fills timestamp before PutBytes runs, as arguments are evaluated before the
    // call.
    PutBytes(sink, timestamp, FormatSyslogTimestamp(entry.time, timestamp));
    PutChar(sink, ' ');
    PutHeaderField(sink, entry.hostName, SyslogHostNameLimit);
    PutChar(sink, ' ');
    PutHeaderField(sink, entry.sourceName, SyslogAppNameLimit);
    PutChar(sink, ' ');
    PutUnsigned(sink, entry.processId);
    PutChar(sink, ' ');
    // The event identifier takes the MSGID place, so the element below is written without it.
    PutUnsigned(sink, entry.eventId);
    PutChar(sink, ' ');
    PutStructuredData(sink, entry);

    const char* message = EntryString(entry, 0);
    // Without a message the frame ends at the closing bracket, with no trailing space.
    if (*message != '\0') {
        PutChar(sink, ' ');
        PutText(sink, message);
    }
    return sink.length;
}

size_t FormatLocalFrame(const LogEntry& entry, char* out, size_t capacity) {
    ByteSink sink{out, capacity, 0};

    PutChar(sink, '<');
    PutUnsigned(sink, SyslogPriority(entry.eventType));
    PutChar(sink, '>');
    // Colons and brackets are replaced too, so the first bracket in the line opens the process id:
    // "a:b[1]" becomes "a_b_1_".
    PutHeaderField(sink, entry.sourceName, SyslogAppNameLimit, ":[]");
    PutChar(sink, '[');
    PutUnsigned(sink, entry.processId);
    PutBytes(sink, "]: ", 3);
    // The message before the fields: a logger that cuts a long line cuts
    // the fields, never the message.
    const char* message = EntryString(entry, 0);
    if (*message != '\0') {
        PutText(sink, message);
        PutChar(sink, ' ');
    }
    PutStructuredData(sink, entry, true);
    return sink.length;
}

size_t FormatSyslogStructuredData(const LogEntry& entry, char* out, size_t capacity) {
    ByteSink sink{out, capacity, 0};
    PutStructuredData(sink, entry);
    return sink.length;
}
