// A recording stand-in for the platform's library (fake_platform.cpp) and
// for the destinations (fake_destinations.cpp): the unit tests link them in
// place of the real ones, so no log, network, clock or console is touched.
#pragma once

#include <string>
#include <vector>

#include "event_log/common/error_code.h"
#include "event_log/platform/system.h"

struct FakePlatform {
    // What the platform answers.
    uint32_t openError = 0;    // the destination's open fails with this
    uint32_t reportError = 0;  // its report fails with this
    uint32_t outputError = 0;  // every standard output line fails with this
    uint32_t tickCount = 0x12345678;
    // The Windows event log's stand-in (windows_event_log_test.cpp): the
    // thread's last error, and what a printed line leaves in it.
    uint32_t lastError = 0;
    bool setErrorAfterLine = false;
    uint32_t errorAfterLine = 0;

    // What was called, in order, one text each.
    std::vector<std::string> calls;
    std::vector<std::string> outputLines;
    std::vector<std::string> errorLines;
    // The entry the destination was given.
    std::string sourceName;
    std::vector<std::string> strings;
    std::vector<unsigned char> data;
    std::string hostName;
    uint32_t processId = 0;
    uint16_t eventType = 0;
    uint16_t category = 0;
    uint32_t eventId = 0;
};

extern FakePlatform fake;

// Starts every test from a platform that succeeds everywhere.
void ResetFakePlatform();

// The text the stand-in's system gives for a code. Codes below 1000 have a
// text with a full stop and a line break; 999 has an insert; codes from
// 1000 have none.
std::string FakeSystemText(uint32_t code);

// Where every entry comes from; the tick count is fake.tickCount.
inline constexpr EntryOrigin FakeOrigin{{2026, 12, 15, 22, 55, 39, 123456}, "vm", 4242, 0x12345678};
