// RELP from both builds under Wine, in the clear and over TLS: the
// acknowledgement, collectors that refuse, send data or never stop, and
// several collectors in one name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/windows/wine_fixture.h"

namespace {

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
    std::vector<LogRecord> records = collector.WaitForExactly(1, 2);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "short enough");
}

TEST_P(RelpCollectorUnderWine, CollectorsThatDoNotAcknowledgeAreNeverASuccess) {
    for (const CollectorFaultCase& c : RelpFaultCases()) {
        FaultyCollector collector(c.fault);
        RunResult run = Run({"m", "relp://127.0.0.1:" + std::to_string(collector.port())}, {});
        const std::string what = "fault " + std::to_string(static_cast<int>(c.fault));
        const int code = c.fails ? static_cast<int>(WindowsFailureCodes[static_cast<size_t>(c.failure)]) : 0;
        EXPECT_EQ(run.out, code == 0 ? "Successfully written to the eventlog\r\n" : WindowsFailureLine(c.failure)) << what;
        EXPECT_EQ(run.exitCode, code) << what << "\n" << run.err;
        if (!c.err.empty()) EXPECT_NE(run.err.find(c.err + "\r\n"), std::string::npos) << what << "\n" << run.err;
    }
    FaultyCollector silent(CollectorFault::ReadNeverClose);
    RunResult timedOut = Run({"m", "relp://127.0.0.1:" + std::to_string(silent.port())}, {});
    EXPECT_EQ(timedOut.exitCode, WsaTimedOut);
    EXPECT_EQ(timedOut.out, "Connection timed out (0x0000274C)\r\n");
    EXPECT_GE(timedOut.seconds, 9.5);
    EXPECT_LE(timedOut.seconds, 32.0);
}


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
        EXPECT_LE(run.seconds, 32.0) << what;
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
        {"tcp://127.0.0.1:" + std::to_string(tcpCollector.port()) + ",", WsaInvalidArgument,
         {NameDoesNotParse + std::string("tcp://127.0.0.1:") + std::to_string(tcpCollector.port()) + ",\r\n"}},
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

}  // namespace
