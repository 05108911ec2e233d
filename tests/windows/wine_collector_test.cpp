// The collector path of both builds under Wine, over TCP: the entry as a
// collector stores it, every failure with Windows' code and never passed as
// written, and Winsock loaded by collector runs alone.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/windows/wine_fixture.h"

namespace {

FOR_BOTH_BUILDS(CollectorUnderWine);


TEST_P(CollectorUnderWine, TypicalEntryArrivesOverTcpByNameAndAddress) {
    Rsyslog collector;
    ASSERT_NO_FATAL_FAILURE(StartCollector(collector));
    if (IsSkipped()) return;
    const std::string port = std::to_string(collector.port());
    const std::vector<std::string> servers = {"tcp://localhost:" + port, "TCP://127.0.0.1:" + port,
                                              "tcp://[::1]:" + std::to_string(collector.port6())};
    ExpectTypicalEntryArrivesFromEach(
        collector, servers, [this](const std::vector<std::string>& arguments) { return RunWithFullExitCode(arguments); },
        "Successfully written to the eventlog\r\n", false);
    for (const LogRecord& record : collector.WaitForRecords(servers.size())) {
        StructuredData sd;
        ASSERT_TRUE(ParseStructuredData(record.structuredData, &sd));
        EXPECT_EQ(sd.Map()["string2"], creatorNote);
    }
}

// The message and the source arrive as the command line gave them, in
// UTF-8, also characters the code page cannot hold; the data record keeps
// the code page's bytes, as the event log gets them.
TEST_P(CollectorUnderWine, TextArrivesAsUtf8) {
    Rsyslog collector;
    ASSERT_NO_FATAL_FAILURE(StartCollector(collector));
    if (IsSkipped()) return;
    const std::string message = "Gr\xC3\xBC\xC3\x9F" "e \xCE\xA9mega \xE2\x82\xAC";  // "Grüße Ωmega €"
    const std::string source = "Quelle-\xC3\x9F";
    RunResult run = RunWithFullExitCode({message, "tcp://127.0.0.1:" + std::to_string(collector.port()), "1", "", "",
                                         source});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<LogRecord> records = collector.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, message);
    EXPECT_EQ(records[0].appName, "Quelle-__");
    StructuredData sd;
    ASSERT_TRUE(ParseStructuredData(records[0].structuredData, &sd));
    EXPECT_EQ(sd.Map()["source"], source);
    // Windows-1252, Wine's code page here: the omega is not in it, and
    // Wine's best fit makes it an O.
    ExpectEventData(DecodeHex(sd.Map()["data"]), 0, 0, "Gr\xFC\xDF" "e Omega \x80", 0, 0xFFFFFFFF);
}

TEST_P(CollectorUnderWine, FailuresHaveWindowsCodesAndNeverPassAsWritten) {
    FaultyCollector resetting(CollectorFault::ReadThenReset);
    struct FailureCase {
        std::string server;
        int code;
        std::string line;
        std::string message = "m";
        std::vector<std::string> settings = {};
    };
    const std::string lineBreak = "The entry holds a line break, which line framing cannot carry (0x200000D6)\r\n";
    const FailureCase cases[] = {
        {"tcp://127.0.0.1:9", WsaConnectionRefused, "Connection refused\r\n"},
        {"tcp://host:0", WsaInvalidArgument, "Invalid argument\r\n"},
        {"tcp://", WsaInvalidArgument, "Invalid argument\r\n"},
        {"tcp://nosuchhost.invalid", WsaHostNotFound, "Host not found\r\n"},
        // The collector reads the whole entry and resets instead of closing.
        {"tcp://127.0.0.1:" + std::to_string(resetting.port()), WsaConnectionReset, "Connection reset by peer\r\n"},
        {"relp://127.0.0.1:9", WsaConnectionRefused, "Connection refused\r\n"},
        // Refused before anything is sent, and never the event log's.
        {"udp://127.0.0.1:5514", 0x200000D7,
         "UDP cannot tell whether the collector received the entry: use tcp://, tls:// or relp:// (0x200000D7)\r\n"},
        {"ftp://127.0.0.1", WsaInvalidArgument, "Invalid argument\r\n"},
        {"x-syslog+tcp://127.0.0.1", WsaInvalidArgument, "Invalid argument\r\n"},
        {"tcp://127.0.0.1:9", 0x200000CF,
         "The PELLUCART_TCP_FRAMING setting is neither octet-counted nor traditional (0x200000CF)\r\n", "m",
         {"PELLUCART_TCP_FRAMING=lines"}},
        {"tcp://127.0.0.1:9", 0x200000D6, lineBreak, "two\nlines", {"PELLUCART_TCP_FRAMING=traditional"}},
        {"tls://127.0.0.1:9", 0x200000D6, lineBreak, "carriage\rreturn", {"PELLUCART_TCP_FRAMING=Traditional"}},
    };
    for (const FailureCase& c : cases) {
        RunResult run = RunWithFullExitCode({c.message, c.server}, TlsEnvironment(c.settings));
        EXPECT_EQ(run.exitCode, c.code) << c.server << "\n" << run.err;
        EXPECT_EQ(run.out, c.line) << c.server;
    }

    // A listener that never answers: ended by the bound.
    FaultyCollector silent(CollectorFault::ReadNeverClose);
    RunResult run = RunWithFullExitCode({"m", "tcp://127.0.0.1:" + std::to_string(silent.port())});
    EXPECT_EQ(run.exitCode, WsaTimedOut) << run.err;
    EXPECT_EQ(run.out, "Connection timed out (0x0000274C)\r\n");  // Wine has no text of its own
    EXPECT_GE(run.seconds, 9.5);
    EXPECT_LE(run.seconds, 32.0);
}


