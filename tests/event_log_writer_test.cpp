// The writer's sequence of platform calls, its output line and exit code,
// and the usage screen, against the recording stand-in.
#include "event_log/event_log_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/event_request.h"
#include "cli/usage.h"
#include "tests/fake_platform.h"

namespace {

using Calls = std::vector<std::string>;

// Each test gets a fresh fake and a request built from arguments. Settings on fake belong in the
// test body, since SetUp wipes them.
class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakePlatform();
        request = BuildEventRequest(static_cast<int>(arguments.size()), arguments.data());
        // Drops whatever building the request recorded, so that the lists below hold the writer's
        // calls alone.
        fake.calls.clear();
    }

    // In command line order: message, server, type, category, event id, source.
    std::vector<const char*> arguments{"Backup finished", "NULL", "warning", "2", "1000", "Backup"};
    EventRequest request;
};

// The type 2 comes from the word "warning", and nosid means that a null user SID was passed.
const std::string reportCall =
    "ReportEventA type=2 category=2 id=1000 nosid strings=2 size=268";

// The whole call list is compared, so an added, dropped or reordered platform call fails the test.
TEST_F(WriterTest, WrittenEntryPrintsTheSuccessLineBeforeClosingAndReturnsZero) {
    EXPECT_EQ(WriteEventToLog(request), 0u);
    EXPECT_EQ(fake.calls, (Calls{
                              "RegisterEventSourceA (local) Backup",
                              "SetLastError 0",
                              reportCall,
                              "output line: Successfully written to the eventlog",
                              "CloseEventLog",
                          }));
    EXPECT_EQ(fake.reportedStrings,
              (std::vector<std::string>{"Backup finished", "This entty was created by Vantorrel Pellucart"}));
    // An assertion, not an expectation: with fewer bytes the comparison below would read past the
    // end.
    ASSERT_EQ(fake.reportedData.size(), 268u);
    EXPECT_EQ(memcmp(fake.reportedData.data(), &request.data, 268), 0);
}

TEST_F(WriterTest, NamedServerIsPassedAsTyped) {
    arguments[1] = "\\\\loghost:10514";
    // The request was built before the argument changed, so it has to be built again.
    SetUp();
    EXPECT_EQ(WriteEventToLog(request), 0u);
    EXPECT_EQ(fake.calls.front(), "RegisterEventSourceA \\\\loghost:10514 Backup");
}

// The two codes differ on purpose: 53 chooses the printed text, and the fake changes the last
// error to 54 after the line, which must be the exit code. No close is expected, as no handle was
// opened.
TEST_F(WriterTest, SourceThatCannotBeOpenedPrintsItsTextAndReturnsTheSecondReading) {
    fake.openFails = true;
    fake.openError = 53;
    fake.setErrorAfterLine = true;
    fake.errorAfterLine = 54;
    EXPECT_EQ(WriteEventToLog(request), 54u);
    EXPECT_EQ(fake.calls, (Calls{
                              "RegisterEventSourceA (local) Backup",
                              "output line: Fake error 53",
                          }));
}

// Here the last error changes when the log is closed, so returning 6 shows that the second reading
// comes after the close, while the text still belongs to 87.
TEST_F(WriterTest, EntryThatCannotBeWrittenPrintsItsTextClosesAndReturnsTheSecondReading) {
    fake.reportFails = true;
    fake.reportError = 87;
    fake.setErrorAfterClose = true;
    fake.errorAfterClose = 6;
    EXPECT_EQ(WriteEventToLog(request), 6u);
    EXPECT_EQ(fake.calls, (Calls{
                              "RegisterEventSourceA (local) Backup",
                              "SetLastError 0",
                              reportCall,
                              "output line: Fake error 87",
                              "CloseEventLog",
                          }));
}

TEST_F(WriterTest, FailureNeverEndsWithExitCodeZero) {
    // A second reading of 0 falls back to the failed call's code...
    fake.reportFails = true;
    fake.reportError = 87;
    fake.setErrorAfterClose = true;
    fake.errorAfterClose = 0;
    EXPECT_EQ(WriteEventToLog(request), 87u);

    // ...and a failed call that set no code at all still ends non-zero.
    ResetFakePlatform();
    fake.openFails = true;
    fake.openError = 0;
    // Only a non-zero result is required; the exact value is left open.
    EXPECT_NE(WriteEventToLog(request), 0u);
    ResetFakePlatform();
    fake.reportFails = true;
    fake.reportError = 0;
    EXPECT_NE(WriteEventToLog(request), 0u);
}

