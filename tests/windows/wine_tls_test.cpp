// TLS from both builds under Wine, through Schannel: trust, pins, client
// certificates from files and from the Windows store, streams that end
// badly, syslog-ng, and the troubleshooting rows of doc/troubleshooting.md.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/openssl_server.h"
#include "tests/windows/wine_fixture.h"

namespace {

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

// The trust policy's collectors of the Linux suite (openssl s_server), with
// Windows' codes: each refused one gets nothing, and names the certificate
// and the rule on standard error as the Linux build does.
TEST_P(TlsCollectorUnderWine, TrustPolicyCasesEndWithWindowsCodes) {
    for (const TrustPolicyCase& c : TrustPolicyCases()) {
        if (c.wineCannotShow != nullptr) continue;
        SCOPED_TRACE(c.what);
        OpensslServer server;
        ASSERT_EQ(server.Start(certificates, c.certificate, c.server), "");
        std::vector<std::string> settings;
        for (const std::string& setting : c.settings) {
            const size_t equals = setting.find('=');
            settings.push_back(setting.substr(0, equals + 1) + WinePath(InFolder(setting.substr(equals + 1), certificates)));
        }
        const std::string message = "policy case: " + c.what;
        RunResult run = Run({message, "tls://localhost:" + std::to_string(server.port())}, settings);
        const std::string log = server.Finish();
        EXPECT_EQ(static_cast<uint32_t>(run.exitCode), c.windowsCode) << run.out << run.err;
        EXPECT_EQ(log.find(message) != std::string::npos, c.windowsCode == 0);
        if (c.linuxCode == 216) {
            EXPECT_TRUE(run.err.find("The collector's ") != std::string::npos ||
                        run.err.find("The CA certificate ") != std::string::npos)
                << run.err;
        }
    }
}

// A name typed with other than ASCII characters is looked up, sent as the
// server name and matched as its A-label, as on Linux: the collector shows
// the right certificate only for that server name, and only the A-label is
// in the run's /etc/hosts. The name reaches the program as Windows gives
// it, in UTF-16, from a UTF-8 command line.
TEST_P(TlsCollectorUnderWine, AUnicodeNameIsLookedUpSentAndMatchedAsItsALabel) {
    REQUIRE_OR_SKIP(IsRoot(), "the collector's name needs an /etc/hosts of the test's own (root)");
    TempDir folder;
    std::ofstream(folder.path() + "/hosts") << "127.0.0.1 xn--bcher-kva.example.test\n";
    OpensslServer server;
    ASSERT_EQ(server.Start(certificates, "other-name",
                           ForServerName(certificates, "xn--bcher-kva.example.test", "idn-collector")),
              "");
    std::string reason;
    wrapper = InPrivateMountNamespace("mount --bind \"$0\" /etc/hosts", folder.path() + "/hosts", {}, &reason);
    ASSERT_EQ(reason, "");
    const std::string message = "to b\xC3\xBC" "cher";
    RunResult run = RunWithFullExitCode(
        {message, "tls://B\xC3\xBC" "cher.example.test:" + std::to_string(server.port())},
        TlsEnvironment({caFile, "LANG=C.UTF-8"}));
    const std::string log = server.Finish();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(log.find(message), std::string::npos) << log;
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
    EXPECT_EQ(collector.WaitForExactly(written, 2).size(), static_cast<size_t>(written));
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
        EXPECT_EQ(collector.WaitForExactly(1, 1).size(), 1u) << "the entry without a certificate arrived";
    }
    // A PKCS#12 file that cannot be opened with the password given.
    std::vector<std::string> wrongPassword = {clientCertificate[0], "PELLUCART_TLS_PASSWORD=wrong", caFile};
    RunResult run = Run({"m", "tls://127.0.0.1:9"}, wrongPassword);
    EXPECT_EQ(run.exitCode, BadEnvironment);
    EXPECT_EQ(run.out, CertificateLine(BadEnvironment));
    // Standard error has the line (Wine's crypt32 adds its own before it).
    EXPECT_NE(run.err.find("PELLUCART_TLS_CERT cannot be used (not a certificate and key the TLS library can use, or a "
                           "wrong password): " + clientCertificate[0].substr(19) + "\r\n"),
              std::string::npos)
        << run.err;
}

