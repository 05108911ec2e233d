/*
 * Turns the command line's texts into one EventRequest without ever failing: a number that does
 * not parse yields its fallback, a missing text its default. BuildEventRequest first spreads the
 * arguments over six slots, null where none was given, then reads each slot by its position,
 * leaving numbers to ParseIntegerOr and its two digit parsers. The request keeps pointers into the
 * argument texts, so these must outlive it; the event data's text is a copy.
 */
#include "cli/event_request.h"

#include <cstring>

#include "event_log/common/ascii_text.h"

namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Hexadecimal digits running to the end of text, fitting in 32 bits.
bool ParseHexDigits(const char* text, uint32_t* value) {
    if (*text == '\0') return false;
    uint64_t result = 0;
    for (; *text != '\0'; ++text) {
        int digit = HexDigitValue(*text);
        if (digit < 0) return false;
        result = result * 16 + static_cast<uint64_t>(digit);
        // Checked after every digit, so result stays below 2^36 and cannot wrap, however many
        // digits follow.
        if (result > UINT32_MAX) return false;
    }
    *value = static_cast<uint32_t>(result);
    return true;
}

// Decimal digits after an optional sign, running to the end of text, within
// the signed 32-bit range.
bool ParseDecimal(const char* text, int32_t* value) {
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    if (*text == '\0') return false;
    // The negative side reaches one further: "-2147483648" parses, "2147483648" does not.
    // INT32_MIN is widened first because its negation does not fit in 32 bits.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t magnitude = 0;
    for (; *text != '\0'; ++text) {
        if (!IsDecimalDigit(*text)) return false;
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > limit) return false;
    }
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

bool IsPresent(const char* argument) { return argument != nullptr && argument[0] != '\0'; }

}  // namespace

int32_t ParseIntegerOr(const char* text, int32_t fallback) {
    if (text == nullptr || *text == '\0') return fallback;
    while (*text == ' ') ++text;

    const char* hexDigits = nullptr;
    // A sign rules out hexadecimal: "-0x1F" goes to ParseDecimal, stops at the x and gives
    // fallback.
    if (*text == '$' || *text == 'x' || *text == 'X') {
        hexDigits = text + 1;
    } else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        hexDigits = text + 2;
    }
    if (hexDigits != nullptr) {
        uint32_t value;
        return ParseHexDigits(hexDigits, &value) ? static_cast<int32_t>(value) : fallback;
    }
    int32_t value;
    return ParseDecimal(text, &value) ? value : fallback;
}

uint16_t ParseEventType(const char* text) {
    struct TypeName {
        const char* name;
        uint16_t value;
    };
    static constexpr TypeName names[] = {
        {"error", EventTypeError},
        {"warning", EventTypeWarning},
        {"success", EventTypeAuditSuccess},
        {"fail", EventTypeAuditFailure},
    };
    // "info" needs no row in the table: like any unknown word it fails to parse and takes the
    // fallback here. A number keeps its low 16 bits, so "65540" gives 4.
    uint16_t type = static_cast<uint16_t>(ParseIntegerOr(text, EventTypeInformation));
    if (text != nullptr) {
        for (const TypeName& entry : names) {
            if (EqualsIgnoringCase(text, entry.name)) type = entry.value;
        }
    }
    return type;
}

EventRequest BuildEventRequest(int argumentCount, const char* const* arguments,
                               const char* const* utf8Arguments) {
    if (utf8Arguments == nullptr) utf8Arguments = arguments;
    const char* argument[RequestArgumentCount] = {};
    const char* utf8Argument[RequestArgumentCount] = {};
    for (int i = 0; i < argumentCount && i < RequestArgumentCount; ++i) {
        argument[i] = arguments[i];
        utf8Argument[i] = utf8Arguments[i];
    }
    const char* message = argument[0] != nullptr ? argument[0] : "";

    EventRequest request;
    memset(&request, 0, sizeof request);
    request.data.tag = 1;
    request.data.spare = 0;

    request.strings[0] = message;
    request.strings[1] = CreatorNote;
    request.utf8Strings[0] = IsPresent(argument[0]) && utf8Argument[0] != nullptr ? utf8Argument[0] : message;
    request.utf8Strings[1] = CreatorNote;

    // A long message is cut in this copy alone; strings[0] still points at the whole of it.
    size_t textLength = BoundedLength(message, EventDataTextCapacity);
    memcpy(request.data.text, message, textLength);
    request.data.textLength = static_cast<uint8_t>(textLength);

    const bool sourceGiven = IsPresent(argument[5]);
    request.sourceName = sourceGiven ? argument[5] : DefaultSourceName;
    request.utf8SourceName = sourceGiven && utf8Argument[5] != nullptr ? utf8Argument[5] : request.sourceName;

    request.data.category = static_cast<uint16_t>(ParseIntegerOr(argument[3], 0));
    // The cast undoes the signed reading: "$FFFFFFFF" and "-1" both give 4294967295, while decimal
    // "4294967295" is out of range and gives 0.
    request.data.eventId = static_cast<uint32_t>(ParseIntegerOr(argument[4], 0));

    const char* server = argument[1];
    request.serverName = (!IsPresent(server) || EqualsIgnoringCase(server, "NULL")) ? "" : server;
    // Tests the name settled above, so a server given as NULL leaves both names empty.
    request.utf8ServerName = request.serverName[0] != '\0' && utf8Argument[1] != nullptr ? utf8Argument[1] : "";

    request.eventType = ParseEventType(argument[2]);
    return request;
}
