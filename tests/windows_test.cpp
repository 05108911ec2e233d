// The Windows builds under Wine, whose event log accepts every entry and
// traces the arguments it got: the 64-bit program throughout, the 32-bit
// release wherever the kernel runs 32-bit code; both checked as files.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/troubleshooting.h"

namespace {

const std::string windowsBuilds = PELLUCART_WINDOWS_BUILDS;
const std::string x64Executable = windowsBuilds + "/windows-x64/pellucart.exe";
const std::string x86Executable = windowsBuilds + "/windows-x86/pellucart.exe";
const std::string x64MessageDll = windowsBuilds + "/windows-x64/pellucart-messages.dll";
const std::string x86MessageDll = windowsBuilds + "/windows-x86/pellucart-messages.dll";
constexpr char creatorNote[] = "This entty was created by Vantorrel Pellucart";
constexpr char wine[] = "/usr/lib/wine/wine64";
constexpr char wine32[] = "/usr/lib/wine/wine";
constexpr char wine32Runner[] = PELLUCART_SOURCE_DIR "/tests/wine32.sh";

// A Windows build as the tests run it: the x64 program under wine64, and
// the release, the 32-bit program, under Wine's 32-bit side in a prefix of
// its own (emulated where the kernel runs no 32-bit code).
struct WineBuild {
    std::string name;
    std::string folder;               // its build tree
    std::vector<std::string> loader;  // the command that runs one of its programs
    std::string prefix;
    std::string nullPointer;  // a null pointer in Wine's traces
    std::string buildHint;

    std::string File(const std::string& name) const { return folder + "/" + name; }
    std::string Executable() const { return File("pellucart.exe"); }
};

const WineBuild x64Build{"x64", windowsBuilds + "/windows-x64", {wine}, PELLUCART_WINE_PREFIX, "0000000000000000",
                         "cmake --preset windows-x64 && cmake --build --preset windows-x64"};
const WineBuild releaseBuild{"release",
                             windowsBuilds + "/windows-x86",
                             {"/bin/sh", wine32Runner, PELLUCART_TRAP_NUMBER_LIBRARY, "run", wine32},
                             PELLUCART_WINE32_PREFIX,
                             "00000000",
                             "cmake --preset windows-x86 && cmake --build --preset windows-x86"};

// Runs program (the build's pellucart.exe when empty) with these arguments.
RunResult RunUnderWine(const std::vector<std::string>& arguments, const std::string& debugChannels,
                       const std::string& program = "", const std::vector<std::string>& environment = {},
                       const WineBuild& build = x64Build) {
    std::vector<std::string> argv = build.loader;
    argv.push_back(program.empty() ? build.Executable() : program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> settings = {"WINEPREFIX=" + build.prefix, "WINEDEBUG=" + debugChannels,
                                         "WINEDLLOVERRIDES=mscoree,mshtml="};
    settings.insert(settings.end(), environment.begin(), environment.end());
    return RunProgram(argv, OutputTo::Pipe, settings, 180);
}

// Makes the release's prefix if it is missing and starts its wineserver
// and services, which stay up between the tests: under emulation a cold
// start costs seconds a run. "" when it runs, else why not.
std::string StartReleasePrefix() {
    RunResult run = RunProgram({"/bin/sh", wine32Runner, PELLUCART_TRAP_NUMBER_LIBRARY, "start"}, OutputTo::Pipe,
                               {"WINEPREFIX=" + releaseBuild.prefix}, 240);
    return run.exitCode == 0 ? "" : "cannot run Wine's 32-bit side: " + run.out + run.err;
}

// Every test of a fixture below runs for both builds.
class UnderWine : public ::testing::TestWithParam<const WineBuild*> {
protected:
    void SetUp() override {
        REQUIRE_OR_SKIP(access(Build().Executable().c_str(), R_OK) == 0,
                        Build().Executable() + " is not built (" + Build().buildHint + ")");
        if (&Build() == &x64Build) {
            REQUIRE_OR_SKIP(access(wine, X_OK) == 0, "wine64 is not installed (apt-get install wine64)");
        } else {
            REQUIRE_OR_SKIP(access(wine32, X_OK) == 0,
                            "wine32 is not installed (dpkg --add-architecture i386, apt-get update, apt-get install wine32)");
            const std::string why = StartReleasePrefix();
            REQUIRE_OR_SKIP(why.empty(), why);
        }
    }

    const WineBuild& Build() const { return *GetParam(); }

    RunResult RunUnderWine(const std::vector<std::string>& arguments, const std::string& debugChannels,
                           const std::string& program = "", const std::vector<std::string>& environment = {}) const {
        return ::RunUnderWine(arguments, debugChannels, program, environment, Build());
    }

    // A run whose exitCode is the full 32-bit code, which the build's probe
    // reports (Wine's own exit status keeps 8 bits); -1 when the probe said
    // nothing.
    RunResult RunWithFullExitCode(const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& environment = {},
                                  const std::string& debugChannels = "-all") const {
        std::vector<std::string> argv{Build().Executable()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        RunResult run = RunUnderWine(argv, debugChannels, Build().File("exit_code_probe.exe"), environment);
        size_t at = run.err.find("exit code: 0x");
        run.exitCode =
            at == std::string::npos ? -1 : static_cast<int>(std::stoul(run.err.substr(at + 13, 8), nullptr, 16));
        return run;
    }
};

std::string BuildName(const ::testing::TestParamInfo<const WineBuild*>& info) { return info.param->name; }
void PrintTo(const WineBuild* build, std::ostream* out) { *out << build->name; }

#define FOR_BOTH_BUILDS(fixture) \
    INSTANTIATE_TEST_SUITE_P(, fixture, ::testing::Values(&x64Build, &releaseBuild), BuildName)
FOR_BOTH_BUILDS(UnderWine);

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

// Windows' codes for the collector's failures, and the lines Wine prints
// for them.
constexpr int WsaInvalidArgument = 10022;
constexpr int WsaConnectionReset = 10054;
constexpr int WsaTimedOut = 10060;
constexpr int WsaConnectionRefused = 10061;
constexpr int WsaHostNotFound = 11001;

class CollectorUnderWine : public UnderWine {
protected:
    void SetUp() override {
        UnderWine::SetUp();
        if (IsSkipped()) return;
        const std::string probe = Build().File("exit_code_probe.exe");
        REQUIRE_OR_SKIP(access(probe.c_str(), R_OK) == 0, probe + " is not built");
    }

    void StartCollector(Rsyslog& collector, const TlsListener* tls = nullptr) {
        StartCollectorOrSkip(collector, tls);
    }
};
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
    EXPECT_LE(run.seconds, 30.0);
}

// A path of this machine as Wine's programs see it (drive Z: is /).
std::string WinePath(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows) {
        if (c == '/') c = '\\';
    }
    return windows;
}

// Windows' codes for the collector's certificate failures and their lines;
// Wine has no texts of its own for them.
constexpr int CertUntrustedRoot = static_cast<int>(0x800B0109);
constexpr int CertExpired = static_cast<int>(0x800B0101);
constexpr int CertNameMismatch = static_cast<int>(0x800B010F);
constexpr int PinMismatch = static_cast<int>(0x80091007);
constexpr int BadEnvironment = 10;

std::string CertificateLine(int code) {
    switch (code) {
        case CertUntrustedRoot: return "The collector's certificate is not trusted (0x800B0109)\r\n";
        case CertExpired: return "The collector's certificate has expired or is not yet valid (0x800B0101)\r\n";
        case CertNameMismatch: return "The collector's certificate does not match its name (0x800B010F)\r\n";
        case PinMismatch: return "The collector's certificate does not match the pinned fingerprint (0x80091007)\r\n";
        case BadEnvironment: return "Bad environment\r\n";
        case WsaConnectionReset: return "Connection reset by peer\r\n";
        default: return "(unexpected code " + std::to_string(code) + ")";
    }
}

class TlsCollectorUnderWine : public CollectorUnderWine {
protected:
    void SetUp() override {
        CollectorUnderWine::SetUp();
        if (IsSkipped()) return;
        REQUIRE_OR_SKIP(access("/usr/bin/openssl", X_OK) == 0, "the openssl command is missing (apt-get install openssl)");
        certificates = TestCertificates();
        REQUIRE_OR_SKIP(!certificates.empty(), "tests/make-test-certificates.sh failed");
        caFile = "SSL_CERT_FILE=" + WinePath(certificates + "/ca.pem");
        clientCertificate = {"PELLUCART_TLS_CERT=" + WinePath(certificates + "/client.pfx"),
                             "PELLUCART_TLS_PASSWORD=pellucart"};
    }

