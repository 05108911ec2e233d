// Entries from the built program as syslog-ng stores them. Its syslog()
// source reads the octet count, over TCP and TLS, and keeps every field;
// its network() source reads lines: there the entry keeps its fields in
// line framing alone, and the default framing leaves the count in front.
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

class SyslogNgReceiver : public WithTestCertificates {
protected:
    void SetUp() override {
        WithTestCertificates::SetUp();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(StartSyslogNgOrSkip(receiver, certificates));
    }

    // Runs the program with arguments and these settings besides the CA.
    RunResult Run(const std::vector<std::string>& arguments, const std::vector<std::string>& settings = {}) {
        std::vector<std::string> environment = {caFile};
        environment.insert(environment.end(), settings.begin(), settings.end());
        return RunProgram(Pellucart(arguments), OutputTo::Pipe, TlsEnvironment(environment));
    }

    std::string Server(SyslogNgSource source) const {
        return (source == SyslogNgSource::SyslogTls ? "tls://localhost:" : "tcp://127.0.0.1:") +
               std::to_string(receiver.port(source));
    }

    SyslogNg receiver;
};

// Line breaks, quotes, brackets, backslashes, control bytes, 8-bit text
// and a 20,000-byte message, each whole, over TCP and over TLS.
TEST_F(SyslogNgReceiver, SyslogSourceKeepsEveryFieldOverTcpAndTls) {
    const std::vector<std::string> messages = {"Backup finished",
                                               "two\nlines\r\nand \"quotes\" ] [ \\ ctl \x01\x1b[31m\x7f\tend",
                                               "8-bit caf\xc3\xa9", std::string(20000, 'l')};
    const SyslogNgSource sources[] = {SyslogNgSource::SyslogTcp, SyslogNgSource::SyslogTls};
    const uint32_t before = BootMilliseconds();
    for (SyslogNgSource source : sources) {
        for (const std::string& message : messages) {
            RunResult run = Run({message, Server(source), "warning", "2", "1000", "Backup"});
            // Or, where the receiver closed while the line was still being
        // sent, the close seen as such: never stored either way.
        EXPECT_TRUE(run.out == "Successfully written to the eventlog\n" || run.out == "Broken pipe\n" ||
                    run.out == "Connection reset by peer\n")
            << SyslogNg::SourceName(source) << run.out << run.err;
            EXPECT_EQ(run.exitCode, 0);
        }
    }
    const uint32_t after = BootMilliseconds();
    const std::vector<JournalEntry> entries = receiver.WaitForEntries(2 * messages.size());
    EXPECT_EQ(entries.size(), 2 * messages.size());
    for (SyslogNgSource source : sources) {
        for (const std::string& message : messages) {
            SCOPED_TRACE(std::string(SyslogNg::SourceName(source)) + ": " + message.substr(0, 40));
            const JournalEntry* entry = SyslogNg::Find(entries, source, message);
            ASSERT_NE(entry, nullptr) << "not stored whole";
            ExpectSyslogNgEntry(*entry, message, before, after);
        }
    }
}

// network() reads lines: in line framing every field arrives; in the
// default framing the count stands in front of the entry
// and becomes its program, though the run was written.
TEST_F(SyslogNgReceiver, NetworkSourceKeepsEveryFieldInLineFramingAlone) {
    const std::vector<std::string> messages = {"Backup finished", "ctl \x01\x1b[31m\x7f\tend \"q\" ] \\",
                                               std::string(20000, 'l')};
    const uint32_t before = BootMilliseconds();
    for (const std::string& message : messages) {
        RunResult run = Run({message, Server(SyslogNgSource::NetworkTcp), "warning", "2", "1000", "Backup"},
                            {"PELLUCART_TCP_FRAMING=traditional"});
        EXPECT_EQ(run.out, "Successfully written to the eventlog\n") << run.err;
    }
    const uint32_t after = BootMilliseconds();
    RunResult counted = Run({"counted", Server(SyslogNgSource::NetworkTcp), "warning", "2", "1000", "Backup"});
    EXPECT_EQ(counted.out, "Successfully written to the eventlog\n") << counted.err;

    const std::vector<JournalEntry> entries = receiver.WaitForEntries(messages.size() + 1);
    ASSERT_EQ(entries.size(), messages.size() + 1);
    for (const std::string& message : messages) {
        SCOPED_TRACE(message.substr(0, 40));
        const JournalEntry* entry = SyslogNg::Find(entries, SyslogNgSource::NetworkTcp, message);
        ASSERT_NE(entry, nullptr) << "not stored whole";
        ExpectSyslogNgEntry(*entry, message, before, after);
    }
    // The counted frame: "LENGTH <12>1 ...", read as a traditional line.
    const JournalEntry& stored = entries.back();
    EXPECT_EQ(stored.at("PROGRAM").find_first_not_of("0123456789"), std::string::npos) << stored.at("PROGRAM");
    EXPECT_EQ(stored.at("MESSAGE").rfind("<12>1 ", 0), 0u) << stored.at("MESSAGE");
    EXPECT_EQ(stored.count("SD_type"), 0u);
}

// syslog() reads counts alone: a line is refused as a frame header, and
// the collector ends the connection quietly, as a syslog receiver does.
// The run cannot tell: it says written, and nothing is stored. This is
// why line framing is a setting, and the count the default.
TEST_F(SyslogNgReceiver, SyslogSourceStoresNothingOfALine) {
    for (SyslogNgSource source : {SyslogNgSource::SyslogTcp, SyslogNgSource::SyslogTls}) {
        RunResult run = Run({"a line", Server(source), "warning", "2", "1000", "Backup"},
                            {"PELLUCART_TCP_FRAMING=traditional"});
        // Or, where the receiver closed while the line was still being
        // sent, the close seen as such: never stored either way.
        EXPECT_TRUE(run.out == "Successfully written to the eventlog\n" || run.out == "Broken pipe\n" ||
                    run.out == "Connection reset by peer\n")
            << SyslogNg::SourceName(source) << run.out << run.err;
    }
    // A counted entry after them shows that the receiver was reading.
    RunResult counted = Run({"counted", Server(SyslogNgSource::SyslogTcp), "warning", "2", "1000", "Backup"});
    EXPECT_EQ(counted.exitCode, 0);
    const std::vector<JournalEntry> entries = receiver.WaitForEntries(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at("MESSAGE"), "counted");
}

}  // namespace
