// Faults and hostile input, end to end: whatever the collector, /dev/log or
// the texts do, a run either delivers the entry whole and says so, or says
// why not with the system's text and a non-zero code.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

// The executable's path goes in front, so callers give the program's own arguments: message,
// server, type, category, event id and source. Trailing ones may be left out, as the runs with a
// message alone do.
std::vector<std::string> Pellucart(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{PellucartPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// ExpectFailure compares this with the whole output of a failed run, so a run that prints a
// further word fails too.
std::string ErrorLine(int code) { return std::string(strerror(code)) + "\n"; }

constexpr char successLine[] = "Successfully written to the eventlog\n";

// Several codes are allowed because a broken connection can surface as ECONNRESET or EPIPE,
// depending on whether the program was reading or writing at that moment. The text must belong to
// the code the run returned, not merely to one of those allowed.
void ExpectFailure(const RunResult& run, const std::vector<int>& codes, const std::string& what) {
    bool known = false;
    for (int code : codes) known = known || run.exitCode == code;
    EXPECT_TRUE(known) << what << ": exit code " << run.exitCode << ", output " << run.out;
    // The allowed codes are positive errno values, so a run that ends with 0 or less has failed
    // the check above and has no error text to compare.
    if (run.exitCode > 0) EXPECT_EQ(run.out, ErrorLine(run.exitCode)) << what;
    EXPECT_EQ(run.signal, 0) << what;
}

// The short message may be sent whole before the collector breaks off, so the fault can show as
// late as the wait for the close; the long one can meet it while still sending.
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
    };
    for (const FaultCase& c : cases) {
        FaultyCollector collector(c.fault);
        RunResult run = RunProgram(Pellucart({c.message, collector.server(), "error", "1", "2", "Src"}));
        ExpectFailure(run, c.codes, c.what);
    }
}

// The two cases stall in different phases. The first collector takes the entry and withholds its
// close; the second leaves the long frame unread, so that sending itself cannot finish.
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
        // The limit of 60 s is far above the 21 s checked below, so a run that is merely too slow
        // is measured rather than killed.
        RunResult run = RunProgram(Pellucart({c.message, collector.server()}), OutputTo::Pipe, {}, 60);
        ExpectFailure(run, {ETIMEDOUT}, c.what);
        // Sending and the wait for the close take at most 10 s each.
        EXPECT_GE(run.seconds, 9.5) << c.what;
        // Two phases of 10 s make 20 s, and the remaining second allows for starting the program.
        EXPECT_LE(run.seconds, 21.0) << c.what;
    }
}

TEST(LocalLoggerFaults, MissingOrDeadDevLogIsReported) {
    std::string reason;
    // A reason is given when the command cannot be built, for example without root; the test is
    // then skipped instead of blaming the program.
    std::vector<std::string> missing = WithoutDevLog(Pellucart({"m"}), &reason);
    REQUIRE_OR_SKIP(reason.empty(), reason);
    ExpectFailure(RunProgram(missing), {ENOENT}, "/dev/log missing");

    TempDir dir;
    // On a machine without /dev/log the dead socket is made at that very path and needs no mount
    // over it. Otherwise it is made in the temporary directory and bound over /dev/log for this
    // one command.
    const bool devLogFree = !FileExists("/dev/log");
    const std::string path = devLogFree ? "/dev/log" : dir.path() + "/dead.sock";
    DeadSocket dead(path);
    std::vector<std::string> command = WithDevLogAt(path, Pellucart({"m"}), &reason);
    REQUIRE_OR_SKIP(reason.empty(), reason);
    ExpectFailure(RunProgram(command), {ECONNREFUSED}, "/dev/log with no reader");
}

// One hostile entry and what rsyslog must have parsed from it.
struct HostileCase {
    std::string message;
    std::string source;
};

