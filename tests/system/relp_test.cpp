// The built program against real RELP collectors, rsyslog's imrelp in the
// clear and over TLS through both of librelp's TLS libraries, and against
// small collectors that misbehave: a run succeeds only once the collector
// has acknowledged the entry.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

// Runs the built program once per entry and compares its output and exit code with what the
// collector at the other end stored. The fixture supplies the test certificates, starts the
// collectors and passes settings through the environment. A test first builds the certificate,
// then starts a collector that refers to it, runs the program against the port the collector
// chose, and last waits for records. Tests about refused entries also check the collector's
// records, so that a failure line cannot hide an entry that was stored after all.
constexpr char successLine[] = "Successfully written to the eventlog\n";

class RelpWrite : public WithTestCertificates {
protected:
    void SetUp() override {
        WithTestCertificates::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be checked here
        // before going on.
        if (IsSkipped()) return;
        REQUIRE_OR_SKIP(FileExists("/usr/lib/x86_64-linux-gnu/rsyslog/imrelp.so"),
                        "imrelp is missing (apt-get install rsyslog-relp)");
    }

    // Starts an imrelp collector; skips (fails under CI) when it cannot.
    void StartCollector(Rsyslog& collector, const RelpListener& relp) {
        StartCollectorOrSkip(collector, nullptr, &relp);
    }

    // The result must be kept in a named local: RelpListener takes a pointer to it, and the
    // collector is started through that pointer.
    TlsListener Certificate(const std::string& name = "collector") const {
        return TlsListener{"", certificates, name, false, false};
    }

    RunResult Run(const std::vector<std::string>& arguments, const std::vector<std::string>& settings = {}) {
        return RunProgram(Pellucart(arguments), OutputTo::Pipe, TlsEnvironment(settings), 60);
    }

    // imrelp over GnuTLS wants a client certificate it can check whenever
    // it has one of its own: without an authMode it refuses every client.
    // Its collectors here name the test's client as their permitted peer,
    // and the program offers that client's certificate.
    std::vector<std::string> WithClientCertificate(std::vector<std::string> settings) const {
        // The list is a copy, so the caller's settings stay as they were and the same case can be
        // run again with another library.
        settings.push_back("PELLUCART_TLS_CERT=" + certificates + "/client.pem");
        settings.push_back("PELLUCART_TLS_KEY=" + certificates + "/client.key");
        return settings;
    }

};

TEST_F(RelpWrite, TypicalEntryArrivesInTheClearAndOverBothTlsLibraries) {
    // Declared before the table, whose TLS rows hold its address.
    const TlsListener collectorCertificate = Certificate();
    struct Setup {
        const char* what;
        const char* scheme;
        RelpListener relp;
    };
    // An empty library name leaves the collector on GnuTLS, which is also the row that names a
    // permitted peer. The upper-case scheme in the last row shows that the scheme is matched
    // without regard to case.
    const Setup setups[] = {
        {"relp", "relp://", {nullptr, "", "", 0}},
        {"relp over GnuTLS", "relp+tls://", {&collectorCertificate, "", "client.invalid", 0}},
        {"relp over OpenSSL", "RELP+TLS://", {&collectorCertificate, "openssl", "", 0}},
    };
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.what);
        Rsyslog collector;
        ASSERT_NO_FATAL_FAILURE(StartCollector(collector, setup.relp));
        // ASSERT_NO_FATAL_FAILURE stops the test on a failure but not on a skip, so a collector
        // that could not start is caught here.
        if (IsSkipped()) return;
        // The same collector is reached by name, by IPv4 and by IPv6 address. The IPv6 listener
        // has a port of its own, hence port6().
        const std::vector<std::string> servers = {
            std::string(setup.scheme) + "localhost:" + std::to_string(collector.port()),
            std::string(setup.scheme) + "127.0.0.1:" + std::to_string(collector.port()),
            std::string(setup.scheme) + "[::1]:" + std::to_string(collector.port6())};
        ExpectTypicalEntryArrivesFromEach(
            collector, servers,
            [&](const std::vector<std::string>& arguments) {
                // The CA and the client certificate are set for the clear run too, where they must
                // cause no complaint on standard error.
                RunResult run = Run(arguments, WithClientCertificate({caFile}));
                EXPECT_EQ(run.err, "");
                return run;
            },
            successLine);
    }
}

