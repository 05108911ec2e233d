// The built program against real TLS collectors: rsyslog with its GnuTLS
// driver and with its OpenSSL driver, with certificates made for the test.
// Every trust failure has its code and text and delivers nothing; a
// collector that rejects the program is never a success.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

// Each test starts a collector, runs the built program against it with a chosen set of TLS
// settings, then checks the run's output and exit code and, in most tests, what the collector
// received. Listener describes the collector, StartCollector brings it up or skips the test, and
// Run starts the program with the settings as its TLS environment. The collector has to be up
// before the server argument is built, because its port is known only then. Refused runs are
// checked from both ends where a collector records entries: the program reports the code, and the
// record count shows that nothing got through.
constexpr char successLine[] = "Successfully written to the eventlog\n";

class TlsWrite : public WithTestCertificates {
protected:

    // Starts a TLS collector; skips (fails under CI) when it cannot.
    void StartCollector(Rsyslog& collector, const TlsListener& listener) {
        // A skip inside a helper ends the helper alone, so every test that calls this checks
        // IsSkipped() afterwards and returns by itself.
        StartCollectorOrSkip(collector, &listener);
    }

    TlsListener Listener(const std::string& driver, const std::string& certificate = "collector") const {
        // Both switches start as false. A test that needs a stricter collector changes the
        // returned copy before starting it, as CollectorThatOnlySpeaksTls12 does with tls12Only.
        return TlsListener{driver, certificates, certificate, false, false};
    }

    // Settings are whole NAME=value strings, so caFile can be passed on as it stands.
    RunResult Run(const std::vector<std::string>& arguments, const std::vector<std::string>& settings) {
        return RunProgram(Pellucart(arguments), OutputTo::Pipe, TlsEnvironment(settings), 60);
    }

};

TEST_F(TlsWrite, TypicalEntryArrivesOverBothDriversByNameAndAddress) {
    for (const char* driver : {"gtls", "ossl"}) {
        SCOPED_TRACE(driver);
        Rsyslog collector;
        ASSERT_NO_FATAL_FAILURE(StartCollector(collector, Listener(driver)));
        // ASSERT_NO_FATAL_FAILURE does not stop on a skip. Without this line the test would go on
        // with a collector that never started.
        if (IsSkipped()) return;
        const std::string port = std::to_string(collector.port());
        // One collector is reached by name, by IPv4 address and by IPv6 address, so its
        // certificate has to match all three. The capitals in the second show that the scheme is
        // read without regard to case; IPv6 has a port of its own and needs the brackets.
        const std::vector<std::string> servers = {"tls://localhost:" + port, "TLS://127.0.0.1:" + port,
                                                  "tls://[::1]:" + std::to_string(collector.port6())};
        ExpectTypicalEntryArrivesFromEach(
            collector, servers,
            [&](const std::vector<std::string>& arguments) {
                RunResult run = Run(arguments, {caFile});
                // A run that succeeds must leave standard error empty, so a warning beside a
                // delivered entry fails the test too.
                EXPECT_EQ(run.err, "");
                return run;
            },
            successLine);
    }
}

// The program offers one key share, X25519's: a collector without X25519
// asks for another (TLS 1.3's HelloRetryRequest) and takes the entry.
TEST_F(TlsWrite, CollectorWithoutX25519AsksForAnotherKeyShareAndTakesTheEntry) {
    TlsListener listener = Listener("gtls");
    // GnuTLS reads this from left to right: every version is removed and TLS 1.3 put back, then
    // every group is removed and P-256 put back. With P-256 alone, the X25519 share cannot be used
    // and the collector has to ask again.
    listener.gnutlsPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-SECP256R1";
    Rsyslog collector;
    ASSERT_NO_FATAL_FAILURE(StartCollector(collector, listener));
    if (IsSkipped()) return;
    RunResult run = Run({"P-256 alone", "tls://localhost:" + std::to_string(collector.port())}, {caFile});
    EXPECT_EQ(run.out, successLine) << run.err;
    EXPECT_EQ(run.exitCode, 0);
    std::vector<LogRecord> records = collector.WaitForRecords(1);
    // This has to stop the test on a wrong count, since the next line reads the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "P-256 alone");
}

