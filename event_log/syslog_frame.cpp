/*
 * Formats a SyslogEntry as one syslog message and, separately, splits a server name into host and
 * port. FormatSyslogFrame appends each part in order to a FrameSink over the caller's buffer, and
 * the small Put helpers all end in PutBytes, the one place that checks for room. The result is the
 * length of the full message even when the buffer was too small, so a caller must compare it with
 * capacity. No terminating null is added.
 */
#include "event_log/syslog_frame.h"

#include <cstring>

namespace {

// Appends to a caller's buffer, counting what would not fit.
struct FrameSink {
    char* out;
    size_t capacity;
    // Bytes appended so far, stored or not; it may pass capacity.
    size_t length;
};

void PutBytes(FrameSink& sink, const char* bytes, size_t count) {
    // This test keeps the subtraction below from wrapping once length has passed capacity. With
    // capacity 10 and length 8, five bytes store two and raise length to 13; later calls only
    // count.
    if (sink.length < sink.capacity) {
        size_t room = sink.capacity - sink.length;
        memcpy(sink.out + sink.length, bytes, count < room ? count : room);
    }
    sink.length += count;
}

void PutChar(FrameSink& sink, char c) { PutBytes(sink, &c, 1); }

void PutText(FrameSink& sink, const char* text) { PutBytes(sink, text, strlen(text)); }

void PutUnsigned(FrameSink& sink, uint64_t value) {
    // The largest 64-bit value has 20 digits. They are filled from the end, and the do-while makes
    // 0 come out as "0".
    char digits[20];
    size_t count = 0;
    do {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    PutBytes(sink, digits + sizeof digits - count, count);
}

// A header field: printable US-ASCII only, other bytes as '_', cut at limit,
// "-" when empty.
void PutHeaderField(FrameSink& sink, const char* text, size_t limit) {
    size_t count = 0;
    for (; text[count] != '\0' && count < limit; ++count) {
        unsigned char c = static_cast<unsigned char>(text[count]);
        // The range starts at 33 to leave out the space, which separates header fields.
        PutChar(sink, (c >= 33 && c <= 126) ? static_cast<char>(c) : '_');
    }
    if (count == 0) PutChar(sink, '-');
}

void PutParamValue(FrameSink& sink, const char* text) {
    for (; *text != '\0'; ++text) {
        // Unescaped, a quote would close the value, a bracket could be taken for the end of the
        // element, and a backslash would be read as an escape.
        if (*text == '"' || *text == '\\' || *text == ']') PutChar(sink, '\\');
        PutChar(sink, *text);
    }
}

// Starts a param: ' name="'; a non-zero number is appended to the name.
void OpenParam(FrameSink& sink, const char* name, unsigned number = 0) {
    PutChar(sink, ' ');
    PutText(sink, name);
    if (number != 0) PutUnsigned(sink, number);
    PutBytes(sink, "=\"", 2);
}

void PutParam(FrameSink& sink, const char* name, const char* value, unsigned number = 0) {
    OpenParam(sink, name, number);
    PutParamValue(sink, value);
    PutChar(sink, '"');
}

void PutNumberParam(FrameSink& sink, const char* name, uint32_t value) {
    OpenParam(sink, name);
    PutUnsigned(sink, value);
    PutChar(sink, '"');
}

void PutHexParam(FrameSink& sink, const char* name, const uint8_t* data, uint32_t size) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    OpenParam(sink, name);
    for (uint32_t i = 0; i < size; ++i) {
        // The high half of the byte goes first: 0x3f gives "3f".
        char pair[2] = {hexDigits[data[i] >> 4], hexDigits[data[i] & 15]};
        PutBytes(sink, pair, 2);
    }
    PutChar(sink, '"');
}

const char* StringAt(const SyslogEntry& entry, uint16_t index) {
    // The index is not checked here; callers must keep it below stringCount, as both uses in
    // FormatSyslogFrame do.
    const char* text = entry.strings[index];
    return text != nullptr ? text : "";
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
    // Moves the origin from 1970-01-01 to 0000-03-01, so that each counted year ends with its leap
    // day.
    days += 719468;
    // Division truncates toward zero, so negative days are shifted first to round down: -1 gives
    // era -1 and dayOfEra 146096, the last day of the era before.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // For 1970-01-01, days is now 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and
    // shiftedMonth 10, hence day 1, month 1, and year 369 + 1600 + 1 = 1970.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    *month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

void PutDigits(char*& p, uint64_t value, int width) {
    // Writes exactly width digits with zeros in front and keeps only the lowest ones, so callers
    // bring the value into range first.
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    p += width;
}

bool ParsePort(const char* text, uint16_t* port) {
    if (*text == '\0') return false;
    uint32_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + static_cast<uint32_t>(*text - '0');
        // Stops at the first value out of range, before further digits could overflow it.
        if (value > 65535) return false;
    }
    // Port 0 is refused, while leading zeros are accepted: "0514" is 514.
    if (value == 0) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

// The priority is the facility times 8 plus the severity: type 1 gives 11, type 16 gives 84, and
// unlisted types give 14.
unsigned SyslogPriority(uint16_t eventType) {
    constexpr unsigned user = 1, authpriv = 10;
    constexpr unsigned err = 3, warning = 4, notice = 5, info = 6;
    switch (eventType) {
        case 1: return user * 8 + err;
        case 2: return user * 8 + warning;
        case 8: return authpriv * 8 + notice;
        case 16: return authpriv * 8 + warning;
        default: return user * 8 + info;
    }
}

size_t FormatSyslogTimestamp(int64_t unixSeconds, uint32_t microseconds,
                             char (&text)[SyslogTimestampCapacity]) {
    int64_t days = unixSeconds / 86400;
    int64_t secondOfDay = unixSeconds % 86400;
    // Before 1970 the remainder is negative. For -1 it becomes second 86399 of day -1, which is
    // 1969-12-31T23:59:59.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    int64_t year;
    unsigned month, day;
    CivilFromDays(days, &year, &month, &day);
    // Holds the year to the four digits written below; a negative one would turn into a huge
    // unsigned value. Month, day and time stay as computed.
    if (year < 0) year = 0;
    if (year > 9999) year = 9999;

    char* p = text;
    PutDigits(p, static_cast<uint64_t>(year), 4);
    *p++ = '-';
    PutDigits(p, month, 2);
    *p++ = '-';
    PutDigits(p, day, 2);
    *p++ = 'T';
    PutDigits(p, static_cast<uint64_t>(secondOfDay / 3600), 2);
    *p++ = ':';
    PutDigits(p, static_cast<uint64_t>(secondOfDay / 60 % 60), 2);
    *p++ = ':';
    PutDigits(p, static_cast<uint64_t>(secondOfDay % 60), 2);
    *p++ = '.';
    PutDigits(p, microseconds % 1000000, 6);
    *p++ = 'Z';
    *p = '\0';
    // The length leaves out the terminating null, so the frame can append the text as it is.
    return static_cast<size_t>(p - text);
}

size_t FormatSyslogFrame(const SyslogEntry& entry, char* out, size_t capacity) {
    FrameSink sink{out, capacity, 0};

    PutChar(sink, '<');
    PutUnsigned(sink, SyslogPriority(entry.eventType));
    PutBytes(sink, ">1 ", 3);
    char timestamp[SyslogTimestampCapacity];
    // The timestamp is written while the arguments are evaluated, so the buffer is filled before
    // PutBytes copies from it.
    PutBytes(sink, timestamp, FormatSyslogTimestamp(entry.unixSeconds, entry.microseconds, timestamp));
    PutChar(sink, ' ');
    PutHeaderField(sink, entry.hostName, SyslogHostNameLimit);
    PutChar(sink, ' ');
    PutHeaderField(sink, entry.sourceName, SyslogAppNameLimit);
    PutChar(sink, ' ');
    PutUnsigned(sink, entry.processId);
    PutChar(sink, ' ');
    PutUnsigned(sink, entry.eventId);

    PutBytes(sink, " [", 2);
    PutText(sink, SyslogSdId);
    PutNumberParam(sink, "type", entry.eventType);
    PutNumberParam(sink, "category", entry.category);
    PutParam(sink, "source", entry.sourceName);
    // The first string is kept for the message text; the second goes out as "string2", matching
    // its place counted from one.
    for (uint16_t i = 1; i < entry.stringCount; ++i) PutParam(sink, "string", StringAt(entry, i), i + 1u);
    if (entry.dataSize > 0) PutHexParam(sink, "data", entry.data, entry.dataSize);
    PutChar(sink, ']');

    // The count is tested first, so an entry without strings never has its array read.
    const char* message = entry.stringCount > 0 ? StringAt(entry, 0) : "";
    if (*message != '\0') {
        PutChar(sink, ' ');
        PutText(sink, message);
    }
    return sink.length;
}

// Drops leading backslashes, so "\\\\host" and "host" name the same server. The address is
// complete only when the result is Parsed.
ServerNameResult ParseServerName(const char* serverName, ServerAddress* address) {
    const char* text = serverName;
    while (*text == '\\') ++text;

    const char* hostStart = text;
    size_t hostLength;
    const char* portText = nullptr;
    if (*text == '[') {
        const char* close = strchr(text, ']');
        if (close == nullptr) return ServerNameResult::Invalid;
        hostStart = text + 1;
        // The brackets are left out of the host: "[::1]:514" gives "::1" and 514. After the
        // bracket only a colon or the end is accepted.
        hostLength = static_cast<size_t>(close - hostStart);
        if (close[1] == ':') {
            portText = close + 2;
        } else if (close[1] != '\0') {
            return ServerNameResult::Invalid;
        }
    } else {
        const char* colon = strchr(text, ':');
        // A second colon means a bare IPv6 address, which is taken whole and gets the default
        // port.
        if (colon != nullptr && strchr(colon + 1, ':') == nullptr) {
            hostLength = static_cast<size_t>(colon - text);
            portText = colon + 1;
        } else {
            hostLength = strlen(text);  // no port, or an IPv6 address without one
        }
    }

    if (hostLength == 0) return ServerNameResult::Invalid;
    // The default is set first, and ParsePort overwrites it only when the port text is valid.
    address->port = SyslogDefaultPort;
    if (portText != nullptr && !ParsePort(portText, &address->port)) return ServerNameResult::Invalid;
    // Equal to the capacity is already too long, as the terminating null needs a byte.
    if (hostLength >= ServerHostCapacity) return ServerNameResult::HostTooLong;
    memcpy(address->host, hostStart, hostLength);
    address->host[hostLength] = '\0';
    return ServerNameResult::Parsed;
}