TEST_F(RelpWrite, LongEntryArrivesWhole) {
    Rsyslog collector;
    ASSERT_NO_FATAL_FAILURE(StartCollector(collector, {nullptr, "", "", 0}));
    if (IsSkipped()) return;
    // With its terminating null the message takes 131072 bytes, the most Linux allows for a single
    // argument with 4 KiB pages. One byte more and the program could not be started at all.
    const std::string message(131071, 'L');
    uint32_t before = BootMilliseconds();
    RunResult run = Run({message, "relp://127.0.0.1:" + std::to_string(collector.port()), "error", "1", "7", "Src"});
    uint32_t after = BootMilliseconds();
    EXPECT_EQ(run.out, successLine);
    std::vector<LogRecord> records = collector.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    // Priority 11 is facility user (1) times 8 plus severity error (3). The two clock readings
    // around the run bracket the time the entry may carry.
    ExpectEntry(records[0], {11, "Src", "Src", 1, 1, 7, message}, before, after);
}

TEST_F(RelpWrite, CollectorsThatCannotBeTrustedGetNothing) {
    struct TrustCase {
        std::string certificate;  // the collector's
        std::string host;
        std::vector<std::string> settings;
        // The exit code expected of the run; 0 marks the case in which the entry must arrive.
        int code;
    };
    const std::string pinned = "PELLUCART_TLS_FINGERPRINT=sha256:" + Fingerprint(certificates + "/self-signed.pem");
    // The first three rows each fail on one property of the certificate: its issuer, its dates,
    // its name. The fourth would pass on the CA alone, but the pin belongs to another certificate,
    // so the run ends with 204. In the last the pin matches, and a certificate that no CA vouches
    // for is accepted.
    const TrustCase cases[] = {
        {"untrusted", "localhost", {caFile}, 201},
        {"expired", "localhost", {caFile}, 202},
        {"other-name", "127.0.0.1", {caFile}, 203},
        {"collector", "localhost", {caFile, pinned}, 204},
        {"self-signed", "localhost", {caFile, pinned}, 0},
    };
    for (const char* library : {"", "openssl"}) {
        for (const TrustCase& c : cases) {
            SCOPED_TRACE(c.certificate + " as " + c.host + (library[0] != '\0' ? " over OpenSSL" : " over GnuTLS"));
            const TlsListener certificate = Certificate(c.certificate);
            Rsyslog collector;
            // A permitted peer is named for GnuTLS alone, for the reason given at
            // WithClientCertificate.
            const std::string peer = library[0] == '\0' ? "client.invalid" : "";
            ASSERT_NO_FATAL_FAILURE(StartCollector(collector, {&certificate, library, peer, 0}));
            if (IsSkipped()) return;
            RunResult run = Run({"only if trusted", "relp+tls://" + c.host + ":" + std::to_string(collector.port())},
                                WithClientCertificate(c.settings));
            EXPECT_EQ(run.out, c.code == 0 ? successLine : FailureLine(c.code));
            EXPECT_EQ(run.exitCode, c.code);
            // An entry that should arrive gets a bound of 10, one that should not gets 1, because
            // waiting for something absent uses up the whole bound in eight of the ten passes.
            EXPECT_EQ(collector.WaitForRecords(1, c.code == 0 ? 10 : 1).size(), c.code == 0 ? 1u : 0u);
        }
    }
}

TEST_F(RelpWrite, CollectorThatRequiresAClientCertificate) {
    const TlsListener collectorCertificate = Certificate();
    const std::string certificate = "PELLUCART_TLS_CERT=" + certificates + "/client.pem";
    const std::string key = "PELLUCART_TLS_KEY=" + certificates + "/client.key";
    for (const char* library : {"", "openssl"}) {
        SCOPED_TRACE(library[0] != '\0' ? "OpenSSL" : "GnuTLS");
        Rsyslog collector;
        // Here OpenSSL gets a permitted peer as well, unlike in the trust test, so that both
        // libraries insist on a client certificate.
        ASSERT_NO_FATAL_FAILURE(StartCollector(collector, {&collectorCertificate, library, "client.invalid", 0}));
        if (IsSkipped()) return;
        const std::string server = "relp+tls://localhost:" + std::to_string(collector.port());

        // The accepted run comes first: it proves that the collector works, so the refusal below
        // can be put down to the missing certificate, and it leaves exactly one record to count
        // from.
        RunResult with = Run({"with a client certificate", server}, {caFile, certificate, key});
        EXPECT_EQ(with.out, successLine);
        EXPECT_EQ(with.exitCode, 0);
        ASSERT_EQ(collector.WaitForRecords(1).size(), 1u);

        // GnuTLS ends the stream after the handshake (seen as the end of the
        // stream, or as a broken send when the open goes out after it),
        // OpenSSL sends an alert: never acknowledged, never a success.
        RunResult without = Run({"without one", server}, {caFile});
        // Which code appears depends on whether the program was reading or sending when the
        // connection ended, so four are accepted. The printed line must still agree with whichever
        // code was returned.
        EXPECT_TRUE(without.exitCode == 210 || without.exitCode == 200 || without.exitCode == ECONNRESET ||
                    without.exitCode == EPIPE)
            << without.exitCode << ": " << without.out;
        EXPECT_EQ(without.out, FailureLine(without.exitCode));
        EXPECT_EQ(collector.WaitForExactly(1, 1).size(), 1u) << "the entry without a certificate arrived";
    }
}

