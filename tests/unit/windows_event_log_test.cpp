// The Windows event log as the writer delivers to it, built on Linux
// against a stand-in of <windows.h>: RegisterEventSourceA, SetLastError(0),
// ReportEventA and CloseEventLog in that order, the outcome line before the
// close, and the exit code read after the line, never 0 for a failure.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/event_request.h"
#include "event_log/event_log_writer.h"
#include "event_log/platform/destination.h"
#include "tests/unit/fake_platform.h"

namespace {

using Calls = std::vector<std::string>;

// How the stand-in's event log answers.
struct EventLogAnswers {
    // Makes RegisterEventSourceA return null with openError as the last error. An openError left
    // at 0 plays a call that fails without setting a code.
    bool openFails = false;
    DWORD openError = 0;
    bool reportFails = false;
    DWORD reportError = 0;
    // A flag apart from the code, because 0 is itself a code that a test lets CloseEventLog leave
    // behind.
    bool setErrorAfterClose = false;
    DWORD errorAfterClose = 0;
    // Copies taken during ReportEventA, so that a test can compare them after the delivery has
    // returned.
    std::vector<std::string> reportedStrings;
    std::vector<unsigned char> reportedData;
} eventLog;

HANDLE const eventSource = reinterpret_cast<HANDLE>(0x1000);

// A test sets the answers in eventLog and fake, delivers the entry once, then compares the exit
// code with the calls and lines recorded on the way.
class WindowsEventLogTest : public ::testing::Test {
protected:
    // Tests also call this midway to begin a new case. It resets the answers, so they must be set
    // after it, and it builds the request from arguments, so a changed argument takes effect only
    // through it.
    void SetUp() override {
        ResetFakePlatform();
        eventLog = EventLogAnswers{};
        request = BuildEventRequest(static_cast<int>(arguments.size()), arguments.data());
        entry = BuildLogEntry(request, FakeOrigin, &data);
        // Cleared last, so that the recorded calls begin with those of the delivery and hold none
        // from building the entry.
        fake.calls.clear();
    }

    ErrorCode WriteToWindowsEventLog() { return Deliver(SystemLogDestination, request, entry); }

