#include "event_log/collector/collector.h"

#include <cstring>

#include "event_log/collector/received_text.h"
#include "event_log/collector/relp_session.h"
#include "event_log/event_log_writer.h"
#include "event_log/platform.h"
#include "event_log/syslog/byte_sink.h"
#include "event_log/syslog/entry_buffer.h"
#include "event_log/syslog/server_name.h"
#include "event_log/syslog/syslog_frame.h"

namespace {

// Waits until the collector ends the stream. A syslog receiver sends
// nothing: what arrives instead is shown, and the collector is not one.
uint32_t ReadUntilEnd(const ByteStream& stream, int64_t deadline) {
    char received[256];
    size_t length = 0;
    uint32_t code = stream.operations->receive(stream, received, sizeof received, &length, deadline);
    if (code != 0) return code;
    if (length == 0) return 0;
    ShowReceivedText("The collector sent: ", received, length);
    return PlatformCollectorCodes.notSyslogReceiver;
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

// With several collectors, one line on standard error for each that
// failed: "host:port: text", an IPv6 address in brackets.
void ReportFailure(const CollectorConnection& connection, uint32_t index, uint32_t code) {
    if (connection.count < 2) return;
    // A host too long for any resolver is named by its port alone.
    ServerAddress server;
    server.host[0] = '\0';
    ParseServerName(connection.serverName, &server, index);
    char text[SystemErrorTextCapacity];
    SystemErrorText(code, text);
    // "[", the host, "]:", the port's five digits, ": ", the text.
    char line[ServerHostCapacity + 10 + SystemErrorTextCapacity];
    ByteSink sink{line, sizeof line, 0};
    const bool bracketed = strchr(server.host, ':') != nullptr;
    PutText(sink, bracketed ? "[" : "");
    PutText(sink, server.host);
    PutText(sink, bracketed ? "]:" : ":");
    PutUnsigned(sink, server.port);
    PutText(sink, ": ");
    PutText(sink, text);
    WriteConsoleLine(ConsoleStream::Error, line, sink.length);
}

// Connects to the collector at index: the connection with the handshake
// within one bound, then the RELP session.
uint32_t Connect(const char* serverName, uint32_t index, ByteStream* stream) {
    ServerAddress server;
    if (ParseServerName(serverName, &server, index) != ServerNameResult::Parsed) {
        return PlatformCollectorCodes.hostTooLong;
    }
    const int64_t deadline = StepDeadline();
    bool hostIsAddress = false;
    // RELP waits for an answer to every command: no small frame may wait
    // for an acknowledgement of the one before.
    uint32_t code = ConnectToCollector(server.host, server.port, server.relp, deadline, stream, &hostIsAddress);
    if (code == 0 && server.tls) code = StartTls(stream, server.host, hostIsAddress, deadline);
    if (code == 0 && server.relp) code = OpenRelpSession(*stream);
    if (code != 0 && stream->operations != nullptr) {
        stream->operations->close(*stream);
        stream->operations = nullptr;
    }
    return code;
}

// Connects to the collector at index or, when it fails, to the first after
// it that answers. 0, or the last one's failure.
uint32_t ConnectFrom(CollectorConnection* connection, uint32_t index) {
    uint32_t code = 0;
    for (; index < connection->count; ++index) {
        code = Connect(connection->serverName, index, &connection->stream);
        if (code == 0) {
            connection->index = index;
            return 0;
        }
        ReportFailure(*connection, index, code);
    }
    return code;
}

void Disconnect(CollectorConnection* connection) {
    ByteStream& stream = connection->stream;
    if (stream.operations == nullptr) return;
    if (connection->relp) CloseRelpSession(stream);
    stream.operations->close(stream);
    stream.operations = nullptr;
}

}  // namespace

uint32_t OpenCollector(const char* serverName, CollectorConnection* connection) {
    ServerAddress first;
    uint32_t count = 0;
    if (ParseServerName(serverName, &first, 0, &count) == ServerNameResult::Invalid) {
        return PlatformCollectorCodes.invalidName;
    }
    *connection = CollectorConnection{serverName, count, 0, {nullptr, 0}, first.tls, first.relp};
    // A setting that cannot be used would fail every collector: none is tried.
    uint32_t code = first.tls ? PrepareTls() : 0;
    if (code == 0) code = ConnectFrom(connection, 0);
    if (code != 0 && first.tls) EndTls();
    return code;
}

uint32_t SendToCollector(CollectorConnection* connection, const LogEntry& entry) {
    // Room in front for the octet count or the RELP header, behind for
    // RELP's trailer.
    const size_t room = connection->relp ? RelpHeaderRoom : OctetCountRoom;
    EntryBuffer buffer;
    if (!FormatEntry(buffer, room, FormatSyslogFrame, entry, RelpTrailerRoom)) return PlatformCollectorCodes.outOfMemory;
    char* frame = buffer.bytes + room;
    char* counted = connection->relp ? frame : PrefixOctetCount(frame, buffer.length);
    const size_t countedLength = static_cast<size_t>(frame + buffer.length - counted);
    uint32_t code;
    for (;;) {
        const ByteStream& stream = connection->stream;
        code = connection->relp ? SendOverRelp(stream, frame, buffer.length) : SendCounted(stream, counted, countedLength);
        if (code == 0) break;
        ReportFailure(*connection, connection->index, code);
        if (connection->index + 1 == connection->count) break;
        Disconnect(connection);
        code = ConnectFrom(connection, connection->index + 1);
        if (code != 0) break;
    }
    ReleaseEntryBuffer(buffer);
    return code;
}

void CloseCollector(const CollectorConnection& connection) {
    CollectorConnection closing = connection;
    Disconnect(&closing);
    if (connection.tls) EndTls();
}