// The DLLs the program's own process loaded (lower case, no folder), from
// a +pid,+loaddll trace; "system32" in *folders for each loaded from there.
std::set<std::string> LoadedDlls(const std::string& trace, std::set<std::string>* folders = nullptr) {
    std::string pid;
    size_t at = trace.find("pellucart.exe\"");
    if (at != std::string::npos) {
        size_t lineStart = trace.rfind('\n', at);
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        pid = trace.substr(lineStart, trace.find(':', lineStart) - lineStart);
    }
    std::set<std::string> dlls;
    std::stringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        size_t loaded = line.find("Loaded L\"");
        if (pid.empty() || line.compare(0, pid.size() + 1, pid + ":") != 0 || loaded == std::string::npos) continue;
        std::string path = line.substr(loaded + 9, line.find('"', loaded + 9) - loaded - 9);
        std::string name = path.substr(path.rfind('\\') + 1);
        for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        dlls.insert(name);
        if (folders != nullptr && path.find("\\\\windows\\\\system32\\\\") != std::string::npos) folders->insert(name);
    }
    return dlls;
}

// Winsock is loaded only by a run that names a collector, and only from the
// system folder; a run for the event log loads exactly what it always did.
TEST_P(CollectorUnderWine, OnlyCollectorRunsLoadWinsock) {
    const std::set<std::string> eventLogRun = {"advapi32.dll", "kernel32.dll", "kernelbase.dll", "msvcrt.dll",
                                               "pellucart.exe", "sechost.dll", "ucrtbase.dll"};
    EXPECT_EQ(LoadedDlls(RunUnderWine({"m", "NULL"}, "+pid,+loaddll").err), eventLogRun);
    EXPECT_EQ(LoadedDlls(RunUnderWine({"m", "\\\\loghost"}, "+pid,+loaddll").err), eventLogRun);
    std::set<std::string> fromSystem;
    std::set<std::string> tcpRun = eventLogRun;
    tcpRun.insert("ws2_32.dll");
    for (const char* server : {"tcp://127.0.0.1:9", "relp://127.0.0.1:9"}) {
        fromSystem.clear();
        EXPECT_EQ(LoadedDlls(RunUnderWine({"m", server}, "+pid,+loaddll").err, &fromSystem), tcpRun) << server;
        EXPECT_EQ(fromSystem.count("ws2_32.dll"), 1u) << server;
    }

    // A TLS run loads the security DLLs too, from the system folder.
    for (const char* server : {"tls://127.0.0.1:9", "relp+tls://127.0.0.1:9"}) {
        fromSystem.clear();
        std::set<std::string> tlsRun = LoadedDlls(RunUnderWine({"m", server}, "+pid,+loaddll").err, &fromSystem);
        for (const char* dll : {"ws2_32.dll", "crypt32.dll", "secur32.dll"}) {
            EXPECT_EQ(tlsRun.count(dll), 1u) << server << ": " << dll;
            EXPECT_EQ(fromSystem.count(dll), 1u) << server << ": " << dll;
        }
    }
}

}  // namespace
