// Faults and hostile input, end to end: whatever the collector, /dev/log or
// the texts do, a run either delivers the entry whole and says so, or says
// why not with the system's text and a non-zero code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/local_line_reader.h"

namespace {

constexpr char successLine[] = "Successfully written to the eventlog\n";

void ExpectFailure(const RunResult& run, const std::vector<int>& codes, const std::string& what) {
    bool known = false;
    for (int code : codes) known = known || run.exitCode == code;
    EXPECT_TRUE(known) << what << ": exit code " << run.exitCode << ", output " << run.out;
    if (run.exitCode > 0) EXPECT_EQ(run.out, FailureLine(run.exitCode)) << what;
    EXPECT_EQ(run.signal, 0) << what;
}

// A run that waited out a 10-second bound (at most two of them in a row)
// and then said so. atMostSeconds leaves a loaded machine seconds to start
// and end the run, short of one bound more.
void ExpectTimedOut(const RunResult& run, double atMostSeconds, const std::string& what) {
    ExpectFailure(run, {ETIMEDOUT}, what);
    EXPECT_GE(run.seconds, 9.5) << what;
    EXPECT_LE(run.seconds, atMostSeconds) << what;
}

TEST(CollectorFaults, BrokenConnectionsAreReportedNotSucceeded) {
    const std::string longMessage(131071, 'M');
    struct FaultCase {
        CollectorFault fault;
        std::string message;
        std::vector<int> codes;
        const char* what;
    };
    const FaultCase cases[] = {
        {CollectorFault::Reset, "m", {ECONNRESET, EPIPE}, "accepts and resets"},
        {CollectorFault::CloseAfterHalf, "a message of some length to cut in half", {ECONNRESET, EPIPE},
         "closes after half a frame"},
        {CollectorFault::CloseAfterHalf, longMessage, {ECONNRESET, EPIPE}, "closes after half a long frame"},
        {CollectorFault::ReadThenReset, "m", {ECONNRESET}, "reads the whole frame, then resets"},
    };
    for (const FaultCase& c : cases) {
        FaultyCollector collector(c.fault);
        RunResult run = RunProgram(Pellucart({c.message, collector.server(), "error", "1", "2", "Src"}));
        ExpectFailure(run, c.codes, c.what);
    }
}

TEST(CollectorFaults, SilentCollectorsTimeOutWithinTheBound) {
    const std::string longMessage(131071, 'M');
    struct FaultCase {
        CollectorFault fault;
        std::string message;
        const char* what;
    };
    const FaultCase cases[] = {
        {CollectorFault::ReadNeverClose, "m", "reads but never closes"},
        {CollectorFault::NeverRead, longMessage, "never reads"},
    };
    for (const FaultCase& c : cases) {
        FaultyCollector collector(c.fault);
        // Sending and the wait for the close take at most 10 s each.
        ExpectTimedOut(RunProgram(Pellucart({c.message, collector.server()}), OutputTo::Pipe, {}, 60), 28.0, c.what);
    }
}

// A syslog receiver sends nothing over tcp:// or tls://: whatever sends
// something, at once or slowly, before or after the entry, is another
// service, and the run says so with what it sent.
TEST(CollectorFaults, CollectorsThatSendDataAreNotSyslogReceivers) {
    const std::string certificates = TestCertificates();
    REQUIRE_OR_SKIP(!certificates.empty(), "tests/support/make-test-certificates.sh failed");
    for (const CollectorFaultCase& c : NotSyslogReceiverCases()) {
        FaultyCollector collector(c.fault, certificates + "/collector");
        RunResult run = RunProgram(Pellucart({"m", c.scheme + "localhost:" + std::to_string(collector.port())}),
                                   OutputTo::Pipe, TlsEnvironment({"SSL_CERT_FILE=" + certificates + "/ca.pem"}), 60);
        EXPECT_EQ(run.exitCode, 213) << c.err;
        EXPECT_EQ(run.out, FailureLine(213)) << c.err;
        EXPECT_EQ(run.err, c.err + "\n");
        EXPECT_LE(run.seconds, 8.0) << c.err;
    }
}

// A RELP collector that sends without end, fast or a byte at a time, keeps
// no run alive past the bound of its step: the wait for the
// acknowledgement, the close exchange after it (the entry is written then).
TEST(CollectorFaults, RelpCollectorsThatSendWithoutEndAreCutOffAtTheBound) {
    struct StreamCase {
        CollectorFault fault;
        int code;
    };
    for (const StreamCase& c : {StreamCase{CollectorFault::RelpStreamsAfterAck, 0},
                                StreamCase{CollectorFault::RelpDribblesAck, ETIMEDOUT}}) {
        FaultyCollector collector(c.fault);
        RunResult run = RunProgram(Pellucart({"m", "relp://127.0.0.1:" + std::to_string(collector.port())}),
                                   OutputTo::Pipe, {}, 60);
        const std::string what = "fault " + std::to_string(static_cast<int>(c.fault));
        EXPECT_EQ(run.exitCode, c.code) << what;
        EXPECT_EQ(run.out, c.code == 0 ? successLine : ErrorLine(c.code)) << what;
        if (c.code != 0) EXPECT_GE(run.seconds, 9.5) << what;
        // Well short of the 40 s the collector sends for.
        EXPECT_LE(run.seconds, 20.0) << what;
    }
}

TEST(ResolverFaults, UnansweredLookupEndsWithinTheBound) {
    // A name server that never answers, and a resolver configuration, seen
    // by the program alone, that would wait 30 s for it.
    REQUIRE_OR_SKIP(IsRoot(), "binding port 53 and the resolver configuration needs root");
    // An address of this process's own in 127.0.0.0/8, so that the suites
    // running side by side do not take the same port.
    const std::string nameServerAddress =
        "127.77." + std::to_string((getpid() >> 8) & 0xFF) + "." + std::to_string(getpid() & 0xFF);
    int nameServer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    inet_pton(AF_INET, nameServerAddress.c_str(), &address.sin_addr);
    ASSERT_EQ(bind(nameServer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
    TempDir dir;
    const std::string configuration = dir.path() + "/resolv.conf";
    std::ofstream(configuration) << "nameserver " << nameServerAddress << "\noptions timeout:30 attempts:1\n";

    std::string reason;
    std::vector<std::string> command = InPrivateMountNamespace(
        "mount --bind \"$0\" /etc/resolv.conf", configuration, Pellucart({"m", "\\\\nosuchhost.invalid"}), &reason);
    REQUIRE_OR_SKIP(reason.empty(), reason);
    ExpectTimedOut(RunProgram(command, OutputTo::Pipe, {}, 60), 18.0, "name server that never answers");
    close(nameServer);
}

// Where a socket standing in for /dev/log goes: a file of the test's own
// that the program sees bound over /dev/log, never the machine's /dev/log,
// which another suite running beside this one may look at.
std::string StandInForDevLog(const TempDir& dir) { return dir.path() + "/log.sock"; }

TEST(LocalLoggerFaults, MissingOrDeadDevLogIsReported) {
    std::string reason;
    std::vector<std::string> missing = WithoutDevLog(Pellucart({"m"}), &reason);
    REQUIRE_OR_SKIP(reason.empty(), reason);
    RunResult run = RunProgram(missing);
    ExpectFailure(run, {ENOENT}, "/dev/log missing");
    // Standard error names the sockets looked for, and what their absence
    // means.
    EXPECT_EQ(run.err,
              "Neither the journal's socket /run/systemd/journal/socket nor /dev/log exists: "
              "no system logger runs here\n");

    TempDir dir;
    const std::string path = StandInForDevLog(dir);
    DeadSocket dead(path);
    std::vector<std::string> command = WithDevLogAt(path, Pellucart({"m"}), &reason);
    REQUIRE_OR_SKIP(reason.empty(), reason);
    run = RunProgram(command);
    ExpectFailure(run, {ECONNREFUSED}, "/dev/log with no reader");
    EXPECT_EQ(run.err, "Nothing reads /dev/log: the socket of a logger that stopped\n");
}

TEST(LocalLoggerFaults, LoggerThatStopsReadingTimesOut) {
    TempDir dir;
    const std::string path = StandInForDevLog(dir);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int logger = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(logger, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);

    // Fill its queue until it takes no more.
    int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int queued = 0;
    while (queued < 100000 && send(filler, "x", 1, 0) == 1) ++queued;
    ASSERT_EQ(errno, EAGAIN) << "after " << queued << " datagrams";

    std::string reason;
    std::vector<std::string> command = WithDevLogAt(path, Pellucart({"m"}), &reason);
    REQUIRE_OR_SKIP(reason.empty(), reason);
    ExpectTimedOut(RunProgram(command, OutputTo::Pipe, {}, 60), 18.0, "logger that stopped reading");
    close(filler);
    close(logger);
    unlink(path.c_str());
}

// The source as a header field: printable US-ASCII, other bytes (and, in
// the local frame's tag, the colon and brackets) as '_', cut at 48 bytes.
std::string AppNameOf(const std::string& source, const std::string& alsoReplaced = "") {
    std::string name;
    for (size_t i = 0; i < source.size() && i < 48; ++i) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        bool kept = c >= 33 && c <= 126 && alsoReplaced.find(static_cast<char>(c)) == std::string::npos;
        name += kept ? static_cast<char>(c) : '_';
    }
    return name.empty() ? "-" : name;
}

// The entries of the hostile cases as received through /dev/log, each
// field read back from the datagram.
void ExpectLocalParsedExactly(const std::vector<LogRecord>& records, const std::vector<HostileCase>& cases) {
    ASSERT_EQ(records.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string what = "case " + std::to_string(i);
        ASSERT_EQ(records[i].raw.compare(0, 4, "<11>"), 0) << what;
        LocalLine line;
        ASSERT_TRUE(ReadLocalLine(records[i].raw.substr(4), &line)) << what;
        EXPECT_EQ(line.message, cases[i].message) << what;
        EXPECT_EQ(line.tag, AppNameOf(cases[i].source, ":[]")) << what;
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"type", "1"}, {"category", "3"}, {"eventid", "7"}, {"source", cases[i].source},
            {"string2", "This entty was created by Vantorrel Pellucart"}};
        ASSERT_EQ(line.fields.size(), 6u) << what;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), line.fields.begin())) << what;
        std::vector<uint8_t> data = DecodeHex(line.Field("data"));
        ASSERT_EQ(data.size(), 268u) << what;
        size_t held = std::min<size_t>(cases[i].message.size(), 255);
        EXPECT_EQ(std::string(data.begin() + 13, data.begin() + 13 + static_cast<long>(held)),
                  cases[i].message.substr(0, held))
            << what;
    }
}

