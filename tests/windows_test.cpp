// The Windows builds: the 64-bit program run under Wine, whose event log
// accepts every entry and traces the arguments it got, and the 32-bit
// release checked as a file (it cannot run here).
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

const std::string windowsBuilds = PELLUCART_WINDOWS_BUILDS;
const std::string x64Executable = windowsBuilds + "/windows-x64/pellucart.exe";
const std::string x86Executable = windowsBuilds + "/windows-x86/pellucart.exe";
constexpr char wine[] = "/usr/lib/wine/wine64";

RunResult RunUnderWine(const std::vector<std::string>& arguments, const std::string& debugChannels) {
    std::vector<std::string> argv{wine, x64Executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, OutputTo::Pipe,
                      {"WINEPREFIX=" PELLUCART_WINE_PREFIX, "WINEDEBUG=" + debugChannels, "WINEDLLOVERRIDES=mscoree,mshtml="},
                      180);
}

class UnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_OR_SKIP(access(x64Executable.c_str(), R_OK) == 0,
                        x64Executable + " is not built (cmake --preset windows-x64 && cmake --build --preset windows-x64)");
        REQUIRE_OR_SKIP(access(wine, X_OK) == 0, "wine64 is not installed (apt-get install wine64)");
    }
};

// Positions of the needles in haystack, each after the one before; npos where one is missing.
std::vector<size_t> FindInOrder(const std::string& haystack, const std::vector<std::string>& needles) {
    std::vector<size_t> positions;
    size_t from = 0;
    for (const std::string& needle : needles) {
        size_t at = haystack.find(needle, from);
        positions.push_back(at);
        if (at == std::string::npos) break;
        from = at + needle.size();
    }
    return positions;
}

void ExpectTraceInOrder(const std::string& trace, const std::vector<std::string>& needles) {
    std::vector<size_t> positions = FindInOrder(trace, needles);
    for (size_t i = 0; i < positions.size(); ++i) {
        EXPECT_NE(positions[i], std::string::npos) << "not found in order: " << needles[i] << "\n" << trace;
    }
}

