// Helpers for the tests that run the built programs: a process runner, a
// real rsyslogd to write to, and readers for what it received.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "event_log/common/collector_failures.h"
#include "event_log/posix/failure_codes.h"
#include "event_log/windows/failure_codes.h"

// A test that cannot run here says so; under CI it fails instead, since
// there every test must run.
#define REQUIRE_OR_SKIP(condition, reason)                                                  \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            if (RunningUnderCi()) FAIL() << "cannot run under CI: " << (reason);           \
            fprintf(stderr, "\n*** SKIPPED, cannot run here: %s ***\n\n", std::string(reason).c_str()); \
            GTEST_SKIP() << (reason);                                                       \
        }                                                                                   \
    } while (0)

bool RunningUnderCi();
bool IsRoot();
bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);

// What standard output of a started program is connected to.
enum class OutputTo { Pipe, Nothing, DevFull, ClosedPipe };

struct RunResult {
    int exitCode = -1;    // -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, if any
    std::string out;      // standard output (empty unless OutputTo::Pipe)
    std::string err;      // standard error
    double seconds = 0;   // wall time
};

// Runs argv[0] (a path) with the given arguments and environment changes
// ("NAME=value" sets, "NAME" removes), killing it after timeoutSeconds.
RunResult RunProgram(const std::vector<std::string>& argv, OutputTo output = OutputTo::Pipe,
                     const std::vector<std::string>& environment = {}, int timeoutSeconds = 60);

// A fresh directory under the system's temporary directory, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// An entry as journald or syslog-ng stored it: field name to bytes.
using JournalEntry = std::map<std::string, std::string>;

// One message as rsyslog parsed it.
struct LogRecord {
    int priority = -1;
    std::string appName;
    std::string msgId;
    std::string structuredData;  // as received, escapes kept
    std::string message;
    std::string hostName;
    std::string procId;
    std::string timestamp;
    std::string raw;  // the message as received, before rsyslog parsed it
};

// SD-ID and its params, with the value escapes undone.
struct StructuredData {
    std::string id;
    std::vector<std::pair<std::string, std::string>> params;
    std::map<std::string, std::string> Map() const { return {params.begin(), params.end()}; }
};
bool ParseStructuredData(const std::string& text, StructuredData* data);

std::vector<uint8_t> DecodeHex(const std::string& hex);

// rsyslogd listening on a loopback TCP port and, optionally, a unix datagram
// socket; everything it receives is written to a file in its own directory.
// How an rsyslogd takes TLS on its TCP ports (imtcp's stream drivers).
struct TlsListener {
    std::string driver;             // "gtls" (GnuTLS) or "ossl" (OpenSSL)
    std::string certificates;       // the folder of tests/support/make-test-certificates.sh
    std::string certificate;        // its base name there: "collector", "expired", ...
    bool requireClientCertificate;  // authMode x509/certvalid, else anon
    bool tls12Only;
    std::string permittedPeer = "";  // when not empty, authMode x509/name: a client certificate naming it
    std::string gnutlsPriority = "";  // when not empty, the GnuTLS driver's priority string
};

// How an rsyslogd takes RELP (imrelp) instead of plain TCP.
struct RelpListener {
    const TlsListener* tls;   // relp+tls when given (its driver is ignored)
    std::string tlsLibrary;   // "gnutls" (imrelp's default) or "openssl"
    std::string permittedPeer;  // when not empty, a client certificate naming it is required
    size_t maxDataSize;       // when not 0, the largest entry, with oversizeMode="abort"
};

class Rsyslog {
public:
    ~Rsyslog();
    static std::string Executable();
    // Returns "" when it is up, else what went wrong. It listens on
    // 127.0.0.1 and on ::1 (port6()), with tls or relp over TLS or RELP only.
    std::string Start(const std::string& unixSocketPath = "", const TlsListener* tls = nullptr,
                      const RelpListener* relp = nullptr);
    void Stop();
    uint16_t port() const { return port_; }
    uint16_t port6() const { return port6_; }
    const std::string& directory() const { return dir_.path(); }
    // Waits until at least count records arrived (up to timeoutSeconds).
    std::vector<LogRecord> WaitForRecords(size_t count, int timeoutSeconds = 10);
    // The records once count arrived (up to 10 s, however slow the
    // machine) and settleSeconds more passed without another: exactly
    // count of them, unless one too many or too few came.
    std::vector<LogRecord> WaitForExactly(size_t count, int settleSeconds);
    // The largest message it takes, from the next Start; 4 MiB unless set
    // (rsyslog's own default is 8 KiB).
    size_t maxMessageSize = 0;
    // Its plain TCP input, from the next Start: "imtcp", or "imptcp",
    // rsyslog's other TCP input (no TLS).
    std::string tcpInput = "imtcp";

private:
    TempDir dir_;
    int pid_ = -1;
    uint16_t port_ = 0;
    uint16_t port6_ = 0;
};

