// Fuzzes the reader of a RELP collector's answers: whatever arrives, it
// never reads past what it was given, a complete frame is exactly one
// well-formed frame that the program's own framing gives back byte for
// byte, a frame is complete only once its last byte is there, and bytes
// found malformed stay malformed whatever follows them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "event_log/formats/relp_frame.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "property violated: %s\n", what);
        abort();
    }
}

// Whether the frame's numbers are written without leading zeros, as the
// program writes them.
bool Canonical(const std::string& bytes) {
    size_t secondSpace = bytes.find(' ', bytes.find(' ') + 1);
    return !(bytes[0] == '0' && bytes[1] != ' ') && !(bytes[secondSpace + 1] == '0' && bytes[secondSpace + 2] != '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the given size, so that any read past it is caught.
    std::vector<char> bytes(data, data + size);
    RelpFrame frame{};
    RelpRead read = ReadRelpFrame(bytes.data(), bytes.size(), &frame);
    if (read == RelpRead::Malformed) {
        std::vector<char> longer(bytes);
        longer.push_back('\n');
        RelpFrame again{};
        Check(ReadRelpFrame(longer.data(), longer.size(), &again) == RelpRead::Malformed, "malformed became readable");
        return 0;
    }
    if (read == RelpRead::Incomplete) return 0;

    Check(frame.frameLength >= 6 && frame.frameLength <= size, "frame length out of bounds");
    Check(frame.data >= bytes.data() && frame.data + frame.dataLength < bytes.data() + frame.frameLength,
          "data outside the frame");
    Check(bytes[frame.frameLength - 1] == '\n', "no trailer");
    size_t commandLength = strlen(frame.command);
    Check(commandLength >= 1 && commandLength <= 32, "command length");
    RelpFrame shorter{};
    Check(ReadRelpFrame(bytes.data(), frame.frameLength - 1, &shorter) == RelpRead::Incomplete,
          "complete before its trailer");

    const std::string original(bytes.data(), frame.frameLength);
    if (Canonical(original)) {
        std::vector<char> buffer(RelpHeaderRoom + frame.dataLength + RelpTrailerRoom);
        memcpy(buffer.data() + RelpHeaderRoom, frame.data, frame.dataLength);
        size_t length;
        char* framed = FrameRelpCommand(frame.txnr, frame.command, buffer.data() + RelpHeaderRoom, frame.dataLength,
                                        &length);
        Check(std::string(framed, length) == original, "framing does not give the frame back");
    }

    int code = RelpResponseCode(frame);
    Check(code == -1 || (code >= 0 && code <= 999), "status code");
    const char* text;
    size_t textLength = RelpResponseText(frame, &text);
    Check(text == frame.data && textLength <= frame.dataLength, "text outside the data");
    Check(memchr(text, '\n', textLength) == nullptr, "text holds a line feed");
    if (RelpOffersSyslog(frame)) {
        Check(std::string(frame.data, frame.dataLength).find("commands=") != std::string::npos, "offer without commands=");
    }
    return 0;
}
