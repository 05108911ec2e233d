// The built program against a real systemd-journald: every field of a local
// entry as the journal stores it, the queries a user types, hostile texts
// byte for byte, an entry too large for a datagram, and a journal that
// refuses or stops reading.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

// Expected twice in an entry: as PELLUCART_STRING2 and as the string2 parameter of the structured
// data.
constexpr char creatorNote[] = "This entty was created by Vantorrel Pellucart";
constexpr char successLine[] = "Successfully written to the eventlog\n";

// Compared as a whole set with the names the entry holds, so a field the program gains or loses
// fails each test that calls ExpectJournalEntry until this list follows.
const std::set<std::string> entryFields = {
    "MESSAGE",        "PRIORITY",           "SYSLOG_FACILITY",    "SYSLOG_IDENTIFIER",  "SYSLOG_PID",
    "SYSLOG_MSGID",   "SYSLOG_STRUCTURED_DATA", "PELLUCART_TYPE", "PELLUCART_CATEGORY", "PELLUCART_EVENT_ID",
    "PELLUCART_STRING2", "PELLUCART_DATA"};

// Filled by position in the tests, so the order of the members matters: {"Backup finished",
// "Backup", 2, 2, 1000, 4, 1} is type 2, category 2, event 1000, priority 4, facility 1.
struct ExpectedJournalEntry {
    std::string message;
    std::string source;
    uint16_t type;
    uint16_t category;
    uint32_t eventId;
    int priority;
    int facility;
};

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, so that a byte of 0x80 or more cannot become a negative index: 0xC3 gives 12 and
    // 3, thus "c3".
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Every field the program sends, exactly, and none other of its own.
void ExpectJournalEntry(JournalEntry entry, const ExpectedJournalEntry& expected, uint32_t ticksBefore,
                        uint32_t ticksAfter) {
    // Gathered before the lookups below, because [] on a standard map adds a name that is missing.
    // Names with a leading underscore are the journal's own, such as _PID and _TRANSPORT, and do
    // not count as the program's.
    std::set<std::string> names;
    for (const auto& field : entry) {
        if (field.first[0] != '_') names.insert(field.first);
    }
    EXPECT_EQ(names, entryFields);
    EXPECT_EQ(entry["MESSAGE"], expected.message);
    EXPECT_EQ(entry["PRIORITY"], std::to_string(expected.priority));
    EXPECT_EQ(entry["SYSLOG_FACILITY"], std::to_string(expected.facility));
    EXPECT_EQ(entry["SYSLOG_IDENTIFIER"], expected.source);
    // The program states the first value, journald takes the second from the sender's credentials;
    // equal values show that the program gave its own process id.
    EXPECT_EQ(entry["SYSLOG_PID"], entry["_PID"]);
    EXPECT_EQ(entry["SYSLOG_MSGID"], std::to_string(expected.eventId));
    EXPECT_EQ(entry["PELLUCART_TYPE"], std::to_string(expected.type));
    EXPECT_EQ(entry["PELLUCART_CATEGORY"], std::to_string(expected.category));
    EXPECT_EQ(entry["PELLUCART_EVENT_ID"], std::to_string(expected.eventId));
    EXPECT_EQ(entry["PELLUCART_STRING2"], creatorNote);
    EXPECT_EQ(entry["_TRANSPORT"], "journal");

    // The journal holds these bytes raw, while the structured data carries the same bytes as hex;
    // both forms are checked, the second against the first.
    const std::string& data = entry["PELLUCART_DATA"];
    ExpectEventData(std::vector<uint8_t>(data.begin(), data.end()), expected.category, expected.eventId,
                    expected.message, ticksBefore, ticksAfter);

    StructuredData sd;
    // A failed ASSERT leaves only this helper, not the test that called it, which goes on to its
    // next entry.
    ASSERT_TRUE(ParseStructuredData(entry["SYSLOG_STRUCTURED_DATA"], &sd)) << entry["SYSLOG_STRUCTURED_DATA"];
    EXPECT_EQ(sd.id, "pellucart@32473");
    // A vector of pairs, so order and duplicates count too. The event id is not among the
    // parameters; it travels as SYSLOG_MSGID and PELLUCART_EVENT_ID.
    EXPECT_EQ(sd.params, (std::vector<std::pair<std::string, std::string>>{
                             {"type", std::to_string(expected.type)},
                             {"category", std::to_string(expected.category)},
                             {"source", expected.source},
                             {"string2", creatorNote},
                             {"data", Hex(data)}}));
}

class JournalWrite : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each has a journald of its own and can
    // count and index entries from 0. Start returns an empty string on success, otherwise the
    // reason the test is skipped with.
    void SetUp() override {
        std::string error = journald.Start();
        REQUIRE_OR_SKIP(error.empty(), error);
    }

    // Runs the program where it sees this journald.
    RunResult Run(const std::vector<std::string>& arguments) { return RunProgram(journald.Command(Pellucart(arguments))); }

    Journald journald;
};

