// A syslog collector over TCP or, named with tls://, over TLS: RFC 5424
// frames with octet counting (RFC 6587, 3.4.1; RFC 5425). Named with
// relp:// or relp+tls://, the same frames go in RELP commands instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/syslog/log_entry.h"

struct CollectorConnection {
    int socket;
    bool tls;
    bool relp;
};

// The connection as a byte stream, in the clear or through TLS. Each
// returns 0 or a code; CollectorReceive gives *received 0 at the end of
// the stream.
int CollectorSend(const CollectorConnection& connection, const char* bytes, size_t length, int64_t deadline);
int CollectorReceive(const CollectorConnection& connection, char* buffer, size_t capacity, size_t* received,
                     int64_t deadline);

// Parses serverName, checks the TLS settings (for tls://), looks the host up,
// connects and shakes hands, within one deadline; then opens the RELP
// session, within another. Returns 0 or a code: EINVAL for a name that does
// not parse, EHOSTUNREACH for one that is not found, ETIMEDOUT, connect's
// error, a TLS code or a RELP code.
int OpenCollector(const char* serverName, CollectorConnection* connection);

// Sends the entry as one octet-counted frame (then the TLS close), half-closes
// the connection and waits for the collector to close its side; over RELP,
// sends it as a syslog command and waits for the acknowledgement. Returns 0
// once it has, else a code as above.
int SendToCollector(const CollectorConnection& connection, const LogEntry& entry);

// Over RELP after an acknowledged entry, the courtesy of a close exchange;
// then the connection is closed.
void CloseCollector(const CollectorConnection& connection);