TEST_F(UnderWine, UsageScreenEndsEveryLineWithCarriageReturnAndLineFeed) {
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

TEST_F(UnderWine, TypicalRunHandsTheEntryToTheEventLog) {
    RunResult run = RunUnderWine({"Backup finished", "NULL", "warning", "2", "1000", "Backup"}, "fixme+advapi,+eventlog");
    EXPECT_EQ(run.out, "Successfully written to the eventlog\r\n");
    EXPECT_EQ(run.exitCode, 0);
    ExpectTraceInOrder(run.err, {
                                    "RegisterEventSourceA ((null),\"Backup\")",
                                    "ReportEventA (",
                                    ",0x0002,0x0002,0x000003e8,0000000000000000,0x0002,0x0000010c,",
                                    "ReportEventW L\"Backup finished\"",
                                    "ReportEventW L\"This entty was created by Vantorrel Pellucart\"",
                                    "CloseEventLog (",
                                });
}

TEST_F(UnderWine, ServerAndNumbersArePassedAsConverted) {
    RunResult run = RunUnderWine({"m", "\\\\loghost", "0x10", "70000", "-1"}, "fixme+advapi,+eventlog");
    EXPECT_EQ(run.out, "Successfully written to the eventlog\r\n");
    EXPECT_EQ(run.exitCode, 0);
    ExpectTraceInOrder(run.err, {
                                    "RegisterEventSourceA (\"\\\\\\\\loghost\",\"Vantorrel\")",
                                    ",0x0010,0x1170,0xffffffff,0000000000000000,0x0002,0x0000010c,",
                                    "ReportEventW L\"m\"",
                                });
}

std::string Utf16(const std::string& ascii) {
    std::string wide;
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

// Where the value of a key in a version record starts: after the key's
// UTF-16 terminator and the padding to the next 32-bit boundary.
size_t ValueOffset(const std::string& image, const std::string& key) {
    size_t at = image.find(Utf16(key) + std::string(2, '\0'));
    if (at == std::string::npos) return at;
    at += 2 * key.size() + 2;
    while (at % 4 != 0) ++at;
    return at;
}

std::string VersionValue(const std::string& image, const std::string& key) {
    size_t at = ValueOffset(image, key);
    if (at == std::string::npos) return "(no " + key + ")";
    std::string value;
    for (; at + 1 < image.size() && (image[at] != '\0' || image[at + 1] != '\0'); at += 2) value += image[at];
    return value;
}

uint32_t ReadUint32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
    return value;
}

struct ExecutableCase {
    std::string path;
    std::string objdump;
    std::string format;
};

void PrintTo(const ExecutableCase& c, std::ostream* out) { *out << c.path; }

class WindowsExecutable : public ::testing::TestWithParam<ExecutableCase> {};

TEST_P(WindowsExecutable, IsAStaticConsoleProgramWithTheEventLogImportsAndVersionRecord) {
    const ExecutableCase& c = GetParam();
    REQUIRE_OR_SKIP(access(c.path.c_str(), R_OK) == 0, c.path + " is not built");
    REQUIRE_OR_SKIP(access(c.objdump.c_str(), X_OK) == 0, c.objdump + " is not installed (MinGW-w64 binutils)");

    RunResult dump = RunProgram({c.objdump, "-p", c.path});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_NE(dump.out.find("file format " + c.format), std::string::npos);
    EXPECT_NE(dump.out.find("(Windows CUI)"), std::string::npos);
    ExpectTraceInOrder(dump.out, {"DLL Name: ADVAPI32.dll", "CloseEventLog", "RegisterEventSourceA", "ReportEventA"});
    // Only system DLLs: nothing of the MinGW runtime has to travel with it.
    size_t at = 0;
    while ((at = dump.out.find("DLL Name: ", at)) != std::string::npos) {
        at += 10;
        std::string dll = dump.out.substr(at, dump.out.find('\n', at) - at);
        EXPECT_TRUE(dll == "ADVAPI32.dll" || dll == "KERNEL32.dll" || dll == "msvcrt.dll") << "imports " << dll;
    }

    std::string image = ReadFile(c.path);
    size_t fixedInfo = image.find(std::string("\xBD\x04\xEF\xFE", 4));
    ASSERT_NE(fixedInfo, std::string::npos) << "no version record";
    EXPECT_EQ(ReadUint32(image, fixedInfo + 8), 0x00010000u) << "file version 1.0";
    EXPECT_EQ(ReadUint32(image, fixedInfo + 12), 0u) << "file version .0.0";
    EXPECT_EQ(ReadUint32(image, fixedInfo + 16), 0x00010000u) << "product version 1.0";
    EXPECT_EQ(ReadUint32(image, fixedInfo + 20), 0u) << "product version .0.0";
    EXPECT_NE(image.find(Utf16("040904B0")), std::string::npos);
    EXPECT_EQ(VersionValue(image, "FileDescription"), "Pellucart");
    EXPECT_EQ(VersionValue(image, "ProductName"), "Pellucart");
    EXPECT_EQ(VersionValue(image, "FileVersion"), "1.0.0.0");
    EXPECT_EQ(VersionValue(image, "ProductVersion"), "1.0.0.0");
    size_t translation = ValueOffset(image, "Translation");
    ASSERT_NE(translation, std::string::npos);
    EXPECT_EQ(image.substr(translation, 4), std::string("\x09\x04\xB0\x04", 4)) << "U.S. English, Unicode";
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsExecutable,
                         ::testing::Values(ExecutableCase{x86Executable, "/usr/bin/i686-w64-mingw32-objdump", "pei-i386"},
                                           ExecutableCase{x64Executable, "/usr/bin/x86_64-w64-mingw32-objdump",
                                                          "pei-x86-64"}),
                         [](const auto& info) { return info.index == 0 ? std::string("x86") : std::string("x64"); });

}  // namespace
