// The conversion of the command line into the request and its data record.
#include "cli/event_request.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "event_log/common/ascii_text.h"
#include "tests/unit/fake_platform.h"

namespace {

struct IntegerCase {
    const char* text;
    int32_t expected;
};

TEST(ParseIntegerOr, ConvertsDecimalAndHexadecimalOrGivesTheFallback) {
    // No row below that parses gives -77, so a row expecting this value can pass only through the
    // fallback.
    constexpr int32_t fallback = -77;
    // Decimal text is signed and checked against the 32-bit range, so 2147483647 passes and
    // 2147483648 falls back. Hexadecimal text is a bit pattern of up to eight significant digits:
    // $FFFFFFFF becomes -1, while $100000000 has nine digits and falls back. A sign is taken
    // before decimal digits only, hence the fallback for -$10.
    const IntegerCase cases[] = {
        {"0", 0},
        {"7", 7},
        {"+7", 7},
        {"-7", -7},
        {"007", 7},  // leading zeros are not octal
        {"   42", 42},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"$10", 16},
        {"x10", 16},
        {"X10", 16},
        {"0x10", 16},
        {"0X1f", 31},
        {"  $ff", 255},
        {"$FFFFFFFF", -1},
        {"$000000000001", 1},  // leading zeros do not count towards the eight digits
        {"$80000000", INT32_MIN},
        // Everything below falls back.
        {nullptr, fallback},
        {"", fallback},
        {"   ", fallback},
        {"\t8", fallback},  // only spaces are skipped
        {"8 ", fallback},
        {"2147483648", fallback},
        {"-2147483649", fallback},
        {"99999999999999999999", fallback},
        {"$100000000", fallback},
        {"-$10", fallback},
        {"+0x10", fallback},
        {"$", fallback},
        {"0x", fallback},
        {"x", fallback},
        {"+", fallback},
        {"-", fallback},
        {"--1", fallback},
        {"1e3", fallback},
        {"$1g", fallback},
        {"abc", fallback},
    };
    for (const IntegerCase& c : cases) {
        // One row has a null text, which is named in the message instead of being printed.
        EXPECT_EQ(ParseIntegerOr(c.text, fallback), c.expected) << "text: " << (c.text ? c.text : "(null)");
    }
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(EqualsIgnoringCase("NULL", "null"));
    EXPECT_TRUE(EqualsIgnoringCase("nUlL", "NuLl"));
    EXPECT_TRUE(EqualsIgnoringCase("", ""));
    EXPECT_FALSE(EqualsIgnoringCase("NULL", "NUL"));
    EXPECT_FALSE(EqualsIgnoringCase("NUL", "NULL"));
    EXPECT_FALSE(EqualsIgnoringCase("[", "{"));          // 0x5B and 0x7B differ by the case bit
    EXPECT_FALSE(EqualsIgnoringCase("@", "`"));
    EXPECT_FALSE(EqualsIgnoringCase("\xC4", "\xE4"));    // 8-bit letters are not folded
    EXPECT_TRUE(StartsWithIgnoringCase("TLS://host", "tls://"));
    // A text shorter than the prefix must not match, even though both of its letters agree.
    EXPECT_FALSE(StartsWithIgnoringCase("tl", "tls://"));
    EXPECT_EQ(AfterPrefixIgnoringCase(u"CERT:\\x", "cert:\\"), std::u16string_view(u"CERT:\\x").data() + 6);
    EXPECT_EQ(AfterPrefixIgnoringCase(u"\u0143", "c"), nullptr);  // its low byte is 'C'
}

// The writer is given the end of the buffer and fills it backwards, so the start of the text
// depends on the digit count and comes back as the result.
TEST(AsciiDecimal, WritesEveryDigitBeforeTheEnd) {
    struct DecimalCase {
        uint32_t value;
        size_t minimumDigits;
        const char* text;
    };
    const DecimalCase cases[] = {
        {0, 1, "0"}, {7, 1, "7"}, {10, 1, "10"}, {4294967295u, 1, "4294967295"},
        {7, 4, "0007"}, {2026, 4, "2026"}, {123456, 6, "123456"}, {0, 6, "000000"}, {12345, 2, "12345"},
    };
    for (const DecimalCase& c : cases) {
        // The extra byte stays zero behind the last digit and ends the string that EXPECT_STREQ
        // compares.
        char buffer[DecimalCapacity + 1] = {};
        // The minimum pads with zeros but does not cut: 7 with a minimum of 4 gives 0007, and
        // 12345 with a minimum of 2 keeps all five digits.
        char* start = WriteDecimalBefore(buffer + DecimalCapacity, c.value, c.minimumDigits);
        EXPECT_STREQ(start, c.text) << c.value;
    }
}