TEST_F(TlsWrite, CollectorsThatCannotBeTrustedGetNothing) {
    struct TrustCase {
        std::string certificate;  // the collector's
        std::string host;
        std::string caFile;  // the program's
        int code;
    };
    // The same collector certificate fails with 201 once the CA file is one that did not issue it,
    // so the code depends on the trust setting and not on the certificate alone. The wrong name is
    // tried with a host name and with an address, and both must give 203.
    const TrustCase cases[] = {
        {"untrusted", "localhost", "ca.pem", 201},
        {"collector", "localhost", "rogue-ca.pem", 201},
        {"expired", "localhost", "ca.pem", 202},
        {"other-name", "localhost", "ca.pem", 203},
        {"other-name", "127.0.0.1", "ca.pem", 203},
        {"self-signed", "localhost", "ca.pem", 201},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.certificate + " as " + c.host + " against " + c.caFile);
        Rsyslog collector;
        ASSERT_NO_FATAL_FAILURE(StartCollector(collector, Listener("gtls", c.certificate)));
        if (IsSkipped()) return;
        RunResult run = Run({"must not arrive", "tls://" + c.host + ":" + std::to_string(collector.port())},
                            {"SSL_CERT_FILE=" + certificates + "/" + c.caFile});
        EXPECT_EQ(run.out, FailureLine(c.code));
        EXPECT_EQ(run.exitCode, c.code);
        // It asks for one record although none is wanted: an entry that was wrongly sent then has
        // time to show up before the count is compared with zero.
        EXPECT_EQ(collector.WaitForRecords(1, 1).size(), 0u) << "something arrived";
    }
}

TEST_F(TlsWrite, PinnedFingerprintTrustsASelfSignedCollector) {
    Rsyslog collector;
    ASSERT_NO_FATAL_FAILURE(StartCollector(collector, Listener("ossl", "self-signed")));
    if (IsSkipped()) return;
    const std::string server = "tls://127.0.0.1:" + std::to_string(collector.port());
    std::string right = Fingerprint(certificates + "/self-signed.pem");  // AB:CD:... in capitals
    // A SHA-256 digest has 32 bytes: 64 hex digits and 31 colons make 95 characters. The cases
    // below cut this string at fixed places, so another length has to stop the test here.
    ASSERT_EQ(right.size(), 95u) << right;
    std::string lower;
    for (char c : right) {
        if (c != ':') lower += static_cast<char>(tolower(c));
    }
    std::string wrong = Fingerprint(certificates + "/collector.pem");

    struct PinCase {
        std::string fingerprint;
        int code;
    };
    // The accepted forms differ only in case and colons; the third has a single colon, after the
    // fifth byte. A well-formed pin of another certificate gives 204, while a malformed one gives
    // 205: 62 digits, 66 digits, 64 characters ending in g, no prefix, or another hash's prefix.
    const PinCase cases[] = {
        {"sha256:" + right, 0},
        {"SHA256:" + lower, 0},
        {"sha256:" + lower.substr(0, 10) + ":" + lower.substr(10), 0},
        {"sha256:" + wrong, 204},
        {"sha256:" + lower.substr(0, 62), 205},
        {"sha256:" + lower + "00", 205},
        {"sha256:" + lower.substr(0, 63) + "g", 205},
        {lower, 205},
        {"sha1:" + lower, 205},
    };
    int written = 0;
    for (const PinCase& c : cases) {
        // The CA file does not vouch for this collector: only the pin can.
        RunResult run = Run({"pinned", server}, {caFile, "PELLUCART_TLS_FINGERPRINT=" + c.fingerprint});
        EXPECT_EQ(run.out, c.code == 0 ? successLine : FailureLine(c.code)) << c.fingerprint;
        EXPECT_EQ(run.exitCode, c.code) << c.fingerprint;
        if (c.code == 0) ++written;
    }
    // All cases share one collector, so the total is checked once at the end. Three of the nine
    // pins are accepted; a fourth record would mean that a refused run had delivered its entry.
    EXPECT_EQ(collector.WaitForExactly(written, 2).size(), static_cast<size_t>(written));
}

