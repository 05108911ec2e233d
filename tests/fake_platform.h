// A recording stand-in for the platform boundary: the unit tests link it in
// place of the real layer, so no log, network, clock or console is touched.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "event_log/platform.h"

struct FakePlatform {
    // What the platform answers.
    bool openFails = false;
    DWORD openError = 0;
    bool reportFails = false;
    DWORD reportError = 0;
    DWORD outputError = 0;          // every standard output line fails with this
    bool setErrorAfterLine = false;  // a printed line leaves errorAfterLine
    DWORD errorAfterLine = 0;
    bool setErrorAfterClose = false;  // the close leaves errorAfterClose
    DWORD errorAfterClose = 0;
    DWORD tickCount = 0x12345678;

    // What was called, in order, one text each.
    std::vector<std::string> calls;
    std::vector<std::string> outputLines;
    std::vector<std::string> errorLines;
    DWORD formatFlags = 0;
    // ReportEventA's arguments beyond those in calls.
    std::vector<std::string> reportedStrings;
    std::vector<unsigned char> reportedData;
    DWORD lastError = 0;
};

extern FakePlatform fake;

// Starts every test from a platform that succeeds everywhere.
void ResetFakePlatform();

// The text the stand-in's FormatMessageA gives for a code. Codes below 1000
// have a text with a full stop and a line break; 999 has an insert; codes
// from 1000 have none.
std::string FakeSystemText(DWORD code);
