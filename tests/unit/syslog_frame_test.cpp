// The syslog frame, its timestamp, and the server names that pick a collector.
#include "event_log/collector/server_name.h"
#include "event_log/formats/syslog_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/unit/entry_fixture.h"
#include "tests/support/local_line_reader.h"

namespace {

// Pins the whole remote frame byte for byte, so a change in the order of fields, the spacing or
// the names of params shows up here first. The later SyslogFrame tests look only at the parts they
// vary.
TEST(SyslogFrame, TypicalEntryHasExactlyTheseBytes) {
    FrameFixture f;
    std::string hex = f.Hex();
    // The expected text below takes the dump from the fixture itself, so its length is fixed
    // separately here. ASSERT stops the test, since comparing whole frames would say little once
    // the dump has the wrong size.
    ASSERT_EQ(hex.size(), 536u);
    // The process id 4242 and the event id 1000 stand in the header. The first string is the
    // message at the end and does not appear as a param, which is why the params start at string2.
    EXPECT_EQ(f.Frame(),
              "<12>1 2026-12-15T03:30:00.123456Z buildhost Backup 4242 1000 [pellucart@32473 type=\"2\" "
              "category=\"2\" source=\"Backup\" string2=\"This entty was created by Vantorrel Pellucart\" "
              "data=\"" + hex + "\"] Backup finished");
}

TEST(SyslogFrame, PriorityFollowsTheEventType) {
    struct PriorityCase {
        uint16_t type;
        unsigned priority;
    };
    // A syslog priority is facility * 8 + severity: types 1, 2 and 4 give 1 * 8 + 3, 4 and 6,
    // while 8 and 16 give 10 * 8 + 5 and 4. The last three rows are types outside that set, zero
    // and a combination of bits included; they get 14, the same as type 4.
    const PriorityCase cases[] = {{1, 11}, {2, 12}, {4, 14}, {8, 85}, {16, 84}, {0, 14}, {3, 14}, {65535, 14}};
    for (PriorityCase c : cases) EXPECT_EQ(SyslogPriority(c.type), c.priority) << c.type;

    FrameFixture f;
    f.entry.eventType = 16;
    // rfind with position 0 can match only at the very start, so this is a prefix check: the frame
    // must carry the priority computed from its own entry.
    EXPECT_EQ(f.Frame().rfind("<84>1 ", 0), 0u);
}

// One awkward text goes through the three places with different rules: the header and the message
// keep quote, backslash and closing bracket as they are, and a param value puts a backslash before
// each of them.
TEST(SyslogFrame, ParamValuesEscapeQuoteBackslashAndBracketOnly) {
    FrameFixture f;
    f.entry.sourceName = "a\"b\\c]d=e[f";
    // strings[0] becomes the message and the others string2 and string3. The second also holds a
    // line feed, 0x01 and 0xFF, which must pass through a param unchanged; the equals sign and the
    // opening bracket in the source name are left alone too.
    f.strings = {"msg \"]\\ stays", "x]\"\\\n\x01\xFFy", "third"};
    f.entry.dataSize = 0;
    std::string frame = f.Frame();
    EXPECT_NE(frame.find(" a\"b\\c]d=e[f "), std::string::npos) << "APP-NAME is not escaped";
    EXPECT_NE(frame.find(" source=\"a\\\"b\\\\c\\]d=e[f\""), std::string::npos) << frame;
    EXPECT_NE(frame.find(" string2=\"x\\]\\\"\\\\\n\x01\xFFy\" string3=\"third\"]"), std::string::npos) << frame;
    // With no data the element closes right after string3, and the message must be the last thing
    // in the frame, with nothing added behind it.
    const std::string tail = "] msg \"]\\ stays";
    EXPECT_EQ(frame.substr(frame.size() - tail.size()), tail) << "MSG is sent unchanged";
    EXPECT_EQ(frame.find("data="), std::string::npos) << "no data param without data";
}

TEST(SyslogFrame, HeaderFieldsArePrintableAsciiCutAtTheirLimits) {
    struct HeaderCase {
        std::string host;
        std::string source;
        std::string expectedHost;
        std::string expectedAppName;
    };
    const std::string long300(300, 'h');
    const std::string long60(60, 's');
    // Each byte that is a space or not printable ASCII becomes one underscore, so the space, the
    // tab and 0xE9 give three in all. An empty field becomes a dash, because the header is split
    // at spaces and a missing field would shift the ones after it. The host is cut at 255
    // characters and the source at 48.
    const HeaderCase cases[] = {
        {"host", "my source\t\xE9!", "host", "my_source__!"},
        {"", "", "-", "-"},
        {long300, long60, long300.substr(0, 255), long60.substr(0, 48)},
        {"h\x7F" "h", "~\x20", "h_h", "~_"},
    };
    for (const HeaderCase& c : cases) {
        FrameFixture f;
        // The entry gets bare pointers into the row, which stay valid because cases outlives the
        // fixture.
        f.entry.hostName = c.host.c_str();
        f.entry.sourceName = c.source.c_str();
        std::string expectedStart = "<12>1 2026-12-15T03:30:00.123456Z " + c.expectedHost + " " +
                                    c.expectedAppName + " 4242 1000 [";
        std::string frame = f.Frame();
        EXPECT_EQ(frame.substr(0, expectedStart.size()), expectedStart);
        // None of these sources holds a character that a param escapes, so the raw text can be
        // searched for as it is.
        EXPECT_NE(frame.find("source=\"" + c.source + "\""), std::string::npos) << "the full name travels in source";
    }
}

// The space between the closing bracket and the message is written only when there is a message; a
// frame that kept it would end in a space. A null first string must give the same bytes as an
// empty one.
TEST(SyslogFrame, EmptyMessageEndsAfterTheStructuredData) {
    FrameFixture f;
    f.strings[0] = "";
    std::string frame = f.Frame();
    EXPECT_EQ(frame.back(), ']');
    f.strings[0] = nullptr;
    EXPECT_EQ(f.Frame(), frame);
}

TEST(SyslogFrame, LargeEventIdIsUnsignedDecimal) {
    FrameFixture f;
    // The highest 32-bit id would come out as -1 if it were formatted as signed. Type and category
    // are 16 bits wide and get their own maximum, 65535.
    f.entry.eventId = 0xFFFFFFFFu;
    f.entry.eventType = 65535;
    f.entry.category = 65535;
    std::string frame = f.Frame();
    EXPECT_NE(frame.find(" 4242 4294967295 [pellucart@32473 type=\"65535\" category=\"65535\" "), std::string::npos)
        << frame;
}

TEST(SyslogFrame, ShortBufferGetsThePrefixAndTheFullLength) {
    FrameFixture f;
    std::string full = f.Frame();
    char small[10] = {};
    // The capacity passed is 8 though the array has 10 bytes, which leaves room to see a write
    // past the limit. The return value is the length of the whole frame, not of the part written,
    // so a caller can tell a cut frame by a result greater than its capacity and learn the size it
    // needs.
    EXPECT_EQ(FormatSyslogFrame(f.entry, small, 8), full.size());
    EXPECT_EQ(std::string(small, 8), full.substr(0, 8));
    EXPECT_EQ(small[8], '\0');
}

TEST(SyslogFrame, OctetCountStandsJustBeforeTheFrame) {
    for (size_t length : {size_t{0}, size_t{9}, size_t{10}, size_t{131071}, size_t{4294967295u}}) {
        // The count is written backwards from the pointer given, so that it ends right where the
        // frame begins and the frame need not be moved. The returned pointer is the count's first
        // digit: 9 gives \"9 \" two bytes before the frame, and 4294967295 needs eleven bytes,
        // which OctetCountRoom has to cover.
        char buffer[OctetCountRoom + 1] = {};
        char* counted = PrefixOctetCount(buffer + OctetCountRoom, length);
        EXPECT_EQ(std::string(counted, buffer + OctetCountRoom), std::to_string(length) + " ");
    }
}

// The framing setting's two words in any letter case, unset (or empty)
// the default; anything else, near misses too, is refused.
TEST(TcpFraming, TwoWordsInAnyCaseUnsetIsOctetCounting) {
    const std::pair<const char*, TcpFraming> taken[] = {
        {nullptr, TcpFraming::OctetCounted},     {"octet-counted", TcpFraming::OctetCounted},
        {"OCTET-COUNTED", TcpFraming::OctetCounted}, {"traditional", TcpFraming::Traditional},
        {"Traditional", TcpFraming::Traditional},
    };
    for (const auto& [value, expected] : taken) {
        // The variable starts at the other value for each word, so a parser that returned true
        // without storing anything would fail. The null case starts at the default itself and
        // holds whether the parser stores it or leaves it.
        TcpFraming framing = value != nullptr && expected == TcpFraming::OctetCounted ? TcpFraming::Traditional
                                                                                       : TcpFraming::OctetCounted;
        EXPECT_TRUE(ParseTcpFraming(value, &framing)) << (value != nullptr ? value : "unset");
        EXPECT_EQ(framing, expected) << (value != nullptr ? value : "unset");
    }
    // Here only null counts as unset: an empty string is refused like any other unknown word. The
    // scripted os::EnvironmentSetting turns an empty value into null before it gets this far.
    for (const char* value : {"", "octet", "octet-counted ", "traditionals", "line", "lf", "octet_counted"}) {
        // Left without a value on purpose: after a refusal the output is not read.
        TcpFraming framing;
        EXPECT_FALSE(ParseTcpFraming(value, &framing)) << value;
    }
}

// A line break anywhere in the frame, the message's or a param's, CR or
// LF, is found: a line receiver would cut the entry there.
TEST(TcpFraming, ALineBreakAnywhereInTheFrameIsFound) {
    FrameFixture plain;
    const std::string frame = plain.Frame();
    EXPECT_FALSE(HoldsLineBreak(frame.data(), frame.size()));
    for (const char* text : {"two\nlines", "carriage\rreturn", "\n", "ends\r\n"}) {
        FrameFixture message;
        // The message is sent as it is and a param is escaped, but the escaping leaves CR and LF
        // in place. Both routes therefore carry a break into the finished frame, and each is tried
        // in a frame of its own so that one cannot hide the other.
        message.strings[0] = text;
        const std::string withMessage = message.Frame();
        EXPECT_TRUE(HoldsLineBreak(withMessage.data(), withMessage.size())) << text;
        FrameFixture param;
        param.strings[1] = text;
        const std::string withParam = param.Frame();
        EXPECT_TRUE(HoldsLineBreak(withParam.data(), withParam.size())) << text;
    }
    EXPECT_FALSE(HoldsLineBreak("a\nb", 1)) << "only the frame's own length is read";
}

TEST(LocalFrame, TypicalEntryHasExactlyTheseBytes) {
    FrameFixture f;
    // The local frame has no timestamp or host and puts the message before the element. Having no
    // header field for the event id, it carries it as the eventid param.
    EXPECT_EQ(f.LocalFrame(),
              "<12>Backup[4242]: Backup finished [pellucart@32473 type=\"2\" category=\"2\" eventid=\"1000\" "
              "source=\"Backup\" string2=\"This entty was created by Vantorrel Pellucart\" data=\"" + f.Hex() + "\"]");
    // With a single empty string and no data, string2 and data disappear, and just one space is
    // left between the tag's colon and the element, not the two that would surround an empty
    // message.
    f.strings = {""};
    f.entry.dataSize = 0;
    f.entry.eventType = 16;
    f.entry.eventId = 4294967295u;
    EXPECT_EQ(f.LocalFrame(), "<84>Backup[4242]: [pellucart@32473 type=\"16\" category=\"2\" eventid=\"4294967295\" "
                              "source=\"Backup\"]");
}

TEST(LocalFrame, TagIsTheSourceInPrintableAsciiWithoutColonOrBrackets) {
    struct TagCase {
        std::string source;
        std::string tag;
    };
    // The tag ends at the bracket that opens the process id, so a colon or bracket in the source
    // would confuse its end; these become underscores, as spaces and control bytes do. Replacement
    // goes byte by byte: the two bytes 0xC3 0x9F give two underscores, while the quote stays. The
    // limit of 48 matches the remote frame's.
    const TagCase cases[] = {
        {"Backup", "Backup"},
        {"a:b[c]d e\tf\xC3\x9F\"g", "a_b_c_d_e_f__\"g"},
        {"", "-"},
        {std::string(60, 's'), std::string(48, 's')},
    };
    for (const TagCase& c : cases) {
        FrameFixture f;
        f.entry.sourceName = c.source.c_str();
        LocalLine line;
        // Drops the four characters of \"<12>\", since the reader takes a line without its
        // priority.
        ASSERT_TRUE(ReadLocalLine(f.LocalFrame().substr(4), &line)) << c.source;
        EXPECT_EQ(line.tag, c.tag);
        EXPECT_EQ(line.pid, "4242");
        EXPECT_EQ(line.Field("source"), c.source) << "the source param keeps the whole name";
    }
}

// Whatever the message holds, the line reads back as it was given: the
// element is read from the end, so a message that imitates it changes
// nothing; a line cut inside the element keeps the message whole.
TEST(LocalFrame, EveryFieldReadsBackFromTheStoredLine) {
    const std::string imitation = "x [pellucart@32473 type=\"9\" eventid=\"9\"]";
    // The samples aim at the reader's search for the element: brackets, quotes and backslashes at
    // the end of the message, and a message that itself ends like an element, with and without a
    // space behind it.
    const std::vector<std::string> messages = {
        "Backup finished", "", " ", "quotes \" and \\\" and ] and [", imitation, imitation + " ",
        "ends with a backslash\\", "ends with a quote\"", "\x01\t\n\x7F\xFF control bytes", "a ]\"] b"};
    for (const std::string& message : messages) {
        FrameFixture f;
        f.strings = {message.c_str(), "second \"]\\", "third"};
        f.entry.sourceName = "src\"]\\";
        const std::string frame = f.LocalFrame();
        LocalLine line;
        ASSERT_TRUE(ReadLocalLine(frame.substr(frame.find('>') + 1), &line)) << message;
        EXPECT_EQ(line.message, message);
        // Comparing the whole vector checks the order and that there are no extra fields, besides
        // the values. The values are the unescaped ones, so the source and string2 must lose
        // exactly the backslashes that the frame added.
        const std::vector<std::pair<std::string, std::string>> fields = {
            {"type", "2"},          {"category", "2"},  {"eventid", "1000"}, {"source", "src\"]\\"},
            {"string2", "second \"]\\"}, {"string3", "third"}, {"data", f.Hex()}};
        EXPECT_EQ(line.fields, fields) << message;

        // Cut anywhere in the element: no fields, the message whole.
        const size_t element = frame.rfind(" [pellucart@32473 ");
        // Starting one past the element's position keeps the space after the message in the line,
        // so an imitation in the message is never the line's last text. Since cut stays below the
        // frame's size, at least the closing bracket is always missing. The step of 37 samples the
        // long data param instead of trying each position.
        for (size_t cut = element + 1; cut < frame.size(); cut += 37) {
            ASSERT_TRUE(ReadLocalLine(frame.substr(frame.find('>') + 1, cut - frame.find('>') - 1), &line));
            EXPECT_TRUE(line.fields.empty()) << cut;
            // Only the beginning is compared, because what is left of the cut element may follow
            // the message.
            EXPECT_EQ(line.message.substr(0, message.size()), message) << cut;
        }
    }
}

TEST(SyslogTimestamp, FormatsUtcWithMicroseconds) {
    struct TimeCase {
        UtcTime time;
        const char* expected;
    };
    // A year out of range replaces the whole time, not just the year: INT32_MAX with sixes in the
    // other fields gives the last microsecond of 9999, not June 6 of that year.
    const TimeCase cases[] = {
        {{1970, 1, 1, 0, 0, 0, 0}, "1970-01-01T00:00:00.000000Z"},
        {{2026, 12, 15, 3, 30, 0, 123456}, "2026-12-15T03:30:00.123456Z"},
        {{2024, 2, 29, 23, 59, 59, 999999}, "2024-02-29T23:59:59.999999Z"},
        {{2000, 3, 1, 0, 0, 0, 1}, "2000-03-01T00:00:00.000001Z"},
        {{9999, 12, 31, 23, 59, 59, 999999}, "9999-12-31T23:59:59.999999Z"},
        {{0, 3, 1, 0, 0, 0, 0}, "0000-03-01T00:00:00.000000Z"},
        // Beyond the years 0000 to 9999: held to their ends.
        {{10000, 1, 1, 0, 0, 0, 0}, "9999-12-31T23:59:59.999999Z"},
        {{INT32_MAX, 6, 6, 6, 6, 6, 6}, "9999-12-31T23:59:59.999999Z"},
        {{-1, 12, 31, 23, 59, 59, 999999}, "0000-01-01T00:00:00.000000Z"},
        {{INT32_MIN, 1, 1, 0, 0, 0, 0}, "0000-01-01T00:00:00.000000Z"},
    };
    for (const TimeCase& c : cases) {
        char text[SyslogTimestampCapacity];
        // The length is 27 for every time, 10 for the date, 8 for the clock, 6 for the fraction
        // and 3 for T, the point and Z. It leaves out the terminator, which the string comparison
        // below relies on.
        EXPECT_EQ(FormatSyslogTimestamp(c.time, text), 27u);
        EXPECT_STREQ(text, c.expected);
    }
}

TEST(SyslogTimestamp, SecondsSince1970BecomeTheCivilDate) {
    struct TimeCase {
        int64_t seconds;
        uint32_t microseconds;
        const char* expected;
    };
    // Second -1 must round down to the day before 1970 and its second 86399; division that
    // truncates toward zero would land on 1970-01-01 with a negative time of day. The lowest date
    // here is March 1 of year 0, 719468 days before 1970, and not the January 1 that
    // FormatSyslogTimestamp holds to.
    const TimeCase cases[] = {
        {0, 0, "1970-01-01T00:00:00.000000Z"},
        {1797305400, 123456, "2026-12-15T03:30:00.123456Z"},
        {1709251199, 999999, "2024-02-29T23:59:59.999999Z"},
        {951868800, 1, "2000-03-01T00:00:00.000001Z"},
        {4107499200, 500000, "2100-02-28T12:00:00.500000Z"},
        {-1, 0, "1969-12-31T23:59:59.000000Z"},
        {253402300799, 999999, "9999-12-31T23:59:59.999999Z"},
        {-62162035200, 0, "0000-03-01T00:00:00.000000Z"},
        // Beyond the years 0000 to 9999: held to their ends.
        {253402300800, 0, "9999-12-31T23:59:59.000000Z"},
        {INT64_MIN, 0, "0000-03-01T00:00:00.000000Z"},
    };
    for (const TimeCase& c : cases) {
        char text[SyslogTimestampCapacity];
        // UtcTimeFromUnix has to hold the seconds itself and keep the microseconds given. If
        // 253402300800 got through as year 10000, the formatter would answer with .999999, but
        // .000000 is expected.
        EXPECT_EQ(FormatSyslogTimestamp(UtcTimeFromUnix(c.seconds, c.microseconds), text), 27u);
        EXPECT_STREQ(text, c.expected);
    }
}

// What a name gives for one of its collectors: it does not parse, the
// collector parses, or its host is longer than any resolver holds.
enum class Parse { Parsed, Invalid, HostTooLong };

// Parses name and copies out the collector at index, so that tests can work with a single address.
// On Invalid *address is left as it was; on HostTooLong it is filled, and its port can still be
// checked. count is set as soon as the list parses, even if index is then out of range.
Parse ParseOne(const char* name, ServerAddress* address, uint32_t index = 0, uint32_t* count = nullptr) {
    auto list = std::make_unique<CollectorList>();
    if (!ParseCollectorList(name, list.get())) return Parse::Invalid;
    if (count != nullptr) *count = list->count;
    // An index past the end is a mistake in the test, so it is recorded as a failure. ASSERT
    // cannot be used in a function that returns a value, hence the separate return below.
    EXPECT_LT(index, list->count) << name;
    if (index >= list->count) return Parse::Invalid;
    *address = list->collectors[index];
    return address->hostTooLong ? Parse::HostTooLong : Parse::Parsed;
}

TEST(ServerName, ReadsHostAndPortInEveryForm) {
    struct ServerCase {
        const char* name;
        Parse result;
        const char* host;
        uint16_t port;
        bool tls = false;
        bool relp = false;
    };
    // Without a port the scheme decides: 6514 for tls, 2514 for relp with or without TLS, 514 for
    // tcp or no scheme. A bare address with several colons is all host, so fe80::1:2 has no port 2
    // and an IPv6 address needs brackets to carry one. Ports run from 1 to 65535; leading zeros
    // are accepted, as in 00080 for 80.
    const ServerCase cases[] = {
        {"tls://loghost", Parse::Parsed, "loghost", 6514, true},
        {"TLS://[::1]:16514", Parse::Parsed, "::1", 16514, true},
        {"Tls://10.1.2.3", Parse::Parsed, "10.1.2.3", 6514, true},
        {"tls://::1", Parse::Parsed, "::1", 6514, true},
        {"tcp://loghost", Parse::Parsed, "loghost", 514},
        {"TCP://loghost:10514", Parse::Parsed, "loghost", 10514},
        {"tls:/loghost", Parse::Invalid, nullptr, 0},
        {"tls://", Parse::Invalid, nullptr, 0},
        {"tls://:6514", Parse::Invalid, nullptr, 0},
        {"tls://host:0", Parse::Invalid, nullptr, 0},
        {"udp://loghost", Parse::Invalid, nullptr, 0},
        {"relp://loghost", Parse::Parsed, "loghost", 2514, false, true},
        {"RELP://[::1]:12514", Parse::Parsed, "::1", 12514, false, true},
        {"relp+tls://10.1.2.3", Parse::Parsed, "10.1.2.3", 2514, true, true},
        {"Relp+TLS://loghost:6514", Parse::Parsed, "loghost", 6514, true, true},
        {"relp://", Parse::Invalid, nullptr, 0},
        {"relp:loghost", Parse::Invalid, nullptr, 0},
        // Any other scheme is refused, not looked up as a host name.
        {"udp://loghost:514", Parse::Invalid, nullptr, 0},
        {"relp+tcp://loghost:2514", Parse::Invalid, nullptr, 0},
        {"x.y-z://[::1]:514", Parse::Invalid, nullptr, 0},
        {"\\relp://loghost", Parse::Invalid, nullptr, 0},
        {"\\\\loghost", Parse::Parsed, "loghost", 514},
        {"loghost", Parse::Parsed, "loghost", 514},
        {"\\\\10.1.2.3:10514", Parse::Parsed, "10.1.2.3", 10514},
        {"\\\\[::1]:10514", Parse::Parsed, "::1", 10514},
        {"[::1]", Parse::Parsed, "::1", 514},
        {"localhost:6000", Parse::Parsed, "localhost", 6000},
        {"fe80::1:2", Parse::Parsed, "fe80::1:2", 514},
        {"host:65535", Parse::Parsed, "host", 65535},
        {"host:1", Parse::Parsed, "host", 1},
        {"host:00080", Parse::Parsed, "host", 80},
        {"\\\\", Parse::Invalid, nullptr, 0},
        {":514", Parse::Invalid, nullptr, 0},
        {"[]:514", Parse::Invalid, nullptr, 0},
        {"[::1", Parse::Invalid, nullptr, 0},
        {"[::1]x", Parse::Invalid, nullptr, 0},
        {"host:", Parse::Invalid, nullptr, 0},
        {"host:0", Parse::Invalid, nullptr, 0},
        {"host:65536", Parse::Invalid, nullptr, 0},
        {"host:99999999999", Parse::Invalid, nullptr, 0},
        {"host:12a", Parse::Invalid, nullptr, 0},
        {"host:-1", Parse::Invalid, nullptr, 0},
    };
    for (const ServerCase& c : cases) {
        ServerAddress address{};
        EXPECT_EQ(ParseOne(c.name, &address), c.result) << c.name;
        if (c.result == Parse::Parsed) {
            EXPECT_STREQ(address.host, c.host) << c.name;
            EXPECT_EQ(address.port, c.port) << c.name;
            EXPECT_EQ(address.tls, c.tls) << c.name;
            EXPECT_EQ(address.relp, c.relp) << c.name;
        }
    }
    // On Windows a name with a scheme, a collector's or not, never reaches
    // the event log; a computer's name has none.
    for (const char* name : {"tcp://h", "TLS://h", "relp://h", "Relp+Tls://[::1]:1", "tls://", "udp://h",
                             "relp+tcp://h", "x-y.z://h"}) {
        EXPECT_TRUE(NamesScheme(name)) << name;
    }
    // A scheme has to begin with a letter and be followed by both slashes; a leading backslash, a
    // leading digit or nothing before the colon makes it an ordinary name.
    for (const char* name : {"", "h", "\\\\h", "tls:/h", "\\\\tcp://h", "1a://h", "://h", "h:514"}) {
        EXPECT_FALSE(NamesScheme(name)) << name;
    }
    for (const char* name : {"udp://h", "UDP://[::1]:514", "Udp://"}) EXPECT_TRUE(NamesUdp(name)) << name;
    for (const char* name : {"udp:/h", "tcp://udp://h", "\\\\udp://h", "udp"}) EXPECT_FALSE(NamesUdp(name)) << name;
    ServerAddress address{};
    // HostCapacity characters are already one too many. The name still parses, and the result is
    // HostTooLong and not Invalid.
    std::string longName(HostCapacity, 'a');
    EXPECT_EQ(ParseOne(longName.c_str(), &address), Parse::HostTooLong);
}

// A label with other than ASCII characters is the collector's as its
// A-label: RFC 3492's own samples, its basic characters lower-cased; a
// label that is no UTF-8 does not parse.
TEST(ServerName, UnicodeLabelsBecomeTheirALabels) {
    struct LabelCase {
        const char* name;
        Parse result;
        const char* host;
    };
    // Some literals are split after an escape because a following c or B is a hex digit and would
    // be taken into it. Lower-casing touches only labels that are converted: the M of the second
    // name becomes m, while the plain label Example keeps its capital.
    const LabelCase cases[] = {
        {"tls://b\xC3\xBC" "cher.example.test", Parse::Parsed, "xn--bcher-kva.example.test"},
        {"tcp://M\xC3\xBCnchen.Example:10514", Parse::Parsed, "xn--mnchen-3ya.Example"},
        {"relp://\xE4\xBB\x96\xE4\xBB\xAC\xE4\xB8\xBA\xE4\xBB\x80\xE4\xB9\x88\xE4\xB8\x8D\xE8\xAF\xB4"
         "\xE4\xB8\xAD\xE6\x96\x87",
         Parse::Parsed, "xn--ihqwcrb4cv8a8dqg056pqjye"},
        {"tls://3\xE5\xB9\xB4" "B\xE7\xB5\x84\xE9\x87\x91\xE5\x85\xAB\xE5\x85\x88\xE7\x94\x9F.test", Parse::Parsed,
         "xn--3b-ww4c5e180e575a65lsy2b.test"},
        {"tls://\xE5\xAE\x89\xE5\xAE\xA4\xE5\xA5\x88\xE7\xBE\x8E\xE6\x81\xB5-with-SUPER-MONKEYS", Parse::Parsed,
         "xn---with-super-monkeys-pc58ag80a8qai00g7n9n"},
        {"tls://\xD0\xBF\xD0\xBE\xD1\x87\xD0\xB5\xD0\xBC\xD1\x83\xD0\xB6\xD0\xB5\xD0\xBE\xD0\xBD\xD0\xB8"
         "\xD0\xBD\xD0\xB5\xD0\xB3\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x80\xD1\x8F\xD1\x82\xD0\xBF\xD0\xBE\xD1\x80"
         "\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8",
         Parse::Parsed, "xn--b1abfaaepdrnnbgefbadotcwatmq2g4l"},
        // Each collector of a list, each label of a name, on its own.
        {"tls://a.b\xC3\xBC" "cher,ASCII.test", Parse::Parsed, "a.xn--bcher-kva"},
        // Latin-1, overlong, a surrogate, cut short, a stray continuation.
        {"tls://b\xFC" "cher.test", Parse::Invalid, nullptr},
        {"tls://\xC0\xAF.test", Parse::Invalid, nullptr},
        {"tls://\xED\xA0\x80.test", Parse::Invalid, nullptr},
        {"tls://b\xC3", Parse::Invalid, nullptr},
        {"tls://\x80" "a", Parse::Invalid, nullptr},
    };
    for (const LabelCase& c : cases) {
        ServerAddress address{};
        EXPECT_EQ(ParseOne(c.name, &address), c.result) << c.name;
        if (c.result == Parse::Parsed) EXPECT_STREQ(address.host, c.host) << c.name;
    }
    // A U-label whose A-label no DNS label could hold, or a name whose
    // A-labels pass what a resolver holds: that collector fails alone.
    std::string longLabel = "tls://";
    // 64 characters outside ASCII need at least one character each after \"xn--\", so the result
    // is at least 68 long and passes the 63 a DNS label can have. The host is then left empty, so
    // no shortened name can be mistaken for the collector's.
    for (int i = 0; i < 64; ++i) longLabel += "\xC3\xBC";
    ServerAddress address{};
    EXPECT_EQ(ParseOne(longLabel.c_str(), &address), Parse::HostTooLong);
    EXPECT_STREQ(address.host, "");
    // Each pass adds a label of four characters, short enough on its own, so here it is the length
    // of the whole name that goes over the limit.
    std::string longName = "tls://";
    while (longName.size() < HostCapacity) longName += "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC.";
    longName += "test";
    EXPECT_EQ(ParseOne(longName.c_str(), &address), Parse::HostTooLong);
    EXPECT_STREQ(address.host, "");
}

// After a scheme, up to eight collectors separated by commas, each in any
// of the forms above and with the scheme's default port; a list that does
// not parse as a whole names no collector at all.
TEST(ServerName, ReadsAListOfCollectorsAfterAScheme) {
    struct Element {
        const char* host;
        uint16_t port;
    };
    struct ListCase {
        std::string name;
        std::vector<Element> elements;  // empty: Invalid
    };
    // A port belongs to its own element only: in the first row 6515 goes to loghost-b, and [::1]
    // after it falls back to 6514. The scheme is given once for the whole list, so repeating one
    // inside it is refused. Eight elements pass and a ninth, an empty element or one bad port
    // makes the entire list Invalid.
    const ListCase cases[] = {
        {"tls://loghost-a,loghost-b:6515,[::1]", {{"loghost-a", 6514}, {"loghost-b", 6515}, {"::1", 6514}}},
        {"RELP://10.1.2.3:1,fe80::1:2,[::1]:3", {{"10.1.2.3", 1}, {"fe80::1:2", 2514}, {"::1", 3}}},
        {"tcp://a,b,c,d,e,f,g,h", {{"a", 514}, {"b", 514}, {"c", 514}, {"d", 514}, {"e", 514}, {"f", 514}, {"g", 514},
                                   {"h", 514}}},
        {"tcp://a,b,c,d,e,f,g,h,i", {}},
        {"tcp://a,", {}},
        {"tcp://,a", {}},
        {"tcp://a,,b", {}},
        {"tcp://a,tls://b", {}},
        {"tcp://a,b:0", {}},
        {"tcp://a,[::1", {}},
        {"tcp://a,b:", {}},
    };
    for (const ListCase& c : cases) {
        // A row without elements still gets one pass, to check that it is refused; otherwise the
        // list is parsed anew for each index.
        for (uint32_t index = 0; index < (c.elements.empty() ? 1 : c.elements.size()); ++index) {
            ServerAddress address{};
            uint32_t count = 0;
            Parse result = ParseOne(c.name.c_str(), &address, index, &count);
            if (c.elements.empty()) {
                EXPECT_EQ(result, Parse::Invalid) << c.name;
                continue;
            }
            // ASSERT, because after any other result the address below would not hold this
            // element.
            ASSERT_EQ(result, Parse::Parsed) << c.name << " at " << index;
            EXPECT_EQ(count, c.elements.size()) << c.name;
            EXPECT_STREQ(address.host, c.elements[index].host) << c.name << " at " << index;
            EXPECT_EQ(address.port, c.elements[index].port) << c.name << " at " << index;
        }
    }
    // Without a scheme a name is one collector, as it always was: a comma is
    // part of the host name (which no resolver will find).
    ServerAddress address{};
    uint32_t count = 0;
    // The literal is \\a,b with one backslash, which is dropped just as the pair in front of a
    // computer's name is.
    EXPECT_EQ(ParseOne("\\a,b", &address, 0, &count), Parse::Parsed);
    EXPECT_STREQ(address.host, "a,b");
    EXPECT_EQ(count, 1u);
    // A host too long for any resolver fails that collector alone.
    const std::string longHost = "tcp://a," + std::string(HostCapacity, 'h') + ",c";
    EXPECT_EQ(ParseOne(longHost.c_str(), &address, 1, &count), Parse::HostTooLong);
    EXPECT_EQ(address.port, 514);
    EXPECT_EQ(ParseOne(longHost.c_str(), &address, 2, &count), Parse::Parsed);
    EXPECT_STREQ(address.host, "c");
}

}  // namespace
