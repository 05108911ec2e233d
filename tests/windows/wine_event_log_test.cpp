// The Windows event log from both builds under Wine: the usage screen, the
// entry as the event log gets it, the message DLL read by Wine's own reader
// and the release's installer.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/windows/wine_fixture.h"

namespace {

FOR_BOTH_BUILDS(UnderWine);

TEST_P(UnderWine, UsageScreenEndsEveryLineWithCarriageReturnAndLineFeed) {
    RunResult run = RunUnderWine({}, "-all");
    EXPECT_EQ(run.out,
              "Usage: pellucart.exe \"message\" [uncpath] [type] [categoryid] [eventid] [logname]\r\n"
              "Type can be an 16-bit integer or one of the following names:\r\n"
              "error    Error type\r\n"
              "info     Information type(default type used)\r\n"
              "warning  Warning Type\r\n"
              "success  Audit Success type\r\n"
              "fail     Audit Failure type\r\n"
              "\r\n"
              "You can use the word NULL for the [uncpath] if its the local computer\r\n");
    EXPECT_EQ(run.exitCode, 0);
}

TEST_P(UnderWine, TypicalRunHandsTheEntryToTheEventLog) {
    RunResult run = RunUnderWine({"Backup finished", "NULL", "warning", "2", "1000", "Backup"}, "fixme+advapi,+eventlog");
    EXPECT_EQ(run.out, "Successfully written to the eventlog\r\n");
    EXPECT_EQ(run.exitCode, 0);
    ExpectTraceInOrder(run.err, {
                                    "RegisterEventSourceA ((null),\"Backup\")",
                                    "ReportEventA (",
                                    ",0x0002,0x0002,0x000003e8," + Build().nullPointer + ",0x0002,0x0000010c,",
                                    "ReportEventW L\"Backup finished\"",
                                    "ReportEventW L\"This entty was created by Vantorrel Pellucart\"",
                                    "CloseEventLog (",
                                });
}

TEST_P(UnderWine, ServerAndNumbersArePassedAsConverted) {
    RunResult run = RunUnderWine({"m", "\\\\loghost", "0x10", "70000", "-1"}, "fixme+advapi,+eventlog");
    EXPECT_EQ(run.out, "Successfully written to the eventlog\r\n");
    EXPECT_EQ(run.exitCode, 0);
    ExpectTraceInOrder(run.err, {
                                    "RegisterEventSourceA (\"\\\\\\\\loghost\",\"Vantorrel\")",
                                    ",0x0010,0x1170,0xffffffff," + Build().nullPointer + ",0x0002,0x0000010c,",
                                    "ReportEventW L\"m\"",
                                });
}

// The Windows Installer package in the release's prefix: installed, the
// program found by its name through the PATH the package extends, and
// gone again after the uninstall.
class InstallerUnderWine : public UnderWine {};
INSTANTIATE_TEST_SUITE_P(, InstallerUnderWine, ::testing::Values(&releaseBuild), BuildName);

TEST_P(InstallerUnderWine, InstalledProgramRunsThroughThePathUntilUninstalled) {
    REQUIRE_OR_SKIP(access("/usr/bin/wixl", X_OK) == 0, "wixl is not installed (apt-get install wixl msitools)");
    RunResult built = RunProgram({"/usr/bin/cmake", "--build", Build().folder, "--target", "msi"}, OutputTo::Pipe, {}, 240);
    ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
    const std::string msi = WinePath(Build().File("pellucart-" PELLUCART_VERSION "-x86.msi"));
    auto cmd = [this](const std::vector<std::string>& arguments, const std::string& debugChannels) {
        std::vector<std::string> line = {"/c"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        return RunUnderWine(line, debugChannels, "cmd");
    };
    const std::vector<std::string> typical = {"pellucart", "Backup finished", "NULL", "warning", "2", "1000", "Backup"};
    // Wine's uninstall leaves the separator it put before the folder, and
    // Wine's cmd stops at an empty element of the PATH: the PATH is set back
    // to what it was before any install, before and after.
    const std::string environmentKey = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment";
    auto path = [&] {
        std::string out = RunUnderWine({"query", environmentKey, "/v", "PATH"}, "-all", "reg").out;
        size_t at = out.find("REG_EXPAND_SZ");
        if (at == std::string::npos) return std::string();
        out = out.substr(out.find_first_not_of(' ', at + 13));
        return out.substr(0, out.find_first_of("\r\n"));
    };
    auto setPath = [&](const std::string& value) {
        EXPECT_EQ(RunUnderWine({"add", environmentKey, "/v", "PATH", "/t", "REG_EXPAND_SZ", "/d", value, "/f"}, "-all", "reg")
                      .exitCode,
                  0);
    };
    std::string pathBefore = path();
    ASSERT_NE(pathBefore, "");
    pathBefore.erase(pathBefore.find_last_not_of(';') + 1);
    setPath(pathBefore);

    RunResult install = RunUnderWine({"/i", msi, "/qn"}, "-all", "msiexec");
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    RunResult run = cmd(typical, "fixme+advapi,+eventlog");
    RunResult uninstall = RunUnderWine({"/x", msi, "/qn"}, "-all", "msiexec");
    EXPECT_EQ(run.out, "Successfully written to the eventlog\r\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ExpectTraceInOrder(run.err, {"RegisterEventSourceA ((null),\"Backup\")", "ReportEventW L\"Backup finished\""});
    EXPECT_EQ(uninstall.exitCode, 0) << uninstall.out << uninstall.err;

    // Wine's cmd says nothing of a command it cannot find.
    RunResult gone = cmd(typical, "fixme+advapi,+eventlog");
    EXPECT_EQ(gone.out, "");
    EXPECT_EQ(gone.err.find("ReportEvent"), std::string::npos) << "the program still ran after the uninstall";
    EXPECT_FALSE(FileExists(Build().prefix + "/drive_c/Program Files/Pellucart")) << "left after the uninstall";
    EXPECT_EQ(path().find("Pellucart"), std::string::npos) << "the PATH still names the folder";
    setPath(pathBefore);
}

// Wine's own reader of the table, as Event Viewer uses Windows': the DLL
// loaded as a data file and each id formatted with the entry's strings (the
// probe's lines end in CR LF, the C runtime's text mode).
TEST_P(UnderWine, MessageDllFormatsEveryIdThroughFormatMessage) {
    const std::string probe = Build().File("format_message_probe.exe");
    const std::string messageDll = Build().File("pellucart-messages.dll");
    REQUIRE_OR_SKIP(access(probe.c_str(), R_OK) == 0 && access(messageDll.c_str(), R_OK) == 0,
                    probe + " and the message DLL are not built (" + Build().buildHint + ")");
    const std::string message = "Disk \"C:\" full: 100% [used]";
    RunResult run = RunUnderWine({messageDll, message, creatorNote, "0", "1", "1000", "4001", "32768", "65535",
                                  "65536", "4294967295"},
                                 "-all", probe);
    std::string expected;
    for (const char* id : {"0", "1", "1000", "4001", "32768", "65535"}) {
        for (const char* language : {"0000", "0409"}) {
            expected += std::string(id) + " " + language + ": " + message + "\\r\\n" + creatorNote + "\r\n";
        }
    }
    for (const char* id : {"65536", "4294967295"}) {
        for (const char* language : {"0000", "0409"}) {
            expected += std::string(id) + " " + language + ": error 317\r\n";  // ERROR_MR_MID_NOT_FOUND
        }
    }
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

// The stack protector as the program's entry sets it up, in a probe built
// and entered as the program is: each run gets a guard of its own from the
// system's random source (its first byte zero), and a buffer overrun in a
// protected function ends the process with Windows' code for it
// (STATUS_STACK_BUFFER_OVERRUN) instead of returning.
TEST_P(UnderWine, EachRunGetsItsOwnStackGuardAndAnOverrunEndsTheProcess) {
    const std::string probe = Build().File("stack_guard_probe.exe");
    REQUIRE_OR_SKIP(access(probe.c_str(), R_OK) == 0, probe + " is not built (" + Build().buildHint + ")");
    std::set<std::string> guards;
    for (int run = 0; run < 3; ++run) {
        RunResult shown = RunUnderWine({"guard"}, "-all", probe);
        ASSERT_EQ(shown.exitCode, 0) << shown.out << shown.err;
        ASSERT_EQ(shown.out.size(), (Build().name == "x64" ? 16u : 8u) + 2) << shown.out;
        const std::string guard = shown.out.substr(0, shown.out.size() - 2);
        EXPECT_EQ(guard.substr(guard.size() - 2), "00") << "the guard's first byte in memory is not zero: " << guard;
        EXPECT_NE(guard.find_first_not_of('0'), std::string::npos);
        EXPECT_TRUE(guards.insert(guard).second) << "two runs got the same guard " << guard;
    }

    RunResult fits = RunUnderWine({probe, "overrun", "1234567"}, "-all", Build().File("exit_code_probe.exe"));
    EXPECT_EQ(fits.out, "returned\r\n");
    EXPECT_NE(fits.err.find("exit code: 0x00000000"), std::string::npos) << fits.err;
    RunResult overrun = RunUnderWine({probe, "overrun", std::string(64, 'A')}, "-all", Build().File("exit_code_probe.exe"));
    EXPECT_EQ(overrun.out, "") << "the overrun function returned";
    EXPECT_NE(overrun.err.find("exit code: 0xC0000409"), std::string::npos) << overrun.err;
}

}  // namespace
