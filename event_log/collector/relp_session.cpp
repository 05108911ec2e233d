#include "event_log/collector/relp_session.h"

#include <cstdlib>
#include <cstring>

#include "event_log/platform/failure_text.h"
#include "event_log/platform/received_text.h"
#include "event_log/platform/system.h"
#include "event_log/formats/relp_frame.h"

// The collector's answers are short: one that does not fit is not RELP as
// a client expects it.
struct RelpReader {
    char bytes[4096];
    size_t length;
    size_t consumed;  // by the frame read last
    bool acknowledged;
};

namespace {

// Reads the collector's next frame by deadline: 0, notSpoken for bytes
// that are not a frame, notAcknowledged when the stream ends first, or the
// stream's code.
ErrorCode ReadAnswer(const ByteStream& stream, RelpReader* reader, int64_t deadline, RelpFrame* frame) {
    reader->length -= reader->consumed;
    memmove(reader->bytes, reader->bytes + reader->consumed, reader->length);
    reader->consumed = 0;
    for (;;) {
        switch (ReadRelpFrame(reader->bytes, reader->length, frame)) {
            case RelpRead::Complete: reader->consumed = frame->frameLength; return 0;
            case RelpRead::Malformed: return CollectorCode(CollectorFailure::NotSpoken);
            case RelpRead::Incomplete: break;
        }
        if (reader->length == sizeof reader->bytes) return CollectorCode(CollectorFailure::NotSpoken);
        // The bound holds however the bytes come, one at a time too.
        if (os::MonotonicMilliseconds() >= deadline) return CollectorCode(CollectorFailure::TimedOut);
        size_t received = 0;
        ErrorCode code = stream.operations->receive(stream, reader->bytes + reader->length,
                                                   sizeof reader->bytes - reader->length, &received, deadline);
        if (code != 0) return code;
        if (received == 0) return CollectorCode(CollectorFailure::NotAcknowledged);
        reader->length += received;
    }
}

// Shows what the collector said when it refused, as one line on standard
// error.
void ShowRefusal(const RelpFrame& frame) {
    const char* text;
    size_t length = RelpResponseText(frame, &text);
    ShowReceivedText("The collector answered: ", text, length);
}

// The failure for bytes the collector sent before the command they would
// answer: a serverclose ends the session; anything else, an answer to a
// transaction not yet sent, is no RELP a client can trust.
ErrorCode Unasked(const RelpReader& reader) {
    RelpFrame early;
    const bool serverclose =
        ReadRelpFrame(reader.bytes + reader.consumed, reader.length - reader.consumed, &early) == RelpRead::Complete &&
        strcmp(early.command, "serverclose") == 0;
    return CollectorCode(serverclose ? CollectorFailure::NotAcknowledged : CollectorFailure::NotSpoken);
}

// Sends one command and checks the collector's answer to it: rsp with 200
// for the same transaction number. Nothing may have come before it.
ErrorCode Exchange(const ByteStream& stream, RelpReader* reader, const char* frame, size_t length, uint32_t txnr,
                   RelpFrame* answer) {
    if (reader->length > reader->consumed) return Unasked(*reader);
    const int64_t deadline = StepDeadline();
    ErrorCode code = stream.operations->send(stream, frame, length, deadline);
    if (code == 0) code = ReadAnswer(stream, reader, deadline, answer);
    if (code != 0) return code;
    if (strcmp(answer->command, "serverclose") == 0) return CollectorCode(CollectorFailure::NotAcknowledged);
    if (strcmp(answer->command, "rsp") != 0 || answer->txnr != txnr) return CollectorCode(CollectorFailure::NotSpoken);
    int status = RelpResponseCode(*answer);
    if (status < 0) return CollectorCode(CollectorFailure::NotSpoken);
    if (status != 200) {
        ShowRefusal(*answer);
        return CollectorCode(CollectorFailure::NotAcknowledged);
    }
    return 0;
}

// The close exchange, its outcome ignored.
void SayGoodbye(const ByteStream& stream, RelpReader* reader) {
    char command[RelpHeaderRoom + RelpTrailerRoom];
    size_t length;
    char* frame = FrameRelpCommand(RelpCloseTransaction, "close", command + RelpHeaderRoom, 0, &length);
    const int64_t deadline = StepDeadline();
    if (stream.operations->send(stream, frame, length, deadline) != 0) return;
    // The collector answers, says serverclose and ends the stream.
    RelpFrame answer;
    while (ReadAnswer(stream, reader, deadline, &answer) == 0 && strcmp(answer.command, "serverclose") != 0) {
    }
}

}  // namespace

ErrorCode OpenRelpSession(const ByteStream& stream, RelpReader** opened) {
    *opened = nullptr;
    auto* reader = static_cast<RelpReader*>(calloc(1, sizeof(RelpReader)));
    if (reader == nullptr) return CollectorCode(CollectorFailure::OutOfMemory);
    char command[RelpHeaderRoom + sizeof RelpOpenOffers + RelpTrailerRoom];
    char* offers = command + RelpHeaderRoom;
    memcpy(offers, RelpOpenOffers, sizeof RelpOpenOffers - 1);
    size_t length;
    char* frame = FrameRelpCommand(RelpOpenTransaction, "open", offers, sizeof RelpOpenOffers - 1, &length);
    RelpFrame answer;
    ErrorCode code = Exchange(stream, reader, frame, length, RelpOpenTransaction, &answer);
    if (code == 0 && !RelpOffersSyslog(answer)) code = CollectorCode(CollectorFailure::NotAcknowledged);
    if (code != 0) {
        free(reader);
        return code;
    }
    *opened = reader;
    return 0;
}

ErrorCode SendOverRelp(const ByteStream& stream, RelpReader* reader, char* frame, size_t length) {
    size_t commandLength;
    char* command = FrameRelpCommand(RelpSyslogTransaction, "syslog", frame, length, &commandLength);
    RelpFrame answer;
    ErrorCode code = Exchange(stream, reader, command, commandLength, RelpSyslogTransaction, &answer);
    reader->acknowledged = code == 0;
    return code;
}

void CloseRelpSession(const ByteStream& stream, RelpReader* reader) {
    if (reader->acknowledged) SayGoodbye(stream, reader);
    free(reader);
}
