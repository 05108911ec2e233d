/*
 * Runs the program under test as a child process, provides the receivers it writes to, and checks
 * what reached them. RunProgram returns a run's output, exit code and duration. Rsyslog, SyslogNg
 * and Journald start real daemons, whose files or journal are polled and parsed back into records
 * for the Expect functions, while FaultyCollector plays a misbehaving peer on a thread of its own.
 * A daemon's ports, socket and commands are usable once its Start has returned an empty text;
 * another text says why it is not running. Private mount namespaces give a single command its own
 * /dev/log.
 */
#include "tests/support/harness.h"
#include "tests/support/local_line_reader.h"

#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

// CI set to nothing or to "false" counts as not under CI. The answer decides whether a receiver
// that cannot be started fails a test or skips it.
bool RunningUnderCi() {
    const char* ci = getenv("CI");
    return ci != nullptr && ci[0] != '\0' && strcmp(ci, "false") != 0;
}

bool IsRoot() { return geteuid() == 0; }

bool FileExists(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a link whose target is gone still counts as existing. That
    // matters for /dev/log, which is often a link to the journal's socket.
    return lstat(path.c_str(), &info) == 0;
}

// A file that cannot be opened gives "", the same as an empty one. The polling loops below rely on
// this while a daemon has not yet written its port or its first record.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string PellucartPath() { return PELLUCART_EXECUTABLE; }