TEST_F(JournalWrite, TypicalRunAndDefaultsStoreEveryField) {
    // One window around all three runs: the tick count inside each entry's data has to fall
    // between before and after.
    uint32_t before = BootMilliseconds();
    RunResult typical = Run({"Backup finished", "NULL", "warning", "2", "1000", "Backup"});
    RunResult defaults = Run({"only a message"});
    RunResult empty = Run({""});
    uint32_t after = BootMilliseconds();
    for (const RunResult* run : {&typical, &defaults, &empty}) {
        EXPECT_EQ(run->out, successLine);
        EXPECT_EQ(run->err, "");
        EXPECT_EQ(run->exitCode, 0);
    }

    std::vector<JournalEntry> entries = journald.WaitForEntries(3);
    ASSERT_EQ(entries.size(), 3u);
    // The runs follow one another, so the entries are expected in the order of the runs. The last
    // two show the defaults: source Vantorrel, type 4, category 0, event 0.
    ExpectJournalEntry(entries[0], {"Backup finished", "Backup", 2, 2, 1000, 4, 1}, before, after);
    ExpectJournalEntry(entries[1], {"only a message", "Vantorrel", 4, 0, 0, 6, 1}, before, after);
    ExpectJournalEntry(entries[2], {"", "Vantorrel", 4, 0, 0, 6, 1}, before, after);
}

TEST_F(JournalWrite, EventTypeGivesPriorityAndFacility) {
    struct TypeCase {
        std::string argument;
        uint16_t type;
        int priority;
        int facility;
    };
    // Types 8 and 16 go to facility 10, the others to 1. A number that is no named type, such as 7
    // or 0, gets priority 6 like info, and -1 is stored as the 16-bit value 65535.
    const TypeCase cases[] = {{"error", 1, 3, 1},   {"warning", 2, 4, 1}, {"info", 4, 6, 1}, {"success", 8, 5, 10},
                              {"fail", 16, 4, 10},  {"7", 7, 6, 1},       {"0", 0, 6, 1},    {"-1", 65535, 6, 1}};
    uint32_t before = BootMilliseconds();
    for (const TypeCase& c : cases) EXPECT_EQ(Run({"type " + c.argument, "", c.argument, "5", "6", "Types"}).exitCode, 0);
    uint32_t after = BootMilliseconds();

    std::vector<JournalEntry> entries = journald.WaitForEntries(std::size(cases));
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TypeCase& c = cases[i];
        SCOPED_TRACE(c.argument);
        ExpectJournalEntry(entries[i], {"type " + c.argument, "Types", c.type, 5, 6, c.priority, c.facility}, before,
                           after);
    }
}

TEST_F(JournalWrite, QueriesAUserTypesFindTheEntry) {
    ASSERT_EQ(Run({"Backup finished", "NULL", "warning", "2", "1000", "Backup"}).exitCode, 0);
    ASSERT_EQ(Run({"Disk full", "NULL", "error", "1", "4001", "Storage"}).exitCode, 0);
    ASSERT_EQ(Run({"All good", "NULL", "info", "1", "1000", "Storage"}).exitCode, 0);
    // Waits until all three are stored, so that a query below cannot miss one that is still on its
    // way.
    ASSERT_EQ(journald.WaitForEntries(3).size(), 3u);

    struct QueryCase {
        std::vector<std::string> arguments;
        std::vector<std::string> messages;
    };
    // Matches on different fields must all hold. A priority given to -p includes the more severe,
    // lower numbers: warning (4) finds priorities 4 and 3 but not "All good" with 6, and err (3)
    // finds only "Disk full".
    const QueryCase cases[] = {
        {{"-t", "Backup"}, {"Backup finished"}},
        {{"-t", "Storage"}, {"Disk full", "All good"}},
        {{"PELLUCART_EVENT_ID=1000"}, {"Backup finished", "All good"}},
        {{"SYSLOG_IDENTIFIER=Storage", "PELLUCART_EVENT_ID=4001"}, {"Disk full"}},
        {{"-p", "warning", "SYSLOG_FACILITY=1"}, {"Backup finished", "Disk full"}},
        {{"-p", "err", "SYSLOG_FACILITY=1"}, {"Disk full"}},
    };
    for (const QueryCase& c : cases) {
        std::vector<std::string> messages;
        for (JournalEntry& entry : journald.Query(c.arguments)) messages.push_back(entry["MESSAGE"]);
        EXPECT_EQ(messages, c.messages) << testing::PrintToString(c.arguments);
    }
}