// A setting that cannot be used is named on standard error, with why and
// its value as set: Windows' own text where the system said why.
TEST_P(TlsCollectorUnderWine, SettingsThatCannotBeUsedAreNamed) {
    struct SettingCase {
        std::string setting;
        std::string start;  // of the line; its end is the value
    };
    const std::string folder = WinePath(certificates);
    const SettingCase cases[] = {
        {"SSL_CERT_DIR=" + folder, "SSL_CERT_DIR cannot be used (not read on this system): "},
        {"SSL_CERT_FILE=" + folder + "\\ca.srl", "SSL_CERT_FILE cannot be used (no certificate in it): "},
        {"SSL_CERT_FILE=" + folder + "\\missing.pem", "SSL_CERT_FILE cannot be used ("},
        {"PELLUCART_TLS_FINGERPRINT=sha256:12", "PELLUCART_TLS_FINGERPRINT cannot be used (not sha256: and 64 hex digits): "},
    };
    // Standard error holds the line and the probe's own.
    for (const SettingCase& c : cases) {
        RunResult run = Run({"m", "tls://127.0.0.1:9"}, {c.setting});
        EXPECT_EQ(run.exitCode, BadEnvironment) << c.setting;
        const std::string value = c.setting.substr(c.setting.find('=') + 1);
        const std::string line = run.err.substr(0, run.err.find("exit code: "));
        EXPECT_EQ(line.rfind(c.start, 0), 0u) << line;
        EXPECT_EQ(line.size() >= value.size() + 2 ? line.substr(line.size() - value.size() - 2) : line, value + "\r\n");
    }
    // A collector name that does not parse, as given.
    RunResult run = Run({"m", "tpc://127.0.0.1:9"}, {});
    EXPECT_EQ(run.exitCode, 10022);
    EXPECT_EQ(run.err.substr(0, run.err.find("exit code: ")), std::string(NameDoesNotParse) + "tpc://127.0.0.1:9\r\n");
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
    auto endWineServer = [this] {
        RunProgram({"/usr/lib/wine/wineserver", "-k"}, OutputTo::Pipe, {"WINEPREFIX=" + Build().prefix}, 60);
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
                                   TlsEnvironment({"WINEPREFIX=" + Build().prefix, "WINEDEBUG=-all",
                                                   "WINEDLLOVERRIDES=mscoree,mshtml="}),
                                   180);
        endWineServer();
        EXPECT_NE(run.err.find(c.code == 0 ? "exit code: 0x00000000" : "exit code: 0x800B0109"), std::string::npos)
            << c.certificate << "\n" << run.out << run.err;
        EXPECT_EQ(collector.WaitForRecords(1, c.code == 0 ? 10 : 1).size(), c.code == 0 ? 1u : 0u);
    }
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

// The troubleshooting rows, caused as on Linux: the Windows
// program ends with the code the row names for Windows (Wine's texts are
// not Windows', so the code alone is checked). The x64 build: the release
// runs the same source. Each row costs up to a 10 s bound, so each table of
// the page is a test of its own.
class TroubleshootingUnderWine : public TlsCollectorUnderWine {
protected:
    void CauseEachRow(bool wrongSchemeTable) {
        const std::vector<TroubleRow> rows = TroubleshootingRows();
        ASSERT_GE(rows.size(), 20u) << "doc/troubleshooting.md's tables were not found";
        TroubleRunner run = [this](const std::vector<std::string>& arguments, std::vector<std::string> settings,
                                   LoggerSocket) {
            for (std::string& setting : settings) {
                if (setting.rfind("SSL_CERT_FILE=", 0) == 0) setting = "SSL_CERT_FILE=" + WinePath(setting.substr(14));
            }
            return RunWithFullExitCode(arguments, TlsEnvironment(settings));
        };
        int caused = 0;
        for (const TroubleRow& row : rows) {
            if (row.windows.empty() || (row.key.rfind("wrong ", 0) == 0) != wrongSchemeTable) continue;
            SCOPED_TRACE(row.line);
            ++caused;
            RunResult result;
            int stored = -1;
            ASSERT_EQ(CauseTrouble(row.key, certificates, run, &result, &stored), "");
            bool named = false;
            for (const TroubleOutcome& outcome : row.windows) {
                named = named || static_cast<uint32_t>(result.exitCode) == static_cast<uint32_t>(outcome.code);
            }
            EXPECT_TRUE(named) << "printed " << result.out << "exit code " << result.exitCode;
            ExpectStoredAsTheRowSays(row, stored);
        }
        EXPECT_GT(caused, 0) << "the table has no row with a Windows code";
    }
};
INSTANTIATE_TEST_SUITE_P(, TroubleshootingUnderWine, ::testing::Values(&x64Build), BuildName);

TEST_P(TroubleshootingUnderWine, EveryTroubleshootingRowEndsWithItsWindowsCode) { CauseEachRow(false); }

TEST_P(TroubleshootingUnderWine, EveryWrongSchemeRowEndsWithItsWindowsCode) { CauseEachRow(true); }

}  // namespace
