// One entry as the layer sends it, whichever log or collector receives it, and the
// syslog facility and severity that its event type maps to.
#pragma once

#include <cstddef>
#include <cstdint>

// Event types as the event log numbers them.
inline constexpr uint16_t EventTypeError = 1;
inline constexpr uint16_t EventTypeWarning = 2;
inline constexpr uint16_t EventTypeInformation = 4;
inline constexpr uint16_t EventTypeAuditSuccess = 8;
inline constexpr uint16_t EventTypeAuditFailure = 16;

// A moment in UTC, as the platform's calendar gives it.
struct UtcTime {
    int32_t year;
    uint8_t month;   // 1 to 12
    uint8_t day;     // 1 to 31
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint32_t microseconds;  // 0 to 999999
};

struct LogEntry {
    UtcTime time;           // of the entry
    const char* hostName;   // this computer's name
    uint32_t processId;
    const char* sourceName;
    uint16_t eventType;
    uint16_t category;
    uint32_t eventId;
    uint16_t stringCount;
    const char* const* strings;  // a null string counts as empty
    uint32_t dataSize;
    const uint8_t* data;
};

struct SyslogLevel {
    unsigned facility;
    unsigned severity;
};

// The facility and severity for an event type: user and err, warning or
// info; authpriv for the two audit types.
SyslogLevel SyslogLevelOf(uint16_t eventType);

// The UTC time of seconds since 1970 (proleptic Gregorian calendar), held
// to the years 0000 to 9999, in 32-bit arithmetic.
UtcTime UtcTimeFromUnix(int64_t unixSeconds, uint32_t microseconds);

// The entry's string at index, "" for a null one or one past stringCount.
const char* EntryString(const LogEntry& entry, uint16_t index);