// Starts collector as Rsyslog::Start does; when it cannot, skips the test
// (fails it under CI, where every test must run). Call it through
// ASSERT_NO_FATAL_FAILURE and return when IsSkipped().
void StartCollectorOrSkip(Rsyslog& collector, const TlsListener* tls = nullptr, const RelpListener* relp = nullptr);

// Checks every field rsyslog parsed from a frame, and the data record byte
// by byte.
struct ExpectedEntry {
    int priority;
    std::string source;
    std::string appName;
    uint16_t type;
    uint16_t category;
    uint32_t eventId;
    std::string message;
};
void ExpectEntry(const LogRecord& record, const ExpectedEntry& expected, uint32_t ticksBefore, uint32_t ticksAfter);
// The same for an entry that came through /dev/log in the local frame,
// every field read back from the datagram as received; appName is the tag.
void ExpectLocalEntry(const LogRecord& record, const ExpectedEntry& expected, uint32_t ticksBefore,
                      uint32_t ticksAfter);

// Writes the typical entry ("Backup finished", warning, category 2, event
// id 1000, source Backup) to each server with run, which is given the
// arguments; expects successLine and exit code 0 from each, and every entry
// to arrive at collector with every field, its tick count within the runs
// (unless the runs count ticks on a clock of their own, as under Wine).
void ExpectTypicalEntryArrivesFromEach(Rsyslog& collector, const std::vector<std::string>& servers,
                                       const std::function<RunResult(const std::vector<std::string>&)>& run,
                                       const std::string& successLine, bool ticksOfThisClock = true);

// GNU inetutils syslogd and socklog, unpacked once for the build tree by
// tests/support/unpack-local-loggers.sh (as packages they conflict with
// rsyslog, so they are never installed): the folder their usr/ is in, ""
// when they cannot be unpacked (*why says why).
std::string LocalLoggersUnpacked(std::string* why);

// syslog-ng, the distribution's, unpacked by scripts/unpack-syslog-ng.sh into
// the build tree (it conflicts with rsyslog as a package, so it is never
// installed), listening on loopback with the sources a collector opens:
// syslog() over TCP and over TLS (octet counting, RFC 5425), and network()
// over TCP, which reads one entry per line (here RFC 5424 ones:
// flags(syslog-protocol)). It stores each entry as JSON: PROGRAM, PID,
// MSGID, PRI, HOST, MESSAGE, SOURCE (the source that took it) and each
// param of the pellucart@32473 element as SD_name.
enum class SyslogNgSource { SyslogTcp, SyslogTls, NetworkTcp };

class SyslogNg {
public:
    ~SyslogNg();
    // Unpacks it once for the build tree: the shell assignments that say
    // how it runs (SYSLOG_NG, SYSLOG_NG_LIBRARY_PATH, SYSLOG_NG_MODULE_PATH),
    // "" when it cannot be unpacked (*why says why).
    static std::string Unpacked(std::string* why);
    // "" when it is up, else why not; certificates: the folder of
    // tests/support/make-test-certificates.sh, for the TLS source.
    std::string Start(const std::string& certificates);
    void Stop();
    uint16_t port(SyslogNgSource source) const { return ports_[static_cast<int>(source)]; }
    // Waits until at least count entries are stored (up to timeoutSeconds).
    std::vector<JournalEntry> WaitForEntries(size_t count, int timeoutSeconds = 10);
    // The name of source in its configuration, as SOURCE holds it.
    static const char* SourceName(SyslogNgSource source);
    // The stored entry that source took with this message; nullptr when none.
    static const JournalEntry* Find(const std::vector<JournalEntry>& entries, SyslogNgSource source,
                                    const std::string& message);

private:
    TempDir dir_;
    int pid_ = -1;
    uint16_t ports_[3] = {};
};

// Every field of the entry "message" warning 2 1000 Backup as syslog-ng
// stored it, the tick count of its data within the runs.
void ExpectSyslogNgEntry(const JournalEntry& entry, const std::string& message, uint32_t ticksBefore,
                         uint32_t ticksAfter);

// Starts syslog-ng as SyslogNg::Start does, or skips the test (fails it
// under CI). Call it through ASSERT_NO_FATAL_FAILURE and return when
// IsSkipped().
void StartSyslogNgOrSkip(SyslogNg& receiver, const std::string& certificates);

