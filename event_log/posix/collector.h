// A syslog collector over TCP or, named with tls://, over TLS: RFC 5424
// frames with octet counting (RFC 6587, 3.4.1; RFC 5425).
#pragma once

#include "event_log/posix/log_entry.h"

struct CollectorConnection {
    int socket;
    bool tls;
};

// Parses serverName, checks the TLS settings (for tls://), looks the host up,
// connects and shakes hands, within one deadline. Returns 0 or a code:
// EINVAL for a name that does not parse, EHOSTUNREACH for one that is not
// found, ETIMEDOUT, connect's error, or a TLS code.
int OpenCollector(const char* serverName, CollectorConnection* connection);

// Sends the entry as one octet-counted frame (then the TLS close), half-closes
// the connection and waits for the collector to close its side. Returns 0
// once it has, else a code as above.
int SendToCollector(const CollectorConnection& connection, const LogEntry& entry);

void CloseCollector(const CollectorConnection& connection);
