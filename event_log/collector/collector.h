// A syslog collector, the same from every platform: RFC 5424 frames with
// octet counting (each frame preceded by its length in decimal and a space,
// RFC 6587, 3.4.1) over TCP (tcp://) or TLS (tls://, RFC 5425); or, named
// with relp:// or relp+tls://, the frames in RELP commands, each
// acknowledged by the collector.
#pragma once

#include <cstdint>

#include "event_log/collector/transport.h"
#include "event_log/syslog/log_entry.h"

struct CollectorConnection {
    ByteStream stream;
    bool tls;
    bool relp;
};

// Parses serverName, checks the TLS settings (for TLS schemes), looks the
// host up, connects and shakes hands, all within one bound; then, for RELP,
// opens the session within another. Returns 0 or a code: the name that does
// not parse, the transport's, a TLS code or a RELP code.
uint32_t OpenCollector(const char* serverName, CollectorConnection* connection);

// Sends the entry as one octet-counted frame, closes the writing side and
// waits until the collector ends the stream; over RELP, sends it as a
// syslog command and waits for the acknowledgement. Returns 0 once it has,
// else a code as above.
uint32_t SendToCollector(const CollectorConnection& connection, const LogEntry& entry);

// Over RELP after an acknowledged entry, the courtesy of a close exchange;
// then the connection is freed.
void CloseCollector(const CollectorConnection& connection);
