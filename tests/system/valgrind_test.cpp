// The plain build under valgrind, on every path a run can take: no memory
// error, no leak, and the same exit code as without valgrind.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

// A table of runs is played through valgrind, each with the exit code the program gives without
// it. All the collectors, loggers and certificates are set up first, since the table's arguments
// contain their ports and paths, and they stay alive until the last case has run. If one of them
// cannot start, the whole test is skipped rather than run in part. UnderValgrind builds a command
// and ExpectClean judges its run; the case that ends in a reset is judged in the loop, because it
// has two possible codes.
constexpr char valgrind[] = "/usr/bin/valgrind";

std::vector<std::string> UnderValgrind(const std::vector<std::string>& arguments) {
    // With --leak-check=full a definite leak counts as an error, and --error-exitcode=1 turns any
    // error into exit code 1. --quiet drops the banner and summary, so whatever valgrind still
    // prints is a report.
    std::vector<std::string> argv{valgrind, "--error-exitcode=1", "--leak-check=full", "--quiet", PellucartPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// An exitCode of -2, which no process can return, marks the case whose code depends on timing.
struct ValgrindCase {
    std::string what;
    std::vector<std::string> argv;
    OutputTo output;
    int exitCode;
    std::vector<std::string> environment = {};
};

void ExpectClean(const ValgrindCase& c) {
    RunResult run = RunProgram(c.argv, c.output, c.environment, 120);
    // No case expects 1, so valgrind's own error code can never pass for the program's.
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.err;
    // Valgrind starts its lines with the process number between double equals signs, as in
    // ==123==, so a report is found even if the exit code is right.
    EXPECT_EQ(run.err.find("=="), std::string::npos) << c.what << ": valgrind reported\n" << run.err;
}

TEST(Valgrind, EveryPathIsCleanAndKeepsItsExitCode) {
    REQUIRE_OR_SKIP(access(valgrind, X_OK) == 0, "valgrind is not installed (apt-get install valgrind)");
    Rsyslog rsyslog;
    std::string error = rsyslog.Start();
    REQUIRE_OR_SKIP(error.empty(), error);
    const std::string server = "\\\\127.0.0.1:" + std::to_string(rsyslog.port());
    FaultyCollector resetting(CollectorFault::Reset);
    LocalLogger localLogger;
    error = localLogger.Start();
    REQUIRE_OR_SKIP(error.empty(), error);
    std::string reason;
    // Valgrind does not follow a program into another one it executes unless told to, so it goes
    // innermost: the helper wraps the finished valgrind command, not the other way round.
    std::vector<std::string> withoutDevLog = WithoutDevLog(UnderValgrind({"m"}), &reason);
    REQUIRE_OR_SKIP(reason.empty(), reason);
    Journald journald;
    error = journald.Start();
    REQUIRE_OR_SKIP(error.empty(), error);
    TempDir certificates;
    RunResult made = RunProgram({"/bin/bash", PELLUCART_SOURCE_DIR "/tests/support/make-test-certificates.sh", certificates.path()});
    REQUIRE_OR_SKIP(made.exitCode == 0, "tests/support/make-test-certificates.sh failed (openssl missing?): " + made.err);
    Rsyslog tlsCollector;
    const TlsListener listener{"ossl", certificates.path(), "collector", false, false};
    error = tlsCollector.Start("", &listener);
    REQUIRE_OR_SKIP(error.empty(), error);
    const std::string tlsServer = "tls://localhost:" + std::to_string(tlsCollector.port());
    const std::vector<std::string> trusted = {"SSL_CERT_FILE=" + certificates.path() + "/ca.pem", "SSL_CERT_DIR"};
    // It names the same collector's wrong CA: only the CA file differs from the trusted runs, so
    // the 201 below comes from the trust decision.
    const std::vector<std::string> untrusted = {"SSL_CERT_FILE=" + certificates.path() + "/rogue-ca.pem", "SSL_CERT_DIR"};
    Rsyslog relpCollector;
    const RelpListener relpListener{nullptr, "", "", 0};
    error = relpCollector.Start("", nullptr, &relpListener);
    REQUIRE_OR_SKIP(error.empty(), error);
    const std::string relpServer = "relp://127.0.0.1:" + std::to_string(relpCollector.port());
    Rsyslog relpTlsCollector;
    // This keeps a pointer to listener, so the RELP collector uses the same certificates as the
    // plain TLS one, and listener has to outlive the Start call.
    const RelpListener relpTlsListener{&listener, "openssl", "", 0};
    error = relpTlsCollector.Start("", nullptr, &relpTlsListener);
    REQUIRE_OR_SKIP(error.empty(), error);
    const std::string relpTlsServer = "relp+tls://localhost:" + std::to_string(relpTlsCollector.port());
    FaultyCollector refusingRelp(CollectorFault::RelpRefusesEntry);

    // The long entries take the paths that a short message does not reach. Flipping the lowest bit
    // of the resetting collector's port gives its neighbour, 40001 for 40000 or 40000 for 40001;
    // the case relies on nothing listening there. /dev/full fails every write with ENOSPC, so the
    // last case ends with that code although its server is reachable.
    const std::vector<ValgrindCase> cases = {
        {"usage screen", UnderValgrind({}), OutputTo::Pipe, 0},
        {"written entry", UnderValgrind({"Backup finished", server, "warning", "2", "1000", "Backup"}), OutputTo::Pipe, 0},
        {"long written entry", UnderValgrind({std::string(20000, 'x'), server}), OutputTo::Pipe, 0},
        {"local written entry", localLogger.Command(UnderValgrind({"Backup finished", "NULL", "warning"})),
         OutputTo::Pipe, 0},
        {"journal written entry", journald.Command(UnderValgrind({"Backup finished", "", "warning", "2", "1000", "Backup"})),
         OutputTo::Pipe, 0},
        {"journal entry in a memory file",
         journald.Command(UnderValgrind({std::string(131071, 'j'), "", "1", "2", "3", std::string(131071, ']')})),
         OutputTo::Pipe, 0},
        {"TLS written entry", UnderValgrind({"Backup finished", tlsServer, "warning", "2", "1000", "Backup"}),
         OutputTo::Pipe, 0, trusted},
        {"TLS long written entry", UnderValgrind({std::string(20000, 't'), tlsServer}), OutputTo::Pipe, 0, trusted},
        {"TLS collector not trusted", UnderValgrind({"m", tlsServer}), OutputTo::Pipe, 201, untrusted},
        {"TLS trusted through a folder", UnderValgrind({"m", tlsServer}), OutputTo::Pipe, 0,
         {"SSL_CERT_FILE", "SSL_CERT_DIR=" + certificates.path()}},
        {"RELP acknowledged entry", UnderValgrind({"Backup finished", relpServer, "warning", "2", "1000", "Backup"}),
         OutputTo::Pipe, 0},
        {"RELP long entry", UnderValgrind({std::string(20000, 'r'), relpServer}), OutputTo::Pipe, 0},
        {"RELP over TLS", UnderValgrind({"Backup finished", relpTlsServer}), OutputTo::Pipe, 0, trusted},
        {"RELP entry refused", UnderValgrind({"m", "relp://127.0.0.1:" + std::to_string(refusingRelp.port())}),
         OutputTo::Pipe, 210},
        {"named host", UnderValgrind({"m", "localhost:" + std::to_string(rsyslog.port())}), OutputTo::Pipe, 0},
        {"source not opened: no /dev/log", withoutDevLog, OutputTo::Pipe, ENOENT},
        {"source not opened: refused", UnderValgrind({"m", "\\\\127.0.0.1:" + std::to_string(resetting.port() ^ 1)}),
         OutputTo::Pipe, ECONNREFUSED},
        {"source not opened: name does not parse", UnderValgrind({"m", "\\\\host:0"}), OutputTo::Pipe, EINVAL},
        {"source not opened: name not found", UnderValgrind({"m", "\\\\nosuchhost.invalid"}), OutputTo::Pipe, 212},
        {"entry not written", UnderValgrind({"m", resetting.server()}), OutputTo::Pipe, -2},
        {"output not written", UnderValgrind({"m", server}), OutputTo::DevFull, ENOSPC},
    };
    for (const ValgrindCase& c : cases) {
        if (c.exitCode == -2) {
            // A reset shows as either of these, depending on when it arrives.
            RunResult run = RunProgram(c.argv, c.output, {}, 120);
            // ExpectClean compares with a single code, so both outcomes are accepted here and the
            // search for a valgrind report is repeated.
            EXPECT_TRUE(run.exitCode == ECONNRESET || run.exitCode == EPIPE) << c.what << ": " << run.exitCode;
            EXPECT_EQ(run.err.find("=="), std::string::npos) << c.what << ": valgrind reported\n" << run.err;
            continue;
        }
        ExpectClean(c);
    }
}

}  // namespace
