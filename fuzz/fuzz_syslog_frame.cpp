// Fuzzes the syslog frame and the journal record: whatever the texts and
// numbers, the frame read back by a strict RFC 5424 reader, and the record
// read back by a strict reader of journald's native protocol, give every
// field exactly, and a short buffer gets a prefix of the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "event_log/formats/journal_record.h"
#include "event_log/formats/syslog_frame.h"
#include "tests/support/journal_reader.h"
#include "tests/support/local_line_reader.h"
#include "fuzz/rfc5424_reader.h"

namespace {

// Takes a std::string so that callers can add the reader's error or a field name to the message.
// The abort is what makes the fuzzer record the input as a failure.
void Check(bool condition, const std::string& what) {
    if (!condition) {
        fprintf(stderr, "property violated: %s\n", what.c_str());
        abort();
    }
}

// The expected form of a header field, one output character per input byte, so limit counts both.
// Bytes outside 33 to 126 and those in alsoReplaced become '_': "a b" gives "a_b", and a two-byte
// UTF-8 character gives two underscores. An empty text gives "-".
std::string HeaderField(const std::string& text, size_t limit, const std::string& alsoReplaced = "") {
    std::string field;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool kept = c >= 33 && c <= 126 && alsoReplaced.find(static_cast<char>(c)) == std::string::npos;
        field += kept ? static_cast<char>(c) : '_';
    }
    return field.empty() ? "-" : field;
}

// Cuts the input into fields from the front. bytes and size move together, so an exhausted input
// gives zeros and empty texts, not a read past the end.
struct Reader {
    const uint8_t* bytes;
    size_t size;
    uint32_t Number(int width) {
        uint32_t value = 0;
        // Big-endian: the bytes 01 02 with width 2 give 258. If the input ends early, the value is
        // made of the bytes that were there.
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
        // Only a text that stopped at a zero byte has one to skip; at the end of the input, size
        // would wrap around below zero.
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
    LogEntry entry{};
    entry.eventType = static_cast<uint16_t>(in.Number(2));
    entry.category = static_cast<uint16_t>(in.Number(2));
    entry.eventId = in.Number(4);
    entry.processId = in.Number(4);
    const uint32_t when = in.Number(4);
    // One number is spread over the date and time: 13000 gives year 0, month 2, day 1, 16:40:57.
    // Years run from -1000 to 10999, and the day can be 31 in any month, so dates outside the
    // calendar are tried too.
    entry.time = UtcTime{static_cast<int32_t>(when % 12000) - 1000, static_cast<uint8_t>(when / 12000 % 12 + 1),
                         static_cast<uint8_t>(when / 144000 % 31 + 1), static_cast<uint8_t>(when % 24),
                         static_cast<uint8_t>(when % 60), static_cast<uint8_t>(when / 7 % 60),
                         in.Number(4) % 1000000};
    uint32_t capacityPick = in.Number(2);
    unsigned stringCount = in.Number(1) % 5;
    std::string host = in.Text();
    std::string source = in.Text();
    std::vector<std::string> strings;
    for (unsigned i = 0; i < stringCount; ++i) strings.push_back(in.Text());
    // Whatever follows the last text is the binary data, zero bytes included, so this must come
    // after all the other reads.
    std::vector<uint8_t> data(in.bytes, in.bytes + in.size);

    std::vector<const char*> stringPointers;
    // The entry borrows these pointers, so strings, host, source and data must stay unchanged
    // until the last format call.
    for (const std::string& s : strings) stringPointers.push_back(s.c_str());
    entry.hostName = host.c_str();
    entry.sourceName = source.c_str();
    entry.stringCount = static_cast<uint16_t>(stringCount);
    entry.strings = stringPointers.data();
    entry.dataSize = static_cast<uint32_t>(data.size());
    entry.data = data.data();

    // A call without a buffer only measures; the second call must then fill exactly that many
    // bytes.
    std::string frame(FormatSyslogFrame(entry, nullptr, 0), '\0');
    Check(FormatSyslogFrame(entry, frame.data(), frame.size()) == frame.size(), "length is stable");
    // The remainder is always less than the frame's length, so this buffer is truly short,
    // possibly empty.
    size_t capacity = frame.empty() ? 0 : capacityPick % frame.size();
    std::string partial(capacity, '\0');
    Check(FormatSyslogFrame(entry, partial.data(), capacity) == frame.size(), "short buffer gets the full length");
    Check(partial == frame.substr(0, capacity), "short buffer gets a prefix");

    ParsedFrame parsed;
    std::string error = ReadSyslogFrame(frame, &parsed);
    Check(error.empty(), "frame reads: " + error);
    Check(parsed.priority == SyslogPriority(entry.eventType), "PRI");
    char timestamp[SyslogTimestampCapacity];
    FormatSyslogTimestamp(entry.time, timestamp);
    Check(parsed.timestamp == timestamp, "TIMESTAMP");
    Check(parsed.hostName == HeaderField(host, 255), "HOSTNAME");
    Check(parsed.appName == HeaderField(source, 48), "APP-NAME");
    Check(parsed.procId == std::to_string(entry.processId), "PROCID");
    Check(parsed.msgId == std::to_string(entry.eventId), "MSGID");
    Check(parsed.sdId == "pellucart@32473", "SD-ID");

    // The order matters, as the vectors are compared whole: a missing, extra or swapped parameter
    // fails.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"type", std::to_string(entry.eventType)},
        {"category", std::to_string(entry.category)},
        {"source", source},
    };
    // Starts at 1 because strings[0] is the message; strings[1] is named "string2".
    for (unsigned i = 1; i < stringCount; ++i) expected.push_back({"string" + std::to_string(i + 1), strings[i]});
    if (!data.empty()) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (uint8_t b : data) {
            // High half first, two lowercase digits a byte: 0a ff gives "0aff".
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        expected.push_back({"data", hex});
    }
    Check(parsed.params == expected, "params");

