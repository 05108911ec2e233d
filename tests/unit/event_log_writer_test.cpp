// The writer's steps over each destination, its output line and exit code,
// the texts of failures and the usage screen, against the recording
// stand-in.
#include "event_log/event_log_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/event_request.h"
#include "cli/usage.h"
#include "event_log/outcome_line.h"
#include "event_log/platform/failure_text.h"
#include "tests/unit/fake_platform.h"

namespace {

using Calls = std::vector<std::string>;

// One run's request as the command line gives it, server name aside.
EventRequest Request(const char* server) {
    // Static storage keeps the pointer array alive after the return. Each call refills it, so only
    // the latest request may be relied on to match its contents.
    static const char* arguments[6];
    const char* given[] = {"Backup finished", server, "warning", "2", "1000", "Backup"};
    memcpy(arguments, given, sizeof given);
    EventRequest request = BuildEventRequest(6, arguments);
    // The recording and the injected errors start afresh here, so a test has to set
    // fake.openError, fake.reportError or fake.outputError after calling Request; set earlier,
    // they would be lost.
    ResetFakePlatform();
    return request;
}

// The calls of each destination: its open, its report and its close.
struct DestinationCase {
    const char* server;
    // The three call texts are compared whole with the recorded ones, so the open of a collector
    // carries the server name exactly as given, while the local log's carries none.
    const char* open;
    const char* report;
    const char* close;
};

// The word NULL leads to the local log; a scheme and a UNC-style name, here with a port, both lead
// to the collectors.
const DestinationCase destinations[] = {
    {"NULL", "OpenLocalLog", "SendToLocalLog", "CloseLocalLog"},
    {"tcp://loghost", "PrepareCollectors tcp://loghost", "SendToCollectors", "CloseCollectors"},
    {"\\\\loghost:10514", "PrepareCollectors \\\\loghost:10514", "SendToCollectors", "CloseCollectors"},
};

TEST(Writer, WrittenEntryPrintsTheSuccessLineBeforeClosingAndReturnsZero) {
    for (const DestinationCase& d : destinations) {
        EventRequest request = Request(d.server);
        EXPECT_EQ(WriteEventToLog(request), 0u) << d.server;
        // The whole list is compared, so an extra, missing or reordered call fails the test. The
        // success line has to come after the report, whose result it states, and before the close.
        EXPECT_EQ(fake.calls, (Calls{"ReadEntryOrigin", d.open, d.report,
                                     "output line: Successfully written to the eventlog", d.close}))
            << d.server;
        // The entry is the request's, from the origin read once: the
        // record stamped with its tick count and nothing else changed.
        EXPECT_EQ(fake.sourceName, "Backup");
        EXPECT_EQ(fake.strings, (std::vector<std::string>{"Backup finished", "This entty was created by Vantorrel Pellucart"}));
        // This has to stop the test on a mismatch, since the memcmp below reads 268 bytes from the
        // recorded data.
        ASSERT_EQ(fake.data.size(), 268u);
        // The stamp goes into a copy, so the check tells two things apart: the record sent carries
        // the origin's tick count, and the request's own record still holds 0 afterwards.
        EventData stamped = request.data;
        stamped.tickCount = fake.tickCount;
        EXPECT_EQ(memcmp(fake.data.data(), &stamped, 268), 0);
        EXPECT_EQ(request.data.tickCount, 0u);
        EXPECT_EQ(fake.hostName, "vm");
        EXPECT_EQ(fake.processId, 4242u);
        // The type was given as the word "warning", which becomes 2; the category was given as the
        // digits "2", so the two equal values come by different ways.
        EXPECT_EQ(fake.eventType, 2);
        EXPECT_EQ(fake.category, 2);
        EXPECT_EQ(fake.eventId, 1000u);
    }
}

// A failed open ends the run after its output line: nothing is reported, and nothing is closed
// because nothing was opened. With error 53 the exit code is 53.
TEST(Writer, DestinationThatCannotBeOpenedPrintsItsTextAndReturnsItsCode) {
    for (const DestinationCase& d : destinations) {
        EventRequest request = Request(d.server);
        fake.openError = 53;
        EXPECT_EQ(WriteEventToLog(request), 53u) << d.server;
        EXPECT_EQ(fake.calls, (Calls{"ReadEntryOrigin", d.open, "output line: Fake error 53"})) << d.server;
    }
}

// Unlike a failed open, a failed report leaves an open destination behind, so the close must still
// follow the failure line.
TEST(Writer, EntryThatCannotBeWrittenPrintsItsTextClosesAndReturnsItsCode) {
    for (const DestinationCase& d : destinations) {
        EventRequest request = Request(d.server);
        fake.reportError = 87;
        EXPECT_EQ(WriteEventToLog(request), 87u) << d.server;
        EXPECT_EQ(fake.calls, (Calls{"ReadEntryOrigin", d.open, d.report, "output line: Fake error 87", d.close}))
            << d.server;
    }
}

TEST(Writer, FailureLineIsTheTablesTextForTheProgramsOwnCodesAndMayBeEmpty) {
    EventRequest request = Request("tcp://loghost");
    fake.reportError = 213;
    EXPECT_EQ(WriteEventToLog(request), 213u);
    EXPECT_EQ(fake.outputLines, (std::vector<std::string>{"The collector is not a syslog receiver"}));

    // The new request clears the recorded lines, so the list below holds the second run's line
    // alone.
    request = Request("NULL");
    fake.openError = 1722;
    EXPECT_EQ(WriteEventToLog(request), 1722u);
    // Code 1722 has no text here, yet one line is still printed, an empty one, and the exit code
    // remains the only sign of which error it was.
    EXPECT_EQ(fake.outputLines, (std::vector<std::string>{""}));
}

TEST(Writer, UnwritableOutputIsReportedOnStandardErrorWithItsCode) {
    EventRequest request = Request("NULL");
    fake.outputError = 28;
    // The entry itself was written, but the exit code is that of the failed output, 28 rather than
    // 0.
    EXPECT_EQ(WriteEventToLog(request), 28u);
    EXPECT_EQ(fake.calls, (Calls{
                              "ReadEntryOrigin",
                              "OpenLocalLog",
                              "SendToLocalLog",
                              "output line: Successfully written to the eventlog",
                              "error line: Could not write to standard output: Fake error 28",
                              "CloseLocalLog",
                          }));

    // The write's code wins over the code of a failed entry as well.
    request = Request("tcp://loghost");
    fake.outputError = 32;
    fake.reportError = 87;
    EXPECT_EQ(WriteEventToLog(request), 32u);
    // Two failures in one run, 87 from the report and 32 from the output, still leave the
    // destination closed.
    EXPECT_EQ(fake.calls.back(), "CloseCollectors");

    request = Request("NULL");
    fake.outputError = 32;
    // The open fails with 53 and then its failure line cannot be printed, so 32 is returned and 53
    // shows up in neither the exit code nor the error line.
    fake.openError = 53;
    EXPECT_EQ(WriteEventToLog(request), 32u);
    EXPECT_EQ(fake.errorLines, (std::vector<std::string>{"Could not write to standard output: Fake error 32"}));
}

TEST(Writer, ThisComputersLogForNoNameCollectorsForAnyOther) {
    EXPECT_EQ(ChooseDestination(""), Destination::SystemLog);
    for (const char* name : {"loghost", "\\\\loghost", "tcp://loghost", "udp://loghost", "ftp://loghost"}) {
        EXPECT_EQ(ChooseDestination(name), Destination::Collectors) << name;
    }
}

// The local log and the collectors get the texts as typed, where the
// platform hands the program its arguments in a code page too.
TEST(Writer, TheEntryCarriesTheTextsAsTyped) {
    const char* arguments[] = {"Backup f?nished", "tcp://loghost", "warning", "2", "1000", "B?ckup"};
    // The literal is split before "ckup" because c is a hexadecimal digit and would be read as
    // part of the \xA4 escape. The n after \xAF is not one, so the message needs no split.
    const char* typed[] = {"Backup f\xC3\xAFnished", "tcp://loghost", "warning", "2", "1000", "B\xC3\xA4" "ckup"};
    EventRequest request = BuildEventRequest(6, arguments, typed);
    // The entry points into this record instead of holding a copy, so it must outlive the entry.
    EventData data;
    const LogEntry entry = BuildLogEntry(request, FakeOrigin, &data);
    EXPECT_STREQ(entry.sourceName, "B\xC3\xA4" "ckup");
    ASSERT_EQ(entry.stringCount, 2);
    EXPECT_STREQ(entry.strings[0], "Backup f\xC3\xAFnished");
    EXPECT_STREQ(entry.strings[1], "This entty was created by Vantorrel Pellucart");
    // The record keeps the code page's bytes, as the Windows event log gets them.
    EXPECT_EQ(std::string(request.data.text, request.data.textLength), "Backup f?nished");
    EXPECT_EQ(entry.data, reinterpret_cast<const uint8_t*>(&data));
    EXPECT_EQ(entry.dataSize, 268u);
    EXPECT_EQ(data.tickCount, FakeOrigin.tickCount);
    EXPECT_EQ(entry.category, 2);
    EXPECT_EQ(entry.eventId, 1000u);
    EXPECT_STREQ(entry.hostName, "vm");
    EXPECT_EQ(entry.time.microseconds, 123456u);

    // Absent or empty arguments take their defaults in both.
    const char* none[] = {"", "tcp://loghost", "", "", "", ""};
    // With every argument but the server empty, the source name falls back to a default while the
    // message stays an empty string.
    request = BuildEventRequest(6, none, none);
    EXPECT_STREQ(request.utf8SourceName, "Vantorrel");
    EXPECT_STREQ(request.utf8Strings[0], "");
}

TEST(FailureText, TheTablesTextFirstThenTheSystems) {
    ResetFakePlatform();
    char text[SystemErrorTextCapacity];
    FailureText(213, text);
    EXPECT_STREQ(text, "The collector is not a syslog receiver");
    FailureText(5, text);
    EXPECT_STREQ(text, "Fake error 5");
    // Neither the table nor the system knows 1234. The buffer still held the text for 5, so the
    // empty result shows that it is overwritten and not left alone.
    FailureText(1234, text);
    EXPECT_STREQ(text, "");
}

TEST(SystemErrorText, TrimsTrailingStopsAndBlanks) {
    ResetFakePlatform();
    char text[SystemErrorTextCapacity];
    SystemErrorText(5, text);
    EXPECT_STREQ(text, "Fake error 5");
    SystemErrorText(999, text);
    // The placeholder %1 stays as it is, since no value is at hand to put in its place.
    EXPECT_STREQ(text, "The file %1 is in use");
    SystemErrorText(1234, text);
    EXPECT_STREQ(text, "");
}

// The blank line before the last counts among the nine and is printed as an output line of its
// own.
TEST(Usage, PrintsTheNineLinesWithTheProgramFileName) {
    ResetFakePlatform();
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

// The failed line's code is returned at once, so a closed pipe gives one error line and not nine.
TEST(Usage, StopsAtTheFirstLineThatCannotBeWritten) {
    ResetFakePlatform();
    fake.outputError = 32;
    EXPECT_EQ(PrintUsage("pellucart"), 32u);
    EXPECT_EQ(fake.errorLines.size(), 1u);
    EXPECT_EQ(fake.calls.size(), 2u);  // the first line and its report
}

TEST(Usage, FileNameOfPathDropsTheDirectories) {
    EXPECT_STREQ(FileNameOfPath("/usr/local/bin/pellucart"), "pellucart");
    EXPECT_STREQ(FileNameOfPath("pellucart"), "pellucart");
    // Nothing follows the last slash, so the name is empty; without any slash the whole path is
    // the name.
    EXPECT_STREQ(FileNameOfPath("/"), "");
    EXPECT_STREQ(FileNameOfPath(""), "");
}

}  // namespace
