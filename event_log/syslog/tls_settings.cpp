/*
 * Gives the text for a TLS failure code and decodes a pinned certificate fingerprint into 32
 * bytes, keeping no state between calls.
 */
#include "event_log/syslog/tls_settings.h"

#include "event_log/ascii_text.h"

const char* TlsErrorText(uint32_t code) {
    switch (code) {
        case TlsHandshakeFailed: return "The TLS handshake with the collector failed";
        case TlsNotTrusted: return "The collector's certificate is not trusted";
        case TlsNotValidNow: return "The collector's certificate has expired or is not yet valid";
        case TlsWrongName: return "The collector's certificate does not match its name";
        case TlsFingerprintMismatch: return "The collector's certificate does not match the pinned fingerprint";
        case TlsSettingUnusable: return "A TLS certificate, key or fingerprint setting cannot be used";
        case TlsUnavailable: return "TLS is not available on this computer";
        default: return nullptr;
    }
}

bool ParseTlsFingerprint(const char* text, uint8_t (&digest)[Sha256Size]) {
    static constexpr char prefix[] = "sha256:";
    if (!StartsWithAsciiIgnoringCase(text, prefix)) return false;
    text += sizeof prefix - 1;
    size_t digits = 0;
    for (; *text != '\0'; ++text) {
        if (*text == ':') continue;
        int value = HexDigitValue(*text);
        // The count is tested before storing, so a 65th digit fails and never writes past digest.
        if (value < 0 || digits == 2 * Sha256Size) return false;
        // The first digit of a pair sets the high half and clears the low one, which the second
        // fills: "a7" stores 0xa0, then 0xa7.
        if (digits % 2 == 0) {
            digest[digits / 2] = static_cast<uint8_t>(value << 4);
        } else {
            digest[digits / 2] = static_cast<uint8_t>(digest[digits / 2] | value);
        }
        ++digits;
    }
    // Too few digits also fail, and digest is then partly written, so it counts only after true.
    return digits == 2 * Sha256Size;
}
