// A syslog collector, the same from every platform: RFC 5424 frames over
// TCP (tcp://) or TLS (tls://, RFC 5425), each preceded by its length in
// decimal and a space (octet counting, RFC 6587, 3.4.1) or, with
// PELLUCART_TCP_FRAMING=traditional, ended by a line feed; or, named with
// relp:// or relp+tls://, the frames in RELP commands, each acknowledged by
// the collector. A name may list several collectors: the first that takes
// the entry ends the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/collector/server_name.h"
#include "event_log/common/error_code.h"
#include "event_log/formats/log_entry.h"
#include "event_log/platform/byte_stream.h"
#include "event_log/platform/destination.h"

struct CollectorConnection;
struct RelpReader;
struct TlsRun;

// How entries travel over a connected stream: counted frames, lines, or
// RELP's exchanges. Chosen once, by the name's scheme and the framing.
struct CollectorExchange {
    size_t headerRoom;  // in front of the frame: the octet count, RELP's header
    // After connecting; nullptr when the exchange has no session.
    ErrorCode (*open)(CollectorConnection* connection);
    // Sends frame (with headerRoom bytes free in front of it and
    // RelpTrailerRoom behind): 0 once the collector has it.
    ErrorCode (*send)(CollectorConnection* connection, char* frame, size_t length);
    // Before the stream is freed; nullptr when there is nothing to say.
    void (*close)(CollectorConnection* connection);
};

// One run's connection to its collectors, on the heap for the run, with
// everything its exchanges keep: the list, the exchange, the run's TLS, the
// collector connected and its session.
struct CollectorConnection {
    const CollectorExchange* exchange;
    TlsRun* tls;        // nullptr without TLS
    uint32_t index;     // the collector connected
    ByteStream stream;  // not connected when all have failed
    RelpReader* relp;   // the RELP session's, while one is open
    CollectorList list;
};

// Parses serverName and checks the settings (the framing for tcp:// and
// tls://, the TLS settings for the TLS schemes) into a new connection: 0,
// or the code of a name that does not parse or names udp://, or of a
// setting that cannot be used, and then no connection. No collector is
// contacted yet.
ErrorCode PrepareCollectors(const char* serverName, CollectorConnection** connection);

// Formats the entry, then connects to the first collector that answers:
// looks the host up, connects and shakes hands, all within one bound; for
// RELP, opens the session within another. Sends the entry as one counted
// frame or line, closes the writing side and waits until the collector ends
// the stream; over RELP, sends it as a syslog command and waits for the
// acknowledgement. When a collector fails and others are left, the next
// that answers gets the entry (the one before may have it already: at least
// once); with several collectors, each that fails is one line on standard
// error. Returns 0 once one has the entry, else the last collector's
// failure. An entry that holds a line break fails line framing before any
// collector is contacted.
ErrorCode SendToCollectors(CollectorConnection* connection, const LogEntry& entry);

// Over RELP after an acknowledged entry, the courtesy of a close exchange;
// then the connection and the TLS settings are freed.
void CloseCollectors(CollectorConnection* connection);

// The collectors as a destination: the request's server name prepared, the
// entry sent, the connection closed.
extern const DestinationOperations CollectorDestination;
