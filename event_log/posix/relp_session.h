// A RELP session with a collector (rsyslog's imrelp), over a connected
// collector connection in the clear or through TLS: open, one syslog
// command, close. Each exchange waits for its answer before the next
// command, and each takes at most the step's deadline.
#pragma once

#include <cstddef>

#include "event_log/posix/collector.h"

// The open exchange: 0 once the collector has answered 200 and offers the
// syslog command; else RelpNotAcknowledged, RelpNotSpoken or the
// connection's code.
int OpenRelpSession(const CollectorConnection& connection);

// Sends frame (with RelpHeaderRoom bytes free in front of it and
// RelpTrailerRoom behind) as the syslog command: 0 once the collector has
// acknowledged it with 200, else a code as for OpenRelpSession.
int SendOverRelp(const CollectorConnection& connection, char* frame, size_t length);

// The close exchange, only after an acknowledged entry; whatever happens
// in it is ignored.
void CloseRelpSession(const CollectorConnection& connection);