    // No program name comes first. "NULL" as the server reaches RegisterEventSourceA as a null
    // pointer, recorded as "(local)", and "warning" becomes type 2.
    std::vector<const char*> arguments{"Backup finished", "NULL", "warning", "2", "1000", "Backup"};
    EventRequest request;
    EventData data;
    LogEntry entry;
};

// The two strings are the message and the fixed note; the 268 bytes are the raw data taken from
// the EventData.
const std::string reportCall = "ReportEventA type=2 category=2 id=1000 nosid strings=2 size=268";

// The whole list is compared, so an extra, missing or misplaced call fails the test.
// SetLastError(0) has to come right before ReportEventA, or a code left by an earlier call could
// pass for its own.
TEST_F(WindowsEventLogTest, WrittenEntryPrintsTheSuccessLineBeforeClosingAndReturnsZero) {
    EXPECT_EQ(WriteToWindowsEventLog(), 0u);
    EXPECT_EQ(fake.calls, (Calls{
                              "RegisterEventSourceA (local) Backup",
                              "SetLastError 0",
                              reportCall,
                              "output line: Successfully written to the eventlog",
                              "CloseEventLog",
                          }));
    EXPECT_EQ(eventLog.reportedStrings,
              (std::vector<std::string>{"Backup finished", "This entty was created by Vantorrel Pellucart"}));
    // An assertion, since memcmp below reads 268 bytes from the copy.
    ASSERT_EQ(eventLog.reportedData.size(), 268u);
    EXPECT_EQ(memcmp(eventLog.reportedData.data(), &data, 268), 0);
    EXPECT_EQ(data.tickCount, FakeOrigin.tickCount);
}

// The backslashes and the port reach the call unchanged: nothing is split off the name.
TEST_F(WindowsEventLogTest, NamedServerIsPassedAsTyped) {
    arguments[1] = "\\\\loghost:10514";
    SetUp();
    EXPECT_EQ(WriteToWindowsEventLog(), 0u);
    EXPECT_EQ(fake.calls.front(), "RegisterEventSourceA \\\\loghost:10514 Backup");
}

// Two different codes tell the readings apart: 53, read after the failed call, chooses the text,
// and 54, set once the line is out, is returned. With no handle opened there is nothing to close.
TEST_F(WindowsEventLogTest, SourceThatCannotBeOpenedPrintsItsTextAndReturnsTheSecondReading) {
    eventLog.openFails = true;
    eventLog.openError = 53;
    fake.setErrorAfterLine = true;
    fake.errorAfterLine = 54;
    EXPECT_EQ(WriteToWindowsEventLog(), 54u);
    EXPECT_EQ(fake.calls, (Calls{
                              "RegisterEventSourceA (local) Backup",
                              "output line: Fake error 53",
                          }));
}

// Here the second reading follows CloseEventLog: the line shows 87, the code of ReportEventA, and
// the result is the 6 that the close left.
TEST_F(WindowsEventLogTest, EntryThatCannotBeWrittenPrintsItsTextClosesAndReturnsTheSecondReading) {
    eventLog.reportFails = true;
    eventLog.reportError = 87;
    eventLog.setErrorAfterClose = true;
    eventLog.errorAfterClose = 6;
    EXPECT_EQ(WriteToWindowsEventLog(), 6u);
    EXPECT_EQ(fake.calls, (Calls{
                              "RegisterEventSourceA (local) Backup",
                              "SetLastError 0",
                              reportCall,
                              "output line: Fake error 87",
                              "CloseEventLog",
                          }));
}

TEST_F(WindowsEventLogTest, FailureNeverEndsWithExitCodeZero) {
    // A second reading of 0 falls back to the failed call's code...
    eventLog.reportFails = true;
    eventLog.reportError = 87;
    eventLog.setErrorAfterClose = true;
    eventLog.errorAfterClose = 0;
    EXPECT_EQ(WriteToWindowsEventLog(), 87u);

    // ...and a failed call that set no code at all ends with
    // ERROR_GEN_FAILURE, whose text is its line: never the text of code 0,
    // which says the operation succeeded.
    SetUp();
    // openError is still 0 after SetUp, so the failed call leaves no code and 31 stands in for it,
    // in the line and in the result.
    eventLog.openFails = true;
    EXPECT_EQ(WriteToWindowsEventLog(), ERROR_GEN_FAILURE);
    EXPECT_EQ(fake.outputLines, (std::vector<std::string>{"Fake error 31"}));
    SetUp();
    eventLog.reportFails = true;
    EXPECT_EQ(WriteToWindowsEventLog(), ERROR_GEN_FAILURE);
    EXPECT_EQ(fake.outputLines, (std::vector<std::string>{"Fake error 31"}));
}

// A code without a text still gets its line, an empty one, and is returned unchanged.
TEST_F(WindowsEventLogTest, CodeWithoutSystemTextPrintsAnEmptyLine) {
    eventLog.openFails = true;
    eventLog.openError = 1722;
    EXPECT_EQ(WriteToWindowsEventLog(), 1722u);
    EXPECT_EQ(fake.outputLines, (std::vector<std::string>{""}));
}

// The entry itself was written, yet the result is 28, because the outcome could not be shown. The
// source is still closed, after the error line.
TEST_F(WindowsEventLogTest, UnwritableOutputIsReportedOnStandardErrorWithItsCode) {
    fake.outputError = 28;
    EXPECT_EQ(WriteToWindowsEventLog(), 28u);
    EXPECT_EQ(fake.calls, (Calls{
                              "RegisterEventSourceA (local) Backup",
                              "SetLastError 0",
                              reportCall,
                              "output line: Successfully written to the eventlog",
                              "error line: Could not write to standard output: Fake error 28",
                              "CloseEventLog",
                          }));

    // The write's code wins over the code of a failed entry as well.
    SetUp();
    fake.outputError = 32;
    eventLog.reportFails = true;
    eventLog.reportError = 87;
    EXPECT_EQ(WriteToWindowsEventLog(), 32u);
    EXPECT_EQ(fake.calls.back(), "CloseEventLog");

    // With the source not opened, the output's 32 wins over 53 too.
    SetUp();
    fake.outputError = 32;
    eventLog.openFails = true;
    eventLog.openError = 53;
    EXPECT_EQ(WriteToWindowsEventLog(), 32u);
    EXPECT_EQ(fake.errorLines, (std::vector<std::string>{"Could not write to standard output: Fake error 32"}));
}

}  // namespace

// The stand-in's calls.
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR sourceName) {
    fake.calls.push_back(std::string("RegisterEventSourceA ") + (server ? server : "(local)") + " " + sourceName);
    if (eventLog.openFails) {
        fake.lastError = eventLog.openError;
        return nullptr;
    }
    return eventSource;
}

// The strings and data are copied before the answer is chosen, so a report that fails is recorded
// in full as well. On success the last error is left as it was.
BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD eventId, PSID userSid, WORD stringCount,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData) {
    fake.calls.push_back("ReportEventA" + std::string(source == eventSource ? "" : " (bad handle)") +
                         " type=" + std::to_string(type) + " category=" + std::to_string(category) +
                         " id=" + std::to_string(eventId) + (userSid ? " sid" : " nosid") +
                         " strings=" + std::to_string(stringCount) + " size=" + std::to_string(dataSize));
    eventLog.reportedStrings.assign(strings, strings + stringCount);
    auto* bytes = static_cast<const unsigned char*>(rawData);
    eventLog.reportedData.assign(bytes, bytes + dataSize);
    if (eventLog.reportFails) {
        fake.lastError = eventLog.reportError;
        return 0;
    }
    return 1;
}

// Without setErrorAfterClose the last error stays as it was, so a reading after the close still
// finds the code of ReportEventA.
BOOL CloseEventLog(HANDLE source) {
    fake.calls.push_back(source == eventSource ? "CloseEventLog" : "CloseEventLog (bad handle)");
    if (eventLog.setErrorAfterClose) fake.lastError = eventLog.errorAfterClose;
    return 1;
}

// Not recorded in fake.calls, so the expected lists do not fix how often or when the code is read;
// the changed codes in the tests show that.
DWORD GetLastError() { return fake.lastError; }

void SetLastError(DWORD code) {
    fake.calls.push_back("SetLastError " + std::to_string(code));
    fake.lastError = code;
}