// The fake has no text for codes from 1000 up. The line is still printed, empty, and the code is
// still returned.
TEST_F(WriterTest, CodeWithoutSystemTextPrintsAnEmptyLine) {
    fake.openFails = true;
    fake.openError = 1722;
    EXPECT_EQ(WriteEventToLog(request), 1722u);
    EXPECT_EQ(fake.outputLines, (std::vector<std::string>{""}));
}

TEST_F(WriterTest, UnwritableOutputIsReportedOnStandardErrorWithItsCode) {
    // The success line shows up in calls because the attempt is recorded before the fake fails it.
    fake.outputError = 28;
    EXPECT_EQ(WriteEventToLog(request), 28u);
    EXPECT_EQ(fake.calls, (Calls{
                              "RegisterEventSourceA (local) Backup",
                              "SetLastError 0",
                              reportCall,
                              "output line: Successfully written to the eventlog",
                              "error line: Could not write to standard output: Fake error 28",
                              "CloseEventLog",
                          }));

    // The write's code wins over the code of a failed entry as well.
    ResetFakePlatform();
    fake.outputError = 32;
    fake.reportFails = true;
    fake.reportError = 87;
    // The entry failed with 87, but the output failure's 32 is returned, and the log is closed all
    // the same.
    EXPECT_EQ(WriteEventToLog(request), 32u);
    EXPECT_EQ(fake.calls.back(), "CloseEventLog");

    ResetFakePlatform();
    fake.outputError = 32;
    // The same holds when the source can't be opened: 32 wins over 53, and the report on standard
    // error is written once.
    fake.openFails = true;
    fake.openError = 53;
    EXPECT_EQ(WriteEventToLog(request), 32u);
    EXPECT_EQ(fake.errorLines, (std::vector<std::string>{"Could not write to standard output: Fake error 32"}));
}

TEST(SystemErrorText, AsksWithoutInsertsAndTrimsTrailingStopsAndBlanks) {
    ResetFakePlatform();
    char text[SystemErrorTextCapacity];
    SystemErrorText(5, text);
    EXPECT_STREQ(text, "Fake error 5");
    // The flags are compared as a whole, so one more or one fewer fails.
    EXPECT_EQ(fake.formatFlags, 0x3200u);
    // The fake's text ends in a stop, a blank and a line end; all go, while %1 stays unfilled
    // because the call passes no inserts.
    SystemErrorText(999, text);
    EXPECT_STREQ(text, "The file %1 is in use");
    // A code without text must overwrite the buffer, which still holds the previous text.
    SystemErrorText(1234, text);
    EXPECT_STREQ(text, "");
}

TEST(Usage, PrintsTheNineLinesWithTheProgramFileName) {
    ResetFakePlatform();
    // The name is printed as given; PrintUsage is not expected to cut it.
    EXPECT_EQ(PrintUsage("pellucart.exe"), 0u);
    EXPECT_EQ(fake.outputLines,
              (std::vector<std::string>{
                  "Usage: pellucart.exe \"message\" [uncpath] [type] [categoryid] [eventid] [logname]",
                  "Type can be an 16-bit integer or one of the following names:",
                  "error    Error type",
                  "info     Information type(default type used)",
                  "warning  Warning Type",
                  "success  Audit Success type",
                  "fail     Audit Failure type",
                  "",
                  "You can use the word NULL for the [uncpath] if its the local computer",
              }));
}

TEST(Usage, StopsAtTheFirstLineThatCannotBeWritten) {
    ResetFakePlatform();
    fake.outputError = 32;
    EXPECT_EQ(PrintUsage("pellucart"), 32u);
    EXPECT_EQ(fake.errorLines.size(), 1u);
    EXPECT_EQ(fake.calls.size(), 2u);  // the first line and its report
}

// Covers a path without a slash, one that ends in a slash, and an empty one; the last two give an
// empty name.
TEST(Usage, FileNameOfPathDropsTheDirectories) {
    EXPECT_STREQ(FileNameOfPath("/usr/local/bin/pellucart"), "pellucart");
    EXPECT_STREQ(FileNameOfPath("pellucart"), "pellucart");
    EXPECT_STREQ(FileNameOfPath("/"), "");
    EXPECT_STREQ(FileNameOfPath(""), "");
}

}  // namespace
