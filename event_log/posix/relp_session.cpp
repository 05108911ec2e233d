#include "event_log/posix/relp_session.h"

#include <cerrno>
#include <cstring>

#include "event_log/platform.h"
#include "event_log/posix/deadline.h"
#include "event_log/syslog/relp_frame.h"

namespace {

// What the collector has sent and the program not yet read. Its answers
// are short: one that does not fit is not RELP as a client expects it.
struct RelpReader {
    char bytes[4096];
    size_t length;
    size_t consumed;  // by the frame read last
    bool acknowledged;
};

RelpReader reader;

// Reads the collector's next frame by deadline: 0, RelpNotSpoken for
// bytes that are not a frame, RelpNotAcknowledged when the stream ends
// first, or the connection's code.
int ReadAnswer(const CollectorConnection& connection, int64_t deadline, RelpFrame* frame) {
    reader.length -= reader.consumed;
    memmove(reader.bytes, reader.bytes + reader.consumed, reader.length);
    reader.consumed = 0;
    for (;;) {
        switch (ReadRelpFrame(reader.bytes, reader.length, frame)) {
            case RelpRead::Complete: reader.consumed = frame->frameLength; return 0;
            case RelpRead::Malformed: return static_cast<int>(RelpNotSpoken);
            case RelpRead::Incomplete: break;
        }
        if (reader.length == sizeof reader.bytes) return static_cast<int>(RelpNotSpoken);
        size_t received = 0;
        int code = CollectorReceive(connection, reader.bytes + reader.length, sizeof reader.bytes - reader.length,
                                    &received, deadline);
        if (code != 0) return code;
        if (received == 0) return static_cast<int>(RelpNotAcknowledged);
        reader.length += received;
    }
}

// Shows what the collector said when it refused, as one line on standard
// error, its control bytes replaced: the text comes from the network.
void ShowRefusal(const RelpFrame& frame) {
    static constexpr char prefix[] = "The collector answered: ";
    char line[sizeof prefix + 200];
    const char* text;
    size_t length = RelpResponseText(frame, &text);
    if (length > 200) length = 200;
    memcpy(line, prefix, sizeof prefix - 1);
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        line[sizeof prefix - 1 + i] = (c < 32 || c == 127) ? '?' : static_cast<char>(c);
    }
    WriteConsoleLine(ConsoleStream::Error, line, sizeof prefix - 1 + length);
}

// Sends one command and checks the collector's answer to it: rsp with 200
// for the same transaction number.
int Exchange(const CollectorConnection& connection, const char* frame, size_t length, uint32_t txnr,
             RelpFrame* answer) {
    const int64_t deadline = DeadlineFromNow();
    int code = CollectorSend(connection, frame, length, deadline);
    if (code == 0) code = ReadAnswer(connection, deadline, answer);
    if (code != 0) return code;
    if (strcmp(answer->command, "serverclose") == 0) return static_cast<int>(RelpNotAcknowledged);
    if (strcmp(answer->command, "rsp") != 0 || answer->txnr != txnr) return static_cast<int>(RelpNotSpoken);
    int status = RelpResponseCode(*answer);
    if (status < 0) return static_cast<int>(RelpNotSpoken);
    if (status != 200) {
        ShowRefusal(*answer);
        return static_cast<int>(RelpNotAcknowledged);
    }
    return 0;
}

}  // namespace

int OpenRelpSession(const CollectorConnection& connection) {
    reader = RelpReader{};
    char command[RelpHeaderRoom + sizeof RelpOpenOffers + RelpTrailerRoom];
    char* offers = command + RelpHeaderRoom;
    memcpy(offers, RelpOpenOffers, sizeof RelpOpenOffers - 1);
    size_t length;
    char* frame = FrameRelpCommand(RelpOpenTransaction, "open", offers, sizeof RelpOpenOffers - 1, &length);
    RelpFrame answer;
    int code = Exchange(connection, frame, length, RelpOpenTransaction, &answer);
    if (code == 0 && !RelpOffersSyslog(answer)) code = static_cast<int>(RelpNotAcknowledged);
    return code;
}

int SendOverRelp(const CollectorConnection& connection, char* frame, size_t length) {
    size_t commandLength;
    char* command = FrameRelpCommand(RelpSyslogTransaction, "syslog", frame, length, &commandLength);
    RelpFrame answer;
    int code = Exchange(connection, command, commandLength, RelpSyslogTransaction, &answer);
    reader.acknowledged = code == 0;
    return code;
}

void CloseRelpSession(const CollectorConnection& connection) {
    if (!reader.acknowledged) return;
    char command[RelpHeaderRoom + RelpTrailerRoom];
    size_t length;
    char* frame = FrameRelpCommand(RelpCloseTransaction, "close", command + RelpHeaderRoom, 0, &length);
    const int64_t deadline = DeadlineFromNow();
    if (CollectorSend(connection, frame, length, deadline) != 0) return;
    // The collector answers, says serverclose and ends the stream.
    RelpFrame answer;
    while (ReadAnswer(connection, deadline, &answer) == 0 && strcmp(answer.command, "serverclose") != 0) {
    }
}
