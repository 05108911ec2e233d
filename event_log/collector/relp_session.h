// A RELP session with a collector (rsyslog's imrelp), over a connected
// stream in the clear or through TLS: open, one syslog command, close.
// Each exchange waits for its answer before the next command, and each
// takes at most one bound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/common/error_code.h"

#include "event_log/platform/byte_stream.h"

// What the collector has sent and the program not yet read, on the heap
// for one session.
struct RelpReader;

// The open exchange: 0 once the collector has answered 200 and offers the
// syslog command, with *reader the session's; else the platform's
// notAcknowledged or notSpoken code, or the stream's, and no reader.
ErrorCode OpenRelpSession(const ByteStream& stream, RelpReader** reader);

// Sends frame (with RelpHeaderRoom bytes free in front of it and
// RelpTrailerRoom behind) as the syslog command: 0 once the collector has
// acknowledged it with 200, else a code as for OpenRelpSession.
ErrorCode SendOverRelp(const ByteStream& stream, RelpReader* reader, char* frame, size_t length);

// The close exchange, only after an acknowledged entry (whatever happens
// in it is ignored); then the reader is freed.
void CloseRelpSession(const ByteStream& stream, RelpReader* reader);
