/*
 * Turns a LogEntry into one syslog message: priority, timestamp, header fields, a structured-data
 * element and the first string as free text. The parts are appended in order through a ByteSink,
 * whose final length is the result. FormatSyslogStructuredData writes the bracketed element alone,
 * through the same helper as the full frame. PrefixOctetCount works on a finished frame and puts
 * its length in front, in room the caller has left there.
 */
#include "event_log/syslog/syslog_frame.h"

#include "event_log/syslog/byte_sink.h"

namespace {

// A header field: printable US-ASCII only, other bytes as '_', cut at limit,
// "-" when empty.
void PutHeaderField(ByteSink& sink, const char* text, size_t limit) {
    // A space is replaced too, because spaces separate the header fields: "My App" becomes
    // "My_App".
    size_t count = 0;
    for (; text[count] != '\0' && count < limit; ++count) {
        unsigned char c = static_cast<unsigned char>(text[count]);
        PutChar(sink, (c >= 33 && c <= 126) ? static_cast<char>(c) : '_');
    }
    if (count == 0) PutChar(sink, '-');
}

// Escapes the three characters that would end the value or the element early: a]b is sent as a\]b.
// Other bytes pass unchanged.
void PutParamValue(ByteSink& sink, const char* text) {
    for (; *text != '\0'; ++text) {
        if (*text == '"' || *text == '\\' || *text == ']') PutChar(sink, '\\');
        PutChar(sink, *text);
    }
}

// Starts a param: ' name="'; a non-zero number is appended to the name.
void OpenParam(ByteSink& sink, const char* name, unsigned number = 0) {
    PutChar(sink, ' ');
    PutText(sink, name);
    if (number != 0) PutUnsigned(sink, number);
    PutBytes(sink, "=\"", 2);
}

void PutParam(ByteSink& sink, const char* name, const char* value, unsigned number = 0) {
    OpenParam(sink, name, number);
    PutParamValue(sink, value);
    PutChar(sink, '"');
}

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
        // Digits are gathered so that the sink is called once per 64 data bytes: 65 bytes give one
        // write of 128 digits and one of 2. Digits come in pairs, so the buffer fills exactly.
        if (count == sizeof digits || i + 1 == size) {
            PutBytes(sink, digits, count);
            count = 0;
        }
    }
    PutChar(sink, '"');
}

// Days since 0000-03-01 to a civil date (proleptic Gregorian calendar), in
// 32-bit arithmetic.
void CivilFromDays(uint32_t days, unsigned* year, unsigned* month, unsigned* day) {
    // The calendar repeats every 146097 days (400 years). Years are counted from 1 March, which
    // puts the leap day last and keeps the month formula regular.
    const unsigned era = days / 146097;
    const unsigned dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. For 2000-02-29, days is 730484: era 4,
    // dayOfEra 146096, yearOfEra 399, dayOfYear 365, shiftedMonth 11, hence day 29, month 2, and
    // year 399 + 1600 + 1 = 2000.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    *month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// Fills width places from the right, with leading zeros, and moves p past them: 7 in width 2 gives
// "07". Digits beyond width are dropped.
void PutDigits(char*& p, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    p += width;
}

void PutStructuredData(ByteSink& sink, const LogEntry& entry) {
    PutChar(sink, '[');
    PutText(sink, SyslogSdId);
    PutNumberParam(sink, "type", entry.eventType);
    PutNumberParam(sink, "category", entry.category);
    PutParam(sink, "source", entry.sourceName);
    // String 0 is the message text, so params start at index 1 and are numbered from one: index 1
    // becomes "string2".
    for (uint16_t i = 1; i < entry.stringCount; ++i) PutParam(sink, "string", EntryString(entry, i), i + 1u);
    if (entry.dataSize > 0) PutHexParam(sink, "data", entry.data, entry.dataSize);
    PutChar(sink, ']');
}

}  // namespace