// The message of 20000 bytes is well over the limit of 8192 given to the collector. The short
// entry sent afterwards shows that the collector still serves, and as the sole record it also
// shows that no cut-off part of the long one was stored.
TEST_F(RelpWrite, EntryOverTheCollectorsLimitIsNotAcknowledged) {
    Rsyslog collector;
    ASSERT_NO_FATAL_FAILURE(StartCollector(collector, {nullptr, "", "", 8192}));
    if (IsSkipped()) return;
    const std::string server = "relp://127.0.0.1:" + std::to_string(collector.port());
    RunResult over = Run({std::string(20000, 'o'), server});
    EXPECT_EQ(over.out, FailureLine(210));
    EXPECT_EQ(over.exitCode, 210);
    RunResult within = Run({"short enough", server});
    EXPECT_EQ(within.out, successLine);
    std::vector<LogRecord> records = collector.WaitForExactly(1, 2);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "short enough");
}

TEST_F(RelpWrite, CollectorsThatDoNotAcknowledgeAreNeverASuccess) {
    for (const CollectorFaultCase& c : RelpFaultCases()) {
        // A new collector for each case, so one fault cannot affect the next run.
        FaultyCollector collector(c.fault);
        RunResult run = Run({"m", "relp://127.0.0.1:" + std::to_string(collector.port())});
        // The table of codes is consulted just for cases marked as failing; the others expect 0
        // and the success line.
        const int code = c.fails ? static_cast<int>(LinuxFailureCodes[static_cast<size_t>(c.failure)]) : 0;
        EXPECT_EQ(run.out, code == 0 ? successLine : FailureLine(code)) << static_cast<int>(c.fault);
        EXPECT_EQ(run.exitCode, code) << static_cast<int>(c.fault);
        // The table holds the text without its line end, which is added here unless nothing is
        // expected.
        EXPECT_EQ(run.err, c.err.empty() ? "" : c.err + "\n") << static_cast<int>(c.fault);
    }

    // Nothing listening, and a collector that never answers (within the bound).
    RunResult refused = Run({"m", "relp://127.0.0.1:9"});
    EXPECT_EQ(refused.out, FailureLine(ECONNREFUSED));
    EXPECT_EQ(refused.exitCode, ECONNREFUSED);
    // This collector neither replies nor closes, so the run can end only through the program's own
    // time limit.
    FaultyCollector silent(CollectorFault::ReadNeverClose);
    RunResult timedOut = Run({"m", "relp://127.0.0.1:" + std::to_string(silent.port())});
    EXPECT_EQ(timedOut.out, FailureLine(ETIMEDOUT));
    EXPECT_EQ(timedOut.exitCode, ETIMEDOUT);
    // The lower bound shows that the program really waited for an answer, the upper one that it
    // gave up in reasonable time.
    EXPECT_GE(timedOut.seconds, 9.5);
    EXPECT_LE(timedOut.seconds, 18.0);
}

// A plain RELP run loads no TLS library; relp+tls loads it.
TEST_F(RelpWrite, OnlyRelpOverTlsLoadsTheLibrary) {
    // The outcome of these runs is not checked. A collector that resets the connection is enough,
    // since what matters is which libraries were loaded on the way.
    FaultyCollector refusing(CollectorFault::Reset);
    const std::string port = std::to_string(refusing.port());
    for (const std::string scheme : {"relp://", "relp+tls://"}) {
        // LD_DEBUG=libs makes the glibc loader write its library searches to standard error, where
        // a library opened at run time shows up too.
        RunResult run = Run({"m", scheme + "127.0.0.1:" + port}, {caFile, "LD_DEBUG=libs"});
        // Comparing the two conditions checks both directions: the name must be absent for relp
        // and present for relp+tls.
        EXPECT_EQ(run.err.find("libgnutls") != std::string::npos, scheme == "relp+tls://") << scheme;
    }
}

}  // namespace