TEST_F(TlsWrite, CollectorThatRequiresAClientCertificate) {
    const std::string certificate = "PELLUCART_TLS_CERT=" + certificates + "/client.pem";
    const std::string key = "PELLUCART_TLS_KEY=" + certificates + "/client.key";
    for (const char* driver : {"gtls", "ossl"}) {
        SCOPED_TRACE(driver);
        TlsListener listener = Listener(driver);
        listener.requireClientCertificate = true;
        Rsyslog collector;
        ASSERT_NO_FATAL_FAILURE(StartCollector(collector, listener));
        if (IsSkipped()) return;
        const std::string server = "tls://localhost:" + std::to_string(collector.port());

        RunResult with = Run({"with a client certificate", server}, {caFile, certificate, key});
        EXPECT_EQ(with.out, successLine);
        EXPECT_EQ(with.exitCode, 0);
        ASSERT_EQ(collector.WaitForRecords(1).size(), 1u);

        // Long enough that a collector which drops the connection cannot
        // have read it all first.
        RunResult without = Run({std::string(131071, 'x'), server}, {caFile});
        // In TLS 1.3 the client can finish its handshake before the collector has judged the
        // missing certificate, so the refusal may only show while the entry is being sent. It then
        // arrives as a TLS failure (200) or as a closed connection, depending on timing.
        EXPECT_TRUE(without.exitCode == 200 || without.exitCode == ECONNRESET || without.exitCode == EPIPE)
            << without.exitCode << ": " << without.out;
        EXPECT_EQ(without.out, FailureLine(without.exitCode));
        // The entry sent with the certificate is still counted, so one record in all means that
        // the second run added none.
        EXPECT_EQ(collector.WaitForExactly(1, 1).size(), 1u) << "the entry without a certificate arrived";
    }
}

// Standard error names the setting, why, and its value as set.
TEST_F(TlsWrite, SettingsThatCannotBeUsedStopTheRunBeforeConnecting) {
    const std::string missing = certificates + "/missing.pem";
    const std::string notPem = certificates + "/ca.srl";
    const std::string clientKey = certificates + "/client.key";
    const std::string clientPem = certificates + "/client.pem";
    // Nobody writes to the FIFO: a run that opened it would wait for ever.
    TempDir places;
    const std::string fifo = places.path() + "/fifo.pem";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct SettingCase {
        std::vector<std::string> settings;
        std::string line;
    };
    const std::string noPair = "not a certificate and key the TLS library can use, or a wrong password";
    // Each row expects one exact line. A pair that does not load is reported under
    // PELLUCART_TLS_CERT even when the key file is the unusable one, and so is a valid certificate
    // with another certificate's key. A path that is not a regular file is reported under its own
    // setting. caFile.substr(14) drops the 14 characters of "SSL_CERT_FILE=" and leaves the bare
    // path, which is a file where a folder is needed.
    const SettingCase cases[] = {
        {{caFile, "PELLUCART_TLS_CERT=" + missing, "PELLUCART_TLS_KEY=" + clientKey},
         "PELLUCART_TLS_CERT cannot be used (No such file or directory): " + missing},
        {{caFile, "PELLUCART_TLS_CERT=" + clientPem, "PELLUCART_TLS_KEY=" + notPem},
         "PELLUCART_TLS_CERT cannot be used (" + noPair + "): " + clientPem},
        {{caFile, "PELLUCART_TLS_CERT=" + clientPem, "PELLUCART_TLS_KEY=" + certificates + "/collector.key"},
         "PELLUCART_TLS_CERT cannot be used (" + noPair + "): " + clientPem},
        {{caFile, "PELLUCART_TLS_CERT=" + clientPem},
         "PELLUCART_TLS_CERT cannot be used (PELLUCART_TLS_CERT and PELLUCART_TLS_KEY go together): " + clientPem},
        {{caFile, "PELLUCART_TLS_KEY=" + clientKey},
         "PELLUCART_TLS_KEY cannot be used (PELLUCART_TLS_CERT and PELLUCART_TLS_KEY go together): " + clientKey},
        {{caFile, "PELLUCART_TLS_CERT=Cert:\\CurrentUser\\My\\" + std::string(40, '0'), "PELLUCART_TLS_KEY=" + clientKey},
         "PELLUCART_TLS_CERT cannot be used (not read on this system): Cert:\\CurrentUser\\My\\" + std::string(40, '0')},
        {{"SSL_CERT_FILE=" + missing}, "SSL_CERT_FILE cannot be used (No such file or directory): " + missing},
        {{"SSL_CERT_FILE=" + notPem}, "SSL_CERT_FILE cannot be used (no certificate in it): " + notPem},
        {{"PELLUCART_TLS_FINGERPRINT=sha256:12"},
         "PELLUCART_TLS_FINGERPRINT cannot be used (not sha256: and 64 hex digits): sha256:12"},
        {{"SSL_CERT_FILE=" + fifo}, "SSL_CERT_FILE cannot be used (not a regular file): " + fifo},
        {{"SSL_CERT_FILE=" + certificates}, "SSL_CERT_FILE cannot be used (not a regular file): " + certificates},
        {{"SSL_CERT_DIR=" + missing}, "SSL_CERT_DIR cannot be used (No such file or directory): " + missing},
        {{"SSL_CERT_DIR=" + caFile.substr(14)}, "SSL_CERT_DIR cannot be used (not a folder): " + caFile.substr(14)},
        {{caFile, "PELLUCART_TLS_CERT=" + fifo, "PELLUCART_TLS_KEY=" + clientKey},
         "PELLUCART_TLS_CERT cannot be used (not a regular file): " + fifo},
        {{caFile, "PELLUCART_TLS_CERT=" + clientPem, "PELLUCART_TLS_KEY=" + fifo},
         "PELLUCART_TLS_KEY cannot be used (not a regular file): " + fifo},
    };
    // Port 9 on loopback: nothing listens, and nothing is tried.
    for (const SettingCase& c : cases) {
        RunResult run = Run({"m", "tls://127.0.0.1:9"}, c.settings);
        EXPECT_EQ(run.out, FailureLine(205)) << c.line;
        EXPECT_EQ(run.exitCode, 205) << c.line;
        // The whole of standard error is compared, so a second message or a missing newline fails
        // as well.
        EXPECT_EQ(run.err, c.line + "\n");
    }
}

