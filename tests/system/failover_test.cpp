// Several collectors in one name: they are tried in order, the first that
// takes the entry ends the run, each that failed is one line on standard
// error, and a run where all fail ends with the last one's line and code.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

constexpr char successLine[] = "Successfully written to the eventlog\n";

class Failover : public WithTestCertificates {
protected:

    RunResult Run(const std::string& server, const std::vector<std::string>& settings = {}) {
        return RunProgram(Pellucart({"Backup finished", server, "warning", "2", "1000", "Backup"}), OutputTo::Pipe,
                          TlsEnvironment(settings), 120);
    }

    TlsListener Listener(const std::string& certificate) const {
        return TlsListener{"gtls", certificates, certificate, false, false};
    }

};

TEST_F(Failover, RefusedFirstCollectorHandsTheEntryToTheNext) {
    Rsyslog collector;
    ASSERT_NO_FATAL_FAILURE(StartCollectorOrSkip(collector));
    if (IsSkipped()) return;
    RunResult run = Run("tcp://127.0.0.1:9,localhost:" + std::to_string(collector.port()));
    EXPECT_EQ(run.out, successLine);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "127.0.0.1:9: " + ErrorLine(ECONNREFUSED));
    ASSERT_EQ(collector.WaitForRecords(1).size(), 1u);
}

// The untrusted collector gets nothing; the trusted one after it the entry.
TEST_F(Failover, UntrustedFirstCollectorGetsNothing) {
    const TlsListener untrusted = Listener("untrusted");
    const TlsListener trusted = Listener("collector");
    Rsyslog first;
    Rsyslog second;
    ASSERT_NO_FATAL_FAILURE(StartCollectorOrSkip(first, &untrusted));
    ASSERT_NO_FATAL_FAILURE(StartCollectorOrSkip(second, &trusted));
    if (IsSkipped()) return;
    const std::string firstPort = std::to_string(first.port());
    RunResult run = Run("tls://localhost:" + firstPort + ",[::1]:" + std::to_string(second.port6()), {caFile});
    EXPECT_EQ(run.out, successLine);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "localhost:" + firstPort + ": " + FailureLine(201));
    EXPECT_EQ(second.WaitForRecords(1).size(), 1u);
    EXPECT_EQ(first.WaitForRecords(1, 1).size(), 0u) << "the untrusted collector got the entry";
}

// A TLS collector that ends its stream in any way but with the end of a
// whole record, or sends anything after its close_notify, has not been a
// syslog receiver (an rsyslog that writes its output into a connection
// does both): never written, and the next collector gets the entry. One
// that closes cleanly takes it.
TEST_F(Failover, TlsCollectorsThatEndTheirStreamBadlyAreNeverWritten) {
    const TlsListener trusted = Listener("collector");
    Rsyslog next;
    ASSERT_NO_FATAL_FAILURE(StartCollectorOrSkip(next, &trusted));
    if (IsSkipped()) return;
    size_t arrived = 0;
    for (const TlsEndCase& c : TlsEndCases()) {
        const std::string what = "fault " + std::to_string(static_cast<int>(c.fault));
        const std::string err = c.linuxCode == 213 ? ClearLineShown + std::string("\n") : "";
        FaultyCollector alone(c.fault, certificates + "/collector");
        RunResult run = Run("tls://localhost:" + std::to_string(alone.port()), {caFile});
        EXPECT_EQ(run.out, c.linuxCode == 0 ? successLine : FailureLine(c.linuxCode)) << what;
        EXPECT_EQ(run.exitCode, c.linuxCode) << what;
        EXPECT_EQ(run.err, err) << what;
        if (c.linuxCode == 0) continue;

        FaultyCollector first(c.fault, certificates + "/collector");
        const std::string firstPort = std::to_string(first.port());
        run = Run("tls://localhost:" + firstPort + ",localhost:" + std::to_string(next.port()), {caFile});
        EXPECT_EQ(run.out, successLine) << what;
        EXPECT_EQ(run.exitCode, 0) << what;
        EXPECT_EQ(run.err, err + "localhost:" + firstPort + ": " + FailureLine(c.linuxCode)) << what;
        EXPECT_EQ(next.WaitForRecords(++arrived).size(), arrived) << what;
    }
}

