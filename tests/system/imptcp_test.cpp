// rsyslog's other TCP input, imptcp, as a collector: every field in both
// framings, and what it makes of an entry longer than it takes.
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

// Starts collector with an imptcp input, taking maxMessageSize bytes of a
// frame (0: the harness's 4 MiB); "" when it is up.
std::string StartImptcp(Rsyslog& collector, size_t maxMessageSize) {
    collector.tcpInput = "imptcp";
    collector.maxMessageSize = maxMessageSize;
    return collector.Start();
}

std::vector<std::string> Framing(const std::string& framing) {
    if (framing.empty()) return {};
    return {"PELLUCART_TCP_FRAMING=" + framing};
}

TEST(Imptcp, KeepsEveryFieldInBothFramings) {
    Rsyslog collector;
    const std::string error = StartImptcp(collector, 0);
    REQUIRE_OR_SKIP(error.empty(), error);
    const std::string server = "tcp://127.0.0.1:" + std::to_string(collector.port());
    struct Case {
        std::vector<std::string> arguments;
        ExpectedEntry expected;
    };
    const std::string hostile = "quotes \" \\\" ] [pellucart@32473 eventid=\"9\"] caf\xC3\xA9 \x01 end";
    const std::string source = "App \"x\"\\y]";
    const Case cases[] = {
        {{"Backup finished", server, "warning", "2", "1000", "Backup"},
         {12, "Backup", "Backup", 2, 2, 1000, "Backup finished"}},
        {{hostile, server, "fail", "$10", "-1", source}, {84, source, "App_\"x\"\\y]", 16, 16, 0xFFFFFFFFu, hostile}},
    };
    size_t written = 0;
    for (const std::string framing : {"", "octet-counted", "traditional"}) {
        SCOPED_TRACE(framing.empty() ? "the default framing" : framing);
        const uint32_t before = BootMilliseconds();
        for (const Case& c : cases) {
            RunResult run = RunProgram(Pellucart(c.arguments), OutputTo::Pipe, Framing(framing));
            EXPECT_EQ(run.out, "Successfully written to the eventlog\n") << run.err;
            EXPECT_EQ(run.exitCode, 0);
        }
        const uint32_t after = BootMilliseconds();
        std::vector<LogRecord> records = collector.WaitForExactly(written + 2, 1);
        ASSERT_EQ(records.size(), written + 2);
        for (size_t i = 0; i < 2; ++i) ExpectEntry(records[written + i], cases[i].expected, before, after);
        written += 2;
    }
}

// imptcp takes as many bytes of a frame as maxMessageSize says, rsyslog's
// default 8,096. A longer frame: with octet counting it keeps the first
// 8,096 bytes, once; with line framing it stores those same bytes once for
// every byte beyond them, and once more. The run says written either way.
TEST(Imptcp, EntryOverItsLimitIsCutOrCopied) {
    REQUIRE_OR_SKIP(!Rsyslog::Executable().empty(), "rsyslogd is not installed (apt-get install rsyslog)");
    constexpr size_t limit = 8096;
    const std::string message = std::string(7599, 'L') + "!";
    for (const std::string framing : {"octet-counted", "traditional"}) {
        SCOPED_TRACE(framing);
        Rsyslog fresh;
        ASSERT_EQ(StartImptcp(fresh, limit), "");
        RunResult run = RunProgram(Pellucart({message, "tcp://127.0.0.1:" + std::to_string(fresh.port())}),
                                   OutputTo::Pipe, Framing(framing));
        EXPECT_EQ(run.out, "Successfully written to the eventlog\n") << run.err;
        EXPECT_EQ(run.exitCode, 0);
        std::vector<LogRecord> first = fresh.WaitForRecords(1);
        ASSERT_FALSE(first.empty());
        const LogRecord& cut = first[0];
        EXPECT_EQ(cut.raw.size(), limit);
        ASSERT_LT(cut.message.size(), message.size());
        EXPECT_EQ(message.compare(0, cut.message.size(), cut.message), 0) << "not the message's beginning";
        // The frame's length: its head, which the cut record shows whole,
        // and the message.
        const size_t frame = cut.raw.size() - cut.message.size() + message.size();
        const size_t copies = framing == "traditional" ? frame - limit + 1 : 1;
        std::vector<LogRecord> records = fresh.WaitForExactly(copies, 2);
        EXPECT_EQ(records.size(), copies);
        for (const LogRecord& record : records) EXPECT_EQ(record.raw, cut.raw);
    }
}

}  // namespace