    TlsListener Listener(const std::string& driver, const std::string& certificate = "collector") const {
        return TlsListener{driver, certificates, certificate, false, false};
    }

    // A run with only these TLS settings, whatever the machine's.
    RunResult Run(const std::vector<std::string>& arguments, const std::vector<std::string>& settings) {
        return RunWithFullExitCode(arguments, TlsEnvironment(settings));
    }

    std::string certificates;
    std::string caFile;
    std::vector<std::string> clientCertificate;
};
FOR_BOTH_BUILDS(TlsCollectorUnderWine);

TEST_P(TlsCollectorUnderWine, TypicalEntryArrivesOverBothDriversByNameAndAddress) {
    for (const char* driver : {"gtls", "ossl"}) {
        SCOPED_TRACE(driver);
        Rsyslog collector;
        const TlsListener listener = Listener(driver);
        ASSERT_NO_FATAL_FAILURE(StartCollector(collector, &listener));
        if (IsSkipped()) return;
        const std::string port = std::to_string(collector.port());
        const std::vector<std::string> servers = {"tls://localhost:" + port, "TLS://127.0.0.1:" + port,
                                                  "tls://[::1]:" + std::to_string(collector.port6())};
        ExpectTypicalEntryArrivesFromEach(
            collector, servers, [&](const std::vector<std::string>& arguments) { return Run(arguments, {caFile}); },
            "Successfully written to the eventlog\r\n", false);
    }
}

TEST_P(TlsCollectorUnderWine, CollectorsThatCannotBeTrustedGetNothing) {
    struct TrustCase {
        std::string driver;
        std::string certificate;  // the collector's
        std::string host;
        std::string caFile;  // the program's
        int code;
    };
    // GnuTLS sends the certificate without its CA, OpenSSL as it is.
    const TrustCase cases[] = {
        {"gtls", "untrusted", "localhost", "ca.pem", CertUntrustedRoot},
        {"ossl", "untrusted", "localhost", "ca.pem", CertUntrustedRoot},
        {"gtls", "collector", "localhost", "rogue-ca.pem", CertUntrustedRoot},
        {"gtls", "self-signed", "localhost", "ca.pem", CertUntrustedRoot},
        {"gtls", "expired", "localhost", "ca.pem", CertExpired},
        {"ossl", "expired", "127.0.0.1", "ca.pem", CertExpired},
        {"gtls", "other-name", "localhost", "ca.pem", CertNameMismatch},
        {"gtls", "other-name", "127.0.0.1", "ca.pem", CertNameMismatch},
        {"ossl", "other-name", "[::1]", "ca.pem", CertNameMismatch},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.driver + ": " + c.certificate + " as " + c.host + " against " + c.caFile);
        Rsyslog collector;
        const TlsListener listener = Listener(c.driver, c.certificate);
        ASSERT_NO_FATAL_FAILURE(StartCollector(collector, &listener));
        if (IsSkipped()) return;
        const uint16_t port = c.host == "[::1]" ? collector.port6() : collector.port();
        RunResult run = Run({"must not arrive", "tls://" + c.host + ":" + std::to_string(port)},
                            {"SSL_CERT_FILE=" + WinePath(certificates + "/" + c.caFile)});
        EXPECT_EQ(run.out, CertificateLine(c.code));
        EXPECT_EQ(run.exitCode, c.code) << run.err;
        EXPECT_EQ(collector.WaitForRecords(1, 1).size(), 0u) << "something arrived";
    }
}