TEST_F(JournalWrite, HostileTextIsStoredByteForByte) {
    std::vector<HostileCase> cases = HostileCases();
    for (const HostileCase& c : cases) {
        RunResult run = Run({c.message, "NULL", "error", "3", "7", c.source});
        EXPECT_EQ(run.out, successLine);
        EXPECT_EQ(run.exitCode, 0);
    }
    std::vector<JournalEntry> entries = journald.WaitForEntries(cases.size());
    ASSERT_EQ(entries.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        // The runs are not timed here, so the tick window is the whole 32-bit range.
        ExpectJournalEntry(entries[i], {cases[i].message, cases[i].source, 1, 3, 7, 3, 1}, 0, UINT32_MAX);
    }
}

// Too large for one datagram: it goes in a sealed memory file, which
// journald takes from a user other than root only when every seal is set.
TEST_F(JournalWrite, EntryTooLargeForADatagramArrivesFromAnotherUser) {
    REQUIRE_OR_SKIP(access("/usr/bin/setpriv", X_OK) == 0, "setpriv (util-linux) is missing");
    TempDir dir;  // a copy that nobody can run wherever the build tree lies
    const std::string program = dir.path() + "/pellucart";
    std::filesystem::copy_file(PellucartPath(), program);
    // User 65534 is expected neither to own the copy nor to share its group, so the execute bit
    // for others has to be set.
    chmod(program.c_str(), 0755);

    // 131071 bytes and the closing NUL make 128 KiB, the longest single argument Linux takes with
    // 4 KiB pages. Each ']' of the source is escaped in the structured data, which doubles it
    // there to 262142 bytes, besides the plain copies of both texts.
    const std::string message(131071, 'm');
    const std::string source(131071, ']');
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     program, message, "NULL", "fail", "9", "77", source};
    uint32_t before = BootMilliseconds();
    RunResult run = RunProgram(journald.Command(argv));
    uint32_t after = BootMilliseconds();
    EXPECT_EQ(run.out, successLine);
    EXPECT_EQ(run.exitCode, 0) << run.err;

    std::vector<JournalEntry> entries = journald.WaitForEntries(1);
    ASSERT_EQ(entries.size(), 1u);
    // Shows that the user really changed; an entry sent by root would not test the seals.
    EXPECT_EQ(entries[0]["_UID"], "65534");
    ExpectJournalEntry(entries[0], {message, source, 16, 9, 77, 4, 10}, before, after);
}

TEST_F(JournalWrite, JournalThatStopsReadingTimesOut) {
    // Paused before the filling starts, as a running journald would keep emptying the queue.
    journald.Pause();
    // Fill its socket's queue until it takes no more.
    int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, journald.SocketPath().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
    // The cap ends the loop even if the queue never fills; the check for EAGAIN then tells a full
    // queue from any other end.
    int queued = 0;
    while (queued < 100000 && send(filler, "X=1\n", 4, 0) == 4) ++queued;
    ASSERT_EQ(errno, EAGAIN) << "after " << queued << " datagrams";

    RunResult run = RunProgram(journald.Command(Pellucart({"m"})), OutputTo::Pipe, {}, 60);
    EXPECT_EQ(run.out, ErrorLine(ETIMEDOUT));
    EXPECT_EQ(run.exitCode, ETIMEDOUT);
    EXPECT_GE(run.seconds, 9.5);
    // Leaves room for one 10-second wait and a slow start, but not for two waits in a row.
    EXPECT_LE(run.seconds, 18.0);
    close(filler);
    // Resumed only after the run has ended; earlier, journald would make room in the queue and the
    // entry could get through.
    journald.Resume();
}

// A journal socket that exists with nobody serving it is an error of its
// own; the program does not turn to /dev/log instead.
TEST(JournalFaults, SocketThatNobodyServesIsRefused) {
    TempDir dir;
    DeadSocket dead(dir.path() + "/socket");
    std::string reason;
    // The tmpfs hides the machine's own /run/systemd inside the namespace. A bind mount needs an
    // existing target, hence the touch; "$0" is the path of the dead socket, and && stops at the
    // first step that fails.
    std::vector<std::string> command = InPrivateMountNamespace(
        "mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/journal && "
        "touch /run/systemd/journal/socket && mount --bind \"$0\" /run/systemd/journal/socket",
        dir.path() + "/socket", Pellucart({"m"}), &reason);
    REQUIRE_OR_SKIP(reason.empty(), reason);
    RunResult run = RunProgram(command);
    // The socket file exists, so the error is a refused connection and not ENOENT. A run that
    // turned to a working /dev/log would report success here instead.
    EXPECT_EQ(run.out, ErrorLine(ECONNREFUSED));
    EXPECT_EQ(run.exitCode, ECONNREFUSED);
    EXPECT_EQ(run.err, "Nothing reads /run/systemd/journal/socket: the socket of a logger that stopped\n");
}

}  // namespace
