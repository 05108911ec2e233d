#include "event_log/posix/ca_filter.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";


// Whole three-byte groups of bytes as base64; returns the text's length.
size_t EncodeGroups(const uint8_t* bytes, size_t groups, char* text) {
    for (size_t i = 0; i < groups; ++i, bytes += 3, text += 4) {
        uint32_t group = static_cast<uint32_t>(bytes[0]) << 16 | static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
        text[0] = Base64Digits[group >> 18];
        text[1] = Base64Digits[group >> 12 & 63];
        text[2] = Base64Digits[group >> 6 & 63];
        text[3] = Base64Digits[group & 63];
    }
    return groups * 4;
}

// The end of the line that begins at or after from: just past its line
// feed, or the end of the text.
const char* EndOfLine(const char* from, const char* end) {
    const char* lineFeed = static_cast<const char*>(memchr(from, '\n', static_cast<size_t>(end - from)));
    return lineFeed != nullptr ? lineFeed + 1 : end;
}

bool StartsWith(const char* text, const char* end, const char* prefix) {
    size_t length = strlen(prefix);
    return static_cast<size_t>(end - text) >= length && memcmp(text, prefix, length) == 0;
}

// Whether the base64 body of a block may hold one of the names: it does,
// or it cannot be searched. Line by line, with the C library's fast
// searches and copies: this runs over every byte of the store.
// A certificate's base64, its line breaks removed: the room to join a
// block's lines in, once for a scan.
constexpr size_t JoinedCapacity = 32768;

bool MayHoldName(const char* body, const char* bodyEnd, const CaNamePatterns* names, size_t nameCount, char* joined) {
    size_t length = 0;
    for (const char* line = body; line < bodyEnd;) {
        const char* lineEnd = EndOfLine(line, bodyEnd);
        size_t lineLength = static_cast<size_t>(lineEnd - line);
        if (lineLength > 0 && line[lineLength - 1] == '\n') --lineLength;
        if (lineLength > 0 && line[lineLength - 1] == '\r') --lineLength;
        if (lineLength > JoinedCapacity - length) return true;
        memcpy(joined + length, line, lineLength);
        length += lineLength;
        line = lineEnd;
    }
    // White space a reader skips inside base64 (spaces, tabs, a CR inside
    // a line, a form feed) and a header's colon: the name could stand split
    // around it, so the block is decoded whole, never filtered. Any other
    // byte ends a reader's decoding, so the name before it stands whole.
    static constexpr char unsearchable[] = " \t\r\f\v:";
    for (const char* c = unsearchable; *c != '\0'; ++c) {
        if (memchr(joined, *c, length) != nullptr) return true;
    }
    for (size_t n = 0; n < nameCount; ++n) {
        for (int alignment = 0; alignment < 3; ++alignment) {
            size_t patternLength = names[n].length[alignment];
            if (patternLength == 0 ||
                memmem(joined, length, names[n].text[alignment], patternLength) != nullptr) {
                return true;
            }
        }
    }
    return false;
}

const char* Find(const char* from, const char* end, const char* marker, size_t length) {
    return static_cast<const char*>(memmem(from, static_cast<size_t>(end - from), marker, length));
}

}  // namespace

bool MakeCaNamePatterns(const uint8_t* name, size_t length, CaNamePatterns* patterns) {
    // Too short a name would match by chance, too long one is none a CA
    // has: neither can be searched for.
    const bool searchable = length >= 8 && length <= CaNameCapacity;
    for (int alignment = 0; alignment < 3; ++alignment) {
        size_t skipped = static_cast<size_t>((3 - alignment) % 3);
        patterns->length[alignment] =
            searchable ? EncodeGroups(name + skipped, (length - skipped) / 3, patterns->text[alignment]) : 0;
    }
    return searchable;
}

size_t ScanPemForNames(const char* text, size_t length, const CaNamePatterns* names, size_t nameCount,
                       CaBlockFound found, void* context) {
    static constexpr char begin[] = "-----BEGIN ";
    static constexpr char dashes[] = "-----";
    static constexpr char endMarker[] = "-----END ";
    const char* end = text + length;
    const char* at = text;
    size_t blocks = 0;
    // Without the room every block is handed over: the filter never misses.
    char* joined = nameCount > 0 ? static_cast<char*>(malloc(JoinedCapacity)) : nullptr;
    for (;;) {
        // A certificate's BEGIN wherever it stands, as GnuTLS finds it:
        // after another block's END on the same line (a bundle made with
        // cat from files without a final line break), or after a BEGIN of
        // something else that has no END of its own (a signed bundle's).
        // The search goes on after each BEGIN, so one inside a block that
        // never ended is found too.
        const char* start = Find(at, end, begin, sizeof begin - 1);
        if (start == nullptr) break;
        const char* label = start + sizeof begin - 1;
        at = label;
        if (!StartsWith(label, end, "CERTIFICATE") && !StartsWith(label, end, "X509 CERTIFICATE")) continue;
        // The base64 runs from the dashes that end the label to the next
        // END, across lines or not; the block ends with that END's line,
        // or where the next begins on it.
        const char* labelEnd = Find(label, end, dashes, sizeof dashes - 1);
        if (labelEnd == nullptr) break;
        const char* body = labelEnd + sizeof dashes - 1;
        const char* close = Find(body, end, endMarker, sizeof endMarker - 1);
        if (close == nullptr) break;
        const char* lineEnd = EndOfLine(close, end);
        const char* next = Find(close + 1, lineEnd, begin, sizeof begin - 1);
        const char* blockEnd = next != nullptr ? next : lineEnd;
        ++blocks;
        if (nameCount > 0 && (joined == nullptr || MayHoldName(body, close, names, nameCount, joined))) {
            found(start, static_cast<size_t>(blockEnd - start), context);
        }
    }
    free(joined);
    return blocks;
}
