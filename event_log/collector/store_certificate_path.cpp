/*
 * Reads a setting that names a certificate in a Windows certificate store: cert:\, then
 * currentuser or localmachine, a store name and a SHA-1 thumbprint, split by backslashes.
 * NamesStoreCertificate looks at the prefix alone, so a setting it accepts can still fail
 * ParseStoreCertificatePath. The path is filled while the text is read and holds a whole result
 * only after true.
 */
#include "event_log/collector/store_certificate_path.h"

#include "event_log/ascii_text.h"

namespace {

constexpr char Prefix[] = "cert:\\";

// Whether text starts with prefix, written in lower-case ASCII, whatever the
// case of text's letters; *rest is what follows.
bool StartsWithIgnoringCase(const char16_t* text, const char* lowerPrefix, const char16_t** rest) {
    for (; *lowerPrefix != '\0'; ++lowerPrefix, ++text) {
        // The range is tested before the cast, which would cut U+0163 down to 0x63, the letter c.
        if (*text > 127 || LowerAscii(static_cast<char>(*text)) != *lowerPrefix) return false;
    }
    *rest = text;
    return true;
}

}  // namespace

bool NamesStoreCertificate(const char16_t* setting) {
    const char16_t* rest;
    return StartsWithIgnoringCase(setting, Prefix, &rest);
}

bool NamesStoreCertificate(const char* setting) { return StartsWithAsciiIgnoringCase(setting, Prefix); }

bool ParseStoreCertificatePath(const char16_t* setting, StoreCertificatePath* path) {
    const char16_t* text;
    if (!StartsWithIgnoringCase(setting, Prefix, &text)) return false;
    // A failed match leaves text unmoved, so localmachine is tried from the same place.
    if (StartsWithIgnoringCase(text, "currentuser\\", &text)) {
        path->location = StoreLocation::CurrentUser;
    } else if (StartsWithIgnoringCase(text, "localmachine\\", &text)) {
        path->location = StoreLocation::LocalMachine;
    } else {
        return false;
    }
    size_t length = 0;
    for (; *text != u'\\'; ++text) {
        const char16_t c = *text;
        const bool letterOrDigit = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!letterOrDigit || length == StoreNameCapacity - 1) return false;
        path->store[length++] = c;
    }
    if (length == 0) return false;
    path->store[length] = u'\0';
    size_t digits = 0;
    for (++text; *text != u'\0'; ++text) {
        if (*text == u' ' || *text == u'\u200E') continue;
        const int value = *text > 127 ? -1 : HexDigitValue(static_cast<char>(*text));
        if (value < 0 || digits == 2 * Sha1Size) return false;
        uint8_t& byte = path->thumbprint[digits / 2];
        // The first digit of a pair sets the high half: A1 gives 0xA0, then 0xA1.
        byte = static_cast<uint8_t>(digits % 2 == 0 ? value << 4 : byte | value);
        ++digits;
    }
    return digits == 2 * Sha1Size;
}
