/*
 * Frames outgoing commands in place and parses the collector's answers. FrameRelpCommand writes
 * around data already in the caller's buffer. ReadRelpFrame keeps no state between calls and
 * starts at the first byte each time, so after Incomplete the caller repeats it with the earlier
 * bytes and more behind them. The response helpers read a completed frame, whose data points into
 * those bytes, so the bytes must outlive their use.
 */
#include "event_log/formats/relp_frame.h"

#include <cstring>

#include "event_log/common/ascii_text.h"

namespace {

constexpr size_t MaxNumberDigits = 9;
constexpr size_t MaxCommandLength = 32;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads 1 to 9 digits at *at ended by a space (or, where allowed, a line
// feed). Incomplete when the bytes end first.
RelpRead ReadNumber(const char* bytes, size_t length, size_t* at, uint32_t* value, bool lineFeedEnds) {
    uint32_t number = 0;
    size_t digits = 0;
    for (; *at < length; ++*at) {
        char c = bytes[*at];
        if (IsDigit(c)) {
            // Nine digits reach at most 999999999, so the sum cannot overflow 32 bits.
            if (++digits > MaxNumberDigits) return RelpRead::Malformed;
            number = number * 10 + static_cast<uint32_t>(c - '0');
            continue;
        }
        // *at stays on the ending byte, so the caller can tell a space from a line feed and step
        // over it.
        if (digits == 0 || !(c == ' ' || (lineFeedEnds && c == '\n'))) return RelpRead::Malformed;
        *value = number;
        return RelpRead::Complete;
    }
    return RelpRead::Incomplete;
}

}  // namespace

// Builds the header backwards from data, so the payload is never moved. Transaction 2, "syslog"
// and the data "abc" give "2 syslog 3 abc" and a line feed, 15 bytes. The bytes in front of data
// and the one behind it are overwritten.
char* FrameRelpCommand(uint32_t txnr, const char* command, char* data, size_t dataLength, size_t* frameLength) {
    char* start = data;
    if (dataLength > 0) *--start = ' ';
    start = WriteDecimalBefore(start, static_cast<uint32_t>(dataLength));
    *--start = ' ';
    size_t commandLength = strlen(command);
    start -= commandLength;
    memcpy(start, command, commandLength);
    *--start = ' ';
    start = WriteDecimalBefore(start, txnr);
    data[dataLength] = '\n';
    *frameLength = static_cast<size_t>(data + dataLength + 1 - start);
    return start;
}

// Fills the frame piece by piece, so txnr and command may already be changed when the result is
// not Complete. Use the frame only after Complete.
RelpRead ReadRelpFrame(const char* bytes, size_t length, RelpFrame* frame) {
    size_t at = 0;
    RelpRead read = ReadNumber(bytes, length, &at, &frame->txnr, false);
    if (read != RelpRead::Complete) return read;
    ++at;

    size_t commandLength = 0;
    for (; at < length && bytes[at] != ' '; ++at) {
        // The limit is checked before the store, so a 33rd letter is refused and command[32] stays
        // free for the terminating zero.
        if (!IsLetter(bytes[at]) || commandLength == MaxCommandLength) return RelpRead::Malformed;
        frame->command[commandLength++] = bytes[at];
    }
    // Must come before the empty-command test: bytes that end here may still continue with a
    // command.
    if (at == length) return RelpRead::Incomplete;
    if (commandLength == 0) return RelpRead::Malformed;
    frame->command[commandLength] = '\0';
    ++at;

    uint32_t dataLength = 0;
    read = ReadNumber(bytes, length, &at, &dataLength, true);
    if (read != RelpRead::Complete) return read;
    // "N cmd 0" ends right there; any other length is followed by a space
    // and the data.
    if (bytes[at] == '\n') {
        // With length 0, at stays on this line feed, which then serves as the trailer checked
        // below: "1 rsp 0" and its line feed make a frame of 8 bytes.
        if (dataLength != 0) return RelpRead::Malformed;
    } else {
        if (dataLength == 0) return RelpRead::Malformed;
        ++at;
    }
    // at is at most length here, so the subtraction cannot wrap. The extra 1 is the trailer.
    if (length - at < static_cast<size_t>(dataLength) + 1) return RelpRead::Incomplete;
    frame->data = bytes + at;
    frame->dataLength = dataLength;
    at += dataLength;
    // The length alone decides where the data ends, so line feeds inside it do no harm, but the
    // byte after it must be one.
    if (bytes[at] != '\n') return RelpRead::Malformed;
    frame->frameLength = at + 1;
    return RelpRead::Complete;
}

int RelpResponseCode(const RelpFrame& frame) {
    const char* data = frame.data;
    if (frame.dataLength < 3 || !IsDigit(data[0]) || !IsDigit(data[1]) || !IsDigit(data[2])) return -1;
    // Data of exactly three digits passes; "2000" does not, as its fourth byte is neither a space
    // nor a line feed.
    if (frame.dataLength > 3 && data[3] != ' ' && data[3] != '\n') return -1;
    return (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0');
}

bool RelpOffersSyslog(const RelpFrame& frame) {
    static constexpr char offer[] = "commands=";
    static constexpr char wanted[] = "syslog";
    const char* end = frame.data + frame.dataLength;
    // Offers are the lines after the status line.
    const char* line = static_cast<const char*>(memchr(frame.data, '\n', frame.dataLength));
    // On entry line points at the line feed before the line to read, hence the step forward first.
    while (line != nullptr && line < end) {
        ++line;
        const char* lineEnd = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
        if (lineEnd == nullptr) lineEnd = end;
        size_t lineLength = static_cast<size_t>(lineEnd - line);
        if (lineLength >= sizeof offer - 1 && memcmp(line, offer, sizeof offer - 1) == 0) {
            // Names are compared whole: in "commands=open,syslog" the second matches, while
            // "syslogs" would not. With name equal to lineEnd the last name is empty, and the step
            // past it ends the loop.
            for (const char* name = line + sizeof offer - 1; name <= lineEnd;) {
                const char* comma = static_cast<const char*>(memchr(name, ',', static_cast<size_t>(lineEnd - name)));
                const char* nameEnd = comma != nullptr ? comma : lineEnd;
                if (static_cast<size_t>(nameEnd - name) == sizeof wanted - 1 &&
                    memcmp(name, wanted, sizeof wanted - 1) == 0) {
                    return true;
                }
                name = nameEnd + 1;
            }
        }
        line = lineEnd < end ? lineEnd : nullptr;
    }
    return false;
}

// The text points into the frame's data and has no terminating zero, so the returned length must
// go with it.
size_t RelpResponseText(const RelpFrame& frame, const char** text) {
    *text = frame.data;
    const char* lineEnd = static_cast<const char*>(memchr(frame.data, '\n', frame.dataLength));
    return lineEnd != nullptr ? static_cast<size_t>(lineEnd - frame.data) : frame.dataLength;
}