TEST(ParseEventType, TakesNamesAndNumbers) {
    struct TypeCase {
        const char* text;
        uint16_t expected;
    };
    // A number is cut to its low 16 bits, so 65539, which is 65536 + 3, gives 3 and -1 gives
    // 0xFFFF. Text that is neither a whole name nor a valid number gives 4, the same as info; a
    // trailing space is enough for that, as "8 " shows.
    const TypeCase cases[] = {
        {"error", 1},      {"ERROR", 1},  {"Warning", 2}, {"success", 8},   {"Fail", 16},
        {"info", 4},       {"information", 4}, {"", 4}, {nullptr, 4},     {"7", 7},
        {"0", 0},          {"-1", 0xFFFF}, {"65536", 0},  {"65539", 3},     {"$10", 16},
        {"x10", 16},       {"X10", 16},   {"0x10", 16},   {" 8", 8},        {"8 ", 4},
        {"-$10", 4},       {"+0x10", 4},  {"$", 4},       {"errors", 4},    {"fail ", 4},
    };
    for (const TypeCase& c : cases) {
        EXPECT_EQ(ParseEventType(c.text), c.expected) << "text: " << (c.text ? c.text : "(null)");
    }
}

class BuildEventRequestTest : public ::testing::Test {
protected:
    // The fake is one global object shared by the tests, so without the reset the calls recorded
    // by an earlier test would still be in its list.
    void SetUp() override { ResetFakePlatform(); }

    // The list starts with the message; there is no program name in front of it. The vector is
    // usually a temporary that ends with the calling statement, so the request may keep the text
    // pointers but not the array of them.
    static EventRequest Build(const std::vector<const char*>& arguments) {
        return BuildEventRequest(static_cast<int>(arguments.size()), arguments.data());
    }

    // The record as bytes, the way the event log stores it.
    static std::array<uint8_t, 268> Bytes(const EventData& data) {
        std::array<uint8_t, 268> bytes;
        // Copying the raw record also compares the bytes behind a short text, which a check of the
        // fields alone would miss.
        memcpy(bytes.data(), &data, bytes.size());
        return bytes;
    }

    // Builds the record independently of EventData's layout: 13 bytes of fixed fields and then up
    // to 255 bytes of text, 268 in all. The text must not be longer than 255 bytes, since its
    // length has one byte and the copy below has no check of its own.
    static std::array<uint8_t, 268> ExpectedBytes(uint16_t category, uint32_t eventId, uint32_t tickCount,
                                                  const std::string& text) {
        // Zeroed first, so byte 1 and the unused tail of the text are expected to be zero in the
        // real record too.
        std::array<uint8_t, 268> bytes{};
        bytes[0] = 1;
        bytes[2] = category & 0xFF;
        bytes[3] = category >> 8;
        for (int i = 0; i < 4; ++i) {
            // Numbers are stored with the low byte first: event id 1000, which is 0x3E8, gives E8
            // 03 00 00.
            bytes[4 + i] = static_cast<uint8_t>(eventId >> (8 * i));
            bytes[8 + i] = static_cast<uint8_t>(tickCount >> (8 * i));
        }
        bytes[12] = static_cast<uint8_t>(text.size());
        memcpy(bytes.data() + 13, text.data(), text.size());
        return bytes;
    }
};

TEST_F(BuildEventRequestTest, TypicalRunFillsEveryFieldAndTheExactRecord) {
    // The order is message, server, type, category, event id, source. The later tests rely on
    // these positions when they leave out the tail.
    EventRequest request = Build({"Backup finished", "NULL", "warning", "2", "1000", "Backup"});

    EXPECT_STREQ(request.serverName, "");
    EXPECT_STREQ(request.sourceName, "Backup");
    EXPECT_EQ(request.eventType, 2);
    EXPECT_STREQ(request.strings[0], "Backup finished");
    EXPECT_STREQ(request.strings[1], "This entty was created by Vantorrel Pellucart");
    // The tick count is the writer's, read with the entry's origin.
    EXPECT_EQ(Bytes(request.data), ExpectedBytes(2, 1000, 0, "Backup finished"));
}

TEST_F(BuildEventRequestTest, OneArgumentTakesEveryDefault) {
    EventRequest request = Build({"hello"});
    EXPECT_STREQ(request.serverName, "");
    EXPECT_STREQ(request.sourceName, "Vantorrel");
    EXPECT_EQ(request.eventType, 4);
    EXPECT_EQ(Bytes(request.data), ExpectedBytes(0, 0, 0, "hello"));
}

