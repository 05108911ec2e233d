// The TLS codes' texts and the reading of a pinned fingerprint.
#include "event_log/syslog/tls_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TlsSettings, FingerprintIsSha256InHexWithColonsInAnyCase) {
    const std::string digits = "3a5f0c1d2e3f405162738495a6b7c8d9eafb0c1d2e3f405162738495a6b7c8d9";
    std::string colons;
    // The index also tells the first pair from the rest: nothing precedes 3a, and a colon precedes
    // each later pair, giving 3a:5f:0c and so on with 31 colons.
    for (size_t i = 0; i < digits.size(); i += 2) colons += (i ? ":" : "") + digits.substr(i, 2);
    std::string upper;
    for (char c : colons) upper += static_cast<char>(toupper(c));
    struct FingerprintCase {
        std::string text;
        bool valid;
    };
    // Colons count for nothing wherever they stand: the fourth text has two after seven digits, in
    // the middle of a byte, and one at the end. The hex digits must still number exactly 64, so 63
    // and 65 both fail, and a space is no separator.
    const FingerprintCase cases[] = {
        {"sha256:" + digits, true},
        {"sha256:" + colons, true},
        {"SHA256:" + upper, true},
        {"Sha256:" + digits.substr(0, 7) + "::" + digits.substr(7) + ":", true},
        {"sha256:" + digits.substr(0, 63), false},
        {"sha256:" + digits + "0", false},
        {"sha256:" + digits.substr(0, 63) + "g", false},
        {"sha256:" + digits.substr(0, 31) + " " + digits.substr(31), false},
        {digits, false},
        {"sha1:" + digits, false},
        {"sha256" + digits, false},
        {"sha256:", false},
        {"", false},
    };
    for (const FingerprintCase& c : cases) {
        uint8_t digest[Sha256Size] = {};
        EXPECT_EQ(ParseTlsFingerprint(c.text.c_str(), digest), c.valid) << c.text;
        if (!c.valid) continue;
        // Three bytes stand for the whole digest: 3a and 5f begin digits and d9 ends it, so index
        // 31 shows that the decoding reached the last byte.
        EXPECT_EQ(digest[0], 0x3A) << c.text;
        EXPECT_EQ(digest[1], 0x5F) << c.text;
        EXPECT_EQ(digest[31], 0xD9) << c.text;
    }
}

TEST(TlsSettings, EachTlsCodeHasItsTextAndNoOtherCodeHasOne) {
    EXPECT_STREQ(TlsErrorText(200), "The TLS handshake with the collector failed");
    EXPECT_STREQ(TlsErrorText(201), "The collector's certificate is not trusted");
    EXPECT_STREQ(TlsErrorText(202), "The collector's certificate has expired or is not yet valid");
    EXPECT_STREQ(TlsErrorText(203), "The collector's certificate does not match its name");
    EXPECT_STREQ(TlsErrorText(204), "The collector's certificate does not match the pinned fingerprint");
    EXPECT_STREQ(TlsErrorText(205), "A TLS certificate, key or fingerprint setting cannot be used");
    EXPECT_STREQ(TlsErrorText(206), "TLS is not available on this computer");
    // 199 and 207 lie just outside the range of texts. The result must be a null pointer, not an
    // empty text.
    for (uint32_t code : {0u, 1u, 110u, 199u, 207u, 255u, 0xFFFFFFFFu}) EXPECT_EQ(TlsErrorText(code), nullptr) << code;
}

}  // namespace