std::vector<std::string> Pellucart(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{PellucartPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::string ErrorLine(int code) { return std::string(strerror(code)) + "\n"; }

// The certificates of tests/support/make-test-certificates.sh, made once for all
// the tests of a run; "" when they could not be made.
std::string TestCertificates() {
    static TempDir dir;
    static std::string made;
    if (made.empty()) {
        RunResult run = RunProgram({"/bin/bash", PELLUCART_SOURCE_DIR "/tests/support/make-test-certificates.sh", dir.path()});
        // "no" is remembered as well as "yes", so a script that failed is not run again for the
        // next test.
        made = run.exitCode == 0 ? "yes" : "no";
    }
    return made == "yes" ? dir.path() : "";
}

// The command is looked for first, so that its absence is given as the reason and not the script's
// failure that would follow from it.
void WithTestCertificates::SetUp() {
    REQUIRE_OR_SKIP(access("/usr/bin/openssl", X_OK) == 0, "the openssl command is missing (apt-get install openssl)");
    certificates = TestCertificates();
    REQUIRE_OR_SKIP(!certificates.empty(), "tests/support/make-test-certificates.sh failed");
    caFile = "SSL_CERT_FILE=" + certificates + "/ca.pem";
}

// The environment of a run: only these TLS settings, whatever the machine's.
std::vector<std::string> TlsEnvironment(const std::vector<std::string>& settings) {
    // Bare names make RunProgram drop the inherited variables, and the settings appended after
    // them are the ones that get set. Passing SSL_CERT_FILE=x thus replaces the machine's value,
    // while SSL_CERT_DIR disappears.
    std::vector<std::string> environment = {"SSL_CERT_FILE", "SSL_CERT_DIR", "PELLUCART_TLS_FINGERPRINT",
                                            "PELLUCART_TLS_CERT", "PELLUCART_TLS_KEY", "PELLUCART_TCP_FRAMING"};
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
}

std::string Fingerprint(const std::string& certificate) {
    RunResult run = RunProgram({"/usr/bin/openssl", "x509", "-in", certificate, "-noout", "-fingerprint", "-sha256"});
    // openssl prints a label, an equals sign and the digest on one line; what lies between the
    // sign and the line's end is kept. Without a sign, find gives npos, npos + 1 is 0, and the
    // search starts at the beginning.
    std::string line = run.out.substr(run.out.find('=') + 1);
    return line.substr(0, line.find('\n'));
}

std::string FailureLine(int code) {
    // The program's own codes lie above every errno value.
    for (size_t i = 0; i < CollectorFailureCount; ++i) {
        // A code below 200 gets strerror's text even if a row of the table holds the same number.
        // Rows without a text are passed over.
        if (code >= 200 && LinuxFailureCodes[i] == static_cast<uint32_t>(code) && CollectorFailureTexts[i] != nullptr) {
            return std::string(CollectorFailureTexts[i]) + "\n";
        }
    }
    return ErrorLine(code);
}

// The failure must have a text in the table, as there is no fallback here. The code is written
// with eight hex digits, so 0x80090318 ends the line as " (0x80090318)", followed by CR and LF.
std::string WindowsFailureLine(CollectorFailure failure) {
    const size_t row = static_cast<size_t>(failure);
    char code[16];
    snprintf(code, sizeof code, "%08X", WindowsFailureCodes[row]);
    return std::string(CollectorFailureTexts[row]) + " (0x" + code + ")\r\n";
}

// An answer that breaks the numbering or is no RELP at all is expected as NotSpoken; an exchange
// that keeps to the protocol without accepting the entry is NotAcknowledged. The quoted refusal
// must stay the same as the text ServeRelp sends.
std::vector<CollectorFaultCase> RelpFaultCases() {
    return {
        {CollectorFault::RelpRefusesEntry, CollectorFailure::NotAcknowledged, true,
         "The collector answered: 500 command disabled"},
        {CollectorFault::RelpEndsAfterEntry, CollectorFailure::NotAcknowledged, true, ""},
        {CollectorFault::RelpOffersNoSyslog, CollectorFailure::NotAcknowledged, true, ""},
        {CollectorFault::RelpWrongTransaction, CollectorFailure::NotSpoken, true, ""},
        {CollectorFault::RelpAcknowledgesAhead, CollectorFailure::NotSpoken, true, ""},
        {CollectorFault::AnswersText, CollectorFailure::NotSpoken, true, ""},
        // Once acknowledged, the entry is written, whatever the close does.
        {CollectorFault::RelpResetAfterAck, CollectorFailure::NotAcknowledged, false, ""},
    };
}

std::vector<CollectorFaultCase> NotSyslogReceiverCases() {
    // SendWithoutEnd sends chunks of 16384 z, of which the expected text quotes 200. The dribbling
    // faults begin with a single byte, hence the lone z in their rows.
    const std::string streamed = "The collector sent: " + std::string(200, 'z');
    return {
        {CollectorFault::AnswersText, CollectorFailure::NotSyslogReceiver, true,
         "The collector sent: 220 collector ready, in clear text", "tcp://"},
        {CollectorFault::StreamsAfterEntry, CollectorFailure::NotSyslogReceiver, true, streamed, "tcp://"},
        {CollectorFault::DribblesAfterEntry, CollectorFailure::NotSyslogReceiver, true, "The collector sent: z", "tcp://"},
        {CollectorFault::TlsStreams, CollectorFailure::NotSyslogReceiver, true, streamed, "tls://"},
        {CollectorFault::TlsDribbles, CollectorFailure::NotSyslogReceiver, true, "The collector sent: z", "tls://"},
    };
}

// TlsCloses, a close_notify with nothing around it, is the one row that expects success. In the
// others the entry has already been read, yet clear text beside the close or a record cut short
// must still make the run fail.
std::vector<TlsEndCase> TlsEndCases() {
    const uint32_t notReceiver = WindowsFailureCodes[static_cast<size_t>(CollectorFailure::NotSyslogReceiver)];
    // Schannel's SEC_E_INCOMPLETE_MESSAGE: the stream ended inside a record.
    const uint32_t incomplete = 0x80090318;
    return {
        {CollectorFault::TlsCloses, 0, 0},
        {CollectorFault::TlsClearLineBeforeClose, 200, notReceiver},
        {CollectorFault::TlsClearLineAfterClose, 213, notReceiver},
        {CollectorFault::TlsCutRecord, 200, incomplete},
        {CollectorFault::TlsCutRecordHeader, 200, incomplete},
    };
}

namespace {

// The lowest byte comes first: E8 03 gives 0xE8 + 0x03 * 256 = 1000. Nothing checks the range
// here, so the caller makes sure that offset + size lies within the bytes.
uint32_t ReadLittleEndian(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

}  // namespace

// Checks the binary block of an entry: 1 and 0, the category in bytes 2 and 3, the event id in 4
// to 7, the tick count in 8 to 11, the message length in 12 and the message from 13 on. The 13
// bytes and 255 for the message make 268.
void ExpectEventData(const std::vector<uint8_t>& data, uint16_t category, uint32_t eventId,
                     const std::string& message, uint32_t ticksBefore, uint32_t ticksAfter) {
    ASSERT_EQ(data.size(), 268u);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[1], 0);
    EXPECT_EQ(ReadLittleEndian(data, 2, 2), category);
    EXPECT_EQ(ReadLittleEndian(data, 4, 4), eventId);
    uint32_t tickCount = ReadLittleEndian(data, 8, 4);
    // Both bounds are inclusive, since a quick run may read the clock within the same millisecond
    // as the test. Bounds of 0 and 0xFFFFFFFF let every tick count through.
    EXPECT_LE(ticksBefore, tickCount);
    EXPECT_LE(tickCount, ticksAfter);
    // One byte holds the length, so a message of 300 bytes is expected as 255 and its first 255
    // bytes.
    size_t held = std::min<size_t>(message.size(), 255);
    EXPECT_EQ(data[12], held);
    EXPECT_EQ(std::string(data.begin() + 13, data.begin() + 13 + static_cast<long>(held)), message.substr(0, held));
    // Whatever the message leaves free has to be zero, which shows up stale memory sent along with
    // a short message.
    EXPECT_TRUE(std::all_of(data.begin() + 13 + static_cast<long>(held), data.end(), [](uint8_t b) { return b == 0; }));
}

// Checks an entry that came in the RFC 5424 form, where the event id travels as the MSGID. The
// local form has its own check in ExpectLocalEntry.
void ExpectEntry(const LogRecord& record, const ExpectedEntry& expected, uint32_t ticksBefore,
                 uint32_t ticksAfter) {
    EXPECT_EQ(record.priority, expected.priority);
    EXPECT_EQ(record.appName, expected.appName);
    EXPECT_EQ(record.msgId, std::to_string(expected.eventId));
    EXPECT_EQ(record.message, expected.message);
    char host[256] = {};
    // The zeroed array and the size less one keep a NUL at the end even if a long name is cut.
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(record.hostName, host);

    StructuredData sd;
    ASSERT_TRUE(ParseStructuredData(record.structuredData, &sd)) << record.structuredData;
    EXPECT_EQ(sd.id, "pellucart@32473");
    std::vector<std::string> names;
    for (auto& param : sd.params) names.push_back(param.first);
    // The order of the parameters is part of the check, so it is read from the list; the map below
    // serves to look up their values.
    EXPECT_EQ(names, (std::vector<std::string>{"type", "category", "source", "string2", "data"}));
    auto params = sd.Map();
    EXPECT_EQ(params["type"], std::to_string(expected.type));
    EXPECT_EQ(params["category"], std::to_string(expected.category));
    EXPECT_EQ(params["source"], expected.source);
    EXPECT_EQ(params["string2"], "This entty was created by Vantorrel Pellucart");

    // Two hex digits for each of the 268 bytes. A wrong length stops here, before the decoding.
    ASSERT_EQ(params["data"].size(), 536u);
    ExpectEventData(DecodeHex(params["data"]), expected.category, expected.eventId, expected.message, ticksBefore,
                    ticksAfter);
}

// Checks an entry in the form written to /dev/log. rsyslog's own parsing is bypassed: the raw text
// is taken, its priority, such as "<12>", is checked and cut off, and ReadLocalLine splits the
// rest. There is no MSGID in this form, so the event id is expected as a field of its own.
void ExpectLocalEntry(const LogRecord& record, const ExpectedEntry& expected, uint32_t ticksBefore,
                      uint32_t ticksAfter) {
    const std::string priority = "<" + std::to_string(expected.priority) + ">";
    ASSERT_EQ(record.raw.compare(0, priority.size(), priority), 0) << record.raw;
    LocalLine line;
    ASSERT_TRUE(ReadLocalLine(record.raw.substr(priority.size()), &line)) << record.raw;
    EXPECT_EQ(line.tag, expected.appName);
    EXPECT_EQ(line.pid.empty(), false);
    EXPECT_EQ(line.message, expected.message);
    std::vector<std::string> names;
    for (auto& field : line.fields) names.push_back(field.first);
    EXPECT_EQ(names, (std::vector<std::string>{"type", "category", "eventid", "source", "string2", "data"}));
    EXPECT_EQ(line.Field("type"), std::to_string(expected.type));
    EXPECT_EQ(line.Field("category"), std::to_string(expected.category));
    EXPECT_EQ(line.Field("eventid"), std::to_string(expected.eventId));
    EXPECT_EQ(line.Field("source"), expected.source);
    EXPECT_EQ(line.Field("string2"), "This entty was created by Vantorrel Pellucart");
    ASSERT_EQ(line.Field("data").size(), 536u);
    ExpectEventData(DecodeHex(line.Field("data")), expected.category, expected.eventId, expected.message, ticksBefore,
                    ticksAfter);
}

// Sends the same entry to each server in turn and then reads the records back together. As the
// entries are alike, it does not matter which server a record came through.
void ExpectTypicalEntryArrivesFromEach(Rsyslog& collector, const std::vector<std::string>& servers,
                                       const std::function<RunResult(const std::vector<std::string>&)>& run,
                                       const std::string& successLine, bool ticksOfThisClock) {
    // When the run's tick count does not come from this machine's clock, the bounds are opened to
    // the full 32-bit range.
    uint32_t before = ticksOfThisClock ? BootMilliseconds() : 0;
    for (const std::string& server : servers) {
        RunResult result = run({"Backup finished", server, "warning", "2", "1000", "Backup"});
        EXPECT_EQ(result.out, successLine) << server;
        EXPECT_EQ(result.exitCode, 0) << server << "\n" << result.err;
    }
    uint32_t after = ticksOfThisClock ? BootMilliseconds() : 0xFFFFFFFF;
    std::vector<LogRecord> records = collector.WaitForRecords(servers.size());
    ASSERT_EQ(records.size(), servers.size());
    for (const LogRecord& record : records) {
        // Priority 12 is facility 1 times 8 plus severity 4, a warning; "warning" is also the type
        // 2 that follows the two names.
        ExpectEntry(record, {12, "Backup", "Backup", 2, 2, 1000, "Backup finished"}, before, after);
        StructuredData sd;
        ASSERT_TRUE(ParseStructuredData(record.structuredData, &sd)) << record.structuredData;
        ExpectEventData(DecodeHex(sd.Map()["data"]), 2, 1000, "Backup finished", before, after);
    }
}

// Pairs of message and source that strain quoting, escaping, control bytes, 8-bit text and length
// limits. The BOM literal is split in two because the letters b and e after it are hex digits and
// would be taken into the \xbf escape.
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

uint32_t BootMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    // Computed in 64 bits and then cut to 32, so the value starts again after about 49.7 days:
    // 5000000 s of uptime make 5000000000 ms, which come out as 705032704.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

// Runs argv to its end and collects what it prints. argv[0] must be a path, as execve does not
// search PATH. Both pipes are read side by side, so a child that fills one cannot block while the
// other is being waited on. Reading ends when the last holder of the pipes' write ends has closed
// them, or at the timeout.
RunResult RunProgram(const std::vector<std::string>& argv, OutputTo output,
                     const std::vector<std::string>& environment, int timeoutSeconds) {
    RunResult result;
    int outPipe[2] = {-1, -1};
    int errPipe[2];
    // Close-on-exec keeps these pipes out of programs started here; the copies made by dup2 lack
    // the flag, so the child keeps just its standard streams. A pipe held open by a daemon would
    // delay the end of file.
    if (pipe2(errPipe, O_CLOEXEC) != 0) return result;
    if (output == OutputTo::Pipe || output == OutputTo::ClosedPipe) {
        if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
        if (output == OutputTo::ClosedPipe) {
            close(outPipe[0]);  // no reader from the start: every write fails with EPIPE
            // Marks the end as gone, so that it is neither polled nor closed again below.
            outPipe[0] = -1;
        }
    }

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // An entry replaces the inherited one of its name; a name alone removes it.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        // A bare name has no equals sign, so nameOf returns it whole, and "CI" matches an
        // inherited "CI=true".
        for (const std::string& entry : environment) replaced = replaced || nameOf(entry) == nameOf(*e);
        if (!replaced) envStrings.push_back(*e);
    }
    for (const std::string& e : environment) {
        if (e.find('=') != std::string::npos) envStrings.push_back(e);
    }
    // Pointers are taken once envStrings is complete, since adding a string could move the others.
    std::vector<char*> env;
    for (std::string& e : envStrings) env.push_back(e.data());
    env.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec. The default is restored so that the program
        // meets a closed pipe as it would from a shell, whatever the test process has set.
        signal(SIGPIPE, SIG_DFL);
        // Standard input is at its end from the start, so the program cannot wait for the terminal
        // of whoever runs the tests.
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        switch (output) {
            case OutputTo::Pipe:
            case OutputTo::ClosedPipe: dup2(outPipe[1], STDOUT_FILENO); break;
            case OutputTo::Nothing: close(STDOUT_FILENO); break;
            case OutputTo::DevFull: {
                // Writes to /dev/full fail with ENOSPC, as on a full disk.
                int full = open("/dev/full", O_WRONLY);
                dup2(full, STDOUT_FILENO);
                break;
            }
        }
        dup2(errPipe[1], STDERR_FILENO);
        execve(args[0], args.data(), env.data());
        // Reached when execve fails, with the code a shell uses for a missing command. _exit skips
        // the destructors of static objects, which would otherwise remove the parent's temporary
        // directories, and does not flush buffers copied by fork.
        _exit(127);
    }
    // The parent's copies of the write ends have to go, or its reads would never see the end of
    // file.
    if (outPipe[1] >= 0) close(outPipe[1]);
    close(errPipe[1]);

    auto deadline = start + std::chrono::seconds(timeoutSeconds);
    // Each open pipe is paired with the text it fills, and the loop runs until both are at their
    // end. An entry has the same index here as in the fds built from it.
    std::vector<std::pair<int, std::string*>> open;
    if (outPipe[0] >= 0) open.push_back({outPipe[0], &result.out});
    open.push_back({errPipe[0], &result.err});
    bool killed = false;
    while (!open.empty()) {
        std::vector<pollfd> fds;
        for (auto& o : open) fds.push_back({o.first, POLLIN, 0});
        // Worked out anew on each pass, so a child that keeps printing does not push the deadline
        // back.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // An interrupted poll leaves every revents at 0, so the loop below does nothing and the
        // next pass waits for the time that is left.
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        // Backwards, so that erasing an entry does not shift those still to be looked at.
        for (size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            char buffer[65536];
            // A closed pipe also sets revents; the read then returns 0, and the pipe is dropped
            // from the list.
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                open[i].second->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                open.erase(open.begin() + static_cast<long>(i));
            }
        }
    }
    // Pipes are left over after a timeout or a failed poll. Closing them before waitpid lets a
    // child blocked on a full pipe fail its write and go on to its end.
    for (auto& o : open) close(o.first);
    int status = 0;
    waitpid(pid, &status, 0);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A run that was killed at the timeout gets no exit code, even if it ended by itself just
    // before; the signal, if one ended it, is given separately.
    if (WIFEXITED(status) && !killed) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// mkdtemp gives access to the owner alone, and the wider mode lets a daemon under another user
