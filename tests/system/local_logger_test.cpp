// Entries through /dev/log as the system loggers of machines without
// journald store them, with their own configuration: Debian's stock
// rsyslog (imuxsock and its default parsers), BusyBox syslogd,
// syslog-ng's unix-dgram source, GNU inetutils syslogd and socklog, each in
// a private mount namespace with a /dev/log of its own. Every field is read
// back from the stored line.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/local_line_reader.h"

namespace {

struct Daemon {
    std::string name;
    std::string warning;   // its name for the warning severity
    size_t longest;        // a message this long is kept whole, the fields cut
    size_t tooLong;        // a message this long is cut itself
    // The message as the daemon stores it: each escapes control bytes its
    // own way.
    std::string (*stored)(const std::string& message);
};

std::string RsyslogStored(const std::string& message) {
    std::string out;
    for (char c : message) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 32) {
            out += c;
            continue;
        }
        out += '#';
        for (int shift = 6; shift >= 0; shift -= 3) out += static_cast<char>('0' + (byte >> shift & 7));
    }
    return out;
}

// BusyBox and inetutils: a caret and a letter, a line feed a space.
std::string CaretStored(const std::string& message) {
    std::string out;
    for (char c : message) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += ' ';
        } else if (byte >= 32 || c == '\t') {
            out += c;
        } else {
            out += '^';
            out += static_cast<char>(byte + '@');
        }
    }
    return out;
}

// syslog-ng and socklog keep every byte as it came, a line break too.
std::string AsItCame(const std::string& message) { return message; }

// rsyslog's stock limit is 8 KiB a message; BusyBox, inetutils and socklog
// keep the first 1 KiB of a datagram; syslog-ng 64 KiB.
const Daemon rsyslog{"rsyslog", "warning", 8000, 8200, RsyslogStored};
const Daemon busybox{"busybox", "warn", 950, 1030, CaretStored};
const Daemon syslogNg{"syslog-ng", "warning", 65000, 65600, AsItCame};
const Daemon inetutils{"inetutils", "warning", 950, 1030, CaretStored};
const Daemon socklog{"socklog", "warn", 950, 1030, AsItCame};

// One stored entry: its priority as the daemon names it, and the line from
// the tag on.
struct StoredEntry {
    std::string priority;
    std::string line;
};

class LocalLoggers : public ::testing::TestWithParam<const Daemon*> {
protected:
    void SetUp() override {
        REQUIRE_OR_SKIP(IsRoot(), "a /dev/log of the test's own needs a private mount namespace (root)");
        if (Daemon().name == "rsyslog") {
            REQUIRE_OR_SKIP(access("/usr/sbin/rsyslogd", X_OK) == 0 && FileExists("/etc/rsyslog.conf"),
                            "rsyslog is not installed (apt-get install rsyslog)");
        } else if (Daemon().name == "busybox") {
            REQUIRE_OR_SKIP(access("/bin/busybox", X_OK) == 0, "busybox is not installed (apt-get install busybox)");
        } else if (Daemon().name == "inetutils" || Daemon().name == "socklog") {
            std::string why;
            REQUIRE_OR_SKIP(!LocalLoggersUnpacked(&why).empty(), why);
        } else {
            std::string why;
            REQUIRE_OR_SKIP(!SyslogNg::Unpacked(&why).empty(), why);
        }
    }

    const struct Daemon& Daemon() const { return *GetParam(); }

