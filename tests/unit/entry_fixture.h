// The typical entry as the encoders get it: fixed clock, host, pid and data,
// so every byte of what they write is known.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "event_log/formats/journal_record.h"
#include "event_log/formats/log_entry.h"
#include "event_log/formats/syslog_frame.h"

inline constexpr char creatorNote[] = "This entty was created by Vantorrel Pellucart";

struct FrameFixture {
    std::vector<const char*> strings{"Backup finished", creatorNote};
    std::vector<uint8_t> data;
    LogEntry entry{};

    FrameFixture() {
        for (int i = 0; i < 268; ++i) data.push_back(static_cast<uint8_t>(i));
        entry.time = UtcTime{2026, 12, 15, 3, 30, 0, 123456};
        entry.hostName = "buildhost";
        entry.processId = 4242;
        entry.sourceName = "Backup";
        entry.eventType = 2;
        entry.category = 2;
        entry.eventId = 1000;
        entry.stringCount = static_cast<uint16_t>(strings.size());
        entry.strings = strings.data();
        entry.dataSize = static_cast<uint32_t>(data.size());
        entry.data = data.data();
    }

    std::string Frame() { return Formatted(FormatSyslogFrame); }

    std::string LocalFrame() { return Formatted(FormatLocalFrame); }

    std::string JournalRecord() { return Formatted(FormatJournalRecord); }

    // The entry with the current strings, sized by one call and written by
    // a second, which must agree on the length.
    std::string Formatted(size_t (*format)(const LogEntry&, char*, size_t)) {
        entry.strings = strings.data();
        entry.stringCount = static_cast<uint16_t>(strings.size());
        std::string bytes(format(entry, nullptr, 0), '\0');
        EXPECT_EQ(format(entry, bytes.data(), bytes.size()), bytes.size());
        return bytes;
    }

    std::string Hex() const {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (uint8_t byte : data) {
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        return hex;
    }
};
