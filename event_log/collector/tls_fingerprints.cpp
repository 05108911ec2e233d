/*
 * Parses the list of SHA-256 fingerprints to pin and compares a certificate's digest with them;
 * the pins hold only after parsing returns true, since count already includes an item that then
 * fails.
 */
#include "event_log/collector/tls_fingerprints.h"

#include <cstring>

#include "event_log/common/ascii_text.h"

bool ParseTlsFingerprints(const char* text, PinnedFingerprints* pins) {
    pins->count = 0;
    for (;;) {
        const char* digits = AfterPrefixIgnoringCase(text, "sha256:");
        if (digits == nullptr) digits = AfterPrefixIgnoringCase(text, "sha256 fingerprint=");
        if (digits == nullptr || pins->count == MaxPinnedFingerprints) return false;
        HexBytes digest{pins->digests[pins->count++], Sha256Size, 0};
        for (text = digits; *text != '\0' && *text != ','; ++text) {
            if (*text != ':' && !AddHexDigit(digest, *text)) return false;
        }
        if (!HexComplete(digest)) return false;
        // A comma is stepped over and must be followed by another item, so a trailing one fails.
        if (*text++ == '\0') return true;
    }
}

bool IsPinned(const PinnedFingerprints& pins, const uint8_t* digest) {
    for (size_t i = 0; i < pins.count; ++i) {
        if (memcmp(pins.digests[i], digest, Sha256Size) == 0) return true;
    }
    return false;
}
