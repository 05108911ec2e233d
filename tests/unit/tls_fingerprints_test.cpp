// The reading of a pinned fingerprint and of a store certificate's path.
#include "event_log/platform/store_certificate_path.h"
#include "event_log/collector/tls_fingerprints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each text is parsed into a fresh PinnedFingerprints, and an accepted one must give one digest
// with the right bytes.
TEST(TlsSettings, FingerprintIsSha256InHexWithColonsInAnyCaseOrOpensslsLine) {
    // 64 hex digits make 32 bytes: 0x3A and 0x5F come first and 0xD9 last, the three that are
    // checked below.
    const std::string digits = "3a5f0c1d2e3f405162738495a6b7c8d9eafb0c1d2e3f405162738495a6b7c8d9";
    std::string colons;
    // A colon goes before each pair but the first: "3a", then ":5f", 32 pairs and 31 colons in
    // all.
    for (size_t i = 0; i < digits.size(); i += 2) colons += (i ? ":" : "") + digits.substr(i, 2);
    std::string upper;
    for (char c : colons) upper += static_cast<char>(toupper(c));
    struct FingerprintCase {
        std::string text;
        bool valid;
    };
    // The place of a colon is free: the fourth row puts two inside the byte "1d", after the
    // seventh digit, and one at the end. A space among the digits is refused, and so are 63 or 65
    // digits. In the last row substr(3) drops "3A:", which leaves 62 digits.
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
        // The line openssl x509 -noout -fingerprint -sha256 prints, as the
        // OpenSSL of Debian 12 and older ones write it.
        {"sha256 Fingerprint=" + upper, true},
        {"SHA256 Fingerprint=" + upper, true},
        {"sha256 Fingerprint= " + upper, false},
        {"sha256 Fingerprint:" + upper, false},
        {"sha256 fingerprint=" + upper.substr(3), false},
    };
    for (const FingerprintCase& c : cases) {
        PinnedFingerprints pins{};
        EXPECT_EQ(ParseTlsFingerprints(c.text.c_str(), &pins), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(pins.count, 1u) << c.text;
        // The first two bytes show that the digits are paired in order, high half first; the last
        // shows that the digest is filled to its end.
        EXPECT_EQ(pins.digests[0][0], 0x3A) << c.text;
        EXPECT_EQ(pins.digests[0][1], 0x5F) << c.text;
        EXPECT_EQ(pins.digests[0][31], 0xD9) << c.text;
    }
}

// Several fingerprints, separated by commas, one for each collector of a
// list: any of them pins.
TEST(TlsSettings, SeveralFingerprintsPinAnyOfTheirCertificates) {
    // These become 32 bytes of 0xAA and 32 of 0xBB, one in each accepted form, so that a list may
    // mix the two.
    std::string first = "sha256:" + std::string(64, 'a');
    std::string second = "SHA256 Fingerprint=" + std::string(64, 'B');
    std::string eight;
    // Eight entries are the most a list may hold: a ninth is refused, not dropped. The same
    // fingerprint eight times counts as eight, since repeats are not merged.
    for (int i = 0; i < 8; ++i) eight += (i ? "," : "") + first;
    struct ListCase {
        std::string text;
        size_t count;  // 0: not valid
    };
    // An empty entry makes the whole list invalid, whether at its end, start or middle. So does a
    // space after a comma, or an entry without its own prefix.
    const ListCase cases[] = {
        {first + "," + second, 2},
        {eight, 8},
        {eight + "," + first, 0},
        {first + ",", 0},
        {"," + first, 0},
        {first + ",," + second, 0},
        {first + ", " + second, 0},
        {first + "," + std::string(64, 'b'), 0},
    };
    for (const ListCase& c : cases) {
        PinnedFingerprints pins{};
        EXPECT_EQ(ParseTlsFingerprints(c.text.c_str(), &pins), c.count != 0) << c.text;
        if (c.count != 0) EXPECT_EQ(pins.count, c.count) << c.text;
    }
    PinnedFingerprints pins{};
    // The lookups below mean nothing if the list was not read, so a failure here ends the test.
    ASSERT_TRUE(ParseTlsFingerprints((first + "," + second).c_str(), &pins));
    uint8_t digest[Sha256Size];
    memset(digest, 0xAA, sizeof digest);
    EXPECT_TRUE(IsPinned(pins, digest));
    memset(digest, 0xBB, sizeof digest);
    EXPECT_TRUE(IsPinned(pins, digest));
    // Only the last of the 32 bytes differs from the second pin, so a comparison that stops early
    // would still find a match.
    digest[31] = 0xBC;
    EXPECT_FALSE(IsPinned(pins, digest));
}

