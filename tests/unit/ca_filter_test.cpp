// The filter that picks the certificates of a store that can bear a name:
// it finds the name at every byte offset, in any line layout, misses no
// block it cannot search, and hands over nothing else.
#include "event_log/posix/ca_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
        text += digits[group >> 18];
        text += digits[group >> 12 & 63];
        text += i + 1 < bytes.size() ? digits[group >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return text;
}

// A PEM block of the given label around bytes, lineLength characters a
// line, each line ended by lineEnd.
std::string Pem(const std::string& bytes, size_t lineLength = 64, const std::string& lineEnd = "\n",
                const std::string& label = "CERTIFICATE") {
    std::string text = Base64(bytes);
    std::string block = "-----BEGIN " + label + "-----" + lineEnd;
    for (size_t i = 0; i < text.size(); i += lineLength) block += text.substr(i, lineLength) + lineEnd;
    return block + "-----END " + label + "-----" + lineEnd;
}

// A stand-in for a certificate's DER: filler bytes with name at offset.
std::string Holding(const std::string& name, size_t offset, size_t length = 300) {
    std::string bytes;
    for (size_t i = 0; i < length; ++i) bytes += static_cast<char>(i * 7 + 3);
    bytes.replace(offset, name.size(), name);
    return bytes;
}

const std::string Name("\x30\x1c\x31\x1a\x30\x18\x06\x03\x55\x04\x03\x0c\x11Pellucart test ca", 30);
// Differs in a byte every alignment searches for (the last may be left out).
const std::string OtherName("\x30\x1c\x31\x1a\x30\x18\x06\x03\x55\x04\x03\x0c\x11Pellucart Test ca", 30);

std::vector<std::string> Found(const std::string& store, const std::vector<std::string>& names, size_t* blocks) {
    std::vector<CaNamePatterns> patterns(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        MakeCaNamePatterns(reinterpret_cast<const uint8_t*>(names[i].data()), names[i].size(), &patterns[i]);
    }
    std::vector<std::string> found;
    *blocks = ScanPemForNames(
        store.data(), store.size(), patterns.data(), patterns.size(),
        [](const char* block, size_t length, void* context) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(block, length);
        },
        &found);
    return found;
}

TEST(CaFilter, FindsTheNameAtEveryOffsetInAnyLineLayout) {
    struct Layout {
        size_t lineLength;
        std::string lineEnd;
    };
    const Layout layouts[] = {{64, "\n"}, {64, "\r\n"}, {76, "\n"}, {5, "\n"}, {100000, "\n"}};
    for (const Layout& layout : layouts) {
        for (size_t offset = 0; offset < 12; ++offset) {
            const std::string block = Pem(Holding(Name, offset), layout.lineLength, layout.lineEnd);
            const std::string store = Pem(Holding(OtherName, 4)) + block + Pem(Holding(OtherName, 5));
            size_t blocks;
            std::vector<std::string> found = Found(store, {Name}, &blocks);
            EXPECT_EQ(blocks, 3u);
            ASSERT_EQ(found.size(), 1u) << "offset " << offset << ", lines of " << layout.lineLength;
            EXPECT_EQ(found[0], block);
        }
    }
}

TEST(CaFilter, LooksForEveryNameAndNothingElse) {
    const std::string a = Pem(Holding(Name, 40));
    const std::string b = Pem(Holding(OtherName, 41));
    const std::string neither = Pem(Holding("", 0));
    size_t blocks;
    EXPECT_EQ(Found(neither + a + neither + b, {Name, OtherName}, &blocks), (std::vector<std::string>{a, b}));
    EXPECT_EQ(blocks, 4u);
    EXPECT_TRUE(Found(neither + b, {Name}, &blocks).empty());
    // No names: blocks are counted, none handed over.
    EXPECT_TRUE(Found(a + b, {}, &blocks).empty());
    EXPECT_EQ(blocks, 2u);
}