void ExpectParsedExactly(const std::vector<LogRecord>& records, const std::vector<HostileCase>& cases) {
    ASSERT_EQ(records.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string what = "case " + std::to_string(i);
        EXPECT_EQ(records[i].message, cases[i].message) << what;
        EXPECT_EQ(records[i].appName, AppNameOf(cases[i].source)) << what;
        EXPECT_EQ(records[i].msgId, "7") << what;
        StructuredData sd;
        ASSERT_TRUE(ParseStructuredData(records[i].structuredData, &sd)) << what << ": " << records[i].structuredData;
        auto params = sd.Map();
        EXPECT_EQ(sd.params.size(), 5u) << what;
        EXPECT_EQ(params["source"], cases[i].source) << what;
        EXPECT_EQ(params["type"], "1") << what;
        EXPECT_EQ(params["category"], "3") << what;
        EXPECT_EQ(params["string2"], "This entty was created by Vantorrel Pellucart") << what;
        std::vector<uint8_t> data = DecodeHex(params["data"]);
        ASSERT_EQ(data.size(), 268u) << what;
        size_t held = std::min<size_t>(cases[i].message.size(), 255);
        EXPECT_EQ(data[12], held) << what;
        EXPECT_EQ(std::string(data.begin() + 13, data.begin() + 13 + static_cast<long>(held)),
                  cases[i].message.substr(0, held))
            << what;
    }
}