unsigned SyslogPriority(uint16_t eventType) {
    SyslogLevel level = SyslogLevelOf(eventType);
    // Type 8, for example, gives 10 * 8 + 5 = 85.
    return level.facility * 8 + level.severity;
}

size_t FormatSyslogTimestamp(int64_t unixSeconds, uint32_t microseconds,
                             char (&text)[SyslogTimestampCapacity]) {
    // Seconds since 0000-03-01, held to the years 0000 to 9999. 86400 is
    // 128 * 675, and the seconds of those years over 128 fit in 32 bits:
    // no 64-bit division.
    constexpr int64_t firstSecond = -62162035200;  // 0000-03-01T00:00:00Z
    constexpr int64_t lastSecond = 253402300799;   // 9999-12-31T23:59:59Z
    // The limits must be applied before the subtraction, so that the difference is never negative
    // and its value shifted by 7 stays at 2465346374 or less.
    if (unixSeconds < firstSecond) unixSeconds = firstSecond;
    if (unixSeconds > lastSecond) unixSeconds = lastSecond;
    const uint64_t seconds = static_cast<uint64_t>(unixSeconds - firstSecond);
    // For unixSeconds 0, seconds is 62162035200 and days 719468, leaving secondOfDay 0.
    const uint32_t days = static_cast<uint32_t>(seconds >> 7) / 675;
    const uint32_t secondOfDay = static_cast<uint32_t>(seconds - static_cast<uint64_t>(days) * 86400);
    unsigned year, month, day;
    CivilFromDays(days, &year, &month, &day);

    char* p = text;
    PutDigits(p, year, 4);
    *p++ = '-';
    PutDigits(p, month, 2);
    *p++ = '-';
    PutDigits(p, day, 2);
    *p++ = 'T';
    PutDigits(p, secondOfDay / 3600, 2);
    *p++ = ':';
    PutDigits(p, secondOfDay / 60 % 60, 2);
    *p++ = ':';
    PutDigits(p, secondOfDay % 60, 2);
    *p++ = '.';
    PutDigits(p, microseconds % 1000000, 6);
    *p++ = 'Z';
    *p = '\0';
    return static_cast<size_t>(p - text);
}

// Writes backwards from frame, so the bytes just before it must belong to the caller: a length of
// 123 needs four, for "123 ". Returns the new start; the frame itself does not move.
char* PrefixOctetCount(char* frame, size_t length) {
    char* start = frame;
    *--start = ' ';
    do {
        *--start = static_cast<char>('0' + length % 10);
        length /= 10;
    } while (length != 0);
    return start;
}

size_t FormatSyslogFrame(const LogEntry& entry, char* out, size_t capacity) {
    ByteSink sink{out, capacity, 0};

    PutChar(sink, '<');
    PutUnsigned(sink, SyslogPriority(entry.eventType));
    PutBytes(sink, ">1 ", 3);
    char timestamp[SyslogTimestampCapacity];
    PutBytes(sink, timestamp, FormatSyslogTimestamp(entry.unixSeconds, entry.microseconds, timestamp));
    PutChar(sink, ' ');
    PutHeaderField(sink, entry.hostName, SyslogHostNameLimit);
    PutChar(sink, ' ');
    PutHeaderField(sink, entry.sourceName, SyslogAppNameLimit);
    PutChar(sink, ' ');
    PutUnsigned(sink, entry.processId);
    PutChar(sink, ' ');
    PutUnsigned(sink, entry.eventId);
    PutChar(sink, ' ');
    PutStructuredData(sink, entry);

    const char* message = EntryString(entry, 0);
    // With no message the frame ends at the closing bracket, without a trailing space.
    if (*message != '\0') {
        PutChar(sink, ' ');
        PutText(sink, message);
    }
    return sink.length;
}

size_t FormatSyslogStructuredData(const LogEntry& entry, char* out, size_t capacity) {
    ByteSink sink{out, capacity, 0};
    PutStructuredData(sink, entry);
    return sink.length;
}