// A refusal after the entry went out: the next collector gets it too (at
// least once).
TEST_F(Failover, RelpRefusalFirstHandsTheEntryToTheNext) {
    REQUIRE_OR_SKIP(FileExists("/usr/lib/x86_64-linux-gnu/rsyslog/imrelp.so"),
                    "imrelp is missing (apt-get install rsyslog-relp)");
    FaultyCollector refusing(CollectorFault::RelpRefusesEntry);
    Rsyslog collector;
    const RelpListener relp{nullptr, "", "", 0};
    ASSERT_NO_FATAL_FAILURE(StartCollectorOrSkip(collector, nullptr, &relp));
    if (IsSkipped()) return;
    const std::string refusingPort = std::to_string(refusing.port());
    RunResult run = Run("relp://127.0.0.1:" + refusingPort + ",127.0.0.1:" + std::to_string(collector.port()));
    EXPECT_EQ(run.out, successLine);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "The collector answered: 500 command disabled\n127.0.0.1:" + refusingPort + ": " +
                           FailureLine(210));
    EXPECT_EQ(collector.WaitForRecords(1).size(), 1u);
}

// A tcp:// name for imrelp's port: imrelp answers the frame it cannot
// read, stores nothing, and the entry goes to the syslog receiver after it.
TEST_F(Failover, RelpPortNamedTcpIsNoSyslogReceiverAndTheNextGetsTheEntry) {
    REQUIRE_OR_SKIP(FileExists("/usr/lib/x86_64-linux-gnu/rsyslog/imrelp.so"),
                    "imrelp is missing (apt-get install rsyslog-relp)");
    Rsyslog relp;
    Rsyslog tcp;
    const RelpListener listener{nullptr, "", "", 0};
    ASSERT_NO_FATAL_FAILURE(StartCollectorOrSkip(relp, nullptr, &listener));
    ASSERT_NO_FATAL_FAILURE(StartCollectorOrSkip(tcp));
    if (IsSkipped()) return;
    const std::string relpPort = std::to_string(relp.port());
    RunResult alone = Run("tcp://127.0.0.1:" + relpPort);
    EXPECT_EQ(alone.out, FailureLine(213));
    EXPECT_EQ(alone.exitCode, 213);
    EXPECT_EQ(alone.err.rfind("The collector sent: ", 0), 0u) << alone.err;

    RunResult run = Run("tcp://127.0.0.1:" + relpPort + ",127.0.0.1:" + std::to_string(tcp.port()));
    EXPECT_EQ(run.out, successLine);
    EXPECT_EQ(run.exitCode, 0);
    const std::string line = "127.0.0.1:" + relpPort + ": " + FailureLine(213);
    EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), line) << run.err;
    EXPECT_EQ(tcp.WaitForRecords(1).size(), 1u);
    EXPECT_EQ(relp.WaitForRecords(1, 1).size(), 0u) << "imrelp stored something";
}

// When all fail, standard output has the last one's line and the run its
// code; standard error names each, in the order tried.
TEST_F(Failover, EveryCollectorFailingEndsWithTheLastOnesCode) {
    FaultyCollector resetting(CollectorFault::ReadThenReset);
    const std::string port = std::to_string(resetting.port());
    RunResult run = Run("tcp://127.0.0.1:9,nosuchhost.invalid,[::1]:9,127.0.0.1:" + port);
    EXPECT_EQ(run.out, ErrorLine(ECONNRESET));
    EXPECT_EQ(run.exitCode, ECONNRESET);
    EXPECT_EQ(run.err, "127.0.0.1:9: " + ErrorLine(ECONNREFUSED) + "nosuchhost.invalid:514: " +
                           FailureLine(212) + "[::1]:9: " + ErrorLine(ECONNREFUSED) + "127.0.0.1:" + port +
                           ": " + ErrorLine(ECONNRESET));
}

// The first that takes the entry ends the run: the next is never
// contacted, and nothing goes to standard error.
TEST_F(Failover, SuccessAtTheFirstContactsNoOther) {
    Rsyslog collector;
    ASSERT_NO_FATAL_FAILURE(StartCollectorOrSkip(collector));
    if (IsSkipped()) return;
    FaultyCollector next(CollectorFault::ReadNeverClose);
    RunResult run = Run("tcp://127.0.0.1:" + std::to_string(collector.port()) + ",127.0.0.1:" +
                        std::to_string(next.port()));
    EXPECT_EQ(run.out, successLine);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(collector.WaitForRecords(1).size(), 1u);
    EXPECT_EQ(next.accepted(), 0);
}