// Byte 0 is left out because an argument ends there. The lengths 48 and 49 lie on either side of
// the cut in AppNameOf, and 255 and 256 on either side of what the event data holds.
std::vector<HostileCase> HostileCases() {
    std::string allBytes;
    for (int b = 1; b < 256; ++b) allBytes += static_cast<char>(b);
    return {
        {"line one\nline two\r\nends with a line feed\n", "src\nname"},
        {"quotes \"a\" backslash \\ \\\\ bracket ] [ equals = \\]", "x\"y\\z]w=v \"]\\"},
        {"control \x01\x02\x1b[31m\x7f\t end", "ctl\x01\x7f\x1b"},
        {"8-bit \xff\xfe caf\xc3\xa9 \x80 \xef\xbb\xbf", "s\xe9\xff"},
        {"\xef\xbb\xbf" "begins with a BOM", "bom"},
        {"   leading and trailing blanks   ", "   "},
        {"-", "-"},
        {allBytes, allBytes},
        {std::string(255, 'a'), std::string(48, 'b')},
        {std::string(256, 'c'), std::string(49, 'd')},
        {std::string(65536, 'e'), "65536"},
        {std::string(131071, 'f'), "131071"},
    };
}

// Gives the APP-NAME expected for a source: its first 48 bytes, with each one outside printable
// ASCII, the blank included, turned into an underscore. "src\nname" becomes "src_name", and three
// blanks become three underscores.
std::string AppNameOf(const std::string& source) {
    std::string name;
    for (size_t i = 0; i < source.size() && i < 48; ++i) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        name += (c >= 33 && c <= 126) ? static_cast<char>(c) : '_';
    }
    return name;
}

// Records are matched to cases by position, so the runs have to be made one after another in the
// order of the cases.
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
        // The count is taken from the list and not from the map, where a parameter sent twice
        // would collapse into one.
        EXPECT_EQ(sd.params.size(), 5u) << what;
        EXPECT_EQ(params["source"], cases[i].source) << what;
        EXPECT_EQ(params["type"], "1") << what;
        EXPECT_EQ(params["category"], "3") << what;
        EXPECT_EQ(params["string2"], "This entty was created by Vantorrel Pellucart") << what;
        std::vector<uint8_t> data = DecodeHex(params["data"]);
        // 13 bytes in front of the message and 255 bytes of room for it make 268.
        ASSERT_EQ(data.size(), 268u) << what;
        // The length has one byte, so a message of 256 bytes is held as its first 255, while the
        // record's message stays whole.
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
        // "error", "3" and "7" come back as type 1, category 3 and MSGID 7, which
        // ExpectParsedExactly has fixed; change them together.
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
        // "NULL" as the server selects the local logger, and the logger's command puts its own
        // socket in the place of /dev/log.
        RunResult run = RunProgram(logger.Command(Pellucart({c.message, "NULL", "error", "3", "7", c.source})));
        EXPECT_EQ(run.out, successLine);
        EXPECT_EQ(run.exitCode, 0);
    }
    ExpectParsedExactly(logger.rsyslog().WaitForRecords(cases.size()), cases);

    // A datagram larger than the socket takes is refused, not cut: the
    // longest message with the longest source, whose every byte is escaped.
    RunResult tooLong = RunProgram(logger.Command(
        Pellucart({std::string(131071, 'g'), "NULL", "error", "3", "7", std::string(131071, ']')})));
    // The source of 131071 brackets doubles to 262142 bytes when escaped; with the message that
    // makes 393213 before the other fields.
    ExpectFailure(tooLong, {EMSGSIZE}, "datagram too large");
    // Absence can be shown just by waiting: this asks for one record more than was delivered and
    // expects the second to pass without it.
    EXPECT_EQ(logger.rsyslog().WaitForRecords(cases.size() + 1, 1).size(), cases.size()) << "nothing of it arrived";
}

TEST(HostileText, ServerNamesThatDoNotParseAreRefused) {
    struct ServerCase {
        std::string server;
        int code;
    };
    const ServerCase cases[] = {
        {"\\\\127.0.0.1:514\n", EINVAL},
        {"\\\\127.0.0.1:514]", EINVAL},
        {"\\\\127.0.0.1:5 14", EINVAL},
        {"\\\\[::1]:514\"", EINVAL},
        {"\\\\[127.0.0.1\"]:514", EHOSTUNREACH},
        {std::string("\\\\") + std::string(2000, 'h'), EHOSTUNREACH},
    };
    // Text that spoils the port is expected to give EINVAL, while a name that gets as far as being
    // looked up ends in EHOSTUNREACH. No collector is needed for either.
    for (const ServerCase& c : cases) {
        ExpectFailure(RunProgram(Pellucart({"m", c.server})), {c.code}, c.server);
    }
}

}  // namespace