    std::string message = stringCount > 0 ? strings[0] : "";
    // Catches a frame that ends in a space with no message after it, which the reader would report
    // as a present but empty MSG.
    Check(parsed.hasMessage == !message.empty(), "MSG present exactly when not empty");
    Check(parsed.message == message, "MSG");

    std::string record(FormatJournalRecord(entry, nullptr, 0), '\0');
    Check(FormatJournalRecord(entry, record.data(), record.size()) == record.size(), "record length is stable");
    // The + 1 lets the capacity reach the full length, so an exactly fitting buffer is tried as
    // well.
    capacity = capacityPick % (record.size() + 1);
    partial.assign(capacity, '\0');
    Check(FormatJournalRecord(entry, partial.data(), capacity) == record.size(), "short record buffer, full length");
    Check(partial == record.substr(0, capacity), "short record buffer gets a prefix");
    std::vector<JournalField> fields;
    error = ReadJournalRecord(record, &fields);
    Check(error.empty(), "record reads: " + error);
    // The frame's SD element, which the reader above checked param by param.
    const size_t sdEnd = frame.size() - (message.empty() ? 0 : message.size() + 1);
    const size_t sdLength = FormatSyslogStructuredData(entry, nullptr, 0);
    // The element ends where the message and its space begin; "hi" takes 3 bytes off the frame.
    // The length is compared first so that the subtraction cannot wrap around, and the two
    // characters tested are the space before the element and its opening bracket.
    Check(sdLength < sdEnd && frame.compare(sdEnd - sdLength - 1, 2, " [") == 0, "SD element found in the frame");
    const std::string structuredData = frame.substr(sdEnd - sdLength, sdLength);
    // Unlike the frame, the record has a MESSAGE even when it is empty, and the source is whole,
    // neither cut to 48 nor with characters replaced. The priority is split by 8: 14 would give
    // severity 6 and facility 1.
    std::vector<std::pair<std::string, std::string>> expectedFields = {
        {"MESSAGE", message},
        {"PRIORITY", std::to_string(SyslogPriority(entry.eventType) % 8)},
        {"SYSLOG_FACILITY", std::to_string(SyslogPriority(entry.eventType) / 8)},
        {"SYSLOG_IDENTIFIER", source},
        {"SYSLOG_PID", std::to_string(entry.processId)},
        {"SYSLOG_MSGID", std::to_string(entry.eventId)},
        {"SYSLOG_STRUCTURED_DATA", structuredData},
        {"PELLUCART_TYPE", std::to_string(entry.eventType)},
        {"PELLUCART_CATEGORY", std::to_string(entry.category)},
        {"PELLUCART_EVENT_ID", std::to_string(entry.eventId)},
    };
    for (unsigned i = 1; i < stringCount; ++i) expectedFields.push_back({"PELLUCART_STRING" + std::to_string(i + 1), strings[i]});
    // The record carries the raw bytes, where the frame has them as hex.
    if (!data.empty()) expectedFields.push_back({"PELLUCART_DATA", std::string(data.begin(), data.end())});
    Check(fields.size() == expectedFields.size(), "one field each");
    for (size_t i = 0; i < fields.size() && i < expectedFields.size(); ++i) {
        Check(fields[i].name == expectedFields[i].first, "field name " + expectedFields[i].first);
        Check(fields[i].value == expectedFields[i].second, "field value " + expectedFields[i].first);
        // A value with a line feed can't be written as NAME=value, so it needs the length-prefixed
        // form. The data must use that form even when it holds no line feed.
        bool needsLength = fields[i].value.find('\n') != std::string::npos || fields[i].name == "PELLUCART_DATA";
        Check(fields[i].lengthPrefixed == needsLength, "field form " + fields[i].name);
    }

    // The local frame reads back from the end whatever the texts hold.
    std::string local(FormatLocalFrame(entry, nullptr, 0), '\0');
    Check(FormatLocalFrame(entry, local.data(), local.size()) == local.size(), "local length is stable");
    const std::string priority = "<" + std::to_string(SyslogPriority(entry.eventType)) + ">";
    Check(local.compare(0, priority.size(), priority) == 0, "local PRI");
    LocalLine line;
    // ReadLocalLine gets the line without its priority, which was checked just above.
    Check(ReadLocalLine(local.substr(priority.size()), &line), "local frame reads");
    // Here ':', '[' and ']' are replaced as well: "a:b" gives "a_b".
    Check(line.tag == HeaderField(source, 48, ":[]"), "TAG");
    Check(line.pid == std::to_string(entry.processId), "PID");
    Check(line.message == message, "local MSG");
    // The local line has the event id as a field of its own, third, between category and source.
    // expected is changed in place, so this must follow the frame's comparison.
    expected.insert(expected.begin() + 2, {"eventid", std::to_string(entry.eventId)});
    Check(line.fields == expected, "local fields");
    return 0;
}
