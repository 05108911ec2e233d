// The record that carries one entry to systemd-journald in its native
// protocol: one field after another, "NAME=value\n", or for a value that
// holds a line feed or is binary, "NAME\n", the value's length as 64-bit
// little-endian, the value and "\n". A pure function: no clock, host or
// socket is read here.
#pragma once

#include <cstddef>

#include "event_log/formats/log_entry.h"

// Writes the record into out, at most capacity bytes, and returns its full
// length whatever the capacity: call it with capacity 0 to size the buffer.
// The fields: MESSAGE, PRIORITY, SYSLOG_FACILITY, SYSLOG_IDENTIFIER,
// SYSLOG_PID, SYSLOG_MSGID, SYSLOG_STRUCTURED_DATA (the syslog frame's SD
// element), PELLUCART_TYPE, PELLUCART_CATEGORY, PELLUCART_EVENT_ID,
// PELLUCART_STRING2 and on for every string after the first, and
// PELLUCART_DATA (left out when there is no data). No value is changed.
size_t FormatJournalRecord(const LogEntry& entry, char* out, size_t capacity);
