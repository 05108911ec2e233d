/*
 * Turns an entry's raw values into what the formatters can write directly: a syslog level, strings
 * that are never null, and a calendar time. Input outside the expected range gives a usable
 * result, not an error: user and info for an unlisted type, an empty string, or the nearest end of
 * the time range.
 */
#include "event_log/formats/log_entry.h"

SyslogLevel SyslogLevelOf(uint16_t eventType) {
    constexpr unsigned user = 1, authpriv = 10;
    constexpr unsigned err = 3, warning = 4, notice = 5, info = 6;
    switch (eventType) {
        case EventTypeError: return {user, err};
        case EventTypeWarning: return {user, warning};
        case EventTypeAuditSuccess: return {authpriv, notice};
        case EventTypeAuditFailure: return {authpriv, warning};
        default: return {user, info};
    }
}

const char* EntryString(const LogEntry& entry, uint16_t index) {
    // The count is checked first, so index 0 of an entry without strings gives "" and callers need
    // no check of their own.
    if (index >= entry.stringCount || entry.strings == nullptr) return "";
    const char* text = entry.strings[index];
    return text != nullptr ? text : "";
}

UtcTime UtcTimeFromUnix(int64_t unixSeconds, uint32_t microseconds) {
    // Seconds since 0000-03-01, held to the years 0000 to 9999. 86400 is
    // 128 * 675, and the seconds of those years over 128 fit in 32 bits:
    // no 64-bit division.
    constexpr int64_t firstSecond = -62162035200;  // 0000-03-01T00:00:00Z
    constexpr int64_t lastSecond = 253402300799;   // 9999-12-31T23:59:59Z
    if (unixSeconds < firstSecond) unixSeconds = firstSecond;
    if (unixSeconds > lastSecond) unixSeconds = lastSecond;
    const uint64_t seconds = static_cast<uint64_t>(unixSeconds - firstSecond);
    const uint32_t days = static_cast<uint32_t>(seconds >> 7) / 675;
    // The product needs 64 bits, as the days run into the millions; the remainder is below 86400.
    const uint32_t secondOfDay = static_cast<uint32_t>(seconds - static_cast<uint64_t>(days) * 86400);
    // Days since 0000-03-01 to a civil date.
    const uint32_t era = days / 146097;
    const uint32_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. For 1970-01-01, days is 719468, era 4 and
    // dayOfEra 135080, so this is (135080 - 92 + 3 - 0) / 365 = 369.
    const uint32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March, which puts the leap day last in the year. Day 306 gives month 10,
    // January, and the year below gains 1: 369 + 1600 + 1 = 1970.
    const uint32_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const uint32_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return UtcTime{static_cast<int32_t>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0)), static_cast<uint8_t>(month),
                   static_cast<uint8_t>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1),
                   static_cast<uint8_t>(secondOfDay / 3600), static_cast<uint8_t>(secondOfDay / 60 % 60),
                   static_cast<uint8_t>(secondOfDay % 60), microseconds};
}
