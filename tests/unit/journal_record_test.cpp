// The journal record: every field in journald's native protocol, byte for
// byte, whatever the texts hold.
#include "event_log/formats/journal_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/entry_fixture.h"
#include "tests/support/journal_reader.h"

namespace {

// The second form of a field: the name, a line feed, the value's length in eight bytes with the
// low byte first, the value and a closing line feed. A value of 268 bytes, 0x10C, has the length
// bytes 0C 01 followed by six zeros.
std::string LengthPrefixed(const std::string& name, const std::string& value) {
    std::string field = name + "\n";
    // The size is widened first, since the shift goes up to 56 bits and a 32-bit size_t could not
    // take it.
    for (int i = 0; i < 8; ++i) field += static_cast<char>(static_cast<uint64_t>(value.size()) >> (8 * i));
    return field + value + "\n";
}

// A record that cannot be read fails the test here, but the fields are still returned and the
// caller goes on. A caller that needs a field must therefore check for it.
std::vector<JournalField> Fields(const std::string& record) {
    std::vector<JournalField> fields;
    std::string error = ReadJournalRecord(record, &fields);
    EXPECT_EQ(error, "");
    return fields;
}

std::string ValueOf(const std::vector<JournalField>& fields, const std::string& name) {
    for (const JournalField& field : fields) {
        if (field.name == name) return field.value;
    }
    // Reported as a failure of its own, because the empty result would otherwise pass for a field
    // with an empty value.
    ADD_FAILURE() << "no field " << name;
    return "";
}

TEST(JournalRecord, TypicalEntryHasExactlyTheseBytes) {
    FrameFixture f;
    std::string structuredData = "[pellucart@32473 type=\"2\" category=\"2\" source=\"Backup\" string2=\"" +
                                 std::string(creatorNote) + "\" data=\"" + f.Hex() + "\"]";
    // The comparison fixes the order of the fields as well as their bytes. The first string
    // appears as MESSAGE alone, so the numbered strings begin with 2.
    EXPECT_EQ(f.JournalRecord(),
              "MESSAGE=Backup finished\n"
              "PRIORITY=4\n"
              "SYSLOG_FACILITY=1\n"
              "SYSLOG_IDENTIFIER=Backup\n"
              "SYSLOG_PID=4242\n"
              "SYSLOG_MSGID=1000\n"
              "SYSLOG_STRUCTURED_DATA=" + structuredData + "\n"
              "PELLUCART_TYPE=2\n"
              "PELLUCART_CATEGORY=2\n"
              "PELLUCART_EVENT_ID=1000\n"
              "PELLUCART_STRING2=" + std::string(creatorNote) + "\n" +
              LengthPrefixed("PELLUCART_DATA", std::string(f.data.begin(), f.data.end())));
}

TEST(JournalRecord, StructuredDataIsTheFramesElement) {
    FrameFixture f;
    // Holds the quote, the backslash and the closing bracket, the three characters that a syslog
    // parameter value has to escape.
    f.entry.sourceName = "a\"b\\c]d";
    std::string frame = f.Frame();
    // The element runs from the bracket after the first " [" up to and including the last bracket
    // followed by a space. The bracket inside the source name is followed by a letter, so it
    // cannot end the search early.
    size_t start = frame.find(" [") + 1;
    size_t end = frame.rfind("] ") + 1;
    EXPECT_EQ(ValueOf(Fields(f.JournalRecord()), "SYSLOG_STRUCTURED_DATA"), frame.substr(start, end - start));
}

TEST(JournalRecord, EventTypeGivesPriorityAndFacility) {
    struct LevelCase {
        uint16_t type;
        const char* priority;
        const char* facility;
    };
    // The types 8 and 16 go to facility 10, the others to facility 1. The type is compared as a
    // whole and not bit by bit: 3 is not read as 1 and 2 together but gets priority 6, like 0 and
    // 65535.
    const LevelCase cases[] = {{1, "3", "1"},  {2, "4", "1"}, {4, "6", "1"}, {8, "5", "10"},
                               {16, "4", "10"}, {0, "6", "1"}, {3, "6", "1"}, {65535, "6", "1"}};
    for (LevelCase c : cases) {
        FrameFixture f;
        f.entry.eventType = c.type;
        std::vector<JournalField> fields = Fields(f.JournalRecord());
        EXPECT_EQ(ValueOf(fields, "PRIORITY"), c.priority) << c.type;
        EXPECT_EQ(ValueOf(fields, "SYSLOG_FACILITY"), c.facility) << c.type;
        // The type is also stored as its plain number, which keeps unknown types apart although
        // they share one priority.
        EXPECT_EQ(ValueOf(fields, "PELLUCART_TYPE"), std::to_string(c.type)) << c.type;
    }
}

// A value with a line feed goes length-prefixed; every other byte stays in
// the plain form; nothing is changed or cut.
TEST(JournalRecord, ValuesArriveUnchangedInTheFormTheyNeed) {
    struct TextCase {
        std::string message;
        std::string source;
        std::string note;
    };
    std::string allBytes;
    // Starts at 1 because the texts are passed as C strings, which a zero byte would end. The line
    // feed is among the bytes, so this value takes the length-prefixed form.
    for (int b = 1; b < 256; ++b) allBytes += static_cast<char>(b);
    // The texts of 70000 bytes are longer than a 16-bit length could express, so a cut or a
    // wrapped length would show.
    const TextCase cases[] = {
        {"line one\nline two\n", "src\nname", "note\n"},
        {"quotes \" ] = \\ [", "x=y]\"", "a=b"},
        {"\xEF\xBB\xBF" "BOM \xFF\xFE caf\xC3\xA9 \x01\x7F\r", "s\xE9\xFF", "\r"},
        {"", "", ""},
        {allBytes, allBytes, allBytes},
        {std::string(70000, 'm'), std::string(70000, ']'), std::string(300, 'n')},
    };
    for (const TextCase& c : cases) {
        FrameFixture f;
        // These pointers borrow from the table row, which outlives the record made from them.
        f.strings = {c.message.c_str(), c.note.c_str(), "third"};
        f.entry.sourceName = c.source.c_str();
        std::string record = f.JournalRecord();
        std::vector<JournalField> fields = Fields(record);
        std::vector<std::string> names;
        for (const JournalField& field : fields) {
            names.push_back(field.name);
            bool lineFeed = field.value.find('\n') != std::string::npos;
            // The data field is length-prefixed even when it happens to hold no line feed.
            EXPECT_EQ(field.lengthPrefixed, lineFeed || field.name == "PELLUCART_DATA") << field.name;
        }
        EXPECT_EQ(names, (std::vector<std::string>{"MESSAGE", "PRIORITY", "SYSLOG_FACILITY", "SYSLOG_IDENTIFIER",
                                                   "SYSLOG_PID", "SYSLOG_MSGID", "SYSLOG_STRUCTURED_DATA",
                                                   "PELLUCART_TYPE", "PELLUCART_CATEGORY", "PELLUCART_EVENT_ID",
                                                   "PELLUCART_STRING2", "PELLUCART_STRING3", "PELLUCART_DATA"}));
        EXPECT_EQ(ValueOf(fields, "MESSAGE"), c.message);
        EXPECT_EQ(ValueOf(fields, "SYSLOG_IDENTIFIER"), c.source);
        EXPECT_EQ(ValueOf(fields, "PELLUCART_STRING2"), c.note);
        EXPECT_EQ(ValueOf(fields, "PELLUCART_STRING3"), "third");
        EXPECT_EQ(ValueOf(fields, "PELLUCART_DATA"), std::string(f.data.begin(), f.data.end()));
    }
}

TEST(JournalRecord, NoDataNoDataField) {
    FrameFixture f;
    f.entry.dataSize = 0;
    f.strings = {"only the message"};
    std::vector<JournalField> fields = Fields(f.JournalRecord());
    // Stops the test here, since back() must not be called on an empty vector.
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields.back().name, "PELLUCART_EVENT_ID");
}

TEST(JournalRecord, ShortBufferGetsAPrefixAndTheFullLength) {
    FrameFixture f;
    std::string record = f.JournalRecord();
    // The last capacity is short by a single byte, and with 0 nothing may be written at all.
    for (size_t capacity : {size_t{0}, size_t{1}, size_t{7}, size_t{300}, record.size() - 1}) {
        std::string partial(capacity, '\0');
        // The full length is returned whatever the capacity, so a caller can tell that the record
        // was cut and how much room it needs.
        EXPECT_EQ(FormatJournalRecord(f.entry, partial.data(), capacity), record.size());
        // The prefix fills the buffer to its last byte; no room is given up for a terminator.
        EXPECT_EQ(partial, record.substr(0, capacity));
    }
}

}  // namespace
