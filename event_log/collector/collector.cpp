#include "event_log/collector/collector.h"

#include <cstdlib>
#include <cstring>

#include "event_log/collector/relp_session.h"
#include "event_log/collector/tls_policy.h"
#include "event_log/formats/byte_sink.h"
#include "event_log/formats/entry_buffer.h"
#include "event_log/formats/relp_frame.h"
#include "event_log/formats/syslog_frame.h"
#include "event_log/platform/failure_text.h"
#include "event_log/platform/received_text.h"
#include "event_log/platform/system.h"

namespace {

// Sends bytes and closes the writing side within one bound, then waits for
// the collector's end of the stream within another: a reset or anything
// else before that end is a failure.
ErrorCode SendWhole(const ByteStream& stream, const char* bytes, size_t length) {
    const int64_t deadline = StepDeadline();
    ErrorCode code = stream.operations->send(stream, bytes, length, deadline);
    if (code == 0) code = stream.operations->closeWriting(stream, deadline);
    return code != 0 ? code : ReadToEnd(stream, StepDeadline());
}

ErrorCode SendCounted(CollectorConnection* connection, char* frame, size_t length) {
    char* counted = PrefixOctetCount(frame, length);
    return SendWhole(connection->stream, counted, static_cast<size_t>(frame + length - counted));
}

// The frame as one line: the trailer's room takes its line feed.
static_assert(RelpTrailerRoom >= 1);
ErrorCode SendLine(CollectorConnection* connection, char* frame, size_t length) {
    frame[length] = '\n';
    return SendWhole(connection->stream, frame, length + 1);
}

ErrorCode OpenRelp(CollectorConnection* connection) { return OpenRelpSession(connection->stream, &connection->relp); }

ErrorCode SendRelp(CollectorConnection* connection, char* frame, size_t length) {
    return SendOverRelp(connection->stream, connection->relp, frame, length);
}

void CloseRelp(CollectorConnection* connection) {
    CloseRelpSession(connection->stream, connection->relp);
    connection->relp = nullptr;
}

constexpr CollectorExchange CountedExchange{OctetCountRoom, nullptr, SendCounted, nullptr};
constexpr CollectorExchange LineExchange{0, nullptr, SendLine, nullptr};
constexpr CollectorExchange RelpExchange{RelpHeaderRoom, OpenRelp, SendRelp, CloseRelp};

// The exchange of tcp:// and tls://, as PELLUCART_TCP_FRAMING names it.
ErrorCode ChooseFraming(const CollectorExchange** exchange) {
    char value[32];
    TcpFraming framing;
    if (!ParseTcpFraming(os::EnvironmentSetting("PELLUCART_TCP_FRAMING", value, sizeof value), &framing)) {
        return CollectorCode(CollectorFailure::FramingUnusable);
    }
    *exchange = framing == TcpFraming::Traditional ? &LineExchange : &CountedExchange;
    return 0;
}

// With several collectors, one line on standard error for each that
// failed: "host:port: text", an IPv6 address in brackets; a host too long
// for any resolver is named by its port alone. With one, the line for a
// name not found alone: the outcome line does not say which name it was.
void ReportFailure(const CollectorConnection& connection, uint32_t index, uint32_t code) {
    if (connection.list.count < 2 && code != CollectorCode(CollectorFailure::NameNotFound)) return;
    const ServerAddress& server = connection.list.collectors[index];
    char text[SystemErrorTextCapacity];
    FailureText(code, text);
    // "[", the host, "]:", the port's five digits, ": ", the text.
    char line[HostCapacity + 10 + SystemErrorTextCapacity];
    ByteSink sink{line, sizeof line, 0};
    const bool bracketed = strchr(server.host, ':') != nullptr;
    PutText(sink, bracketed ? "[" : "");
    // The host as given, ASCII (every other label is its A-label): a control
    // code, which a terminal would act on, as '?'.
    for (const char* c = server.host; *c != '\0'; ++c) PutChar(sink, *c < ' ' || *c == 127 ? '?' : *c);
    PutText(sink, bracketed ? "]:" : ":");
    PutUnsigned(sink, server.port);
    PutText(sink, ": ");
    PutText(sink, text);
    // A line that cannot be written changes nothing of the run's outcome.
    (void)WriteConsoleLine(ConsoleStream::Error, line, sink.length);
}

// Connects to the collector at index: the connection with the handshake
// within one bound, then the exchange's session.
ErrorCode Connect(CollectorConnection* connection, uint32_t index) {
    const ServerAddress& server = connection->list.collectors[index];
    if (server.hostTooLong) return CollectorCode(CollectorFailure::HostTooLong);
    ByteStream* stream = &connection->stream;
    const int64_t deadline = StepDeadline();
    ConnectedPeer peer{};
    // RELP waits for an answer to every command: no small frame may wait
    // for an acknowledgement of the one before.
    const bool noDelay = connection->exchange->open != nullptr;
    ErrorCode code = ConnectToCollector(server.host, server.port, noDelay, deadline, stream, &peer);
    if (code == 0 && connection->tls != nullptr) code = StartTls(connection->tls, stream, server.host, peer, deadline);
    if (code == 0 && connection->exchange->open != nullptr) code = connection->exchange->open(connection);
    if (code != 0 && stream->operations != nullptr) {
        stream->operations->close(*stream);
        stream->operations = nullptr;
    }
    return code;
}

// Connects to the collector at index or, when it fails, to the first after
// it that answers. 0, or the last one's failure.
ErrorCode ConnectFrom(CollectorConnection* connection, uint32_t index) {
    ErrorCode code = 0;
    for (; index < connection->list.count; ++index) {
        code = Connect(connection, index);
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
    if (connection->exchange->close != nullptr) connection->exchange->close(connection);
    stream.operations->close(stream);
    stream.operations = nullptr;
}

}  // namespace

ErrorCode PrepareCollectors(const char* serverName, CollectorConnection** prepared) {
    *prepared = nullptr;
    if (NamesUdp(serverName)) return CollectorCode(CollectorFailure::UdpRefused);
    auto* connection = static_cast<CollectorConnection*>(malloc(sizeof(CollectorConnection)));
    if (connection == nullptr) return CollectorCode(CollectorFailure::OutOfMemory);
    if (!ParseCollectorList(serverName, &connection->list)) {
        free(connection);
        // The outcome line is the system's "Invalid argument": the name,
        // as given, and the forms a name takes, on standard error.
        ShowReceivedText("The collector name does not parse (tcp://, tls://, relp:// or relp+tls://, then host, "
                         "host:port or [IPv6]:port with a port from 1 to 65535, up to 8 separated by commas): ",
                         serverName, strlen(serverName));
        return CollectorCode(CollectorFailure::InvalidName);
    }
    const ServerAddress& first = connection->list.collectors[0];
    connection->exchange = &RelpExchange;
    connection->tls = nullptr;
    connection->index = 0;
    connection->stream = ByteStream{nullptr, 0};
    connection->relp = nullptr;
    // A setting that cannot be used would fail every collector: none is tried.
    ErrorCode code = first.relp ? ErrorCode{} : ChooseFraming(&connection->exchange);
    if (code == 0 && first.tls) code = PrepareTls(&connection->tls);
    if (code != 0) {
        CloseCollectors(connection);
        return code;
    }
    *prepared = connection;
    return 0;
}

ErrorCode SendToCollectors(CollectorConnection* connection, const LogEntry& entry) {
    const size_t room = connection->exchange->headerRoom;
    EntryBuffer buffer;
    if (!FormatEntry(buffer, room, FormatSyslogFrame, entry, RelpTrailerRoom)) {
        return CollectorCode(CollectorFailure::OutOfMemory);
    }
    char* frame = buffer.bytes + room;
    // An entry that cannot travel reaches no collector: the first is
    // connected once the frame is known.
    ErrorCode code = connection->exchange == &LineExchange && HoldsLineBreak(frame, buffer.length)
                        ? CollectorCode(CollectorFailure::LineBreakInLine)
                        : ConnectFrom(connection, 0);
    while (code == 0) {
        // The exchange writes in front of the frame and behind it: each
        // collector gets it from the same bytes.
        code = connection->exchange->send(connection, frame, buffer.length);
        if (code == 0) break;
        ReportFailure(*connection, connection->index, code);
        if (connection->index + 1 == connection->list.count) break;
        Disconnect(connection);
        code = ConnectFrom(connection, connection->index + 1);
    }
    ReleaseEntryBuffer(buffer);
    return code;
}

void CloseCollectors(CollectorConnection* connection) {
    Disconnect(connection);
    EndTls(connection->tls);
    free(connection);
}

namespace {

CollectorConnection* ConnectionOf(const DestinationConnection* destination) {
    return reinterpret_cast<CollectorConnection*>(destination->handle);
}

ErrorCode OpenDestination(const EventRequest& request, DestinationConnection* destination) {
    CollectorConnection* connection = nullptr;
    const ErrorCode code = PrepareCollectors(request.utf8ServerName, &connection);
    destination->handle = reinterpret_cast<uintptr_t>(connection);
    return code;
}

ErrorCode SendToDestination(DestinationConnection* destination, const EventRequest&, const LogEntry& entry) {
    return SendToCollectors(ConnectionOf(destination), entry);
}

void CloseDestination(DestinationConnection* destination) { CloseCollectors(ConnectionOf(destination)); }

}  // namespace

const DestinationOperations CollectorDestination{OpenDestination, SendToDestination, CloseDestination, FailureText,
                                                 nullptr};