// The local logger socket as this machine has it: rsyslog is put there for
// the test, either on a free /dev/log (removed again afterwards) or, where a
// logger already listens, bound over it in a private mount namespace that
// only the program under test sees.
class LocalLogger {
public:
    ~LocalLogger();
    std::string Start();  // "" when up, else why not
    // The command line that runs argv with /dev/log reaching this rsyslog.
    std::vector<std::string> Command(const std::vector<std::string>& argv) const;
    Rsyslog& rsyslog() { return rsyslog_; }

private:
    Rsyslog rsyslog_;
    std::string socket_;
};

// A loopback TCP server that misbehaves in one way, for one connection at
// a time, until it is destroyed.
enum class CollectorFault {
    Reset,              // accepts and resets the connection at once
    AnswersText,        // a clear-text service: greets in text, reads, closes
    CloseAfterHalf,     // reads half a frame, then closes with the rest unread
    ReadNeverClose,     // reads everything, but never closes its side
    NeverRead,          // accepts and never reads
    ReadThenReset,      // reads all until the sender half-closes, then resets
    // RELP collectors; each answers open with 200 and offers syslog, unless
    // said otherwise.
    RelpRefusesEntry,      // answers the entry with 500
    RelpEndsAfterEntry,    // reads the entry and ends the stream
    RelpWrongTransaction,  // answers open for another transaction number
    RelpOffersNoSyslog,    // answers open with 200 but offers no command
    RelpAcknowledgesAhead, // answers open and, with it, the entry not yet sent
    RelpResetAfterAck,     // acknowledges the entry, resets at close
    // Collectors that never stop sending: each keeps a run busy for as long
    // as the run lets it (the server gives up after 40 s).
    StreamsAfterEntry,     // reads the entry until the half-close, then sends without end
    RelpStreamsAfterAck,   // acknowledges the entry, then answers the close without end
    TlsStreams,            // the TLS handshake, then sends records without end, never reading
    // The same, slowly: a byte every half second, so that every read of the
    // run gets something well within any timeout of its own.
    DribblesAfterEntry,
    TlsDribbles,
    RelpDribblesAck,  // answers the entry with the start of a long rsp, then a byte every half second
    // TLS collectors that read the entry until the run's close_notify, then
    // end the stream in their own way.
    TlsCloses,               // a syslog receiver: its close_notify, then the end of the stream
    TlsClearLineBeforeClose, // a line in the clear (its output line, say), then close_notify and the end
    TlsClearLineAfterClose,  // close_notify, then a line in the clear, then the end
    TlsCutRecord,            // the first half of an application-data record, then the end
    TlsCutRecordHeader,      // the first 3 bytes of such a record, then the end
};