TEST(CaFilter, BlocksItCannotSearchAreAlwaysHandedOver) {
    const std::string body = Base64(Holding(OtherName, 3));
    const std::string cases[] = {
        "-----BEGIN CERTIFICATE-----\n" + body.substr(0, 30) + " " + body.substr(30) + "\n-----END CERTIFICATE-----\n",
        "-----BEGIN CERTIFICATE-----\n" + body.substr(0, 30) + "\t" + body.substr(30) + "\n-----END CERTIFICATE-----\n",
        "-----BEGIN CERTIFICATE-----\n" + body.substr(0, 30) + "\r" + body.substr(30) + "\n-----END CERTIFICATE-----\n",
        "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n\n" + body + "\n-----END CERTIFICATE-----\n",
        "-----BEGIN CERTIFICATE-----\n" + body.substr(0, 30) + "\f" + body.substr(30) + "\n-----END CERTIFICATE-----\n",
        Pem(Holding(OtherName, 3), 64, "\n", "X509 CERTIFICATE"),
    };
    for (const std::string& block : cases) {
        size_t blocks;
        std::vector<std::string> found = Found(block, {Name}, &blocks);
        EXPECT_EQ(blocks, 1u) << block;
        const bool plainX509 = block.find("X509") != std::string::npos;
        EXPECT_EQ(found.size(), plainX509 ? 0u : 1u) << block;  // that one is searchable, and lacks the name
    }
}

TEST(CaFilter, OnlyCertificateBlocksCount) {
    const std::string store = "some text\n" + Pem(Holding(Name, 9), 64, "\n", "TRUSTED CERTIFICATE") +
                              Pem(Holding(Name, 9), 64, "\n", "PRIVATE KEY") + Pem(Holding(Name, 9)) +
                              "-----BEGIN CERTIFICATE-----\nno end";
    size_t blocks;
    std::vector<std::string> found = Found(store, {Name}, &blocks);
    EXPECT_EQ(blocks, 1u);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], Pem(Holding(Name, 9)));
}

// Certificates where GnuTLS finds them too: after another block's END on
// the same line (files joined with cat, the first without its final line
// break), and after a BEGIN of something else that has no END of its own
// (a clear-signed bundle).
TEST(CaFilter, CertificatesThatDoNotBeginALineOfTheirOwn) {
    std::string first = Pem(Holding(OtherName, 3));
    first.pop_back();
    const std::string second = Pem(Holding(Name, 7));
    const std::string signedHeader = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n";
    struct LayoutCase {
        const char* what;
        std::string store;
        size_t blocks;
    };
    const LayoutCase cases[] = {
        {"joined on one line", first + second, 2},
        {"after a signed message's header", signedHeader + second, 1},
        {"after a signed message's header and another", signedHeader + first + "\n" + second, 2},
    };
    for (const LayoutCase& c : cases) {
        size_t blocks;
        EXPECT_EQ(Found(c.store, {Name}, &blocks), std::vector<std::string>{second}) << c.what;
        EXPECT_EQ(blocks, c.blocks) << c.what;
    }
}

TEST(CaFilter, NamesThatCannotBeSearchedForMatchEveryBlock) {
    CaNamePatterns patterns;
    EXPECT_FALSE(MakeCaNamePatterns(reinterpret_cast<const uint8_t*>("\x30\x02\x31\x00"), 4, &patterns));
    const std::string huge(CaNameCapacity + 1, 'n');
    EXPECT_FALSE(MakeCaNamePatterns(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), &patterns));
    EXPECT_TRUE(MakeCaNamePatterns(reinterpret_cast<const uint8_t*>(Name.data()), Name.size(), &patterns));
    size_t blocks;
    EXPECT_EQ(Found(Pem(Holding(OtherName, 3)), {std::string("\x30\x02\x31\x00", 4)}, &blocks).size(), 1u);
}

}  // namespace