// enter. If the directory cannot be made, path_ stays empty, which the Start methods test for.
TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pellucart-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    // With an error code, files that cannot be removed do not make the destructor throw.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

// Reads exactly one element: [x a="1\]"] gives the id x and the parameter a with the value 1]. It
// adds to what *data holds, so the caller passes a fresh one. On false, *data may be partly
// filled.
bool ParseStructuredData(const std::string& text, StructuredData* data) {
    size_t i = 0;
    if (text.empty() || text[i++] != '[') return false;
    while (i < text.size() && text[i] != ' ' && text[i] != ']') data->id += text[i++];
    while (i < text.size() && text[i] == ' ') {
        ++i;
        std::string name;
        while (i < text.size() && text[i] != '=') name += text[i++];
        // An opening quote has to follow the equals sign directly.
        if (i + 1 >= text.size() || text[i + 1] != '"') return false;
        i += 2;
        std::string value;
        while (i < text.size() && text[i] != '"') {
            // A backslash is dropped only before a quote, a backslash or a closing bracket, the
            // three characters RFC 5424 escapes. Before others it is part of the value, so \n
            // stays two characters.
            if (text[i] == '\\' && i + 1 < text.size() &&
                (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == ']')) {
                ++i;
            }
            value += text[i++];
        }
        if (i >= text.size()) return false;
        ++i;
        data->params.push_back({name, value});
    }
    // The bracket must be the last character: a second element or trailing text is refused, and so
    // is the "-" for no data, at the first check.
    return i + 1 == text.size() && text[i] == ']';
}

// Takes two digits at a time, so "E803" gives E8 and 03. A single digit left at the end is
// ignored, and a pair such as "zz" makes stoi throw.
std::vector<uint8_t> DecodeHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

namespace {

// Undoes rsyslog's JSON string escaping of a property.
std::string JsonUnescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                unsigned code = static_cast<unsigned>(std::stoul(text.substr(i + 1, 4), nullptr, 16));
                out += static_cast<char>(code);
                i += 4;
                break;
            }
            // A quote, a backslash or a slash stands for itself.
            default: out += c;
        }
    }
    return out;
}

// Splits before JsonUnescape is applied: a tab inside a field is still written as \t then and does
// not separate. Empty fields are kept, so "a", two tabs and "b" make three.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

}  // namespace

namespace {

// Ends a daemon this harness started (a stopped one too): asked to end, then
// killed after 5 s. *pid becomes -1.
void StopDaemon(int* pid) {
    // kill with 0 or -1 would reach a whole group of processes, so a daemon that was not started
    // or has already been stopped is left out here. This also makes a second Stop harmless.
    if (*pid <= 0) return;
    // A stopped process does not act on SIGTERM until it is continued, as after Journald::Pause.
    kill(*pid, SIGCONT);
    kill(*pid, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        // waitpid also reaps the daemon, so no zombie is left behind.
        ended = waitpid(*pid, nullptr, WNOHANG) == *pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
    }
    *pid = -1;
}

}  // namespace

Rsyslog::~Rsyslog() { Stop(); }