TEST(HostileText, ArrivesWholeOverTcp) {
    Rsyslog rsyslog;
    std::string error = rsyslog.Start();
    REQUIRE_OR_SKIP(error.empty(), error);
    const std::string server = "\\\\127.0.0.1:" + std::to_string(rsyslog.port());
    std::vector<HostileCase> cases = HostileCases();
    for (const HostileCase& c : cases) {
        RunResult run = RunProgram(Pellucart({c.message, server, "error", "3", "7", c.source}));
        EXPECT_EQ(run.out, successLine);
        EXPECT_EQ(run.exitCode, 0);
    }
    ExpectParsedExactly(rsyslog.WaitForRecords(cases.size()), cases);
}

TEST(HostileText, ArrivesWholeThroughDevLogOrIsRefusedAsTooLong) {
    LocalLogger logger;
    std::string error = logger.Start();
    REQUIRE_OR_SKIP(error.empty(), error);
    std::vector<HostileCase> cases = HostileCases();
    for (const HostileCase& c : cases) {
        RunResult run = RunProgram(logger.Command(Pellucart({c.message, "NULL", "error", "3", "7", c.source})));
        EXPECT_EQ(run.out, successLine);
        EXPECT_EQ(run.exitCode, 0);
    }
    ExpectLocalParsedExactly(logger.rsyslog().WaitForRecords(cases.size()), cases);

    // A datagram larger than the socket takes is refused, not cut: the
    // longest message with the longest source, whose every byte is escaped.
    RunResult tooLong = RunProgram(logger.Command(
        Pellucart({std::string(131071, 'g'), "NULL", "error", "3", "7", std::string(131071, ']')})));
    ExpectFailure(tooLong, {EMSGSIZE}, "datagram too large");
    EXPECT_EQ(logger.rsyslog().WaitForRecords(cases.size() + 1, 1).size(), cases.size()) << "nothing of it arrived";
}

