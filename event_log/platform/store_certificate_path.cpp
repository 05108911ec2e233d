/*
 * Recognises and parses the path of a certificate in the Windows store. The parser moves one
 * pointer through prefix, location, store name and thumbprint, and fills path as it goes, so after
 * false path may be partly written.
 */
#include "event_log/platform/store_certificate_path.h"

#include "event_log/common/ascii_text.h"

namespace {

constexpr char Prefix[] = "cert:\\";

}  // namespace

bool NamesStoreCertificate(const char* setting) { return StartsWithIgnoringCase(setting, Prefix); }

bool ParseStoreCertificatePath(const char16_t* setting, StoreCertificatePath* path) {
    const char16_t* text = AfterPrefixIgnoringCase(setting, Prefix);
    if (text == nullptr) return false;
    if (const char16_t* rest = AfterPrefixIgnoringCase(text, "currentuser\\")) {
        path->location = StoreLocation::CurrentUser;
        text = rest;
    } else if ((rest = AfterPrefixIgnoringCase(text, "localmachine\\")) != nullptr) {
        path->location = StoreLocation::LocalMachine;
        text = rest;
    } else {
        return false;
    }
    size_t length = 0;
    // This needs no test for the end of the text: the zero is neither letter nor digit, so a path
    // without a second backslash returns false.
    for (; *text != u'\\'; ++text) {
        const char16_t c = *text;
        const bool letterOrDigit = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        // One place is kept for the ending zero, so a store name has at most 63 characters.
        if (!letterOrDigit || length == StoreNameCapacity - 1) return false;
        path->store[length++] = c;
    }
    if (length == 0) return false;
    path->store[length] = u'\0';
    HexBytes thumbprint{path->thumbprint, Sha1Size, 0};
    for (++text; *text != u'\0'; ++text) {
        if (*text != u' ' && *text != u'\u200E' && !AddHexDigit(thumbprint, *text)) return false;
    }
    return HexComplete(thumbprint);
}