TEST_P(TlsCollectorUnderWine, PinnedFingerprintTrustsASelfSignedCollectorAndReadsNoStore) {
    Rsyslog collector;
    const TlsListener listener = Listener("ossl", "self-signed");
    ASSERT_NO_FATAL_FAILURE(StartCollector(collector, &listener));
    if (IsSkipped()) return;
    const std::string server = "tls://127.0.0.1:" + std::to_string(collector.port());
    const std::string right = Fingerprint(certificates + "/self-signed.pem");
    struct PinCase {
        std::string fingerprint;
        int code;
    };
    const PinCase cases[] = {
        {"sha256:" + right, 0},
        {"sha256:" + Fingerprint(certificates + "/collector.pem"), PinMismatch},
        {"sha256:" + right.substr(0, 60), BadEnvironment},
    };
    int written = 0;
    for (const PinCase& c : cases) {
        // A CA file that cannot be read: a pinned run never reads it.
        RunResult run = Run({"pinned", server}, {"SSL_CERT_FILE=Z:\\nonexistent.pem",
                                                 "PELLUCART_TLS_FINGERPRINT=" + c.fingerprint});
        EXPECT_EQ(run.out, c.code == 0 ? "Successfully written to the eventlog\r\n" : CertificateLine(c.code))
            << c.fingerprint;
        EXPECT_EQ(run.exitCode, c.code) << c.fingerprint << "\n" << run.err;
        if (c.code == 0) ++written;
    }
    EXPECT_EQ(collector.WaitForRecords(written + 1, 2).size(), static_cast<size_t>(written));
}

TEST_P(TlsCollectorUnderWine, CollectorThatRequiresAClientCertificate) {
    for (const char* driver : {"gtls", "ossl"}) {
        SCOPED_TRACE(driver);
        TlsListener listener = Listener(driver);
        listener.requireClientCertificate = true;
        Rsyslog collector;
        ASSERT_NO_FATAL_FAILURE(StartCollector(collector, &listener));
        if (IsSkipped()) return;
        const std::string server = "tls://localhost:" + std::to_string(collector.port());
        std::vector<std::string> with = clientCertificate;
        with.push_back(caFile);
        RunResult accepted = Run({"with a client certificate", server}, with);
        EXPECT_EQ(accepted.out, "Successfully written to the eventlog\r\n");
        EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
        ASSERT_EQ(collector.WaitForRecords(1).size(), 1u);

        // GnuTLS lets the send through and then resets; OpenSSL sends an
        // alert. Never a success.
        RunResult without = Run({std::string(20000, 'x'), server}, {caFile});
        EXPECT_NE(without.exitCode, 0) << without.out;
        EXPECT_NE(without.out, "Successfully written to the eventlog\r\n");
        EXPECT_EQ(collector.WaitForRecords(2, 1).size(), 1u) << "the entry without a certificate arrived";
    }
    // A PKCS#12 file that cannot be opened with the password given.
    std::vector<std::string> wrongPassword = {clientCertificate[0], "PELLUCART_TLS_PASSWORD=wrong", caFile};
    RunResult run = Run({"m", "tls://127.0.0.1:9"}, wrongPassword);
    EXPECT_EQ(run.exitCode, BadEnvironment);
    EXPECT_EQ(run.out, CertificateLine(BadEnvironment));
}

// Without SSL_CERT_FILE the machine's roots decide; Wine takes them from
// this machine's store, which each run here sees with the test CA bound
// into it. Wine keeps the roots it has seen until its server ends, so the
// server is ended before and after. The x64 build alone: the release's
// server and services stay up between its tests, and both builds read the
// store through the same code.
class MachineStoreUnderWine : public TlsCollectorUnderWine {};
INSTANTIATE_TEST_SUITE_P(, MachineStoreUnderWine, ::testing::Values(&x64Build), BuildName);

TEST_P(MachineStoreUnderWine, DefaultTrustIsTheMachinesStore) {
    REQUIRE_OR_SKIP(IsRoot(), "a store bound over /etc/ssl/certs needs a private mount namespace (root)");
    TempDir store;
    std::ofstream(store.path() + "/ca-certificates.crt")
        << ReadFile("/etc/ssl/certs/ca-certificates.crt") << ReadFile(certificates + "/ca.pem");
    auto endWineServer = [] {
        RunProgram({"/usr/lib/wine/wineserver", "-k"}, OutputTo::Pipe, {"WINEPREFIX=" PELLUCART_WINE_PREFIX}, 60);
    };
    struct DefaultCase {
        std::string certificate;
        int code;
    };
    for (const DefaultCase& c : {DefaultCase{"collector", 0}, DefaultCase{"untrusted", CertUntrustedRoot}}) {
        Rsyslog collector;
        const TlsListener listener = Listener("gtls", c.certificate);
        ASSERT_NO_FATAL_FAILURE(StartCollector(collector, &listener));
        if (IsSkipped()) return;
        std::string reason;
        std::vector<std::string> argv = InPrivateMountNamespace(
            "mount --bind \"$0\" /etc/ssl/certs", store.path(),
            {wine, Build().File("exit_code_probe.exe"), Build().Executable(), "default trust", "tls://localhost:" + std::to_string(collector.port())},
            &reason);
        ASSERT_EQ(reason, "");
        endWineServer();
        RunResult run = RunProgram(argv, OutputTo::Pipe,
                                   TlsEnvironment({"WINEPREFIX=" PELLUCART_WINE_PREFIX, "WINEDEBUG=-all",
                                                   "WINEDLLOVERRIDES=mscoree,mshtml="}),
                                   180);
        endWineServer();
        EXPECT_NE(run.err.find(c.code == 0 ? "exit code: 0x00000000" : "exit code: 0x800B0109"), std::string::npos)
            << c.certificate << "\n" << run.out << run.err;
        EXPECT_EQ(collector.WaitForRecords(1, c.code == 0 ? 10 : 1).size(), c.code == 0 ? 1u : 0u);
    }
}

// Windows' code for a RELP collector that did not acknowledge the entry:
// bit 29 set, the range Windows leaves to applications. Windows has no
// text for it: the program's own.
constexpr int RelpNotAcknowledged = 0x200000D2;

class RelpCollectorUnderWine : public TlsCollectorUnderWine {
protected:
    void SetUp() override {
        TlsCollectorUnderWine::SetUp();
        if (IsSkipped()) return;
        REQUIRE_OR_SKIP(FileExists("/usr/lib/x86_64-linux-gnu/rsyslog/imrelp.so"),
                        "imrelp is missing (apt-get install rsyslog-relp)");
    }

    void StartRelpCollector(Rsyslog& collector, const RelpListener& relp) {
        StartCollectorOrSkip(collector, nullptr, &relp);
    }
};
FOR_BOTH_BUILDS(RelpCollectorUnderWine);