TEST_F(TlsWrite, CollectorThatOnlySpeaksTls12) {
    for (const char* driver : {"gtls", "ossl"}) {
        SCOPED_TRACE(driver);
        TlsListener listener = Listener(driver);
        // This has to be set before StartCollector, which hands the listener to the collector as
        // it starts.
        listener.tls12Only = true;
        Rsyslog collector;
        ASSERT_NO_FATAL_FAILURE(StartCollector(collector, listener));
        if (IsSkipped()) return;
        RunResult run = Run({"over TLS 1.2", "tls://localhost:" + std::to_string(collector.port())}, {caFile});
        EXPECT_EQ(run.out, successLine);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(collector.WaitForRecords(1).size(), 1u);
    }
}

TEST_F(TlsWrite, ServicesThatDoNotSpeakTls) {
    FaultyCollector clearText(CollectorFault::AnswersText);
    RunResult answered = Run({"m", "tls://127.0.0.1:" + std::to_string(clearText.port())}, {caFile});
    EXPECT_EQ(answered.out, FailureLine(200));
    EXPECT_EQ(answered.exitCode, 200);

    // A plain syslog collector waits for a frame and answers nothing.
    Rsyslog plain;
    std::string error = plain.Start();
    REQUIRE_OR_SKIP(error.empty(), error);
    RunResult silent = Run({"m", "tls://127.0.0.1:" + std::to_string(plain.port())}, {caFile});
    EXPECT_EQ(silent.out, ErrorLine(ETIMEDOUT));
    EXPECT_EQ(silent.exitCode, ETIMEDOUT);
    // The lower bound shows that the program really waited for an answer, the upper one that it
    // gives up by itself when the peer stays silent.
    EXPECT_GE(silent.seconds, 9.5);
    EXPECT_LE(silent.seconds, 18.0);
}

// Only a tls:// run loads the TLS library; a library that cannot be loaded
// gives its own code.
TEST_F(TlsWrite, TheLibraryIsLoadedOnlyForTls) {
    FaultyCollector refusing(CollectorFault::Reset);
    struct LoadCase {
        std::vector<std::string> arguments;
        bool loads;
    };
    std::string reason;
    const LoadCase cases[] = {
        {{"m", "tls://127.0.0.1:" + std::to_string(refusing.port())}, true},
        {{"m", "tcp://127.0.0.1:" + std::to_string(refusing.port())}, false},
        {{"m", refusing.server()}, false},
        {{"m"}, false},
    };
    for (const LoadCase& c : cases) {
        // LD_DEBUG=libs makes the dynamic loader write its library searches to standard error, so
        // the name libgnutls appears there only if the run looked for it.
        RunResult run = RunProgram(Pellucart(c.arguments), OutputTo::Pipe, TlsEnvironment({caFile, "LD_DEBUG=libs"}));
        EXPECT_EQ(run.err.find("libgnutls") != std::string::npos, c.loads) << c.arguments.back();
    }

    TempDir fake;
    // The loader searches LD_LIBRARY_PATH before the system's folders, so it finds this text file
    // under the library's name and the load fails, even on a machine where the real library is
    // installed.
    std::ofstream(fake.path() + "/libgnutls.so.30") << "not a library\n";
    RunResult run = RunProgram(Pellucart({"m", "tls://127.0.0.1:9"}), OutputTo::Pipe,
                               TlsEnvironment({caFile, "LD_LIBRARY_PATH=" + fake.path()}));
    EXPECT_EQ(run.out, FailureLine(206));
    EXPECT_EQ(run.exitCode, 206);
}

}  // namespace