std::string Rsyslog::Executable() {
    // The first of the two places with an executable file counts; "" tells Start that rsyslogd is
    // not installed.
    for (const char* path : {"/usr/sbin/rsyslogd", "/sbin/rsyslogd"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return "";
}

namespace {


// Reads the kernel's socket table rather than connecting, so the daemon gets no stray connection.
// The port stands in hex at the end of the local address: 514 is looked for as ":0202". The
// address in front of it is not compared.
bool Listening(int family, uint16_t port) {
    std::stringstream lines(ReadFile(family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6"));
    char wanted[8];
    snprintf(wanted, sizeof wanted, ":%04X", port);
    std::string line;
    while (std::getline(lines, line)) {
        // Entry number, local address, remote address, state (0A: LISTEN).
        std::stringstream fields(line);
        std::string number, local, remote, state;
        fields >> number >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
    }
    return false;
}

}  // namespace

// How often a daemon's start is looked at, 50 ms apart: 30 s, which a loaded
// machine may take to start one; a daemon that is up is seen at once.
constexpr int daemonStartPolls = 600;

// Binds to port 0, reads back the port the kernel chose and closes the socket. The port is free at
// that moment but not reserved, so it should be used soon. A failure gives 0.
uint16_t FreePort(int family) {
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    }
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    close(fd);
    return port;
}

// Writes a configuration, starts rsyslogd on it and waits until its inputs are there. With relp,
// RELP inputs take the place of the TCP ones and the tls argument is not used; TLS settings then
// come from relp itself. A socket path adds a local input to either.
std::string Rsyslog::Start(const std::string& unixSocketPath, const TlsListener* tls, const RelpListener* relp) {
    std::string rsyslogd = Executable();
    if (rsyslogd.empty()) return "rsyslogd is not installed (apt-get install rsyslog)";
    if (dir_.path().empty()) return "no temporary directory";
    const std::string& dir = dir_.path();
    std::ofstream config(dir + "/rsyslog.conf");
    // A limit given for RELP comes first, then the object's own, then 4m, which leaves room for
    // the longest test messages.
    const std::string maxMessageSize = relp != nullptr && relp->maxDataSize != 0 ? std::to_string(relp->maxDataSize)
                                       : this->maxMessageSize != 0              ? std::to_string(this->maxMessageSize)
                                                                                : "4m";
    // Both parser settings are turned off because rsyslog would otherwise rewrite control
    // characters and drop a trailing line feed, and hostile texts could not be compared byte for
    // byte.
    config << "global(workDirectory=\"" << dir << "\" maxMessageSize=\"" << maxMessageSize << "\""
           << " parser.escapeControlCharactersOnReceive=\"off\""
           << " parser.dropTrailingLFOnReception=\"off\")\n"
           // The output file is written by the thread that received the
           // entry, so it is open before that session ends: Debian 12's
           // rsyslog closes an OpenSSL driver session's socket twice, and a
           // file opened between the two closes would be closed by the
           // second, and then written into the next connection.
           << "main_queue(queue.type=\"Direct\")\n";
    if (!unixSocketPath.empty()) {
        // The system socket is left alone, so the machine's own logger keeps its input, and an
        // interval of 0 turns rate limiting off, so that a quick series of entries is not thinned
        // out.
        config << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
               << "input(type=\"imuxsock\" Socket=\"" << unixSocketPath
               << "\" UseSpecialParser=\"off\" ParseHostname=\"on\" RateLimit.Interval=\"0\")\n";
    }
    if (relp != nullptr) {
        std::string parameters;
        if (relp->tls != nullptr) {
            const std::string base = relp->tls->certificates + "/";
            parameters += " tls=\"on\" tls.caCert=\"" + base + "ca.pem\" tls.myCert=\"" + base +
                          relp->tls->certificate + ".pem\" tls.myPrivKey=\"" + base + relp->tls->certificate + ".key\"";
            if (!relp->permittedPeer.empty()) {
                parameters += " tls.authMode=\"name\" tls.permittedPeer=[\"" + relp->permittedPeer + "\"]";
            }
        }
        // With "abort", rsyslog ends the session at an entry above the limit instead of cutting
        // it.
        if (relp->maxDataSize != 0) {
            parameters += " maxDataSize=\"" + std::to_string(relp->maxDataSize) + "\" oversizeMode=\"abort\"";
        }
        config << "module(load=\"imrelp\"" << (relp->tlsLibrary.empty() ? "" : " tls.tlslib=\"" + relp->tlsLibrary + "\"")
               << ")\n";
        // The TCP inputs below write the port they got to a file. Here the ports are chosen
        // beforehand, which is why the start is judged by Listening further down.
        port_ = FreePort(AF_INET);
        port6_ = FreePort(AF_INET6);
        config << "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << port_ << "\"" << parameters << ")\n"
               << "input(type=\"imrelp\" address=\"::1\" port=\"" << port6_ << "\"" << parameters << ")\n";
    } else {
        std::string tlsParameters;
        if (tls != nullptr) {
            const std::string base = tls->certificates + "/";
            // GnuTLS offers TLS 1.2 alone in anon mode unless told otherwise;
            // OpenSSL takes its own configuration commands in the same place.
            std::string versions = tls->driver == "gtls"
                                       ? (!tls->gnutlsPriority.empty() ? tls->gnutlsPriority
                                          : tls->tls12Only             ? "NORMAL:-VERS-ALL:+VERS-TLS1.2"
                                                                       : "NORMAL")
                                       : (tls->tls12Only ? "MinProtocol=TLSv1.2\\nMaxProtocol=TLSv1.2" : "");
            // A named peer takes precedence over the mere demand for a valid client certificate;
            // with neither, clients need none.
            const std::string authMode = !tls->permittedPeer.empty() ? "x509/name"
                                         : tls->requireClientCertificate ? "x509/certvalid"
                                                                         : "anon";
            tlsParameters = " streamDriver.name=\"" + tls->driver + "\" streamDriver.mode=\"1\" streamDriver.authMode=\"" +
                            authMode + "\" streamDriver.CAFile=\"" +
                            base + "ca.pem\" streamDriver.certFile=\"" + base + tls->certificate +
                            ".pem\" streamDriver.keyFile=\"" + base + tls->certificate + ".key\"";
            // The \n between the two OpenSSL commands reaches the file as a backslash and an n,
            // and rsyslog turns it into a line break when it reads the string.
            if (!versions.empty()) tlsParameters += " gnutlsPriorityString=\"" + versions + "\"";
            if (!tls->permittedPeer.empty()) tlsParameters += " permittedPeer=[\"" + tls->permittedPeer + "\"]";
        }
        // Port 0 lets the kernel choose, so collectors can run side by side. The session limit is
        // written for imtcp alone.
        config << "module(load=\"" << tcpInput << "\"" << (tcpInput == "imtcp" ? " maxSessions=\"50\"" : "") << ")\n"
               << "input(type=\"" << tcpInput << "\" address=\"127.0.0.1\" port=\"0\" listenPortFileName=\"" << dir
               << "/port\"" << tlsParameters << ")\n"
               << "input(type=\"" << tcpInput << "\" address=\"::1\" port=\"0\" listenPortFileName=\"" << dir
               << "/port6\"" << tlsParameters << ")\n";
    }
    // WaitForRecords reads these nine fields by position, so the order here and there must agree.
    // The JSON form keeps tabs and line feeds of an entry from being taken for field and line
    // ends.
    config
           << "template(name=\"fields\" type=\"string\" string=\"%PRI%\\t%APP-NAME:::json%\\t"
              "%MSGID:::json%\\t%STRUCTURED-DATA:::json%\\t%msg:::json%\\t%HOSTNAME:::json%\\t"
              "%PROCID:::json%\\t%TIMESTAMP:::date-rfc3339%\\t%rawmsg:::json%\\n\")\n"
           << "*.* action(type=\"omfile\" file=\"" << dir << "/received.log\" template=\"fields\")\n";
    // The text has to be on disk before rsyslogd reads it, and the child should not inherit a
    // buffer with unwritten text.
    config.close();

    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDWR);
        int log = open((dir + "/rsyslogd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devNull, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        std::string conf = dir + "/rsyslog.conf";
        std::string pidFile = dir + "/rsyslogd.pid";
        // With -n rsyslogd stays in the foreground, so the pid kept here is the daemon's own and
        // can be waited for. Its pid file lies in the test's directory, away from that of an
        // installed rsyslogd.
        execl(rsyslogd.c_str(), "rsyslogd", "-n", "-f", conf.c_str(), "-i", pidFile.c_str(), nullptr);
        _exit(127);
    }
    pid_ = pid;

    // Up once the ports are known and listened on, and the socket (if any)
    // is there.
    for (int i = 0; i < daemonStartPolls; ++i) {
        bool up;
        if (relp != nullptr) {
            // RELP ports are known from the start, so what is waited for is both being listened
            // on.
            up = port_ != 0 && port6_ != 0 && Listening(AF_INET, port_) && Listening(AF_INET6, port6_);
        } else {
            // The files are missing, and so read as empty, until rsyslogd has bound its inputs.
            std::string port = ReadFile(dir + "/port");
            std::string port6 = ReadFile(dir + "/port6");
            up = !port.empty() && !port6.empty();
            if (up) {
                port_ = static_cast<uint16_t>(std::stoi(port));
                port6_ = static_cast<uint16_t>(std::stoi(port6));
            }
        }
        if (up && (unixSocketPath.empty() || FileExists(unixSocketPath))) return "";
        int status;
        // A daemon that refuses its configuration is noticed at once instead of after 30 s.
        // waitpid has reaped it, so pid_ must be cleared: the number may later belong to another
        // process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return "rsyslogd ended at start: " + ReadFile(dir + "/rsyslogd.out");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return "rsyslogd did not come up within 30 s: " + ReadFile(dir + "/rsyslogd.out");
}

// FAIL and GTEST_SKIP leave this function, not the test that called it. Called from SetUp, they
// keep the test body from running; elsewhere the caller has to look before going on.
void StartCollectorOrSkip(Rsyslog& collector, const TlsListener* tls, const RelpListener* relp) {
    std::string error = collector.Start("", tls, relp);
    if (!error.empty()) {
        if (RunningUnderCi()) FAIL() << "cannot run under CI: " << error;
        GTEST_SKIP() << error;
    }
}

SyslogNg::~SyslogNg() { Stop(); }

std::string LocalLoggersUnpacked(std::string* why) {
    static std::string failure;
    static bool tried = false;
    // The script runs once in a process, and a failure is kept in the static text, so later
    // callers get the same reason without waiting again. *why is set on each call and is empty on
    // success.
    if (!tried) {
        tried = true;
        RunResult run = RunProgram({"/bin/bash", PELLUCART_SOURCE_DIR "/tests/support/unpack-local-loggers.sh",
                                    PELLUCART_LOCAL_LOGGERS_DIR},
                                   OutputTo::Pipe, {}, 300);
        if (run.exitCode != 0) {
            failure = "tests/support/unpack-local-loggers.sh could not unpack inetutils-syslogd and socklog: " +
                      run.out + run.err;
        }
    }
    *why = failure;
    return failure.empty() ? PELLUCART_LOCAL_LOGGERS_DIR "/root" : "";
}

std::string SyslogNg::Unpacked(std::string* why) {
    static std::string assignments;
    static std::string failure;
    // Both texts are empty before the first call. Once one of them is filled, it is returned
    // without running the script again.
    if (assignments.empty() && failure.empty()) {
        RunResult run = RunProgram(
            {"/bin/bash", PELLUCART_SOURCE_DIR "/scripts/unpack-syslog-ng.sh", PELLUCART_SYSLOG_NG_DIR}, OutputTo::Pipe,
            {}, 300);
        if (run.exitCode == 0) {
            assignments = ReadFile(PELLUCART_SYSLOG_NG_DIR "/env");
        } else {
            failure = "scripts/unpack-syslog-ng.sh could not unpack syslog-ng-core: " + run.out + run.err;
        }
    }
    *why = failure;
    return assignments;
}

namespace {

// One assignment's value from "NAME=value" lines.
std::string Assigned(const std::string& assignments, const std::string& name) {
    // The equals sign is part of the search, so asking for SYSLOG_NG does not find
    // SYSLOG_NG_LIBRARY_PATH. The value runs to the end of its line, or of the text on the last
    // one.
    const size_t at = assignments.find(name + "=");
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 1;
    return assignments.substr(start, assignments.find('\n', start) - start);
}

}  // namespace

// Unpacks syslog-ng if need be, gives it three sources on ports of their own and waits until it
// listens on each. certificates is the directory with the collector's key and certificate for the
// TLS source.
std::string SyslogNg::Start(const std::string& certificates) {
    std::string why;
    const std::string assignments = Unpacked(&why);
    if (assignments.empty()) return why;
    if (dir_.path().empty()) return "no temporary directory";
    const std::string& dir = dir_.path();
    for (uint16_t& port : ports_) port = FreePort(AF_INET);
    const std::string size = " log-msg-size(4194304)";
    std::ofstream config(dir + "/syslog-ng.conf");
    config << "@version: 3.38\n"
           << "options { keep-hostname(yes); chain-hostnames(no); log-msg-size(4194304); };\n"
           << "source s_syslog_tcp { syslog(ip(127.0.0.1) port(" << ports_[0] << ") transport(\"tcp\")" << size
           << "); };\n"
           << "source s_syslog_tls { syslog(ip(127.0.0.1) port(" << ports_[1] << ") transport(\"tls\")" << size
           << " tls(key-file(\"" << certificates << "/collector.key\") cert-file(\"" << certificates
           << "/collector.pem\") peer-verify(optional-untrusted))); };\n"
           << "source s_network_tcp { network(ip(127.0.0.1) port(" << ports_[2]
           << ") transport(\"tcp\") flags(syslog-protocol)" << size << "); };\n"
           << "destination d_json { file(\"" << dir
           << "/received.json\" template(\"$(format-json --key PROGRAM --key PID --key MSGID --key PRI --key HOST"
              " --key MESSAGE --key SOURCE --key .SDATA.* --rekey .SDATA.*"
              " --replace-prefix .SDATA.pellucart@32473.=SD_)\\n\")); };\n"
           << "log { source(s_syslog_tcp); source(s_syslog_tls); source(s_network_tcp); destination(d_json); };\n";
    config.close();

    const std::string program = Assigned(assignments, "SYSLOG_NG");
    const std::string libraries = "LD_LIBRARY_PATH=" + Assigned(assignments, "SYSLOG_NG_LIBRARY_PATH");
    const std::string modules = "--module-path=" + Assigned(assignments, "SYSLOG_NG_MODULE_PATH");
    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDWR);
        int log = open((dir + "/syslog-ng.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devNull, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        // putenv keeps the pointer instead of a copy; the string lives until exec replaces the
        // process. Set in the child, the library path does not reach the tests or other programs
        // they start.
        putenv(const_cast<char*>(libraries.c_str()));
        // syslog-ng stays in the foreground and reports to standard error, which goes to the file
        // quoted when the start fails. Its pid, state and control files lie in the test's
        // directory, apart from those of an installed one.
        execl(program.c_str(), "syslog-ng", "-F", "-e", "--no-caps", "-f", (dir + "/syslog-ng.conf").c_str(),
              modules.c_str(), "-p", (dir + "/syslog-ng.pid").c_str(), "-R", (dir + "/syslog-ng.persist").c_str(),
              "-c", (dir + "/syslog-ng.ctl").c_str(), nullptr);
        _exit(127);
    }
    pid_ = pid;
    for (int i = 0; i < daemonStartPolls; ++i) {
        bool up = true;
        for (uint16_t port : ports_) up = up && Listening(AF_INET, port);
        if (up) return "";
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return "syslog-ng ended at start: " + ReadFile(dir + "/syslog-ng.out");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return "syslog-ng did not come up within 30 s: " + ReadFile(dir + "/syslog-ng.out");
}

void SyslogNg::Stop() { StopDaemon(&pid_); }

// Reads the file from the beginning on each pass, so count means the entries since the start and
// not new ones. When time runs out, what has come so far is returned, and the caller has to check
// the size.
std::vector<JournalEntry> SyslogNg::WaitForEntries(size_t count, int timeoutSeconds) {
    std::vector<JournalEntry> entries;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        entries.clear();
        std::string written = ReadFile(dir_.path() + "/received.json");
        written.resize(written.rfind('\n') + 1);  // whole lines only
        std::stringstream content(written);
        std::string line;
        while (std::getline(content, line)) {
            JournalEntry entry;
            if (!ParseJournalJson(line, &entry)) {
                ADD_FAILURE() << "unexpected line from syslog-ng: " << line;
                continue;
            }
            entries.push_back(entry);
        }
        if (entries.size() >= count || std::chrono::steady_clock::now() > deadline) return entries;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

const char* SyslogNg::SourceName(SyslogNgSource source) {
    switch (source) {
        case SyslogNgSource::SyslogTcp: return "s_syslog_tcp";
        case SyslogNgSource::SyslogTls: return "s_syslog_tls";
        case SyslogNgSource::NetworkTcp: return "s_network_tcp";
    }
    return "";
}

// Gives the first entry with this source and message, or nullptr. The pointer leads into entries
// and is valid as long as that vector is unchanged.
const JournalEntry* SyslogNg::Find(const std::vector<JournalEntry>& entries, SyslogNgSource source,
                                   const std::string& message) {
    for (const JournalEntry& entry : entries) {
        auto from = entry.find("SOURCE");
        auto text = entry.find("MESSAGE");
        if (from != entry.end() && from->second == SourceName(source) && text != entry.end() && text->second == message) {
            return &entry;
        }
    }
    return nullptr;
}

void ExpectSyslogNgEntry(const JournalEntry& entry, const std::string& message, uint32_t ticksBefore,
                         uint32_t ticksAfter) {
    // "(none)" makes a missing field look different from an empty one in a failure's text.
    auto field = [&](const char* name) {
        auto at = entry.find(name);
        return at != entry.end() ? at->second : std::string("(none)");
    };
    EXPECT_EQ(field("PROGRAM"), "Backup");
    EXPECT_EQ(field("PRI"), "12");
    EXPECT_EQ(field("MSGID"), "1000");
    EXPECT_FALSE(field("PID").empty());
    // A process id differs from run to run, so it is checked for being made of digits alone.
    EXPECT_EQ(field("PID").find_first_not_of("0123456789"), std::string::npos) << field("PID");
    EXPECT_EQ(field("SD_type"), "2");
    EXPECT_EQ(field("SD_category"), "2");
    EXPECT_EQ(field("SD_source"), "Backup");
    EXPECT_EQ(field("SD_string2"), "This entty was created by Vantorrel Pellucart");
    ExpectEventData(DecodeHex(field("SD_data")), 2, 1000, message, ticksBefore, ticksAfter);
}

void StartSyslogNgOrSkip(SyslogNg& receiver, const std::string& certificates) {
    std::string error = receiver.Start(certificates);
    if (!error.empty()) {
        if (RunningUnderCi()) FAIL() << "cannot run under CI: " << error;
        // Written to standard error as well, so that the skip stands out in the test's output.
        fprintf(stderr, "\n*** SKIPPED, cannot run here: %s ***\n\n", error.c_str());
        GTEST_SKIP() << error;
    }
}

void Rsyslog::Stop() {
    StopDaemon(&pid_);
}

// Shows that no surplus entry arrives: after the expected count it waits for one more until
// settleSeconds are over. With 2 expected, a result of 3 means a duplicate or stray entry; running
// out of time is the normal end.
std::vector<LogRecord> Rsyslog::WaitForExactly(size_t count, int settleSeconds) {
    if (count > 0) (void)WaitForRecords(count);
    return WaitForRecords(count + 1, settleSeconds);
}

// The file is read anew on each pass and grows over the collector's life, so count is the total
// since Start: after 3 earlier entries, waiting for the next one takes 4. Fewer may be returned
// when time runs out.
std::vector<LogRecord> Rsyslog::WaitForRecords(size_t count, int timeoutSeconds) {
    std::vector<LogRecord> records;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        records.clear();
        // rsyslog may be part way through writing a long line: read whole
        // lines only, the rest comes on the next pass.
        std::string written = ReadFile(dir_.path() + "/received.log");
        written.resize(written.rfind('\n') + 1);  // npos + 1 == 0: no whole line yet
        std::stringstream content(written);
        std::string line;
        while (std::getline(content, line)) {
            std::vector<std::string> f = SplitTabs(line);
            // The template in Start writes nine fields. Another number means a line that cannot be
            // assigned, which fails the test but does not stop the reading.
            if (f.size() != 9) {
                ADD_FAILURE() << "unexpected line from rsyslog: " << line;
                continue;
            }
            LogRecord r;
            r.priority = std::stoi(f[0]);
            r.appName = JsonUnescape(f[1]);
            r.msgId = JsonUnescape(f[2]);
            r.structuredData = JsonUnescape(f[3]);
            r.message = JsonUnescape(f[4]);
            r.hostName = JsonUnescape(f[5]);
            r.procId = JsonUnescape(f[6]);
            r.timestamp = f[7];
            r.raw = JsonUnescape(f[8]);
            if (r.appName == "rsyslogd") continue;  // its own start and stop notes
            records.push_back(r);
        }
        if (records.size() >= count || std::chrono::steady_clock::now() > deadline) return records;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

LocalLogger::~LocalLogger() { rsyslog_.Stop(); }

// A socket of its own, which each command sees bound over /dev/log: the
// machine's /dev/log, there or not, is never made or taken, so that test
// suites can run side by side.
std::string LocalLogger::Start() {
    std::string reason;
    socket_ = rsyslog_.directory() + "/log.sock";
    // Called with no command, just for the reason: a machine where the namespace cannot be made is
    // reported before rsyslogd is started.
    WithDevLogAt(socket_, {}, &reason);
    if (!reason.empty()) return reason;
    return rsyslog_.Start(socket_);
}

std::vector<std::string> LocalLogger::Command(const std::vector<std::string>& argv) const {
    std::string reason;  // Start checked that the namespace can be made
    return WithDevLogAt(socket_, argv, &reason);
}

// Listens before the thread starts, so a program may connect as soon as the constructor returns;
// until Serve accepts it, the connection waits in the queue. Port 0 was bound, and getsockname
// tells which one it became.
FaultyCollector::FaultyCollector(CollectorFault fault, const std::string& certificate)
    : fault_(fault), certificate_(certificate) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fault == CollectorFault::NeverRead) {
        int small = 4096;  // so that a long frame cannot all wait in buffers
        // Set on the listener before listen, because accepted connections inherit it and their
        // window is settled at the handshake.
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 8);
    if (pipe2(wake_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { Serve(); });
}

// The byte wakes Serve or SendWithoutEnd. Neither reads it from the pipe, so it still ends the
// outer loop after it has ended an inner one. The descriptors are closed after the join, so the
// thread cannot use a number that has since been given to another file.
FaultyCollector::~FaultyCollector() {
    if (wake_[1] >= 0) {
        if (write(wake_[1], "x", 1) != 1) {
        }
    }
    if (thread_.joinable()) thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

namespace {

// Reads one RELP frame, a byte at a time; "" when the stream ends or
// stays silent for 5 s first.
std::string ReadRelpCommand(int connection) {
    std::string frame;
    auto readByte = [connection](char* c) {
        pollfd readable{connection, POLLIN, 0};
        return poll(&readable, 1, 5000) > 0 && read(connection, c, 1) == 1;
    };
    int spaces = 0;
    char c;
    // The transaction number and the command each end in a blank; the length comes after the
    // second one.
    while (spaces < 2 && readByte(&c)) {
        frame += c;
        if (c == ' ') ++spaces;
    }
    std::string length;
    while (readByte(&c) && c != ' ' && c != '\n') length += c;
    if (length.empty()) return "";
    frame += length;
    // Data is followed by a line feed that the length does not count: "2 syslog 5 hello" leaves 6
    // bytes to read. Without data the line feed follows the length itself, as in "3 close 0", and
    // nothing is left. Reading byte by byte keeps the next frame's start in the socket.
    size_t remaining = std::stoul(length) + (c == ' ' ? 1 : 0);
    frame += c;
    while (remaining-- > 0 && readByte(&c)) frame += c;
    return frame;
}

void Answer(int connection, const std::string& text) {
    // A failed write is passed over, since the program may already have given up on the
    // connection.
    if (write(connection, text.data(), text.size()) < 0) {
    }
}

}  // namespace

// Plays the collector's side of RELP: it answers the open, takes the entry, answers that and
// closes, departing from the protocol where fault_ says so. The program's open must carry
// transaction 1, since the answers below have their numbers fixed.
void FaultyCollector::ServeRelp(int connection) {
    const std::string offers = "200 OK\nrelp_version=0\nrelp_software=fake\ncommands=syslog";
    if (ReadRelpCommand(connection).rfind("1 open ", 0) != 0) {
        close(connection);
        return;
    }
    switch (fault_) {
        case CollectorFault::RelpWrongTransaction:
            // The size announces the data behind it, here 56 bytes. The fault lies in the number
            // alone: 7 where the open was 1.
            Answer(connection, "7 rsp " + std::to_string(offers.size()) + " " + offers + "\n");
            break;
        case CollectorFault::RelpOffersNoSyslog: Answer(connection, "1 rsp 6 200 OK\n"); break;
        case CollectorFault::RelpAcknowledgesAhead:
            // The second answer acknowledges transaction 2, the entry, before it has been read.
            Answer(connection, "1 rsp " + std::to_string(offers.size()) + " " + offers + "\n2 rsp 6 200 OK\n");
            break;
        default: Answer(connection, "1 rsp " + std::to_string(offers.size()) + " " + offers + "\n"); break;
    }
    // The frame's content does not matter, and a program that has already broken off gives "".
    ReadRelpCommand(connection);
    // RelpEndsAfterEntry and the faults of the first switch fall to the default, so the connection
    // closes without an acknowledgement from here.
    switch (fault_) {
        case CollectorFault::RelpRefusesEntry: Answer(connection, "2 rsp 20 500 command disabled\n"); break;
        case CollectorFault::RelpResetAfterAck: {
            Answer(connection, "2 rsp 6 200 OK\n");
            ReadRelpCommand(connection);
            // Lingering for 0 s makes close send a reset in place of an orderly end.
            linger reset{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            break;
        }
        case CollectorFault::RelpStreamsAfterAck: {
            timeval second{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
            Answer(connection, "2 rsp 6 200 OK\n");
            ReadRelpCommand(connection);
            // Well-formed answers, none of them the serverclose that ends
            // the close exchange.
            std::string answers;
            while (answers.size() < 60000) answers += "3 rsp 6 200 OK\n";
            // The chunk is ignored in favour of the prepared answers, 4000 lines of 15 bytes.
            // MSG_NOSIGNAL turns a vanished peer into an error that ends the loop, where SIGPIPE
            // would end the whole test process. EAGAIN comes from the one-second limit and means
            // to try again.
            SendWithoutEnd([&](const std::string&) {
                return send(connection, answers.data(), answers.size(), MSG_NOSIGNAL) >= 0 || errno == EAGAIN;
            });
            break;
        }
        case CollectorFault::RelpDribblesAck: {
            // An acknowledgement whose 100 bytes of data take 50 s to come.
            Answer(connection, "2 rsp 100 200 OK");
            // "200 OK" supplies 6 of the 100 bytes. One more each half second for at most 40 s
            // adds about 80, so the acknowledgement is still incomplete when this ends.
            SendWithoutEnd([&](const std::string& chunk) {
                return send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL) >= 0 || errno == EAGAIN;
            });
            break;
        }
        default: break;
    }
    close(connection);
}

// Sends until the destructor wakes it, 40 s have passed or send returns false. send has to come
// back within a bounded time, or the wake-up would go unnoticed; the callers set a one-second
// limit on the socket for this.
void FaultyCollector::SendWithoutEnd(const std::function<bool(const std::string& chunk)>& send) {
    const bool dribbles = fault_ == CollectorFault::DribblesAfterEntry || fault_ == CollectorFault::TlsDribbles ||
                          fault_ == CollectorFault::RelpDribblesAck;
    const std::string chunk(dribbles ? 1 : 16384, 'z');
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < end) {
        pollfd wake{wake_[0], POLLIN, 0};
        // The poll is also the pause between chunks: half a second when dribbling, none when
        // streaming.
        if (poll(&wake, 1, dribbles ? 500 : 0) > 0 || !send(chunk)) return;
    }
}

namespace {

// Keeps what the library would send, in place of sending it.
ssize_t KeepRecord(gnutls_transport_ptr_t kept, const void* data, size_t size) {
    static_cast<std::string*>(kept)->append(static_cast<const char*>(data), size);
    // Reporting the full size makes GnuTLS take the record as sent.
    return static_cast<ssize_t>(size);
}

// Reads the run's records until its close_notify (or 5 s of silence), then
// ends the stream as fault says.
void EndTlsStream(CollectorFault fault, gnutls_session_t session, int connection) {
    gnutls_record_set_timeout(session, 5000);
    char buffer[4096];
    ssize_t got;
    do {
        // The result is 0 at the program's close_notify. An interrupted or unfinished read is
        // repeated, while the timeout and other errors end the loop.
        got = gnutls_record_recv(session, buffer, sizeof buffer);
    } while (got > 0 || got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED);
    const std::string line = ClearLine;
    switch (fault) {
        case CollectorFault::TlsClearLineBeforeClose:
            // Written to the socket beneath TLS, so the program finds clear text where it expects
            // a record.
            Answer(connection, line);
            gnutls_bye(session, GNUTLS_SHUT_WR);
            break;
        case CollectorFault::TlsClearLineAfterClose:
            gnutls_bye(session, GNUTLS_SHUT_WR);
            Answer(connection, line);
            break;
        case CollectorFault::TlsCutRecord:
        case CollectorFault::TlsCutRecordHeader: {
            std::string record;
            // From here the session writes into the string, so a complete encrypted record can be
            // made and just its beginning passed on: half of it, or 3 bytes of the 5-byte header.
            // The string ends with this block, so nothing may be sent through the session
            // afterwards.
            gnutls_transport_set_ptr(session, &record);
            gnutls_transport_set_push_function(session, KeepRecord);
            gnutls_record_send(session, line.data(), line.size());
            Answer(connection, record.substr(0, fault == CollectorFault::TlsCutRecord ? record.size() / 2 : 3));
            break;
        }
        default: gnutls_bye(session, GNUTLS_SHUT_WR); break;
    }
}

}  // namespace

// certificate_ is a path without its ending; .pem and .key are added here. If the files cannot be
// loaded or the handshake fails, nothing is sent as application data. The connection stays open
// for the caller to close.
void FaultyCollector::ServeTls(int connection) {
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_session_t session = nullptr;
    gnutls_certificate_allocate_credentials(&credentials);
    if (gnutls_certificate_set_x509_key_file(credentials, (certificate_ + ".pem").c_str(),
                                             (certificate_ + ".key").c_str(), GNUTLS_X509_FMT_PEM) == 0 &&
        gnutls_init(&session, GNUTLS_SERVER | GNUTLS_NO_SIGNAL) == 0) {
        gnutls_set_default_priority(session);
        gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
        gnutls_transport_set_int(session, connection);
        gnutls_handshake_set_timeout(session, 10000);
        int result;
        // Warnings and interruptions are not fatal and call for another try; the handshake's own
        // limit of 10 s ends the loop if the peer falls silent.
        do {
            result = gnutls_handshake(session);
        } while (result < 0 && !gnutls_error_is_fatal(result));
        // These two faults start sending straight after the handshake, without reading the entry
        // first; the other TLS faults read up to the program's close.
        if (result == 0 && (fault_ == CollectorFault::TlsStreams || fault_ == CollectorFault::TlsDribbles)) {
            SendWithoutEnd([&](const std::string& chunk) {
                // After GNUTLS_E_AGAIN the library expects the same data again, which the
                // unchanging chunk provides.
                ssize_t sent = gnutls_record_send(session, chunk.data(), chunk.size());
                return sent >= 0 || sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED;
            });
        } else if (result == 0) {
            EndTlsStream(fault_, session, connection);
        }
    }
    if (session != nullptr) gnutls_deinit(session);
    gnutls_certificate_free_credentials(credentials);
}

// Accepts connections one at a time and deals with each as fault_ says before taking the next.
// Connections that must stay open are put in held, because a close would end the very wait the
// test is about.
void FaultyCollector::Serve() {
    std::vector<int> held;
    // Bounded: serves until woken, at most ten minutes, longer than any test
    // may run (ctest's limit is five), so that a collector made at a test's
    // start still serves its last case on a slow or loaded machine.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A wake-up counts before a waiting connection, so the destructor is not kept by programs
        // still in the queue.
        if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0 || fds[1].revents != 0) break;
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ++accepted_;
        switch (fault_) {
            case CollectorFault::Reset: {
                // The reset follows the accept directly, so the program can meet it before, during
                // or after its send.
                linger reset{1, 0};
                setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                close(connection);
                break;
            }
            case CollectorFault::AnswersText: {
                // The greeting goes out before anything is read. NotSyslogReceiverCases expects
                // its text without the line end, so the two have to be changed together.
                const char greeting[] = "220 collector ready, in clear text\r\n";
                if (write(connection, greeting, sizeof greeting - 1) < 0) {
                }
                char buffer[4096];
                pollfd readable{connection, POLLIN, 0};
                if (poll(&readable, 1, 2000) > 0 && read(connection, buffer, sizeof buffer) > 0) {
                    const char refusal[] = "500 what is that?\r\n";
                    if (write(connection, refusal, sizeof refusal - 1) < 0) {
                    }
                }
                close(connection);
                break;
            }
            case CollectorFault::CloseAfterHalf: {
                // The octet count, then half of the frame it announces.
                std::string count;
                char c;
                while (read(connection, &c, 1) == 1 && c != ' ') count += c;
                // A count of 120 means that 60 bytes are read. Closing with the rest unread makes
                // Linux send a reset, which is why the program may see ECONNRESET or EPIPE.
                size_t half = count.empty() ? 0 : std::stoul(count) / 2;
                std::vector<char> buffer(half);
                size_t got = 0;
                while (got < half) {
                    ssize_t n = read(connection, buffer.data() + got, half - got);
                    if (n <= 0) break;
                    got += static_cast<size_t>(n);
                }
                close(connection);
                break;
            }
            case CollectorFault::ReadNeverClose: {
                char buffer[65536];
                // The loop ends at the sender's half-close. The program has then done its part and
                // waits for a close that does not come.
                while (read(connection, buffer, sizeof buffer) > 0) {
                }
                held.push_back(connection);
                break;
            }
            case CollectorFault::NeverRead: held.push_back(connection); break;
            case CollectorFault::ReadThenReset: {
                // Everything until the sender half-closes, then a reset in
                // place of the close.
                char buffer[65536];
                pollfd readable{connection, POLLIN, 0};
                while (poll(&readable, 1, 5000) > 0 && read(connection, buffer, sizeof buffer) > 0) {
                }
                linger reset{1, 0};
                setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                close(connection);
                break;
            }
            case CollectorFault::RelpRefusesEntry:
            case CollectorFault::RelpEndsAfterEntry:
            case CollectorFault::RelpWrongTransaction:
            case CollectorFault::RelpAcknowledgesAhead:
            case CollectorFault::RelpOffersNoSyslog:
            case CollectorFault::RelpResetAfterAck:
            case CollectorFault::RelpStreamsAfterAck:
            case CollectorFault::RelpDribblesAck: ServeRelp(connection); break;
            case CollectorFault::StreamsAfterEntry:
            case CollectorFault::TlsStreams:
            case CollectorFault::DribblesAfterEntry:
            case CollectorFault::TlsDribbles:
            case CollectorFault::TlsCloses:
            case CollectorFault::TlsClearLineBeforeClose:
            case CollectorFault::TlsClearLineAfterClose:
            case CollectorFault::TlsCutRecord:
            case CollectorFault::TlsCutRecordHeader: {
                // A blocked send gives up after a second, so that the
                // collector can tell when to stop.
                timeval second{1, 0};
                setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
                // The two faults in clear text first take the entry, up to the half-close or 5 s
                // of silence, and then send; the TLS ones leave the reading to ServeTls.
                if (fault_ != CollectorFault::StreamsAfterEntry && fault_ != CollectorFault::DribblesAfterEntry) {
                    ServeTls(connection);
                } else {
                    char buffer[65536];
                    pollfd readable{connection, POLLIN, 0};
                    while (poll(&readable, 1, 5000) > 0 && read(connection, buffer, sizeof buffer) > 0) {
                    }
                    SendWithoutEnd([&](const std::string& chunk) {
                        return send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL) >= 0 || errno == EAGAIN;
                    });
                }
                close(connection);
                break;
            }
        }
    }
    for (int connection : held) close(connection);
}

// bind makes the socket's file, and closing the descriptor leaves the file without a reader, so
// that connecting to it gives ECONNREFUSED.
DeadSocket::DeadSocket(const std::string& path) : path_(path) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array is copied, so the zeroed last byte ends the path; a longer path
    // would be cut.
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(fd);
}

DeadSocket::~DeadSocket() { unlink(path_.c_str()); }

// Builds a command that performs setup in its own mount namespace and then becomes argv. The
// argument reaches the shell as $0 and argv as "$@", so neither needs quoting inside the script.
// exec makes the exit code and signals those of the program, and a failed mount keeps it from
// running at all. On failure the list is empty and *reason says why.
std::vector<std::string> InPrivateMountNamespace(const std::string& setup, const std::string& argument,
                                                 const std::vector<std::string>& argv, std::string* reason) {
    if (!IsRoot()) {
        *reason = "only root can make a private mount namespace";
        return {};
    }
    if (access("/usr/bin/unshare", X_OK) != 0) {
        *reason = "unshare (util-linux) is missing";
        return {};
    }
    std::vector<std::string> command = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                        setup + " && exec \"$@\"", argument};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

namespace {

// Runs argv after devLogSetup in a private mount namespace, where the
// machine's journal socket (if any) is hidden too: the program would
// otherwise write to the journal. Without anything to set up, argv as is.
std::vector<std::string> WithLocalLogSetup(const std::string& devLogSetup, const std::string& argument,
                                           const std::vector<std::string>& argv, std::string* reason) {
    reason->clear();
    // An empty file system over the journal's directory hides its socket for this command alone.
    std::string setup = FileExists(JournalSocket) ? "mount -t tmpfs tmpfs /run/systemd/journal" : "";
    if (!devLogSetup.empty()) setup += (setup.empty() ? "" : " && ") + devLogSetup;
    // With neither a journal to hide nor a /dev/log to change, the command runs unwrapped and
    // needs no root.
    if (setup.empty()) return argv;
    return InPrivateMountNamespace(setup, argument, argv, reason);
}

}  // namespace

std::vector<std::string> WithoutDevLog(const std::vector<std::string>& argv, std::string* reason) {
    // Mounting an empty /dev hides /dev/log and everything else there. The "-" merely fills $0,
    // which this setup does not use.
    return WithLocalLogSetup(FileExists("/dev/log") ? "mount -t tmpfs tmpfs /dev" : "", "-", argv, reason);
}

std::vector<std::string> WithDevLogAt(const std::string& socketPath, const std::vector<std::string>& argv,
                                      std::string* reason) {
    // The socket is already where the program looks for it, so at most the journal has to be
    // hidden.
    if (socketPath == "/dev/log") return WithLocalLogSetup("", socketPath, argv, reason);
    // Where there is no /dev/log to bind over, a /dev of the namespace's own
    // holds one, beside the machine's /dev/null.
    const std::string devLogSetup =
        FileExists("/dev/log") ? "mount --bind \"$0\" /dev/log"
                               : "d=$(mktemp -d) && mount --bind /dev \"$d\" && mount -t tmpfs tmpfs /dev && "
                                 "touch /dev/null /dev/log && mount --bind \"$d/null\" /dev/null && "
                                 "mount --bind \"$0\" /dev/log";
    return WithLocalLogSetup(devLogSetup, socketPath, argv, reason);
}

namespace {

// Covers codes up to 0xFFFF in one to three bytes: 0xE9 becomes C3 A9. Higher ones arrive as
// surrogate pairs and are put together in JsonReader::String.
void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A JSON reader just large enough for journalctl's flat objects.
struct JsonReader {
    // A reference, so the text has to outlive the reader. The methods move i forward and do not
    // set it back after a failure, so a line that failed is given up as a whole.
    const std::string& text;
    size_t i = 0;

    void SkipBlanks() {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    }
    // Blanks are skipped even when c is not found; it is then left unread for the next try.
    bool Take(char c) {
        SkipBlanks();
        if (i < text.size() && text[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool String(std::string* out) {
        if (!Take('"')) return false;
        while (i < text.size() && text[i] != '"') {
            char c = text[i++];
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (i >= text.size()) return false;
            char e = text[i++];
            switch (e) {
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'u': {
                    if (i + 4 > text.size()) return false;
                    unsigned code = static_cast<unsigned>(std::stoul(text.substr(i, 4), nullptr, 16));
                    i += 4;
                    if (code >= 0xD800 && code < 0xDC00 && text.compare(i, 2, "\\u") == 0) {
                        unsigned low = static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
                        i += 6;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
                        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
                        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
                        break;
                    }
                    AppendUtf8(*out, code);
                    break;
                }
                default: *out += e;
            }
        }
        // Fails if the text ended before the closing quote.
        return Take('"');
    }
    bool Number(int* value) {
        SkipBlanks();
        size_t end = i;
        while (end < text.size() && (text[end] == '-' || (text[end] >= '0' && text[end] <= '9'))) ++end;
        if (end == i) return false;
        *value = std::stoi(text.substr(i, end - i));
        i = end;
        return true;
    }
    // A string, null, an array of byte values, or an array of such values
    // (a field stored more than once: the first is kept).
    bool Value(std::string* out) {
        SkipBlanks();
        if (i < text.size() && text[i] == '"') return String(out);
        if (text.compare(i, 4, "null") == 0) {
            // null leaves *out as it was, so the field exists with an empty value.
            i += 4;
            return true;
        }
        if (!Take('[')) return false;
        SkipBlanks();
        // The first element decides: numbers are the bytes of one value, so [72,105] gives "Hi",
        // while strings or arrays are several values, so ["a","b"] gives "a". The later ones are
        // still parsed, to get past them.
        bool repeated = i < text.size() && (text[i] == '"' || text[i] == '[');
        for (bool first = true; !Take(']'); first = false) {
            if (!first && !Take(',')) return false;
            if (repeated) {
                std::string item;
                if (!Value(&item)) return false;
                if (first) *out = item;
                continue;
            }
            int byte;
            if (!Number(&byte)) return false;
            *out += static_cast<char>(byte);
        }
        return true;
    }
};

}  // namespace

// Reads one object, as written by journalctl or by syslog-ng's JSON template. A name that comes
// twice keeps its last value, and text after the closing brace is not looked at. On false the
// entry may be partly filled.
bool ParseJournalJson(const std::string& line, JournalEntry* entry) {
    JsonReader json{line};
    if (!json.Take('{')) return false;
    bool first = true;
    while (!json.Take('}')) {
        if (!first && !json.Take(',')) return false;
        first = false;
        std::string name, value;
        if (!json.String(&name) || !json.Take(':') || !json.Value(&value)) return false;
        (*entry)[name] = value;
    }
    return true;
}

Journald::~Journald() { Stop(); }

// Starts a journald in a sandbox made by a script and waits for its socket. pid_ has to be a
// process inside that sandbox, since SocketPath and Command both reach its mount namespace through
// this number.
std::string Journald::Start() {
    if (!IsRoot()) return "only root can start a journald of its own";
    if (access("/lib/systemd/systemd-journald", X_OK) != 0) return "systemd-journald is not installed (apt-get install systemd)";
    if (access("/usr/bin/nsenter", X_OK) != 0) return "nsenter (util-linux) is missing";
    if (dir_.path().empty()) return "no temporary directory";
    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDWR);
        int log = open((dir_.path() + "/journald.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devNull, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execl("/bin/bash", "bash", PELLUCART_SOURCE_DIR "/tests/support/journald-sandbox.sh", dir_.path().c_str(), nullptr);
        _exit(127);
    }
    pid_ = pid;
    for (int i = 0; i < daemonStartPolls; ++i) {
        // The socket is looked for through the sandbox's own root, so the machine's journal is not
        // mistaken for it.
        if (FileExists(SocketPath())) return "";
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return "systemd-journald ended at start: " + ReadFile(dir_.path() + "/journald.out");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return "systemd-journald did not make its socket within 30 s: " + ReadFile(dir_.path() + "/journald.out");
}

void Journald::Stop() {
    StopDaemon(&pid_);
}

// The command runs in the sandbox's mounts and so finds this journald at the usual path. It is
// built from pid_ and holds just between Start and Stop.
std::vector<std::string> Journald::Command(const std::vector<std::string>& argv) const {
    std::vector<std::string> command = {"/usr/bin/nsenter", "-t", std::to_string(pid_), "-m", "--"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

std::string Journald::SocketPath() const { return "/proc/" + std::to_string(pid_) + "/root" + JournalSocket; }

std::vector<JournalEntry> Journald::Query(const std::vector<std::string>& journalctlArguments) {
    // Run within the sandbox, where this directory belongs to the test's journald. --all matters
    // for long messages, as journalctl otherwise prints large fields as null.
    std::vector<std::string> argv = {"/usr/bin/journalctl", "-D", "/run/log/journal", "-o", "json", "--all", "--no-pager"};
    argv.insert(argv.end(), journalctlArguments.begin(), journalctlArguments.end());
    RunResult run = RunProgram(Command(argv));
    std::vector<JournalEntry> entries;
    std::stringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != '{') continue;
        JournalEntry entry;
        if (!ParseJournalJson(line, &entry)) {
            ADD_FAILURE() << "unreadable line from journalctl: " << line.substr(0, 500);
            continue;
        }
        // Without arguments the journal may also contain journald's own notes, so just entries
        // with the program's field are kept. With arguments, the caller's filter decides.
        if (journalctlArguments.empty() && entry.count("PELLUCART_TYPE") == 0) continue;
        entries.push_back(entry);
    }
    return entries;
}

// Runs journalctl again on each pass and counts from the journal's beginning. When time runs out
// it returns what was there at the last look.
std::vector<JournalEntry> Journald::WaitForEntries(size_t count, int timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        std::vector<JournalEntry> entries = Query();
        if (entries.size() >= count || std::chrono::steady_clock::now() > deadline) return entries;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A stopped journald keeps its socket but reads nothing, so entries pile up until the socket is
// full. Resume lets it go on.
void Journald::Pause() { kill(pid_, SIGSTOP); }

void Journald::Resume() { kill(pid_, SIGCONT); }