// In the clear, over imrelp's OpenSSL side (which serves clients without a
// certificate) and over its GnuTLS side (which wants one it can check: the
// test's client, from a PKCS#12 file).
TEST_P(RelpCollectorUnderWine, TypicalEntryArrivesInTheClearAndOverBothTlsLibraries) {
    const TlsListener certificate = Listener("");
    std::vector<std::string> withClient = clientCertificate;
    withClient.push_back(caFile);
    struct Setup {
        const char* what;
        const char* scheme;
        RelpListener relp;
        std::vector<std::string> settings;
    };
    const Setup setups[] = {
        {"relp", "relp://", {nullptr, "", "", 0}, {}},
        {"relp over OpenSSL", "RELP+TLS://", {&certificate, "openssl", "", 0}, {caFile}},
        {"relp over GnuTLS", "relp+tls://", {&certificate, "", "client.invalid", 0}, withClient},
    };
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.what);
        Rsyslog collector;
        ASSERT_NO_FATAL_FAILURE(StartRelpCollector(collector, setup.relp));
        if (IsSkipped()) return;
        const std::string port = std::to_string(collector.port());
        const std::vector<std::string> servers = {std::string(setup.scheme) + "localhost:" + port,
                                                  std::string(setup.scheme) + "127.0.0.1:" + port,
                                                  std::string(setup.scheme) + "[::1]:" + std::to_string(collector.port6())};
        ExpectTypicalEntryArrivesFromEach(
            collector, servers, [&](const std::vector<std::string>& arguments) { return Run(arguments, setup.settings); },
            "Successfully written to the eventlog\r\n", false);
    }
}

TEST_P(RelpCollectorUnderWine, UntrustedCollectorGetsNothing) {
    const TlsListener certificate = Listener("", "untrusted");
    Rsyslog collector;
    ASSERT_NO_FATAL_FAILURE(StartRelpCollector(collector, {&certificate, "openssl", "", 0}));
    if (IsSkipped()) return;
    RunResult run = Run({"must not arrive", "relp+tls://localhost:" + std::to_string(collector.port())}, {caFile});
    EXPECT_EQ(run.out, CertificateLine(CertUntrustedRoot));
    EXPECT_EQ(run.exitCode, CertUntrustedRoot) << run.err;
    EXPECT_EQ(collector.WaitForRecords(1, 1).size(), 0u) << "something arrived";
}

TEST_P(RelpCollectorUnderWine, EntryOverTheCollectorsLimitIsNotAcknowledged) {
    Rsyslog collector;
    ASSERT_NO_FATAL_FAILURE(StartRelpCollector(collector, {nullptr, "", "", 8192}));
    if (IsSkipped()) return;
    const std::string server = "relp://127.0.0.1:" + std::to_string(collector.port());
    RunResult over = Run({std::string(20000, 'o'), server}, {});
    EXPECT_EQ(over.out, WindowsFailureLine(CollectorFailure::NotAcknowledged));
    EXPECT_EQ(over.exitCode, RelpNotAcknowledged) << over.err;
    RunResult within = Run({"short enough", server}, {});
    EXPECT_EQ(within.out, "Successfully written to the eventlog\r\n");
    std::vector<LogRecord> records = collector.WaitForRecords(2, 2);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "short enough");
}

TEST_P(RelpCollectorUnderWine, CollectorsThatDoNotAcknowledgeAreNeverASuccess) {
    for (const CollectorFaultCase& c : RelpFaultCases()) {
        FaultyCollector collector(c.fault);
        RunResult run = Run({"m", "relp://127.0.0.1:" + std::to_string(collector.port())}, {});
        const std::string what = "fault " + std::to_string(static_cast<int>(c.fault));
        const int code = c.fails ? static_cast<int>(CollectorFailureTable[static_cast<size_t>(c.failure)].windowsCode) : 0;
        EXPECT_EQ(run.out, code == 0 ? "Successfully written to the eventlog\r\n" : WindowsFailureLine(c.failure)) << what;
        EXPECT_EQ(run.exitCode, code) << what << "\n" << run.err;
        if (!c.err.empty()) EXPECT_NE(run.err.find(c.err + "\r\n"), std::string::npos) << what << "\n" << run.err;
    }
    FaultyCollector silent(CollectorFault::ReadNeverClose);
    RunResult timedOut = Run({"m", "relp://127.0.0.1:" + std::to_string(silent.port())}, {});
    EXPECT_EQ(timedOut.exitCode, WsaTimedOut);
    EXPECT_EQ(timedOut.out, "Connection timed out (0x0000274C)\r\n");
    EXPECT_GE(timedOut.seconds, 9.5);
    EXPECT_LE(timedOut.seconds, 20.0);
}

// Windows' code for a tcp:// or tls:// collector that sent data.
constexpr int NotSyslogReceiver = 0x200000D4;

