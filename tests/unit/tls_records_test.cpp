// Where a TLS byte stream stands, however its bytes arrive: a stream cut
// anywhere inside a record, its header too, is never between records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "event_log/platform/tls_records.h"

namespace {

std::string Record(size_t length) {
    std::string record = {'\x17', '\x03', '\x03', static_cast<char>(length >> 8), static_cast<char>(length & 0xff)};
    return record + std::string(length, '\xaa');
}

TEST(TlsRecords, OnlyTheEndOfAWholeRecordIsBetweenRecords) {
    // Lengths that test each byte of the length field, an empty body among them.
    const std::vector<size_t> lengths = {3, 0, 256, 300, 16640};
    std::string stream;
    std::vector<size_t> boundaries = {0};
    for (size_t length : lengths) {
        stream += Record(length);
        boundaries.push_back(stream.size());
    }
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        const bool boundary = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
        // In one piece, and in two split anywhere before the cut.
        TlsRecordPosition whole{};
        PassTlsRecordBytes(&whole, stream.data(), cut);
        EXPECT_EQ(BetweenTlsRecords(whole), boundary) << "cut at " << cut;
        if (cut % 97 != 0) continue;  // the splits of some cuts are enough
        for (size_t split = 0; split <= cut; ++split) {
            TlsRecordPosition pieces{};
            PassTlsRecordBytes(&pieces, stream.data(), split);
            PassTlsRecordBytes(&pieces, stream.data() + split, cut - split);
            ASSERT_EQ(BetweenTlsRecords(pieces), boundary) << "cut at " << cut << ", split at " << split;
        }
    }
}

TEST(TlsRecords, OneByteAtATimeKeepsItsPlace) {
    const std::string stream = Record(5) + Record(1);
    TlsRecordPosition position{};
    std::string between;
    for (char byte : stream) {
        PassTlsRecordBytes(&position, &byte, 1);
        between += BetweenTlsRecords(position) ? 'B' : '.';
    }
    EXPECT_EQ(between, ".........B.....B");
}

// What a TLS library would read as a record's start, and what it would
// misread: a collector's clear text.
TEST(TlsRecords, ClearTextBeginsNoRecord) {
    struct StartCase {
        std::string bytes;
        bool record;
    };
    const StartCase cases[] = {
        {Record(3), true},
        {"\x15\x03\x03", true},  // an alert, its header cut
        {"\x16", true},
        {"", true},
        {"14\tVantorrel\t0\tp5-r2\n", false},  // a line of text
        {"\x13\x03", false},                     // below the content types
        {"\x19\x03", false},                     // above them
        {"\x17\x02\x00", false},                // not version 3.x
        {"<13>1 2026-12-16T10:24:19Z", false},
    };
    for (const StartCase& c : cases) {
        EXPECT_EQ(BeginsTlsRecord(c.bytes.data(), c.bytes.size()), c.record) << c.bytes;
    }
}

}  // namespace
