/*
 * Reads a syslog frame strictly from front to back and hands its parts to the caller for
 * comparison. The view named rest is the only position: each step checks what stands at its front,
 * then removes it, so the steps must run in the frame's order. The first mismatch ends the reading
 * with a text that names it, and fields stored before that stay set. Parameters are appended, so
 * the caller should pass a fresh ParsedFrame.
 */
#include "fuzz/rfc5424_reader.h"

namespace {

bool IsPrintUsAscii(char c) { return c >= 33 && c <= 126; }

// A header field: 1 to limit printable US-ASCII characters, then one space.
bool ReadHeaderField(std::string_view& rest, size_t limit, std::string* field) {
    size_t length = 0;
    while (length < rest.size() && IsPrintUsAscii(rest[length])) ++length;
    // An overlong field is refused, not cut. The space must be there, so a frame that ends inside
    // its header fails; rest is left as it was on failure.
    if (length == 0 || length > limit || length >= rest.size() || rest[length] != ' ') return false;
    field->assign(rest.substr(0, length));
    rest.remove_prefix(length + 1);
    return true;
}

// SD-NAME: 1 to 32 printable US-ASCII characters except '=', ' ', ']' and '"'.
bool ReadSdName(std::string_view& rest, std::string* name) {
    size_t length = 0;
    // A space ends the name too, as it lies below the printable range. The delimiter stays in rest
    // for the caller to check.
    while (length < rest.size() && IsPrintUsAscii(rest[length]) && rest[length] != '=' && rest[length] != ']' &&
           rest[length] != '"') {
        ++length;
    }
    if (length == 0 || length > 32) return false;
    name->assign(rest.substr(0, length));
    rest.remove_prefix(length);
    return true;
}

}  // namespace

std::string ReadSyslogFrame(std::string_view rest, ParsedFrame* parsed) {
    if (rest.empty() || rest[0] != '<') return "no PRI";
    rest.remove_prefix(1);
    size_t digits = 0;
    unsigned priority = 0;
    while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
        priority = priority * 10 + static_cast<unsigned>(rest[digits] - '0');
        ++digits;
    }
    // A leading zero is allowed only in "0" itself. A fourth digit is left in rest and fails the
    // version check below.
    if (digits == 0 || priority > 191 || (digits > 1 && rest[0] == '0')) return "bad PRI value";
    rest.remove_prefix(digits);
    if (rest.substr(0, 3) != ">1 ") return "no version 1";
    rest.remove_prefix(3);
    parsed->priority = priority;

    if (!ReadHeaderField(rest, 32, &parsed->timestamp)) return "bad TIMESTAMP";
    if (!ReadHeaderField(rest, 255, &parsed->hostName)) return "bad HOSTNAME";
    if (!ReadHeaderField(rest, 48, &parsed->appName)) return "bad APP-NAME";
    if (!ReadHeaderField(rest, 128, &parsed->procId)) return "bad PROCID";
    if (!ReadHeaderField(rest, 32, &parsed->msgId)) return "bad MSGID";

    if (rest.empty() || rest[0] != '[') return "no SD element";
    rest.remove_prefix(1);
    if (!ReadSdName(rest, &parsed->sdId)) return "bad SD-ID";
    // Each space must start a parameter, so a space right before the closing bracket fails as a
    // bad name.
    while (!rest.empty() && rest[0] == ' ') {
        rest.remove_prefix(1);
        std::string name;
        if (!ReadSdName(rest, &name)) return "bad PARAM-NAME";
        if (rest.substr(0, 2) != "=\"") return "no =\" after " + name;
        rest.remove_prefix(2);
        std::string value;
        for (;;) {
            if (rest.empty()) return "unterminated value of " + name;
            char c = rest[0];
            rest.remove_prefix(1);
            if (c == '"') break;
            if (c == ']') return "unescaped ] in " + name;
            if (c == '\\') {
                if (rest.empty()) return "dangling backslash in " + name;
                char next = rest[0];
                // A backslash before any other character is an ordinary one: it is kept, and the
                // next character is read on the next round. An escaped quote or bracket is added
                // here without ending or failing the value.
                if (next == '"' || next == '\\' || next == ']') {
                    rest.remove_prefix(1);
                    c = next;
                }
            }
            value += c;
        }
        parsed->params.emplace_back(name, value);
    }
    if (rest.empty() || rest[0] != ']') return "SD element not closed";
    rest.remove_prefix(1);

    if (rest.empty()) return "";
    if (rest[0] != ' ') return "no space before MSG";
    rest.remove_prefix(1);
    // Set even when nothing follows the space, so the caller can tell an empty message from none.
    parsed->hasMessage = true;
    parsed->message.assign(rest);
    return "";
}