// A syslog receiver sends nothing: whatever sends something, at once or
// slowly, is another service, and the run says so with what it sent; a
// RELP port named tcp:// too, and then the next collector gets the entry.
TEST_P(RelpCollectorUnderWine, CollectorsThatSendDataAreNotSyslogReceivers) {
    for (const CollectorFaultCase& c : NotSyslogReceiverCases()) {
        FaultyCollector collector(c.fault, certificates + "/collector");
        RunResult run = Run({"m", c.scheme + "localhost:" + std::to_string(collector.port())}, {caFile});
        EXPECT_EQ(run.exitCode, NotSyslogReceiver) << c.err << run.err;
        EXPECT_EQ(run.out, WindowsFailureLine(c.failure)) << c.err;
        EXPECT_EQ(run.err.substr(0, run.err.find("exit code: ")), c.err + "\r\n");
    }

    Rsyslog relp;
    Rsyslog tcp;
    ASSERT_NO_FATAL_FAILURE(StartRelpCollector(relp, {nullptr, "", "", 0}));
    ASSERT_NO_FATAL_FAILURE(StartCollector(tcp));
    if (IsSkipped()) return;
    const std::string relpPort = std::to_string(relp.port());
    RunResult run = Run({"m", "tcp://127.0.0.1:" + relpPort + ",127.0.0.1:" + std::to_string(tcp.port())}, {});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("127.0.0.1:" + relpPort + ": The collector is not a syslog receiver (0x200000D4)\r\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(tcp.WaitForRecords(1).size(), 1u);
    EXPECT_EQ(relp.WaitForRecords(1, 1).size(), 0u) << "imrelp stored something";
}

// A TLS collector that ends its stream in any way but with the end of a
// whole record, or sends anything after its close_notify, has not been a
// syslog receiver (an rsyslog that writes its output into a connection
// does both): never written, and the next collector gets the entry. One
// that closes cleanly takes it. Clear text where a record should begin is
// shown. (Wine's Schannel reports the collector's close_notify as an empty
// record, not as the context's end: the line after it is then read as the
// start of a record, and refused as clear text all the same.)
TEST_P(TlsCollectorUnderWine, CollectorsThatEndTheirStreamBadlyAreNeverWritten) {
    const TlsListener trusted = Listener("gtls");
    Rsyslog next;
    ASSERT_NO_FATAL_FAILURE(StartCollector(next, &trusted));
    if (IsSkipped()) return;
    size_t arrived = 0;
    for (const TlsEndCase& c : TlsEndCases()) {
        const std::string what = "fault " + std::to_string(static_cast<int>(c.fault));
        const int code = static_cast<int>(c.windowsCode);
        // Wine has no text for Schannel's code.
        const std::string line = code == NotSyslogReceiver ? WindowsFailureLine(CollectorFailure::NotSyslogReceiver)
                                                           : "The collector could not be written to (0x80090318)\r\n";
        const std::string err = code == NotSyslogReceiver ? ClearLineShown + std::string("\r\n") : "";
        FaultyCollector alone(c.fault, certificates + "/collector");
        RunResult run = Run({"m", "tls://localhost:" + std::to_string(alone.port())}, {caFile});
        EXPECT_EQ(run.out, code == 0 ? "Successfully written to the eventlog\r\n" : line) << what;
        EXPECT_EQ(run.exitCode, code) << what << "\n" << run.err;
        EXPECT_EQ(run.err.substr(0, run.err.find("exit code: ")), err) << what;
        if (code == 0) continue;

        FaultyCollector first(c.fault, certificates + "/collector");
        const std::string firstPort = std::to_string(first.port());
        run = Run({"m", "tls://localhost:" + firstPort + ",localhost:" + std::to_string(next.port())}, {caFile});
        EXPECT_EQ(run.out, "Successfully written to the eventlog\r\n") << what;
        EXPECT_EQ(run.exitCode, 0) << what << "\n" << run.err;
        EXPECT_EQ(run.err.substr(0, run.err.find("exit code: ")), err + "localhost:" + firstPort + ": " + line) << what;
        EXPECT_EQ(next.WaitForRecords(++arrived).size(), arrived) << what;
    }
}

// syslog-ng from Windows: its syslog() source over TCP and TLS, and its
// network() source, which reads lines, in line framing; every field as on
// Linux (the data's tick count on Wine's own clock).
TEST_P(TlsCollectorUnderWine, SyslogNgKeepsEveryField) {
    SyslogNg receiver;
    ASSERT_NO_FATAL_FAILURE(StartSyslogNgOrSkip(receiver, certificates));
    if (IsSkipped()) return;
    struct ReceiverCase {
        SyslogNgSource source;
        std::string server;
        std::vector<std::string> settings;
    };
    const std::string tcp = "tcp://127.0.0.1:";
    const ReceiverCase cases[] = {
        {SyslogNgSource::SyslogTcp, tcp + std::to_string(receiver.port(SyslogNgSource::SyslogTcp)), {}},
        {SyslogNgSource::SyslogTls, "tls://localhost:" + std::to_string(receiver.port(SyslogNgSource::SyslogTls)),
         {caFile}},
        {SyslogNgSource::NetworkTcp, tcp + std::to_string(receiver.port(SyslogNgSource::NetworkTcp)),
         {"PELLUCART_TCP_FRAMING=traditional"}},
    };
    const std::vector<std::string> messages = {"Backup finished", "quotes \" ] [ \\ and\ttab"};
    for (const ReceiverCase& c : cases) {
        for (const std::string& message : messages) {
            RunResult run = Run({message, c.server, "warning", "2", "1000", "Backup"}, c.settings);
            EXPECT_EQ(run.out, "Successfully written to the eventlog\r\n") << c.server << run.err;
            EXPECT_EQ(run.exitCode, 0) << c.server;
        }
    }
    const std::vector<JournalEntry> entries = receiver.WaitForEntries(std::size(cases) * messages.size());
    EXPECT_EQ(entries.size(), std::size(cases) * messages.size());
    for (const ReceiverCase& c : cases) {
        for (const std::string& message : messages) {
            SCOPED_TRACE(std::string(SyslogNg::SourceName(c.source)) + ": " + message);
            const JournalEntry* entry = SyslogNg::Find(entries, c.source, message);
            ASSERT_NE(entry, nullptr) << "not stored whole";
            ExpectSyslogNgEntry(*entry, message, 0, 0xFFFFFFFF);
        }
    }
}

// A RELP collector that sends without end, fast or a byte at a time, keeps
// no run alive past the bound of its step: the wait for the
// acknowledgement, the close exchange after it (the entry is written then).
TEST_P(RelpCollectorUnderWine, CollectorsThatSendWithoutEndAreCutOffAtTheBound) {
    struct StreamCase {
        CollectorFault fault;
        int code;
    };
    for (const StreamCase& c : {StreamCase{CollectorFault::RelpStreamsAfterAck, 0},
                                StreamCase{CollectorFault::RelpDribblesAck, WsaTimedOut}}) {
        FaultyCollector collector(c.fault);
        RunResult run = Run({"m", "relp://127.0.0.1:" + std::to_string(collector.port())}, {});
        const std::string what = "fault " + std::to_string(static_cast<int>(c.fault));
        EXPECT_EQ(run.exitCode, c.code) << what << "\n" << run.err;
        if (c.code != 0) EXPECT_GE(run.seconds, 9.5) << what;
        // Well short of the 40 s the collector sends for; Wine's start and
        // end, on a loaded machine, add seconds to the program's own bound.
        EXPECT_LE(run.seconds, 25.0) << what;
    }
}

// Several collectors in one name, from Windows: the same order, stop rules
// and lines on standard error as on Linux, with Windows' codes.
TEST_P(RelpCollectorUnderWine, SeveralCollectorsInOneName) {
    const TlsListener untrusted = Listener("gtls", "untrusted");
    const TlsListener trusted = Listener("gtls");
    const RelpListener relp{nullptr, "", "", 0};
    Rsyslog tcpCollector;
    Rsyslog untrustedCollector;
    Rsyslog tlsCollector;
    Rsyslog relpCollector;
    ASSERT_NO_FATAL_FAILURE(StartCollector(tcpCollector));
    ASSERT_NO_FATAL_FAILURE(StartCollector(untrustedCollector, &untrusted));
    ASSERT_NO_FATAL_FAILURE(StartCollector(tlsCollector, &trusted));
    ASSERT_NO_FATAL_FAILURE(StartRelpCollector(relpCollector, relp));
    if (IsSkipped()) return;
    FaultyCollector refusing(CollectorFault::RelpRefusesEntry);
    FaultyCollector resetting(CollectorFault::ReadThenReset);
    const std::string untrustedPort = std::to_string(untrustedCollector.port());
    const std::string refusingPort = std::to_string(refusing.port());
    const std::string resettingPort = std::to_string(resetting.port());
    struct ListCase {
        std::string server;
        int code;
        std::vector<std::string> errors;  // on standard error, in the order tried
    };
    const ListCase cases[] = {
        {"tcp://127.0.0.1:9,127.0.0.1:" + std::to_string(tcpCollector.port()), 0,
         {"127.0.0.1:9: Connection refused\r\n"}},
        {"tls://localhost:" + untrustedPort + ",localhost:" + std::to_string(tlsCollector.port()), 0,
         {"localhost:" + untrustedPort + ": " + CertificateLine(CertUntrustedRoot)}},
        {"relp://127.0.0.1:" + refusingPort + ",127.0.0.1:" + std::to_string(relpCollector.port()), 0,
         {"The collector answered: 500 command disabled\r\n",
          "127.0.0.1:" + refusingPort + ": " + WindowsFailureLine(CollectorFailure::NotAcknowledged)}},
        {"tcp://127.0.0.1:9,[::1]:9,127.0.0.1:" + resettingPort, WsaConnectionReset,
         {"127.0.0.1:9: Connection refused\r\n", "[::1]:9: Connection refused\r\n",
          "127.0.0.1:" + resettingPort + ": Connection reset by peer\r\n"}},
        {"tcp://127.0.0.1:" + std::to_string(tcpCollector.port()) + ",", WsaInvalidArgument, {}},
    };
    for (const ListCase& c : cases) {
        RunResult run = Run({"Backup finished", c.server}, {caFile});
        EXPECT_EQ(run.exitCode, c.code) << c.server << "\n" << run.err;
        EXPECT_EQ(run.out, c.code == 0 ? "Successfully written to the eventlog\r\n"
                                       : c.code == WsaInvalidArgument ? "Invalid argument\r\n"
                                                                      : "Connection reset by peer\r\n")
            << c.server;
        // Besides these lines, standard error holds only the probe's own.
        std::string expected;
        for (const std::string& line : c.errors) expected += line;
        EXPECT_EQ(run.err.substr(0, run.err.find("exit code: ")), expected) << c.server;
    }
    EXPECT_EQ(tcpCollector.WaitForRecords(1).size(), 1u);
    EXPECT_EQ(tlsCollector.WaitForRecords(1).size(), 1u);
    EXPECT_EQ(relpCollector.WaitForRecords(1).size(), 1u);
    EXPECT_EQ(untrustedCollector.WaitForRecords(1, 1).size(), 0u) << "the untrusted collector got the entry";
}

// Codes of a client certificate from the Windows store that cannot be used.
constexpr int CryptNotFound = static_cast<int>(0x80092004);
constexpr int CryptNoKeyProperty = static_cast<int>(0x8009200B);

// A client certificate taken from the Windows store by its thumbprint, its
// key where it lies. The store is filled by the tests' helper as group
// policy would, the key in a container of its own and not exportable.
class StoreCertificateUnderWine : public RelpCollectorUnderWine {
protected:
    void SetUp() override {
        RelpCollectorUnderWine::SetUp();
        if (IsSkipped()) return;
        const std::string helper = Build().File("store_certificate_helper.exe");
        REQUIRE_OR_SKIP(access(helper.c_str(), R_OK) == 0, helper + " is not built");
    }

    // Adds certificate (with key, unless "-") to the store "My" of location;
    // returns its thumbprint.
    std::string AddToStore(const std::string& location, const std::string& certificate, const std::string& key,
                           const std::string& container) {
        RunResult run = RunUnderWine({location, WinePath(certificates + "/" + certificate),
                                      key == "-" ? key : WinePath(certificates + "/" + key), container},
                                     "-all", Build().File("store_certificate_helper.exe"));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out.substr(0, 40);
    }

    // A run whose TLS settings are these and the client certificate the one
    // the path names, passed as UTF-8 (Wine reads the environment so).
    RunResult RunWithStoreCertificate(const std::vector<std::string>& arguments, const std::string& path,
                                      std::vector<std::string> settings = {}) {
        settings.push_back("PELLUCART_TLS_CERT=" + path);
        settings.push_back("LC_ALL=C.UTF-8");
        return Run(arguments, settings);
    }
};
FOR_BOTH_BUILDS(StoreCertificateUnderWine);

TEST_P(StoreCertificateUnderWine, CollectorsThatRequireAClientCertificateTakeOneFromTheStore) {
    const std::string userThumbprint = AddToStore("CurrentUser", "client.pem", "client.rsa.key", "pellucart-user");
    const std::string machineThumbprint =
        AddToStore("LocalMachine", "client.pem", "client.rsa.key", "pellucart-machine");
    ASSERT_EQ(userThumbprint.size(), 40u);
    // The thumbprint as admins copy it: lower case with spaces, and after
    // the invisible mark that Windows' certificate dialog puts before it.
    std::string spaced;
    for (size_t i = 0; i < machineThumbprint.size(); i += 2) {
        spaced += (i ? " " : "") + std::string{static_cast<char>(tolower(machineThumbprint[i])),
                                               static_cast<char>(tolower(machineThumbprint[i + 1]))};
    }
    const std::vector<std::string> paths = {"Cert:\\CurrentUser\\My\\" + userThumbprint,
                                            "cert:\\localmachine\\my\\" + spaced,
                                            "Cert:\\LocalMachine\\My\\\xE2\x80\x8E" + machineThumbprint};
    for (const char* driver : {"gtls", "ossl"}) {
        SCOPED_TRACE(driver);
        TlsListener listener = Listener(driver);
        listener.permittedPeer = "client.invalid";
        Rsyslog collector;
        ASSERT_NO_FATAL_FAILURE(StartCollector(collector, &listener));
        if (IsSkipped()) return;
        const std::string server = "tls://localhost:" + std::to_string(collector.port());
        for (const std::string& path : paths) {
            RunResult run = RunWithStoreCertificate({"from the store", server}, path, {caFile});
            EXPECT_EQ(run.out, "Successfully written to the eventlog\r\n") << path;
            EXPECT_EQ(run.exitCode, 0) << path << "\n" << run.err;
        }
        EXPECT_EQ(collector.WaitForRecords(paths.size()).size(), paths.size());
        RunResult without = Run({"without one", server}, {caFile});
        EXPECT_NE(without.exitCode, 0);
        EXPECT_EQ(collector.WaitForRecords(paths.size() + 1, 1).size(), paths.size()) << "an entry without a certificate arrived";
    }

    // imrelp's GnuTLS side, which checks the client's name.
    const TlsListener certificate = Listener("");
    Rsyslog relp;
    ASSERT_NO_FATAL_FAILURE(StartRelpCollector(relp, {&certificate, "", "client.invalid", 0}));
    if (IsSkipped()) return;
    RunResult run = RunWithStoreCertificate({"over RELP", "relp+tls://localhost:" + std::to_string(relp.port())},
                                            paths[0], {caFile});
    EXPECT_EQ(run.out, "Successfully written to the eventlog\r\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(relp.WaitForRecords(1).size(), 1u);
}

// Each certificate that cannot be used ends the run before any collector
// is contacted, with a line that says what failed.
TEST_P(StoreCertificateUnderWine, CertificatesThatCannotBeUsedContactNoCollector) {
    const std::string keyless = AddToStore("CurrentUser", "self-signed.pem", "-", "");
    FaultyCollector first(CollectorFault::ReadNeverClose);
    FaultyCollector second(CollectorFault::ReadNeverClose);
    const std::string server =
        "tls://127.0.0.1:" + std::to_string(first.port()) + ",127.0.0.1:" + std::to_string(second.port());
    struct StoreCase {
        std::string path;
        int code;
        std::string line;
    };
    const StoreCase cases[] = {
        {"Cert:\\CurrentUser\\My\\" + std::string(40, '0'), CryptNotFound,
         "The client certificate was not found (0x80092004)\r\n"},
        {"Cert:\\CurrentUser\\My\\" + keyless, CryptNoKeyProperty,
         "The client certificate has no private key (0x8009200B)\r\n"},
        {"Cert:\\CurrentUser\\My\\12345", BadEnvironment, "Bad environment\r\n"},
        {"Cert:\\Elsewhere\\My\\" + keyless, BadEnvironment, "Bad environment\r\n"},
        {"Cert:\\CurrentUser\\\\" + keyless, BadEnvironment, "Bad environment\r\n"},
    };
    for (const StoreCase& c : cases) {
        RunResult run = RunWithStoreCertificate({"m", server}, c.path, {caFile});
        EXPECT_EQ(run.exitCode, c.code) << c.path << "\n" << run.err;
        EXPECT_EQ(run.out, c.line) << c.path;
    }
    EXPECT_EQ(first.accepted() + second.accepted(), 0);
}

// The README's troubleshooting rows, caused as on Linux: the Windows
// program ends with the code the row names for Windows (Wine's texts are
// not Windows', so the code alone is checked). The x64 build: the release
// runs the same source, and each row costs up to a 10 s bound.
class ReadmeUnderWine : public TlsCollectorUnderWine {};
INSTANTIATE_TEST_SUITE_P(, ReadmeUnderWine, ::testing::Values(&x64Build), BuildName);

TEST_P(ReadmeUnderWine, EveryTroubleshootingRowEndsWithItsWindowsCode) {
    const std::vector<TroubleRow> rows = ReadmeTroubleRows();
    ASSERT_GE(rows.size(), 20u) << "the README's tables were not found";
    TroubleRunner run = [this](const std::vector<std::string>& arguments, std::vector<std::string> settings, bool) {
        for (std::string& setting : settings) {
            if (setting.rfind("SSL_CERT_FILE=", 0) == 0) setting = "SSL_CERT_FILE=" + WinePath(setting.substr(14));
        }
        return RunWithFullExitCode(arguments, TlsEnvironment(settings));
    };
    for (const TroubleRow& row : rows) {
        if (row.windows.empty()) continue;
        SCOPED_TRACE(row.line);
        RunResult result;
        int stored = -1;
        ASSERT_EQ(CauseTrouble(row.key, certificates, run, &result, &stored), "");
        bool named = false;
        for (const TroubleOutcome& outcome : row.windows) {
            named = named || static_cast<uint32_t>(result.exitCode) == static_cast<uint32_t>(outcome.code);
        }
        EXPECT_TRUE(named) << "printed " << result.out << "exit code " << result.exitCode;
        if (row.stores.find("nothing") != std::string::npos) EXPECT_EQ(stored, 0);
        if (row.stores.find("junk") != std::string::npos) EXPECT_GE(stored, 1);
        // The receiver got the entry, or nothing; the run cannot tell.
        if (row.key == "line-receiver") EXPECT_EQ(stored, 1);
        if (row.key == "line-to-counted") EXPECT_EQ(stored, 0);
    }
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

// The record every shipped file carries: version 1.0.0.0, U.S. English with
// the Unicode code page, "Pellucart".
void ExpectVersionRecord(const std::string& image, const std::string& fileName) {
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
    EXPECT_EQ(VersionValue(image, "OriginalFilename"), fileName);
    size_t translation = ValueOffset(image, "Translation");
    ASSERT_NE(translation, std::string::npos);
    EXPECT_EQ(image.substr(translation, 4), std::string("\x09\x04\xB0\x04", 4)) << "U.S. English, Unicode";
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

    ExpectVersionRecord(ReadFile(c.path), "pellucart.exe");
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsExecutable,
                         ::testing::Values(ExecutableCase{x86Executable, "/usr/bin/i686-w64-mingw32-objdump", "pei-i386"},
                                           ExecutableCase{x64Executable, "/usr/bin/x86_64-w64-mingw32-objdump",
                                                          "pei-x86-64"}),
                         [](const auto& info) { return info.index == 0 ? std::string("x86") : std::string("x64"); });

// What a PE file says about itself, read from its bytes.
struct PeFile {
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint32_t importDescriptors = 0;  // DLLs named in the import directory
    // The message table (resource type 11, id 1, U.S. English): id to text.
    std::map<uint32_t, std::string> messages;
    std::string error;  // "" when the file read as a PE file
};

uint16_t ReadUint16(const std::string& bytes, size_t offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

PeFile ReadPeFile(const std::string& image) {
    PeFile pe;
    auto fail = [&pe](const std::string& why) {
        pe.error = why;
        return pe;
    };
    if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) return fail("no MZ header");
    const size_t header = ReadUint32(image, 0x3C);
    if (header + 24 > image.size() || image.compare(header, 4, std::string("PE\0\0", 4)) != 0) return fail("no PE header");
    pe.machine = ReadUint16(image, header + 4);
    const uint16_t sectionCount = ReadUint16(image, header + 6);
    const uint16_t optionalSize = ReadUint16(image, header + 20);
    pe.characteristics = ReadUint16(image, header + 22);
    const size_t optional = header + 24;
    const uint16_t magic = ReadUint16(image, optional);
    if (magic != 0x10B && magic != 0x20B) return fail("unknown optional header");
    const size_t directories = optional + (magic == 0x10B ? 96 : 112);
    const size_t sections = optional + optionalSize;
    if (sections + 40u * sectionCount > image.size()) return fail("section table runs past the end");

    // A relative virtual address as an offset into the file.
    auto offsetOf = [&](uint32_t rva) -> size_t {
        for (uint16_t i = 0; i < sectionCount; ++i) {
            size_t section = sections + 40u * i;
            uint32_t address = ReadUint32(image, section + 12), size = ReadUint32(image, section + 16);
            if (rva >= address && rva < address + size) return ReadUint32(image, section + 20) + (rva - address);
        }
        return std::string::npos;
    };

    const uint32_t importRva = ReadUint32(image, directories + 8);
    if (importRva != 0 && ReadUint32(image, directories + 12) != 0) {
        size_t descriptor = offsetOf(importRva);
        if (descriptor == std::string::npos) return fail("import directory outside every section");
        for (; descriptor + 20 <= image.size() && ReadUint32(image, descriptor + 12) != 0; descriptor += 20) {
            ++pe.importDescriptors;  // a descriptor with a DLL name
        }
    }

    const uint32_t resourceRva = ReadUint32(image, directories + 16);
    const size_t resources = resourceRva != 0 ? offsetOf(resourceRva) : std::string::npos;
    if (resources == std::string::npos) return pe;
    // The entry with this id in a resource directory: its offset from the
    // resource section's start, high bit set for a subdirectory.
    auto find = [&](size_t directory, uint32_t id) -> uint32_t {
        size_t count = ReadUint16(image, directory + 12) + ReadUint16(image, directory + 14);
        for (size_t i = 0; i < count; ++i) {
            size_t entry = directory + 16 + 8 * i;
            if (ReadUint32(image, entry) == id) return ReadUint32(image, entry + 4);
        }
        return 0;
    };
    uint32_t types = find(resources, 11);
    uint32_t names = types & 0x80000000u ? find(resources + (types & 0x7FFFFFFFu), 1) : 0;
    uint32_t data = names & 0x80000000u ? find(resources + (names & 0x7FFFFFFFu), 0x409) : 0;
    if (data == 0 || data & 0x80000000u) return fail("no U.S. English message table 1");
    const size_t table = offsetOf(ReadUint32(image, resources + data));
    const size_t tableSize = ReadUint32(image, resources + data + 4);
    if (table == std::string::npos || table + tableSize > image.size()) return fail("message table outside the file");

    const uint32_t blocks = ReadUint32(image, table);
    for (uint32_t b = 0; b < blocks; ++b) {
        const size_t block = table + 4 + 12 * b;
        const uint32_t low = ReadUint32(image, block), high = ReadUint32(image, block + 4);
        size_t entry = table + ReadUint32(image, block + 8);
        for (uint64_t id = low; id <= high; ++id) {
            if (entry + 4 > table + tableSize) return fail("message entries run past the table");
            const uint16_t length = ReadUint16(image, entry), flags = ReadUint16(image, entry + 2);
            if (length < 4 || flags != 0) return fail("message " + std::to_string(id) + " is not single-byte text");
            std::string text = image.substr(entry + 4, length - 4);
            text.resize(strnlen(text.c_str(), text.size()));
            if (!pe.messages.emplace(static_cast<uint32_t>(id), text).second) return fail("id given twice");
            entry += length;
        }
    }
    return pe;
}

// A message text formatted as FormatMessage does with an argument array of
// two strings: %1 and %2 inserted, %n a line break, %0 the end, %% a %.
std::string FormatMessageText(const std::string& text, const std::string& first, const std::string& second) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case '1': out += first; break;
            case '2': out += second; break;
            case 'n': out += "\r\n"; break;
            case '0': return out;
            default: out += text[i];
        }
    }
    return out;
}