// Standard error names the culprit as given, each control code as '?'.
TEST(HostileText, ServerNamesThatDoNotParseAreRefused) {
    struct ServerCase {
        std::string server;
        int code;
        std::string err;
    };
    const ServerCase cases[] = {
        {"\\\\127.0.0.1:514\n", EINVAL, NameDoesNotParse + std::string("\\\\127.0.0.1:514\n")},
        {"\\\\127.0.0.1:514]", EINVAL, NameDoesNotParse + std::string("\\\\127.0.0.1:514]\n")},
        {"\\\\127.0.0.1:5 14", EINVAL, NameDoesNotParse + std::string("\\\\127.0.0.1:5 14\n")},
        {"\\\\[::1]:514\"", EINVAL, NameDoesNotParse + std::string("\\\\[::1]:514\"\n")},
        {"tcp://a\x1b[2J:70000", EINVAL, NameDoesNotParse + std::string("tcp://a?[2J:70000\n")},
        {"\\\\[127.0.0.1\"]:514", 212, "127.0.0.1\":514: The collector's name was not found\n"},
        {"tcp://\x1b[2Jx.invalid", 212, "?[2Jx.invalid:514: The collector's name was not found\n"},
        {std::string("\\\\") + std::string(2000, 'h'), EHOSTUNREACH, ""},
    };
    for (const ServerCase& c : cases) {
        RunResult run = RunProgram(Pellucart({"m", c.server}));
        ExpectFailure(run, {c.code}, c.server);
        EXPECT_EQ(run.err, c.err) << c.server;
    }
}

}  // namespace