// A setting that cannot be used would fail every collector: none is
// contacted. Neither is any of a list that does not parse.
TEST_F(Failover, SettingsAndListsThatCannotBeUsedContactNoCollector) {
    FaultyCollector first(CollectorFault::ReadNeverClose);
    FaultyCollector second(CollectorFault::ReadNeverClose);
    const std::string list = "127.0.0.1:" + std::to_string(first.port()) + ",127.0.0.1:" + std::to_string(second.port());
    struct SettingCase {
        std::string server;
        std::vector<std::string> settings;
        int code;
        std::string err;  // "": the line for a name that does not parse, and the name
    };
    const std::string storePath = "Cert:\\LocalMachine\\My\\" + std::string(40, 'A');
    const SettingCase cases[] = {
        {"tls://" + list, {"PELLUCART_TLS_FINGERPRINT=sha256:00"}, 205,
         "PELLUCART_TLS_FINGERPRINT cannot be used (not sha256: and 64 hex digits): sha256:00"},
        {"tls://" + list, {"SSL_CERT_FILE=/nonexistent.pem"}, 205,
         "SSL_CERT_FILE cannot be used (No such file or directory): /nonexistent.pem"},
        {"relp+tls://" + list, {caFile, "PELLUCART_TLS_CERT=" + certificates + "/client.pem"}, 205,
         "PELLUCART_TLS_CERT cannot be used (PELLUCART_TLS_CERT and PELLUCART_TLS_KEY go together): " + certificates +
             "/client.pem"},
        // A certificate of the Windows store is no file here.
        {"tls://" + list, {caFile, "PELLUCART_TLS_CERT=" + storePath, "PELLUCART_TLS_KEY=" + certificates + "/client.key"},
         205, "PELLUCART_TLS_CERT cannot be used (not read on this system): " + storePath},
        {"tcp://" + list + ",", {}, EINVAL},
        {"tcp://," + list, {}, EINVAL},
        {"tcp://" + list + ",,127.0.0.1", {}, EINVAL},
        {"tcp://" + list + ",tls://127.0.0.1", {}, EINVAL},
        {"tcp://" + list + ",a,b,c,d,e,f,g", {}, EINVAL},
    };
    for (const SettingCase& c : cases) {
        RunResult run = Run(c.server, c.settings);
        EXPECT_EQ(run.out, FailureLine(c.code)) << c.server;
        EXPECT_EQ(run.exitCode, c.code) << c.server;
        // Standard error names the culprit, and no collector.
        EXPECT_EQ(run.err, (c.err.empty() ? std::string(NameDoesNotParse) + c.server : c.err) + "\n") << c.server;
    }
    EXPECT_EQ(first.accepted() + second.accepted(), 0);
}

// Collectors with self-signed certificates, each pinned by its own
// fingerprint; a certificate in no pin is still refused.
TEST_F(Failover, PinsForTwoSelfSignedCollectors) {
    const TlsListener one = Listener("self-signed");
    const TlsListener two = Listener("self-signed-2");
    Rsyslog first;
    Rsyslog second;
    ASSERT_NO_FATAL_FAILURE(StartCollectorOrSkip(first, &one));
    ASSERT_NO_FATAL_FAILURE(StartCollectorOrSkip(second, &two));
    if (IsSkipped()) return;
    const std::string pins = "PELLUCART_TLS_FINGERPRINT=sha256:" + Fingerprint(certificates + "/self-signed.pem") +
                             ",sha256 Fingerprint=" + Fingerprint(certificates + "/self-signed-2.pem");
    const std::string firstServer = "localhost:" + std::to_string(first.port());
    const std::string secondServer = "localhost:" + std::to_string(second.port());

    RunResult atFirst = Run("tls://" + firstServer + "," + secondServer, {pins});
    EXPECT_EQ(atFirst.out, successLine);
    EXPECT_EQ(first.WaitForRecords(1).size(), 1u);
    RunResult atSecond = Run("tls://127.0.0.1:9," + secondServer, {pins});
    EXPECT_EQ(atSecond.out, successLine);
    EXPECT_EQ(second.WaitForRecords(1).size(), 1u);

    const std::string onlyTheFirst = "PELLUCART_TLS_FINGERPRINT=sha256:" + Fingerprint(certificates + "/self-signed.pem");
    RunResult unpinned = Run("tls://" + secondServer, {onlyTheFirst});
    EXPECT_EQ(unpinned.out, FailureLine(204));
    EXPECT_EQ(unpinned.exitCode, 204);
}

}  // namespace