struct MessageDllCase {
    std::string path;
    uint16_t machine;
};

void PrintTo(const MessageDllCase& c, std::ostream* out) { *out << c.path; }

class MessageDll : public ::testing::TestWithParam<MessageDllCase> {};

TEST_P(MessageDll, IsAResourceOnlyDllWhoseTableShowsBothStringsForEveryId) {
    const MessageDllCase& c = GetParam();
    REQUIRE_OR_SKIP(access(c.path.c_str(), R_OK) == 0, c.path + " is not built");
    const std::string image = ReadFile(c.path);
    PeFile pe = ReadPeFile(image);
    ASSERT_EQ(pe.error, "");
    EXPECT_EQ(pe.machine, c.machine);
    EXPECT_NE(pe.characteristics & 0x2000, 0) << "a DLL";
    EXPECT_EQ(pe.importDescriptors, 0u) << "imports nothing";

    ASSERT_EQ(pe.messages.size(), 65536u);
    EXPECT_EQ(pe.messages.begin()->first, 0u);
    EXPECT_EQ(pe.messages.rbegin()->first, 65535u);
    size_t wrong = 0;
    for (const auto& [id, text] : pe.messages) {
        if (FormatMessageText(text, "Backup finished", creatorNote) != std::string("Backup finished\r\n") + creatorNote) {
            if (++wrong <= 3) ADD_FAILURE() << "id " << id << " has the text " << text;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(pe.messages.at(1000), "%1%n%2");
    ExpectVersionRecord(image, "pellucart-messages.dll");
}

INSTANTIATE_TEST_SUITE_P(Builds, MessageDll,
                         ::testing::Values(MessageDllCase{x86MessageDll, 0x14C}, MessageDllCase{x64MessageDll, 0x8664}),
                         [](const auto& info) { return info.index == 0 ? std::string("x86") : std::string("x64"); });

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

}  // namespace