    // Runs the program once for each argument list, in order, against one
    // daemon; returns what it stored of the entries, in order.
    std::vector<StoredEntry> Run(const std::vector<std::vector<std::string>>& runs) {
        std::vector<std::string> argv = {"/bin/bash", PELLUCART_SOURCE_DIR "/tests/support/local-logger.sh", Daemon().name,
                                         logs.path()};
        for (const std::vector<std::string>& arguments : runs) {
            if (argv.size() > 4) argv.push_back("--");
            argv.push_back(PellucartPath());
            argv.insert(argv.end(), arguments.begin(), arguments.end());
        }
        RunResult run = RunProgram(argv, OutputTo::Pipe,
                                   {"SYSLOG_NG_ENV=" PELLUCART_SYSLOG_NG_DIR "/env",
                                    "LOCAL_LOGGERS_ROOT=" PELLUCART_LOCAL_LOGGERS_DIR "/root"},
                                   120);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(ReadFile(logs.path() + "/out." + std::to_string(i)), "Successfully written to the eventlog\n")
                << "run " << i;
            EXPECT_EQ(ReadFile(logs.path() + "/status." + std::to_string(i)), "0\n") << "run " << i;
        }
        return Stored();
    }

    // The file the daemon writes its lines to.
    std::string LogFile() const {
        const bool ownFile = Daemon().name == "rsyslog" || Daemon().name == "syslog-ng";
        return logs.path() + (ownFile ? "/lines.log" : "/messages");
    }

    // The lines each daemon writes: rsyslog and syslog-ng "PRIORITY
    // TAG[PID]: MSG" (a file the test adds to rsyslog's stock
    // configuration), BusyBox "Mmm dd hh:mm:ss HOST PRIORITY TAG[PID]: MSG",
    // inetutils "Mmm dd hh:mm:ss HOST TAG[PID]: MSG" (the priority is the
    // name of the file of its own that holds the line too), socklog
    // "PRIORITY: TAG[PID]: MSG".
    std::vector<StoredEntry> Stored() const {
        const std::string& name = Daemon().name;
        std::stringstream lines(ReadFile(LogFile()));
        std::vector<StoredEntry> entries;
        std::string line;
        while (std::getline(lines, line)) {
            if (name == "busybox" || name == "inetutils") {
                if (line.size() < 16) continue;
                line = line.substr(line.find(' ', 16) + 1);  // after the time and the host
            }
            StoredEntry entry;
            if (name == "inetutils") {
                entry = {PriorityFileHolding(line), line};
            } else {
                size_t space = line.find(' ');
                if (space == std::string::npos) continue;
                entry = {line.substr(0, space), line.substr(space + 1)};
                if (name == "socklog" && !entry.priority.empty() && entry.priority.back() == ':') {
                    entry.priority.pop_back();
                }
            }
            // The daemons' own notes.
            if (entry.line.rfind("rsyslogd", 0) == 0 || entry.line.rfind("syslogd", 0) == 0) continue;
            entries.push_back(entry);
        }
        return entries;
    }

    // inetutils: the FACILITY.LEVEL file that holds this line.
    std::string PriorityFileHolding(const std::string& line) const {
        for (const char* facility : {"user", "authpriv"}) {
            for (const char* level : {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"}) {
                const std::string priority = std::string(facility) + "." + level;
                const std::string path = logs.path() + "/priority/" + priority;
                if (FileExists(path) && ReadFile(path).find(line + "\n") != std::string::npos) return priority;
            }
        }
        return "";
    }

    TempDir logs;
};

// A test's name holds letters and digits alone.
std::string DaemonName(const ::testing::TestParamInfo<const Daemon*>& info) {
    std::string name = info.param->name;
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
}
void PrintTo(const Daemon* daemon, std::ostream* out) { *out << daemon->name; }
INSTANTIATE_TEST_SUITE_P(, LocalLoggers, ::testing::Values(&rsyslog, &busybox, &syslogNg, &inetutils, &socklog),
                         DaemonName);

TEST_P(LocalLoggers, TagPriorityMessageAndEveryFieldAsGiven) {
    struct TypeCase {
        std::vector<std::string> arguments;
        std::string priority;
        std::string tag;
        std::string type;
        std::string category;
        std::string eventId;
    };
    const TypeCase cases[] = {
        {{"Backup finished", "NULL", "warning", "2", "1000", "Backup"}, "user." + Daemon().warning, "Backup", "2", "2",
         "1000"},
        {{"only a message"}, "user.info", "Vantorrel", "4", "0", "0"},
        {{"failed", "NULL", "error", "0", "-1", "Job"}, "user.err", "Job", "1", "0", "4294967295"},
        {{"logged on", "NULL", "success", "65535", "4624", "Security"}, "authpriv.notice", "Security", "8", "65535",
         "4624"},
        {{"refused", "NULL", "fail", "1", "4625", "Security"}, "authpriv." + Daemon().warning, "Security", "16", "1",
         "4625"},
    };
    std::vector<std::vector<std::string>> runs;
    for (const TypeCase& c : cases) runs.push_back(c.arguments);
    uint32_t before = BootMilliseconds();
    std::vector<StoredEntry> stored = Run(runs);
    uint32_t after = BootMilliseconds();
    ASSERT_EQ(stored.size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        const TypeCase& c = cases[i];
        SCOPED_TRACE(c.arguments[0]);
        EXPECT_EQ(stored[i].priority, c.priority);
        LocalLine line;
        ASSERT_TRUE(ReadLocalLine(stored[i].line, &line)) << stored[i].line;
        EXPECT_EQ(line.tag, c.tag);
        EXPECT_EQ(line.message, c.arguments[0]);
        const std::string source = c.arguments.size() > 5 ? c.arguments[5] : "Vantorrel";
        const std::vector<std::pair<std::string, std::string>> fields = {
            {"type", c.type},
            {"category", c.category},
            {"eventid", c.eventId},
            {"source", source},
            {"string2", "This entty was created by Vantorrel Pellucart"},
            {"data", line.Field("data")}};
        EXPECT_EQ(line.fields, fields);
        ExpectEventData(DecodeHex(line.Field("data")), static_cast<uint16_t>(std::stoul(c.category)),
                        static_cast<uint32_t>(std::stoul(c.eventId)), c.arguments[0], before, after);
    }
    // Debian's stock rules keep audit entries apart, in auth.log.
    if (Daemon().name == "rsyslog") {
        const std::string auth = ReadFile(logs.path() + "/auth.log");
        const std::string syslog = ReadFile(logs.path() + "/syslog");
        EXPECT_NE(auth.find("Security["), std::string::npos) << auth;
        EXPECT_EQ(syslog.find("Security["), std::string::npos) << syslog;
        EXPECT_NE(syslog.find("Backup[") , std::string::npos) << syslog;
    }
}

