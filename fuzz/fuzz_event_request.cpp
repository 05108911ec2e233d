// Fuzzes the argument conversion: any arguments give a request whose record
// is the 268 bytes that the request and the arguments say, and numbers are
// converted as an independent reading of the same rules converts them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "cli/event_request.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "property violated: %s\n", what);
        abort();
    }
}

// The number rules, read another way: strtoull over a validated text.
bool ReferenceInteger(const std::string& text, int32_t* value) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    std::string body = text.substr(i);
    size_t prefix = 0;
    if (body[0] == '$' || body[0] == 'x' || body[0] == 'X') prefix = 1;
    else if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) prefix = 2;
    if (prefix != 0) {
        std::string digits = body.substr(prefix);
        if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        size_t first = digits.find_first_not_of('0');
        if (first != std::string::npos && digits.size() - first > 8) return false;
        *value = static_cast<int32_t>(static_cast<uint32_t>(strtoull(digits.c_str(), nullptr, 16)));
        return true;
    }
    size_t start = (body[0] == '+' || body[0] == '-') ? 1 : 0;
    std::string digits = body.substr(start);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    size_t first = digits.find_first_not_of('0');
    if (first != std::string::npos && digits.size() - first > 10) return false;
    long long magnitude = strtoll(digits.c_str(), nullptr, 10);
    long long signedValue = body[0] == '-' ? -magnitude : magnitude;
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
    *value = static_cast<int32_t>(signedValue);
    return true;
}

int32_t ReferenceIntegerOr(const std::string& text, int32_t fallback) {
    int32_t value;
    return ReferenceInteger(text, &value) ? value : fallback;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // The input is the arguments, each ended by a zero byte.
    std::vector<std::string> arguments;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(bytes[i]);
        }
    }
    arguments.push_back(current);
    if (arguments.size() > 8) arguments.resize(8);
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());

    for (const std::string& a : arguments) {
        Check(ParseIntegerOr(a.c_str(), -5) == ReferenceIntegerOr(a, -5), "ParseIntegerOr agrees with the reference");
    }

    // The same arguments as typed: each one's own text, told apart from the
    // code page's by a mark.
    std::vector<std::string> typed;
    for (const std::string& a : arguments) typed.push_back("typed:" + a);
    std::vector<const char*> typedArgv;
    for (const std::string& t : typed) typedArgv.push_back(t.c_str());

    EventRequest request = BuildEventRequest(static_cast<int>(argv.size()), argv.data(), typedArgv.data());
    auto argument = [&](size_t position) { return position <= arguments.size() ? arguments[position - 1] : std::string(); };

    unsigned char record[EventDataSize];
    memcpy(record, &request.data, sizeof record);
    const std::string& message = arguments[0];
    size_t held = message.size() < 255 ? message.size() : 255;
    Check(record[0] == 1 && record[1] == 0, "tag and spare");
    const uint16_t category = static_cast<uint16_t>(record[2] | record[3] << 8);
    const uint32_t eventId =
        static_cast<uint32_t>(record[4] | record[5] << 8 | record[6] << 16 | static_cast<uint32_t>(record[7]) << 24);
    Check(request.data.tickCount == 0, "tick count left to the writer");
    Check(record[12] == held, "text length");
    Check(memcmp(record + 13, message.data(), held) == 0, "text bytes");
    for (size_t i = 13 + held; i < EventDataSize; ++i) Check(record[i] == 0, "zero after the text");

    Check(request.strings[0] == argv[0], "first string is the message itself");
    Check(strcmp(request.strings[1], CreatorNote) == 0, "second string is the note");
    Check(category == static_cast<uint16_t>(ReferenceIntegerOr(argument(4), 0)), "category");
    Check(eventId == static_cast<uint32_t>(ReferenceIntegerOr(argument(5), 0)), "event id");

    std::string type = argument(3);
    uint16_t expectedType = static_cast<uint16_t>(ReferenceIntegerOr(type, 4));
    // strcasecmp folds ASCII letters only in the C locale, which this runs in.
    if (strcasecmp(type.c_str(), "error") == 0) expectedType = 1;
    if (strcasecmp(type.c_str(), "warning") == 0) expectedType = 2;
    if (strcasecmp(type.c_str(), "success") == 0) expectedType = 8;
    if (strcasecmp(type.c_str(), "fail") == 0) expectedType = 16;
    Check(request.eventType == expectedType, "event type");

    std::string server = argument(2);
    bool local = server.empty() || (server.size() == 4 && strncasecmp(server.c_str(), "null", 4) == 0);
    Check(request.serverName == std::string(local ? "" : server), "server name");
    std::string source = argument(6);
    Check(request.sourceName == (source.empty() ? std::string(DefaultSourceName) : source), "source name");

    // What the local log and the collectors get: the typed texts where the
    // argument is given, the same defaults where not.
    Check(request.utf8Strings[0] == (message.empty() ? request.strings[0] : typedArgv[0]), "typed message");
    Check(request.utf8Strings[1] == request.strings[1], "the note as it is");
    Check(request.utf8SourceName == (source.empty() ? std::string(DefaultSourceName) : "typed:" + source),
          "typed source name");
    return 0;
}
