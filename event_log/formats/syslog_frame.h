// The frames that carry one entry to a syslog collector (RFC 5424) and to
// the local system logger on /dev/log (the traditional local format). Pure
// functions: no clock, host or network is read here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/formats/log_entry.h"

inline constexpr char SyslogSdId[] = "pellucart@32473";
inline constexpr size_t SyslogHostNameLimit = 255;
inline constexpr size_t SyslogAppNameLimit = 48;

// facility * 8 + severity for an event type.
unsigned SyslogPriority(uint16_t eventType);

// Writes the frame into out, at most capacity bytes (no terminating zero),
// and returns the frame's full length whatever the capacity: call it with
// capacity 0 to size the buffer.
size_t FormatSyslogFrame(const LogEntry& entry, char* out, size_t capacity);

// The local frame, as the C library's syslog() writes one without a time
// stamp (the logger stamps it): "<PRI>TAG[PID]: MSG [pellucart@32473 ...]",
// the tag the source name, the element the frame's own with the event
// identifier after the category. Returns its full length, as above.
size_t FormatLocalFrame(const LogEntry& entry, char* out, size_t capacity);

// Room in front of a frame for its octet count and a space (octet
// counting, RFC 6587, 3.4.1, as collectors over TCP and TLS take frames).
inline constexpr size_t OctetCountRoom = 24;

// Puts the decimal octet count and a space just before frame, which must
// have OctetCountRoom bytes in front of it; returns where the counted frame
// starts.
char* PrefixOctetCount(char* frame, size_t length);

// How tcp:// and tls:// carry a frame: preceded by its length and a space
// (octet counting, RFC 6587, 3.4.1), or ended by a line feed for receivers
// that read TCP syslog as lines (RFC 6587, 3.4.2, rsyslog's word for it).
enum class TcpFraming : uint8_t { OctetCounted, Traditional };

// Reads a PELLUCART_TCP_FRAMING value, "octet-counted" or "traditional" in
// any letter case; unset (nullptr) is octet counting. False for any other.
bool ParseTcpFraming(const char* value, TcpFraming* framing);

// Whether a frame holds a CR or an LF: a line cannot carry it, for a line
// receiver would take the rest for another entry.
bool HoldsLineBreak(const char* frame, size_t length);

// The frame's one SD element, "[pellucart@32473 ...]", the same way: the
// journal record carries it too.
size_t FormatSyslogStructuredData(const LogEntry& entry, char* out, size_t capacity);

// "YYYY-MM-DDThh:mm:ss.uuuuuuZ" for a UTC time, the years held to 0000 to
// 9999; returns the length written into text, 27.
inline constexpr size_t SyslogTimestampCapacity = 40;
size_t FormatSyslogTimestamp(const UtcTime& time, char (&text)[SyslogTimestampCapacity]);