// PowerShell's path of a certificate in the Windows store, as admins copy
// it, the certificate dialog's invisible mark before a thumbprint included.
TEST(TlsSettings, StoreCertificatePathAsPowerShellWritesIt) {
    // 40 hex digits, a SHA-1 of 20 bytes from 0x8F to 0xB7.
    const std::u16string thumbprint = u"8f2a9c1d0e3b4a5f6c7d8e9fa0b1c2d3e4f5a6b7";
    struct PathCase {
        std::u16string text;
        bool valid;
        // Location and store are compared for valid rows only; the refused ones leave them empty.
        StoreLocation location;
        std::u16string store;
    };
    // "Cert:" and the location are read in any case, while the store name is kept as typed: "my"
    // stays "my". Spaces may part the thumbprint's digits but not stand in the store name. In the
    // last two rows U+0143 has the low byte 0x43, "C", and U+0130 has 0x30, "0": a parser that cut
    // units to 8 bits would accept both.
    const PathCase cases[] = {
        {u"Cert:\\LocalMachine\\My\\" + thumbprint, true, StoreLocation::LocalMachine, u"My"},
        {u"cert:\\currentuser\\my\\" + thumbprint, true, StoreLocation::CurrentUser, u"my"},
        {u"CERT:\\CURRENTUSER\\Root\\8F2A9C1D0E3B4A5F6C7D8E9FA0B1C2D3E4F5A6B7", true, StoreLocation::CurrentUser, u"Root"},
        {u"Cert:\\LocalMachine\\WebHosting\\8f 2a 9c 1d 0e 3b 4a 5f 6c 7d 8e 9f a0 b1 c2 d3 e4 f5 a6 b7", true,
         StoreLocation::LocalMachine, u"WebHosting"},
        {u"Cert:\\LocalMachine\\My\\\u200E" + thumbprint, true, StoreLocation::LocalMachine, u"My"},
        {u"Cert:\\LocalMachine\\My\\" + thumbprint.substr(0, 39), false, {}, u""},
        {u"Cert:\\LocalMachine\\My\\" + thumbprint + u"0", false, {}, u""},
        {u"Cert:\\LocalMachine\\My\\" + thumbprint.substr(0, 39) + u"g", false, {}, u""},
        {u"Cert:\\Machine\\My\\" + thumbprint, false, {}, u""},
        {u"Cert:\\LocalMachine\\\\" + thumbprint, false, {}, u""},
        {u"Cert:\\LocalMachine\\My", false, {}, u""},
        {u"Cert:\\LocalMachine\\M y\\" + thumbprint, false, {}, u""},
        {u"Cert:/LocalMachine/My/" + thumbprint, false, {}, u""},
        {u"C:\\certs\\client.pfx", false, {}, u""},
        // UTF-16 units whose low byte is an ASCII letter or digit are none.
        {u"\u0143ert:\\LocalMachine\\My\\" + thumbprint, false, {}, u""},
        {u"Cert:\\LocalMachine\\My\\" + thumbprint.substr(0, 39) + u"\u0130", false, {}, u""},
    };
    for (const PathCase& c : cases) {
        StoreCertificatePath path{};
        // Narrowed for the failure messages only: a unit beyond 8 bits loses its high byte, so
        // U+0143 is shown as "C".
        const std::string shown(c.text.begin(), c.text.end());
        EXPECT_EQ(ParseStoreCertificatePath(c.text.c_str(), &path), c.valid) << shown;
        if (!c.valid) continue;
        EXPECT_EQ(path.location, c.location) << shown;
        EXPECT_EQ(std::u16string(path.store), c.store) << shown;
        EXPECT_EQ(path.thumbprint[0], 0x8F) << shown;
        EXPECT_EQ(path.thumbprint[19], 0xB7) << shown;
    }
    // Only the start, "Cert:" in any case and its backslash, decides here; what follows need not
    // be a path that ParseStoreCertificatePath accepts.
    EXPECT_TRUE(NamesStoreCertificate("cErT:\\anything"));
    EXPECT_FALSE(NamesStoreCertificate("Cert:"));
    EXPECT_FALSE(NamesStoreCertificate("/etc/pellucart/client.pem"));
}

}  // namespace