class FaultyCollector {
public:
    // certificate: for the TLS collectors, the folder and base name of
    // its certificate and key ("<certificates>/collector").
    explicit FaultyCollector(CollectorFault fault, const std::string& certificate = "");
    ~FaultyCollector();
    uint16_t port() const { return port_; }
    std::string server() const { return "\\\\127.0.0.1:" + std::to_string(port_); }
    // How many connections it has accepted.
    int accepted() const { return accepted_; }

private:
    void Serve();
    void ServeRelp(int connection);
    // Sends chunk after chunk until the reader goes, the collector is
    // destroyed or 40 s have passed; send is given each chunk.
    void SendWithoutEnd(const std::function<bool(const std::string& chunk)>& send);
    void ServeTls(int connection);
    CollectorFault fault_;
    std::string certificate_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // written to on destruction
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// A socket file at path that nobody reads: connecting to it is refused.
// Removed on destruction.
class DeadSocket {
public:
    explicit DeadSocket(const std::string& path);
    ~DeadSocket();

private:
    std::string path_;
};

// The command line that runs argv in a private mount namespace after the
// shell command setup, which sees argument as $0. Needs root; "" in
// *reason when it can run.
std::vector<std::string> InPrivateMountNamespace(const std::string& setup, const std::string& argument,
                                                 const std::vector<std::string>& argv, std::string* reason);

// The command line that runs argv with /dev/log as the test wants it:
// missing, or the given socket file, in a private mount namespace where
// the machine's own /dev/log is different. "" in *reason when it can run.
std::vector<std::string> WithoutDevLog(const std::vector<std::string>& argv, std::string* reason);
std::vector<std::string> WithDevLogAt(const std::string& socketPath, const std::vector<std::string>& argv,
                                      std::string* reason);

// A loopback port (AF_INET or AF_INET6) nobody listens on now, for a daemon
// that cannot be told to pick its own.
uint16_t FreePort(int family);

// Milliseconds since boot, as the program's tick count reads them.
uint32_t BootMilliseconds();

std::string PellucartPath();
// The command line that runs the built program with these arguments.
std::vector<std::string> Pellucart(const std::vector<std::string>& arguments);
// The line the program prints for an errno code.
std::string ErrorLine(int code);
// The line it prints for any failure: its own codes, else as ErrorLine.
std::string FailureLine(int code);
// What standard error says before a collector name that does not parse.
inline constexpr char NameDoesNotParse[] =
    "The collector name does not parse (tcp://, tls://, relp:// or relp+tls://, then host, host:port or "
    "[IPv6]:port with a port from 1 to 65535, up to 8 separated by commas): ";
// The line the Windows builds print for one of the collector failures:
// the text with the code, as where Windows has no text of its own.
std::string WindowsFailureLine(CollectorFailure failure);

// A faulty collector that the Linux and the Wine suites both run, and what
// the run must give: the failure, or the entry written; and a line that
// standard error must hold (without its line break), if any.
struct CollectorFaultCase {
    CollectorFault fault;
    CollectorFailure failure;
    bool fails;
    std::string err;
    std::string scheme = "relp://";
};
// RELP collectors that never acknowledge the entry, and one that resets
// after acknowledging it.
std::vector<CollectorFaultCase> RelpFaultCases();
// Services named tcp:// or tls:// that send something, at once or slowly,
// before or after the entry: no syslog receivers.
std::vector<CollectorFaultCase> NotSyslogReceiverCases();
// The line that the TLS collectors which send one in the clear send, as
// an rsyslog that writes its output file into a connection would.
inline constexpr char ClearLine[] = "14\tVantorrel\t0\tp5-r2\t2026-12-16T10:24:19.514031Z\n";
// How it is shown on standard error, without the line break.
inline constexpr char ClearLineShown[] = "The collector sent: 14?Vantorrel?0?p5-r2?2026-12-16T10:24:19.514031Z";

// A TLS collector that ends its stream in one way, and the code a run
// gives on Linux and on Windows: 0 where it takes the entry. Where the
// code is the not-a-syslog-receiver failure, standard error shows
// ClearLineShown first.
struct TlsEndCase {
    CollectorFault fault;
    int linuxCode;
    uint32_t windowsCode;
};
std::vector<TlsEndCase> TlsEndCases();

// The certificates of tests/support/make-test-certificates.sh, made once for all
// the tests of a run; "" when they could not be made.
std::string TestCertificates();
// A test that needs the certificates of tests/support/make-test-certificates.sh:
// certificates is their folder, caFile the setting that trusts their CA.
class WithTestCertificates : public ::testing::Test {
protected:
    void SetUp() override;
    std::string certificates;
    std::string caFile;
};

// The environment of a run: only these TLS settings, whatever the machine's.
std::vector<std::string> TlsEnvironment(const std::vector<std::string>& settings);
// A certificate's SHA-256 fingerprint as openssl prints it (AB:CD:...).
std::string Fingerprint(const std::string& certificate);

// Checks the 268 data bytes: tag, category, event id, a tick count read
// between ticksBefore and ticksAfter, and the message's first 255 bytes.
void ExpectEventData(const std::vector<uint8_t>& data, uint16_t category, uint32_t eventId,
                     const std::string& message, uint32_t ticksBefore, uint32_t ticksAfter);

// Hostile texts: line breaks, quotes, brackets, control and 8-bit bytes, a
// BOM, every byte, and lengths around the limits up to the longest argument.
struct HostileCase {
    std::string message;
    std::string source;
};
std::vector<HostileCase> HostileCases();

// systemd-journald started for the test alone (tests/support/journald-sandbox.sh):
// its own mount namespace, volatile storage, its socket where the program
// looks for it once the program runs inside that namespace.

class Journald {
public:
    ~Journald();
    std::string Start();  // "" when up, else why not
    void Stop();
    // The command line that runs argv where it sees this journald.
    std::vector<std::string> Command(const std::vector<std::string>& argv) const;
    // Its socket, as reached from outside its namespace.
    std::string SocketPath() const;
    // The entries journalctl -o json --all lists with these extra arguments
    // (matches, -t, -p); without any, the program's entries alone.
    std::vector<JournalEntry> Query(const std::vector<std::string>& journalctlArguments = {});
    // Waits until at least count of the program's entries are stored.
    std::vector<JournalEntry> WaitForEntries(size_t count, int timeoutSeconds = 10);
    void Pause();   // stops reading its socket
    void Resume();

private:
    TempDir dir_;
    int pid_ = -1;
};

// Parses one line of journalctl -o json: text values as their bytes, byte
// arrays as bytes, a repeated field as its first value.
bool ParseJournalJson(const std::string& line, JournalEntry* entry);

// The journal's socket path; where it exists, tests of /dev/log hide it, since
// the program prefers the journal.
inline constexpr char JournalSocket[] = "/run/systemd/journal/socket";
