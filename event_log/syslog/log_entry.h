// One entry as the layer sends it, whichever log or collector receives it, and the
// syslog facility and severity that its event type maps to.
#pragma once

#include <cstddef>
#include <cstdint>

struct LogEntry {
    int64_t unixSeconds;    // UTC time of the entry
    uint32_t microseconds;  // 0 to 999999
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

// The entry's string at index, "" for a null one or one past stringCount.
const char* EntryString(const LogEntry& entry, uint16_t index);
