#include "event_log/collector/collector.h"

#include "event_log/collector/relp_session.h"
#include "event_log/syslog/entry_buffer.h"
#include "event_log/syslog/server_name.h"
#include "event_log/syslog/syslog_frame.h"

namespace {

// Reads, and drops, what the collector sends until it ends the stream. The
// bound holds however fast or slowly the bytes come.
uint32_t ReadUntilEnd(const ByteStream& stream, int64_t deadline) {
    for (;;) {
        if (MonotonicMilliseconds() >= deadline) return PlatformCollectorCodes.timedOut;
        char discard[4096];
        size_t received = 0;
        uint32_t code = stream.operations->receive(stream, discard, sizeof discard, &received, deadline);
        if (code != 0) return code;
        if (received == 0) return 0;
    }
}

// Sends the counted frame and closes the writing side within one bound,
// then waits for the collector's end of the stream within another: a reset
// or anything else before that end is a failure.
uint32_t SendCounted(const ByteStream& stream, const char* counted, size_t length) {
    const int64_t deadline = StepDeadline();
    uint32_t code = stream.operations->send(stream, counted, length, deadline);
    if (code == 0) code = stream.operations->closeWriting(stream, deadline);
    return code != 0 ? code : ReadUntilEnd(stream, StepDeadline());
}

}  // namespace

uint32_t OpenCollector(const char* serverName, CollectorConnection* connection) {
    ServerAddress server;
    switch (ParseServerName(serverName, &server)) {
        case ServerNameResult::Parsed: break;
        case ServerNameResult::Invalid: return PlatformCollectorCodes.invalidName;
        case ServerNameResult::HostTooLong: return PlatformCollectorCodes.hostTooLong;
    }
    uint32_t code = server.tls ? PrepareTls() : 0;
    ByteStream stream{nullptr, 0};
    if (code == 0) {
        // Connecting and the handshake share one bound.
        const int64_t deadline = StepDeadline();
        bool hostIsAddress = false;
        // RELP waits for an answer to every command: no small frame may
        // wait for an acknowledgement of the one before.
        code = ConnectToCollector(server.host, server.port, server.relp, deadline, &stream, &hostIsAddress);
        if (code == 0 && server.tls) code = StartTls(&stream, server.host, hostIsAddress, deadline);
    }
    if (code == 0 && server.relp) code = OpenRelpSession(stream);
    if (code != 0) {
        if (stream.operations != nullptr) stream.operations->close(stream);
        if (server.tls) EndTls();
        return code;
    }
    *connection = CollectorConnection{stream, server.tls, server.relp};
    return 0;
}

uint32_t SendToCollector(const CollectorConnection& connection, const LogEntry& entry) {
    // Room in front for the octet count or the RELP header, behind for
    // RELP's trailer.
    const size_t room = connection.relp ? RelpHeaderRoom : OctetCountRoom;
    EntryBuffer buffer;
    if (!FormatEntry(buffer, room, FormatSyslogFrame, entry, RelpTrailerRoom)) return PlatformCollectorCodes.outOfMemory;
    char* frame = buffer.bytes + room;
    uint32_t code;
    if (connection.relp) {
        code = SendOverRelp(connection.stream, frame, buffer.length);
    } else {
        char* counted = PrefixOctetCount(frame, buffer.length);
        code = SendCounted(connection.stream, counted, static_cast<size_t>(frame + buffer.length - counted));
    }
    ReleaseEntryBuffer(buffer);
    return code;
}

void CloseCollector(const CollectorConnection& connection) {
    if (connection.relp) CloseRelpSession(connection.stream);
    connection.stream.operations->close(connection.stream);
}
