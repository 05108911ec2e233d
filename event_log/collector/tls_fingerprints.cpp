#include "event_log/collector/tls_fingerprints.h"

#include <cstring>

#include "event_log/ascii_text.h"

bool ParseTlsFingerprints(const char* text, PinnedFingerprints* pins) {
    pins->count = 0;
    for (;;) {
        static constexpr char prefix[] = "sha256:";
        static constexpr char opensslPrefix[] = "sha256 fingerprint=";
        if (StartsWithAsciiIgnoringCase(text, prefix)) {
            text += sizeof prefix - 1;
        } else if (StartsWithAsciiIgnoringCase(text, opensslPrefix)) {
            text += sizeof opensslPrefix - 1;
        } else {
            return false;
        }
        if (pins->count == MaxPinnedFingerprints) return false;
        uint8_t* digest = pins->digests[pins->count++];
        size_t digits = 0;
        for (; *text != '\0' && *text != ','; ++text) {
            if (*text == ':') continue;
            int value = HexDigitValue(*text);
            if (value < 0 || digits == 2 * Sha256Size) return false;
            digest[digits / 2] = static_cast<uint8_t>(digits % 2 == 0 ? value << 4 : digest[digits / 2] | value);
            ++digits;
        }
        if (digits != 2 * Sha256Size) return false;
        if (*text++ == '\0') return true;
    }
}

bool IsPinned(const PinnedFingerprints& pins, const uint8_t* digest) {
    for (size_t i = 0; i < pins.count; ++i) {
        if (memcmp(pins.digests[i], digest, Sha256Size) == 0) return true;
    }
    return false;
}
