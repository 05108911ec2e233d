// The RFC 5424 frame that carries one entry to a syslog collector, and the
// server names that pick the collector. Pure functions: no clock, host or
// network is read here.
#pragma once

#include <cstddef>
#include <cstdint>

struct SyslogEntry {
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

inline constexpr char SyslogSdId[] = "pellucart@32473";
inline constexpr size_t SyslogHostNameLimit = 255;
inline constexpr size_t SyslogAppNameLimit = 48;

// facility * 8 + severity for an event type.
unsigned SyslogPriority(uint16_t eventType);

// Writes the frame into out, at most capacity bytes (no terminating zero),
// and returns the frame's full length whatever the capacity: call it with
// capacity 0 to size the buffer.
size_t FormatSyslogFrame(const SyslogEntry& entry, char* out, size_t capacity);

// "YYYY-MM-DDThh:mm:ss.uuuuuuZ" for a UTC time; returns the length written
// into text (27 for years 0 to 9999).
inline constexpr size_t SyslogTimestampCapacity = 40;
size_t FormatSyslogTimestamp(int64_t unixSeconds, uint32_t microseconds,
                             char (&text)[SyslogTimestampCapacity]);

inline constexpr uint16_t SyslogDefaultPort = 514;
inline constexpr size_t ServerHostCapacity = 1025;

struct ServerAddress {
    char host[ServerHostCapacity];  // a name, an IPv4 address or an IPv6 address without brackets
    uint16_t port;
};

enum class ServerNameResult { Parsed, Invalid, HostTooLong };

// Reads "\\host", "host:port", "[v6]:port" or a bare IPv6 address; leading
// backslashes are dropped and the port defaults to 514.
ServerNameResult ParseServerName(const char* serverName, ServerAddress* address);
