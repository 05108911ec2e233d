// The Windows builds under Wine, whose event log accepts every entry and
// traces the arguments it got: the 64-bit program throughout, the 32-bit
// release wherever the kernel runs 32-bit code. The builds, the runs, the
// codes and the fixtures that every Wine suite shares.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/troubleshooting.h"

inline const std::string windowsBuilds = PELLUCART_WINDOWS_BUILDS;
inline const std::string x64Executable = windowsBuilds + "/windows-x64/pellucart.exe";
inline const std::string x86Executable = windowsBuilds + "/windows-x86/pellucart.exe";
inline const std::string x64MessageDll = windowsBuilds + "/windows-x64/pellucart-messages.dll";
inline const std::string x86MessageDll = windowsBuilds + "/windows-x86/pellucart-messages.dll";
inline constexpr char creatorNote[] = "This entty was created by Vantorrel Pellucart";
inline constexpr char wine[] = "/usr/lib/wine/wine64";
inline constexpr char wine32[] = "/usr/lib/wine/wine";
inline constexpr char wine32Runner[] = PELLUCART_SOURCE_DIR "/tests/windows/wine32.sh";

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

// The x64 build's prefix: the one ctest gives this test's lane
// (PELLUCART_WINE_PREFIX in the environment), so that lanes run side by
// side, each in a prefix of its own; else the build tree's.
inline std::string X64WinePrefix() {
    const char* lane = getenv("PELLUCART_WINE_PREFIX");
    return lane != nullptr && *lane != '\0' ? lane : PELLUCART_WINE_PREFIX;
}

inline const WineBuild x64Build{"x64", windowsBuilds + "/windows-x64", {wine}, X64WinePrefix(), "0000000000000000",
                         "cmake --preset windows-x64 && cmake --build --preset windows-x64"};
inline const WineBuild releaseBuild{"release",
                             windowsBuilds + "/windows-x86",
                             {"/bin/sh", wine32Runner, PELLUCART_TRAP_NUMBER_LIBRARY, "run", wine32},
                             PELLUCART_WINE32_PREFIX,
                             "00000000",
                             "cmake --preset windows-x86 && cmake --build --preset windows-x86"};

// Runs program (the build's pellucart.exe when empty) with these arguments.
// A wrapper, when given, runs the whole command line.
inline RunResult RunUnderWine(const std::vector<std::string>& arguments, const std::string& debugChannels,
                       const std::string& program = "", const std::vector<std::string>& environment = {},
                       const WineBuild& build = x64Build, const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), build.loader.begin(), build.loader.end());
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
inline std::string StartReleasePrefix() {
    RunResult run = RunProgram({"/bin/sh", wine32Runner, PELLUCART_TRAP_NUMBER_LIBRARY, "start"}, OutputTo::Pipe,
                               {"WINEPREFIX=" + releaseBuild.prefix}, 240);
    return run.exitCode == 0 ? "" : "cannot run Wine's 32-bit side: " + run.out + run.err;
}

// Makes the x64 build's prefix if it is missing, apart from any test's run:
// the first run in a new prefix writes Wine's own lines on standard error.
// "" when it is there, else why not.
inline std::string MakeX64Prefix() {
    // Wine writes .update-timestamp once a prefix is made and up to date.
    if (FileExists(x64Build.prefix + "/.update-timestamp")) return "";
    RunResult run = RunProgram({wine, "wineboot", "-i"}, OutputTo::Pipe,
                               {"WINEPREFIX=" + x64Build.prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="}, 240);
    return FileExists(x64Build.prefix + "/.update-timestamp") ? "" : "cannot make the Wine prefix: " + run.out + run.err;
}

// Every test of a fixture below runs for both builds.
class UnderWine : public ::testing::TestWithParam<const WineBuild*> {
protected:
    void SetUp() override {
        REQUIRE_OR_SKIP(access(Build().Executable().c_str(), R_OK) == 0,
                        Build().Executable() + " is not built (" + Build().buildHint + ")");
        if (&Build() == &x64Build) {
            REQUIRE_OR_SKIP(access(wine, X_OK) == 0, "wine64 is not installed (apt-get install wine64)");
            const std::string why = MakeX64Prefix();
            REQUIRE_OR_SKIP(why.empty(), why);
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
        return ::RunUnderWine(arguments, debugChannels, program, environment, Build(), wrapper);
    }

    // What the test's runs are run through (a private /etc/hosts, say).
    std::vector<std::string> wrapper;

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

inline std::string BuildName(const ::testing::TestParamInfo<const WineBuild*>& info) { return info.param->name; }
inline void PrintTo(const WineBuild* build, std::ostream* out) { *out << build->name; }

#define FOR_BOTH_BUILDS(fixture) \
    INSTANTIATE_TEST_SUITE_P(, fixture, ::testing::Values(&x64Build, &releaseBuild), BuildName)

// Positions of the needles in haystack, each after the one before; npos where one is missing.
inline std::vector<size_t> FindInOrder(const std::string& haystack, const std::vector<std::string>& needles) {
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

inline void ExpectTraceInOrder(const std::string& trace, const std::vector<std::string>& needles) {
    std::vector<size_t> positions = FindInOrder(trace, needles);
    for (size_t i = 0; i < positions.size(); ++i) {
        EXPECT_NE(positions[i], std::string::npos) << "not found in order: " << needles[i] << "\n" << trace;
    }
}


// Windows' codes for the collector's failures, and the lines Wine prints
// for them.
inline constexpr int WsaInvalidArgument = 10022;
inline constexpr int WsaConnectionReset = 10054;
inline constexpr int WsaTimedOut = 10060;
inline constexpr int WsaConnectionRefused = 10061;
inline constexpr int WsaHostNotFound = 11001;

// A path of this machine as Wine's programs see it (drive Z: is /).
inline std::string WinePath(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows) {
        if (c == '/') c = '\\';
    }
    return windows;
}

// Windows' codes for the collector's certificate failures and their lines;
// Wine has no texts of its own for them.
inline constexpr int CertUntrustedRoot = static_cast<int>(0x800B0109);
inline constexpr int CertExpired = static_cast<int>(0x800B0101);
inline constexpr int CertNameMismatch = static_cast<int>(0x800B010F);
inline constexpr int PinMismatch = static_cast<int>(0x80091007);
inline constexpr int BadEnvironment = 10;

inline std::string CertificateLine(int code) {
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

// Windows' code for a RELP collector that did not acknowledge the entry:
// bit 29 set, the range Windows leaves to applications. Windows has no
// text for it: the program's own.
inline constexpr int RelpNotAcknowledged = 0x200000D2;

// Windows' code for a tcp:// or tls:// collector that sent data.
inline constexpr int NotSyslogReceiver = 0x200000D4;

// Codes of a client certificate from the Windows store that cannot be used.
inline constexpr int CryptNotFound = static_cast<int>(0x80092004);
inline constexpr int CryptNoKeyProperty = static_cast<int>(0x8009200B);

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

class TlsCollectorUnderWine : public CollectorUnderWine {
protected:
    void SetUp() override {
        CollectorUnderWine::SetUp();
        if (IsSkipped()) return;
        REQUIRE_OR_SKIP(access("/usr/bin/openssl", X_OK) == 0, "the openssl command is missing (apt-get install openssl)");
        certificates = TestCertificates();
        REQUIRE_OR_SKIP(!certificates.empty(), "tests/support/make-test-certificates.sh failed");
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
