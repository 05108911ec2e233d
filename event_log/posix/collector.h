// A syslog collector over TCP: RFC 5424 frames with octet counting
// (RFC 6587, 3.4.1).
#pragma once

#include "event_log/posix/log_entry.h"

// Parses serverName, looks the host up and connects, within the deadline.
// Returns 0 or an errno code: EINVAL for a name that does not parse,
// EHOSTUNREACH for one that is not found, ETIMEDOUT, or connect's error.
int OpenCollector(const char* serverName, int* socketOut);

// Sends the entry as one octet-counted frame, half-closes the connection
// and waits for the collector to close its side. Returns 0 once it has,
// else an errno code.
int SendToCollector(int socket, const LogEntry& entry);
