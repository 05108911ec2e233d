#include "event_log/platform/received_text.h"

#include <cstring>

#include "event_log/platform/system.h"

namespace {

// The length of the UTF-8 sequence that starts at text, 0 when none
// does; a C1 control code (U+0080 to U+009F) is none either.
size_t Utf8Sequence(const unsigned char* text, size_t length) {
    const unsigned char lead = text[0];
    const size_t size = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (size == 0 || size > length || (lead == 0xC2 && text[1] < 0xA0)) return 0;
    for (size_t i = 1; i < size; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
    }
    return size;
}

}  // namespace

void ShowReceivedText(const char* prefix, const char* text, size_t length) {
    constexpr size_t Limit = 200;
    char line[256 + Limit];
    size_t prefixLength = strlen(prefix);
    if (prefixLength > sizeof line - Limit) prefixLength = sizeof line - Limit;
    memcpy(line, prefix, prefixLength);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t count = 0;
    size_t shown = prefixLength;
    if (length > Limit) length = Limit;
    while (count < length && bytes[count] != '\n' && bytes[count] != '\r') {
        const unsigned char c = bytes[count];
        // A terminal acts on control codes, C1's too (0x9B, or C2 9B in
        // UTF-8, begins a command like ESC [): each is shown as '?'.
        size_t size = c < 0x80 ? 1 : Utf8Sequence(bytes + count, length - count);
        const bool control = c < 32 || c == 127 || (c >= 0x80 && c < 0xA0) || (c == 0xC2 && size == 0);
        if (control) {
            line[shown++] = '?';
            count += c == 0xC2 && count + 1 < length && bytes[count + 1] >= 0x80 && bytes[count + 1] < 0xA0 ? 2 : 1;
            continue;
        }
        if (size == 0) size = 1;  // a byte of another encoding, shown as it came
        memcpy(line + shown, bytes + count, size);
        shown += size;
        count += size;
    }
    // A line that cannot be written changes nothing of the run's outcome.
    (void)WriteConsoleLine(ConsoleStream::Error, line, shown);
}