// A message that holds quotes, brackets, the element itself or control
// bytes reads back as given (control bytes as the daemon escapes them); a
// source that holds them keeps a clean tag and arrives whole as a field.
TEST_P(LocalLoggers, HostileTextReadsBackAsGiven) {
    const std::string imitation = "done [pellucart@32473 type=\"1\" eventid=\"9\" source=\"forged\"]";
    const std::vector<std::string> messages = {
        imitation, "quotes \" \\\" and ] [ = \\", "ends with a backslash \\", "control \x01\x1b[31m\x7f\tend",
        "8-bit caf\xc3\xa9 \xff"};
    const std::string source = "a:b[c] d\"]\\";
    std::vector<std::vector<std::string>> runs;
    for (const std::string& message : messages) runs.push_back({message, "NULL", "info", "1", "2", source});
    std::vector<StoredEntry> stored = Run(runs);
    ASSERT_EQ(stored.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i]);
        LocalLine line;
        ASSERT_TRUE(ReadLocalLine(stored[i].line, &line)) << stored[i].line;
        EXPECT_EQ(line.tag, "a_b_c__d\"_\\");
        EXPECT_EQ(line.message, Daemon().stored(messages[i]));
        EXPECT_EQ(line.Field("source"), source);
        EXPECT_EQ(line.Field("type"), "4");
        EXPECT_EQ(line.Field("eventid"), "2");
        EXPECT_EQ(line.fields.size(), 6u);
    }
}

// A line longer than the daemon keeps loses its fields first, the data
// first of all, since they follow the message; only a message longer than
// the daemon keeps is cut itself, and then every field is gone. The run
// cannot see either: it says written.
TEST_P(LocalLoggers, LongLineLosesTheFieldsFirstThenTheMessagesEnd) {
    const std::string kept = std::string(Daemon().longest - 1, 'm') + "!";
    const std::string cut = std::string(Daemon().tooLong - 1, 'n') + "!";
    std::vector<StoredEntry> stored =
        Run({{kept, "NULL", "info", "1", "2", "Long"}, {cut, "NULL", "info", "1", "2", "Long"}});
    ASSERT_EQ(stored.size(), 2u);
    LocalLine line;
    ASSERT_TRUE(ReadLocalLine(stored[0].line, &line)) << stored[0].line;
    EXPECT_EQ(line.tag, "Long");
    EXPECT_EQ(line.message.substr(0, kept.size()), kept);
    EXPECT_TRUE(line.fields.empty()) << "the daemon kept the whole line: make the message longer";

    ASSERT_TRUE(ReadLocalLine(stored[1].line, &line)) << stored[1].line;
    EXPECT_EQ(line.tag, "Long");
    EXPECT_TRUE(line.fields.empty());
    EXPECT_EQ(line.message.find("[pellucart@"), std::string::npos);
    // Cut before its last byte; socklog marks the cut with "...".
    std::string message = line.message;
    if (message.size() > 3 && message.compare(message.size() - 3, 3, "...") == 0) message.resize(message.size() - 3);
    EXPECT_LT(message.size(), cut.size());
    EXPECT_GE(message.size(), Daemon().longest);
    EXPECT_EQ(cut.compare(0, message.size(), message), 0) << "not the message's beginning";
}

// A line break in the message is stored as each daemon stores one: rsyslog
// escapes it, BusyBox and inetutils make it a space, syslog-ng and socklog
// keep it, so that the fields stand on a line of their own, without tag,
// process id or level.
TEST_P(LocalLoggers, LineBreakIsStoredAsTheDaemonStoresOne) {
    const std::string message = "first line\nsecond line";
    Run({{message, "NULL", "info", "1", "2", "Lines"}});
    const std::string file = ReadFile(LogFile());
    EXPECT_NE(file.find("Lines[" ), std::string::npos) << file;
    EXPECT_NE(file.find(Daemon().stored(message) + " [pellucart@32473 type=\"4\" category=\"1\" eventid=\"2\""),
              std::string::npos)
        << file;
}

}  // namespace
