// Fuzzes the syslog frame: whatever the texts and numbers, the frame read
// back by a strict RFC 5424 reader gives every field and param exactly, and
// a short buffer gets a prefix of the same frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "event_log/syslog_frame.h"
#include "tests/rfc5424_reader.h"

namespace {

void Check(bool condition, const std::string& what) {
    if (!condition) {
        fprintf(stderr, "property violated: %s\n", what.c_str());
        abort();
    }
}

std::string HeaderField(const std::string& text, size_t limit) {
    std::string field;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        field += (c >= 33 && c <= 126) ? static_cast<char>(c) : '_';
    }
    return field.empty() ? "-" : field;
}

struct Reader {
    const uint8_t* bytes;
    size_t size;
    uint32_t Number(int width) {
        uint32_t value = 0;
        for (int i = 0; i < width && size > 0; ++i, ++bytes, --size) value = value << 8 | *bytes;
        return value;
    }
    // A text up to the next zero byte (which is skipped).
    std::string Text() {
        std::string text;
        while (size > 0 && *bytes != 0) {
            text += static_cast<char>(*bytes++);
            --size;
        }
        if (size > 0) {
            ++bytes;
            --size;
        }
        return text;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Reader in{bytes, size};
    SyslogEntry entry{};
    entry.eventType = static_cast<uint16_t>(in.Number(2));
    entry.category = static_cast<uint16_t>(in.Number(2));
    entry.eventId = in.Number(4);
    entry.processId = in.Number(4);
    entry.unixSeconds = static_cast<int64_t>(in.Number(4)) * 8;  // 1970 to about 2990
    entry.microseconds = in.Number(4) % 1000000;
    uint32_t capacityPick = in.Number(2);
    unsigned stringCount = in.Number(1) % 5;
    std::string host = in.Text();
    std::string source = in.Text();
    std::vector<std::string> strings;
    for (unsigned i = 0; i < stringCount; ++i) strings.push_back(in.Text());
    std::vector<uint8_t> data(in.bytes, in.bytes + in.size);

    std::vector<const char*> stringPointers;
    for (const std::string& s : strings) stringPointers.push_back(s.c_str());
    entry.hostName = host.c_str();
    entry.sourceName = source.c_str();
    entry.stringCount = static_cast<uint16_t>(stringCount);
    entry.strings = stringPointers.data();
    entry.dataSize = static_cast<uint32_t>(data.size());
    entry.data = data.data();

    std::string frame(FormatSyslogFrame(entry, nullptr, 0), '\0');
    Check(FormatSyslogFrame(entry, frame.data(), frame.size()) == frame.size(), "length is stable");
    size_t capacity = frame.empty() ? 0 : capacityPick % frame.size();
    std::string partial(capacity, '\0');
    Check(FormatSyslogFrame(entry, partial.data(), capacity) == frame.size(), "short buffer gets the full length");
    Check(partial == frame.substr(0, capacity), "short buffer gets a prefix");

    ParsedFrame parsed;
    std::string error = ReadSyslogFrame(frame, &parsed);
    Check(error.empty(), "frame reads: " + error);
    Check(parsed.priority == SyslogPriority(entry.eventType), "PRI");
    char timestamp[SyslogTimestampCapacity];
    FormatSyslogTimestamp(entry.unixSeconds, entry.microseconds, timestamp);
    Check(parsed.timestamp == timestamp, "TIMESTAMP");
    Check(parsed.hostName == HeaderField(host, 255), "HOSTNAME");
    Check(parsed.appName == HeaderField(source, 48), "APP-NAME");
    Check(parsed.procId == std::to_string(entry.processId), "PROCID");
    Check(parsed.msgId == std::to_string(entry.eventId), "MSGID");
    Check(parsed.sdId == "pellucart@32473", "SD-ID");

    std::vector<std::pair<std::string, std::string>> expected = {
        {"type", std::to_string(entry.eventType)},
        {"category", std::to_string(entry.category)},
        {"source", source},
    };
    for (unsigned i = 1; i < stringCount; ++i) expected.push_back({"string" + std::to_string(i + 1), strings[i]});
    if (!data.empty()) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (uint8_t b : data) {
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        expected.push_back({"data", hex});
    }
    Check(parsed.params == expected, "params");

    std::string message = stringCount > 0 ? strings[0] : "";
    Check(parsed.hasMessage == !message.empty(), "MSG present exactly when not empty");
    Check(parsed.message == message, "MSG");
    return 0;
}