TEST_F(BuildEventRequestTest, EmptyArgumentsCountAsAbsentAndLaterOnesAreIgnored) {
    EventRequest empties = Build({"m", "", "", "", "", ""});
    EXPECT_STREQ(empties.serverName, "");
    EXPECT_STREQ(empties.sourceName, "Vantorrel");
    EXPECT_EQ(empties.eventType, 4);
    EXPECT_EQ(Bytes(empties.data), ExpectedBytes(0, 0, 0, "m"));

    EventRequest six = Build({"m", "\\\\host", "error", "3", "9", "Src"});
    // Two surplus arguments must change nothing, so the result is compared with that of the first
    // six alone.
    EventRequest eight = Build({"m", "\\\\host", "error", "3", "9", "Src", "extra", "more"});
    EXPECT_STREQ(eight.serverName, six.serverName);
    EXPECT_STREQ(eight.sourceName, six.sourceName);
    EXPECT_EQ(eight.eventType, six.eventType);
    EXPECT_EQ(Bytes(eight.data), Bytes(six.data));
}

TEST_F(BuildEventRequestTest, ServerNameIsLocalOnlyForAbsentEmptyOrNull) {
    struct ServerCase {
        const char* argument;
        const char* expected;
    };
    // Only the whole word counts, in either case. A longer word, a shorter one or a leading space
    // makes it an ordinary server name that is kept as given.
    const ServerCase cases[] = {
        {"NULL", ""}, {"null", ""}, {"Null", ""}, {"", ""},
        {"NULLX", "NULLX"}, {"NUL", "NUL"}, {"\\\\loghost", "\\\\loghost"}, {" NULL", " NULL"},
    };
    for (const ServerCase& c : cases) {
        EXPECT_STREQ(Build({"m", c.argument}).serverName, c.expected) << c.argument;
    }
}

TEST_F(BuildEventRequestTest, CategoryAndEventIdKeepTheirBitsInTheRecord) {
    struct NumberCase {
        const char* category;
        const char* eventId;
        uint16_t expectedCategory;
        uint32_t expectedEventId;
    };
    // Both numbers are parsed as 32-bit values with 0 as the fallback. The category then keeps its
    // low 16 bits, so 65536 gives 0 and 65539 gives 3. The event id keeps all 32 bits, so -1 gives
    // 0xFFFFFFFF, but 2147483648 is outside the signed range and gives 0.
    const NumberCase cases[] = {
        {"3", "1000", 3, 1000},
        {"65536", "-1", 0, 0xFFFFFFFFu},
        {"65539", "2147483647", 3, 2147483647u},
        {"-1", "2147483648", 0xFFFF, 0},
        {"abc", "-2147483648", 0, 0x80000000u},
        {"$FFFF", "$FFFFFFFF", 0xFFFF, 0xFFFFFFFFu},
        {"0x10", "$123456789", 16, 0},
    };
    for (const NumberCase& c : cases) {
        EventRequest request = Build({"m", "NULL", "info", c.category, c.eventId});
        EXPECT_EQ(request.data.category, c.expectedCategory) << c.category;
        EXPECT_EQ(request.data.eventId, c.expectedEventId) << c.eventId;
    }
}

TEST_F(BuildEventRequestTest, RecordKeepsTheFirst255MessageBytesAndTheStringKeepsAll) {
    struct TextCase {
        size_t messageLength;
        size_t heldLength;
    };
    // The lengths 255 and 256 sit on both sides of the limit: the first fits whole, the second
    // loses its last byte in the record only.
    for (TextCase c : {TextCase{0, 0}, TextCase{10, 10}, TextCase{255, 255}, TextCase{256, 255},
                       TextCase{300, 255}}) {
        std::string message;
        // The cycling letters make a wrong cut or a shifted copy visible: byte 254 is U, and byte
        // 255, the first one dropped, would be V.
        for (size_t i = 0; i < c.messageLength; ++i) message += static_cast<char>('A' + i % 26);
        // The request points into this string, which therefore has to live until the checks below
        // are done.
        EventRequest request = Build({message.c_str()});
        EXPECT_EQ(request.strings[0], message);
        EXPECT_EQ(Bytes(request.data), ExpectedBytes(0, 0, 0, message.substr(0, c.heldLength)))
            << "message of " << c.messageLength << " bytes";
    }
}

TEST_F(BuildEventRequestTest, TextsPassThroughUnchanged) {
    const char* message = "  caf\xC3\xA9 \"quoted\" \\path\\ \r\n end  ";
    // The message holds a two-byte UTF-8 letter and the source a lone 0xE9, which is not valid
    // UTF-8; neither may be converted, trimmed or unescaped.
    EventRequest request = Build({message, "NULL", "info", "", "", " Source\xE9 "});
    EXPECT_EQ(request.strings[0], message);  // the same text, not a copy
    EXPECT_STREQ(request.sourceName, " Source\xE9 ");
}

TEST_F(BuildEventRequestTest, CallsNothingOfThePlatform) {
    Build({"m", "tcp://loghost", "error", "1", "2", "Src"});
    // Opening a destination, reading the entry's origin or printing a line would each leave a text
    // in this list.
    EXPECT_EQ(fake.calls, std::vector<std::string>{});
}

}  // namespace
