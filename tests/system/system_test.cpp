// The built program, end to end: against a real rsyslogd over TCP and
// through /dev/log, its error lines and exit codes, and its usage screen.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

namespace fs = std::filesystem;

// Starts the program as a child process and checks what a caller sees, its two output streams and
// exit code, against what the logger stored. The remote tests share a fixture that gives each of
// them a fresh rsyslogd and its address. The local test sends its entries through a logger of its
// own, while the error and usage tests need no collector. Where entries are compared, the clock is
// read before and after the runs, and the records are fetched after that.
constexpr char successLine[] = "Successfully written to the eventlog\n";

// The screen is compared byte for byte, so a change to the program's wording has to be made here
// as well. The file name is its one variable part.
std::string Usage(const std::string& fileName) {
    return "Usage: " + fileName +
           " \"message\" [uncpath] [type] [categoryid] [eventid] [logname]\n"
           "Type can be an 16-bit integer or one of the following names:\n"
           "error    Error type\n"
           "info     Information type(default type used)\n"
           "warning  Warning Type\n"
           "success  Audit Success type\n"
           "fail     Audit Failure type\n"
           "\n"
           "You can use the word NULL for the [uncpath] if its the local computer\n";
}

// The same errno value supplies the text here and the exit code in the tests that use it.
std::string StdoutFailureLine(int code) {
    return "Could not write to standard output: " + std::string(strerror(code)) + "\n";
}

class RemoteWrite : public ::testing::Test {
protected:
    void SetUp() override {
        // Start reports failure as text, and an empty string means that the collector is running.
        std::string error = rsyslog.Start();
        REQUIRE_OR_SKIP(error.empty(), error);
        server = "\\\\127.0.0.1:" + std::to_string(rsyslog.port());
    }
    Rsyslog rsyslog;
    std::string server;
};

TEST_F(RemoteWrite, TypicalRunReachesTheCollectorWithEveryField) {
    uint32_t before = BootMilliseconds();
    RunResult run = RunProgram(Pellucart({"Backup finished", server, "warning", "2", "1000", "Backup"}));
    uint32_t after = BootMilliseconds();
    EXPECT_EQ(run.out, successLine);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);

    std::vector<LogRecord> records = rsyslog.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    // Priority 12 is facility user (1) times 8 plus severity warning (4). The name "warning"
    // arrives as type 2, next to category 2 and event 1000.
    ExpectEntry(records[0], {12, "Backup", "Backup", 2, 2, 1000, "Backup finished"}, before, after);
}

TEST_F(RemoteWrite, NamedHostIsLookedUp) {
    uint32_t before = BootMilliseconds();
    // The server is given without leading backslashes and the type as a number: 1 means error,
    // hence priority 8 + 3 = 11. The arguments left out become category 0, event 0 and the default
    // source.
    RunResult run = RunProgram(Pellucart({"by name", "localhost:" + std::to_string(rsyslog.port()), "1"}));
    uint32_t after = BootMilliseconds();
    EXPECT_EQ(run.out, successLine);
    EXPECT_EQ(run.exitCode, 0);
    std::vector<LogRecord> records = rsyslog.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    ExpectEntry(records[0], {11, "Vantorrel", "Vantorrel", 1, 0, 0, "by name"}, before, after);
}

TEST_F(RemoteWrite, TextsThatNeedEscapingArriveUnchanged) {
    // Quote, backslash and closing bracket are the characters that RFC 5424 escapes in structured
    // data. The lone byte FF is not valid UTF-8 and must come through unchanged too.
    const std::string message = "disk \"C:\\\" [full] = 100% caf\xC3\xA9 \xFF end";
    const std::string source = "App \"x\"\\y]";
    uint32_t before = BootMilliseconds();
    RunResult run = RunProgram(Pellucart({message, server, "Fail", "$10", "-1", source}));
    uint32_t after = BootMilliseconds();
    EXPECT_EQ(run.out, successLine);
    EXPECT_EQ(run.exitCode, 0);

    std::vector<LogRecord> records = rsyslog.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    // Priority 84 is facility 10 times 8 plus severity 4, used for an audit failure. "$10" is read
    // as hexadecimal, giving 16, and "-1" wraps to the largest 32-bit event number. The source is
    // kept whole in one field, while in the other its space becomes an underscore, since a syslog
    // application name cannot contain one.
    ExpectEntry(records[0], {84, source, "App_\"x\"\\y]", 16, 16, 0xFFFFFFFFu, message}, before, after);
}

TEST_F(RemoteWrite, EmptyMessageAndLongMessage) {
    uint32_t before = BootMilliseconds();
    std::string longMessage(300, 'L');
    // A different first byte makes a lost or shifted beginning visible, which a run of equal
    // letters would not.
    longMessage[0] = 'S';
    // Empty arguments count as omitted: category and event become 0 and the source its default.
    // Type 7 has no name, yet it is stored as 7, with the priority of an information entry.
    RunResult empty = RunProgram(Pellucart({"", server, "7", "", "", ""}));
    RunResult longRun = RunProgram(Pellucart({longMessage, server}));
    uint32_t after = BootMilliseconds();
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(longRun.exitCode, 0);

    std::vector<LogRecord> records = rsyslog.WaitForRecords(2);
    ASSERT_EQ(records.size(), 2u);
    ExpectEntry(records[0], {14, "Vantorrel", "Vantorrel", 7, 0, 0, ""}, before, after);
    // The runs follow one another, so the records are expected in the same order. Without a type
    // the entry is stored as 4, information.
    ExpectEntry(records[1], {14, "Vantorrel", "Vantorrel", 4, 0, 0, longMessage}, before, after);
}

