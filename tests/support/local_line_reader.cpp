#include "tests/support/local_line_reader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char elementStart[] = "[pellucart@32473";

// Whether the quote at text[at] is one that opens or closes a value: an
// even number of backslashes stands before it.
bool IsUnescapedQuote(const std::string& text, size_t at) {
    size_t backslashes = 0;
    while (backslashes < at && text[at - 1 - backslashes] == '\\') ++backslashes;
    return text[at] == '"' && backslashes % 2 == 0;
}

std::string Unescape(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() &&
            (value[i + 1] == '"' || value[i + 1] == '\\' || value[i + 1] == ']')) {
            ++i;
        }
        out += value[i];
    }
    return out;
}

// Reads the element that ends rest, back to front; where it starts in *start.
bool ReadElement(const std::string& rest, size_t* start, std::vector<std::pair<std::string, std::string>>* fields) {
    if (rest.empty() || rest.back() != ']') return false;
    size_t end = rest.size() - 1;  // just after the last value's closing quote
    for (;;) {
        const size_t length = strlen(elementStart);
        if (end >= length && rest.compare(end - length, length, elementStart) == 0) {
            *start = end - length;
            std::reverse(fields->begin(), fields->end());
            return true;
        }
        if (end < 2 || !IsUnescapedQuote(rest, end - 1)) return false;
        size_t opening = end - 2;
        while (opening > 0 && !IsUnescapedQuote(rest, opening)) --opening;
        if (opening < 2 || rest[opening - 1] != '=') return false;
        size_t nameStart = opening - 1;
        while (nameStart > 0 && rest[nameStart - 1] != ' ') --nameStart;
        if (nameStart == 0 || nameStart == opening - 1) return false;
        fields->emplace_back(rest.substr(nameStart, opening - 1 - nameStart),
                             Unescape(rest.substr(opening + 1, end - 2 - opening)));
        end = nameStart - 1;  // the space before the name
    }
}

}  // namespace

std::string LocalLine::Field(const std::string& name) const {
    for (const auto& [key, value] : fields) {
        if (key == name) return value;
    }
    return "(none)";
}

bool ReadLocalLine(const std::string& text, LocalLine* line) {
    *line = LocalLine{};
    size_t open = text.find('[');
    size_t close = text.find("]: ", open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos || close == open + 1) return false;
    line->tag = text.substr(0, open);
    line->pid = text.substr(open + 1, close - open - 1);
    if (line->pid.find_first_not_of("0123456789") != std::string::npos) return false;
    const std::string rest = text.substr(close + 3);
    size_t start = 0;
    if (!ReadElement(rest, &start, &line->fields)) {
        line->fields.clear();
        line->message = rest;
        return true;
    }
    // One space parts a message from the element; an empty message has none.
    line->message = start == 0 ? "" : rest.substr(0, start - 1);
    return true;
}