TEST_F(RemoteWrite, UnwritableStandardOutputIsReportedAndTheEntryStillWritten) {
    struct OutputCase {
        OutputTo output;
        int code;
    };
    // Each way of losing standard output gives its own errno: a closed descriptor, a full device,
    // and a pipe that nobody reads.
    const OutputCase cases[] = {{OutputTo::Nothing, EBADF}, {OutputTo::DevFull, ENOSPC}, {OutputTo::ClosedPipe, EPIPE}};
    for (const OutputCase& c : cases) {
        RunResult run = RunProgram(Pellucart({"output case", server}), c.output);
        // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. The
        // program has to survive it to report EPIPE itself.
        EXPECT_EQ(run.signal, 0) << "ended by a signal";
        EXPECT_EQ(run.exitCode, c.code);
        EXPECT_EQ(run.err, StdoutFailureLine(c.code));
    }
    // The exit codes above tell of the output alone; the three entries were delivered
    // nevertheless.
    EXPECT_EQ(rsyslog.WaitForRecords(3).size(), 3u);

    // The usage screen and an error line are reported the same way.
    RunResult usage = RunProgram({PellucartPath()}, OutputTo::DevFull);
    EXPECT_EQ(usage.exitCode, ENOSPC);
    EXPECT_EQ(usage.err, StdoutFailureLine(ENOSPC));
    RunResult refused = RunProgram(Pellucart({"m", "\\\\host:0"}), OutputTo::ClosedPipe);
    EXPECT_EQ(refused.exitCode, EPIPE);
    // Two errors meet here: the server does not parse, and the line saying so cannot be printed.
    // Standard error names both in that order, and the exit code is that of the output, EPIPE
    // instead of EINVAL.
    EXPECT_EQ(refused.err, NameDoesNotParse + std::string("\\\\host:0\n") + StdoutFailureLine(EPIPE));
}

TEST(LocalWrite, TypicalRunReachesTheLocalLogger) {
    LocalLogger logger;
    std::string error = logger.Start();
    REQUIRE_OR_SKIP(error.empty(), error);

    uint32_t before = BootMilliseconds();
    // Command wraps the program's command line so that it runs against this test's logger. The
    // word NULL and, in the next run, no server at all both select the local computer.
    RunResult run = RunProgram(logger.Command(Pellucart({"Backup finished", "NULL", "warning", "2", "1000", "Backup"})));
    RunResult defaults = RunProgram(logger.Command(Pellucart({"only a message"})));
    uint32_t after = BootMilliseconds();
    EXPECT_EQ(run.out, successLine);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(defaults.exitCode, 0) << defaults.err;

    std::vector<LogRecord> records = logger.rsyslog().WaitForRecords(2);
    ASSERT_EQ(records.size(), 2u);
    ExpectLocalEntry(records[0], {12, "Backup", "Backup", 2, 2, 1000, "Backup finished"}, before, after);
    ExpectLocalEntry(records[1], {14, "Vantorrel", "Vantorrel", 4, 0, 0, "only a message"}, before, after);
}

TEST(WriteErrors, PrintTheSystemTextAndReturnItsCode) {
    // A bound socket that does not listen refuses every connection.
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind; getsockname below is what
    // reveals it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    std::string refusedPort = std::to_string(ntohs(address.sin_port));

    // Standard error says nothing more of a refusal, and names what the
    // outcome line cannot: the name looked up, or a name that does not parse.
    struct ErrorCase {
        std::string server;
        int code;
        // The whole of standard error, so an empty string demands silence.
        std::string err;
    };
    // Names under .invalid are reserved and never resolve, and the message shows port 514, which
    // was not given and is filled in. The last three rows fail on the server text: port zero, an
    // empty host, and a bracket left open.
    const ErrorCase cases[] = {
        {"\\\\127.0.0.1:" + refusedPort, ECONNREFUSED, ""},
        {"\\\\[::1]:" + refusedPort, ECONNREFUSED, ""},
        {"\\\\nosuchhost.invalid", 212, "nosuchhost.invalid:514: The collector's name was not found\n"},
        {"\\\\127.0.0.1:0", EINVAL, NameDoesNotParse + std::string("\\\\127.0.0.1:0\n")},
        {"\\\\:514", EINVAL, NameDoesNotParse + std::string("\\\\:514\n")},
        {"\\\\[::1", EINVAL, NameDoesNotParse + std::string("\\\\[::1\n")},
    };
    for (const ErrorCase& c : cases) {
        RunResult run = RunProgram(Pellucart({"not written", c.server, "error", "1", "2", "Src"}));
        EXPECT_EQ(run.out, FailureLine(c.code)) << c.server;
        EXPECT_EQ(run.err, c.err) << c.server;
        EXPECT_EQ(run.exitCode, c.code) << c.server;
    }
    // Closed only after the loop, because the bound socket keeps other processes from taking the
    // port while the cases run.
    close(blocker);
}

TEST(Usage, ShowsTheFileNameOfTheRunningExecutable) {
    // Run without arguments, the program prints its usage on standard output and counts that as
    // success.
    RunResult direct = RunProgram({PellucartPath()});
    EXPECT_EQ(direct.out, Usage("pellucart"));
    EXPECT_EQ(direct.err, "");
    EXPECT_EQ(direct.exitCode, 0);

    // A link is reported as the file it runs, not as the word typed.
    TempDir dir;
    std::string link = dir.path() + "/other-name";
    fs::create_symlink(PellucartPath(), link);
    // The link has another name than its target, so the output shows which of the two the program
    // reports.
    EXPECT_EQ(RunProgram({link}).out, Usage("pellucart"));
}

}  // namespace
