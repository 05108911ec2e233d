// The README's collector examples, run as they stand there: the
// certificate recipe, each rsyslog configuration with a real rsyslogd and
// each syslog-ng one with a real syslog-ng, and each command against it. One substitution, the README's own, puts
// paths, ports and host names in the test's folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/troubleshooting.h"

namespace {

struct Example {
    std::string name;
    std::string kind;  // "shell", "rsyslog whole file", "syslog-ng whole file" or "command"
    std::string text;
};

// Every block marked "<!-- example NAME: KIND -->" in the README.
std::vector<Example> ReadmeExamples() {
    const std::string readme = ReadFile(PELLUCART_SOURCE_DIR "/README.md");
    std::vector<Example> examples;
    const std::regex marked(R"(<!-- example ([a-z0-9-]+): ([a-z -]+) -->\n```[a-z]*\n([\s\S]*?)```)");
    for (std::sregex_iterator it(readme.begin(), readme.end(), marked), end; it != end; ++it) {
        examples.push_back({(*it)[1], (*it)[2], (*it)[3]});
    }
    return examples;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

bool Accepts(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return up;
}

// The README's substitution, for a folder of the test's own.
std::string Substituted(const std::string& text, const std::string& folder, const std::string& name, uint16_t port) {
    std::string out = ReplaceAll(text, "/etc/pellucart-collector", folder + "/certificates");
    // The writing machine's folder is filled by the README's own copy step.
    out = ReplaceAll(out, "/etc/pellucart", folder + "/writer");
    out = ReplaceAll(out, "/var/log/pellucart.log", folder + "/" + name + ".log");
    out = ReplaceAll(out, "/var/spool/rsyslog", folder + "/spool-" + name);
    out = std::regex_replace(out, std::regex(R"(port="[0-9]+")"), "port=\"" + std::to_string(port) + "\"");
    out = std::regex_replace(out, std::regex(R"(port\([0-9]+\))"), "port(" + std::to_string(port) + ")");
    // A syslog-ng of the test's own serves a socket of its own for /dev/log.
    out = ReplaceAll(out, "\"/dev/log\"", "\"" + folder + "/" + name + ".sock\"");
    out = ReplaceAll(out, "loghost", port != 0 ? "localhost:" + std::to_string(port) : "localhost");
    out = std::regex_replace(out, std::regex(R"((^|\s)pellucart )"), "$1" + PellucartPath() + " ");
    return out;
}

TEST(ReadmeExamples, EveryCollectorExampleWritesTheEntry) {
    REQUIRE_OR_SKIP(!Rsyslog::Executable().empty(), "rsyslogd is not installed (apt-get install rsyslog)");
    REQUIRE_OR_SKIP(access("/usr/bin/openssl", X_OK) == 0, "the openssl command is missing (apt-get install openssl)");
    const std::vector<Example> examples = ReadmeExamples();
    TempDir folder;
    std::map<std::string, std::vector<std::string>> commands;
    std::vector<Example> configurations;
    for (const Example& example : examples) {
        if (example.kind == "shell") {
            RunResult run = RunProgram({"/bin/bash", "-euc", Substituted(example.text, folder.path(), "", 0)});
            ASSERT_EQ(run.exitCode, 0) << example.name << ":\n" << run.err;
        } else if (example.kind == "rsyslog whole file" || example.kind == "syslog-ng whole file") {
            configurations.push_back(example);
        } else if (example.kind == "command") {
            commands[example.name].push_back(example.text);
        } else {
            ADD_FAILURE() << "an example of an unknown kind: " << example.kind;
        }
    }
    ASSERT_GE(configurations.size(), 9u) << "the README's collector examples were not found";
    std::string why;
    const std::string syslogNg = SyslogNg::Unpacked(&why);
    REQUIRE_OR_SKIP(!syslogNg.empty(), why);

    for (const Example& configuration : configurations) {
        SCOPED_TRACE(configuration.name);
        ASSERT_FALSE(commands[configuration.name].empty()) << "a configuration without a command";
        const bool isSyslogNg = configuration.kind == "syslog-ng whole file";
        const uint16_t port = FreePort(AF_INET);
        const std::string base = folder.path() + "/" + configuration.name;
        const std::string conf = base + ".conf";
        mkdir((folder.path() + "/spool-" + configuration.name).c_str(), 0700);
        const std::string text = Substituted(configuration.text, folder.path(), configuration.name, port);
        std::ofstream(conf) << text;
        // A configuration that serves /dev/log serves a socket of the test's
        // own, which the command then reaches as /dev/log.
        const std::string socket = base + ".sock";
        const bool local = text.find(socket) != std::string::npos;
        // The README's script, over the syslog-ng unpacked for the build.
        const std::string script = PELLUCART_SOURCE_DIR "/scripts/syslog-ng.sh";
        const std::string unpacked = "PELLUCART_SYSLOG_NG_DIR=" PELLUCART_SYSLOG_NG_DIR;
        pid_t daemon = fork();
        if (daemon == 0) {
            const int output = open((conf + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
            const std::string pidFile = base + ".pid";
            if (isSyslogNg) {
                // As the README runs it.
                putenv(const_cast<char*>(unpacked.c_str()));
                execl("/bin/bash", "bash", script.c_str(), "-F", "-e", "-f", conf.c_str(), "-p", pidFile.c_str(),
                      "-R", (base + ".persist").c_str(), "-c", (base + ".ctl").c_str(), nullptr);
            } else {
                execl(Rsyslog::Executable().c_str(), "rsyslogd", "-n", "-f", conf.c_str(), "-i", pidFile.c_str(),
                      nullptr);
            }
            _exit(127);
        }
        auto up = [&] { return local ? FileExists(socket) : Accepts(port); };
        // Up to 30 s, which a loaded machine may take.
        for (int i = 0; i < 300 && !up(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(up()) << "the daemon did not take the configuration:\n" << text << ReadFile(conf + ".out");

        const std::string log = base + ".log";
        size_t written = 0;
        for (const std::string& command : commands[configuration.name]) {
            const std::string line = Substituted(command, folder.path(), configuration.name, port);
            std::vector<std::string> argv = {"/bin/bash", "-c", line};
            if (local) {
                std::string reason;
                argv = WithDevLogAt(socket, argv, &reason);
                ASSERT_EQ(reason, "");
            }
            RunResult run = RunProgram(argv, OutputTo::Pipe, TlsEnvironment({}), 60);
            EXPECT_EQ(run.out, "Successfully written to the eventlog\n") << line << "\n" << run.err;
            EXPECT_EQ(run.exitCode, 0) << line;
            ++written;
        }
        // Each entry arrives in the collector's file.
        size_t arrived = 0;
        for (int i = 0; i < 300 && arrived < written; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::string received = FileExists(log) ? ReadFile(log) : "";
            arrived = 0;
            for (size_t at = 0; (at = received.find("Backup finished", at)) != std::string::npos; ++at) ++arrived;
        }
        EXPECT_EQ(arrived, written);
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
    }
}

// Each row of the troubleshooting tables, caused for real: the program
// prints one of the lines the row names for Linux, with its code, and the
// collector stores what the row says.
TEST(ReadmeTroubleshooting, EveryRowIsWhatTheProgramPrints) {
    REQUIRE_OR_SKIP(!Rsyslog::Executable().empty(), "rsyslogd is not installed (apt-get install rsyslog)");
    const std::string certificates = TestCertificates();
    REQUIRE_OR_SKIP(!certificates.empty(), "tests/support/make-test-certificates.sh failed");
    const std::vector<TroubleRow> rows = ReadmeTroubleRows();
    ASSERT_GE(rows.size(), 20u) << "the README's tables were not found";
    TroubleRunner run = [](const std::vector<std::string>& arguments, const std::vector<std::string>& settings,
                           LoggerSocket loggerSocket) {
        std::vector<std::string> argv = Pellucart(arguments);
        std::string reason;
        TempDir dir;
        const std::string deadPath = dir.path() + "/log.sock";
        std::optional<DeadSocket> dead;
        if (loggerSocket == LoggerSocket::Missing) argv = WithoutDevLog(argv, &reason);
        if (loggerSocket == LoggerSocket::Dead) {
            dead.emplace(deadPath);
            argv = WithDevLogAt(deadPath, argv, &reason);
        }
        if (!reason.empty()) return RunResult{};
        return RunProgram(argv, OutputTo::Pipe, TlsEnvironment(settings), 60);
    };
    for (const TroubleRow& row : rows) {
        SCOPED_TRACE(row.line);
        if (row.key == "no-logger" || row.key == "dead-logger") {
            REQUIRE_OR_SKIP(IsRoot(), "hiding /dev/log needs a private mount namespace (root)");
        }
        RunResult result;
        int stored = -1;
        const std::string error = CauseTrouble(row.key, certificates, run, &result, &stored);
        ASSERT_EQ(error, "");
        bool named = false;
        for (const TroubleOutcome& outcome : row.linux) {
            named = named || (result.exitCode == outcome.code && result.out == outcome.text + "\n");
        }
        EXPECT_TRUE(named) << "printed " << result.out << "exit code " << result.exitCode;
        if (row.stores.find("nothing") != std::string::npos) EXPECT_EQ(stored, 0);
        if (row.stores.find("junk") != std::string::npos) EXPECT_GE(stored, 1);
        // The receiver got the entry, or nothing; the run cannot tell.
        if (row.key == "line-receiver") EXPECT_EQ(stored, 1);
        if (row.key == "line-to-counted") EXPECT_EQ(stored, 0);
        if (row.key == "long-entry") EXPECT_GE(stored, 2) << "the long entry was not split";
        // The local rows name the socket on standard error, as the row says.
        if (row.key == "no-logger" || row.key == "dead-logger") {
            EXPECT_NE(result.err.find("/dev/log"), std::string::npos) << result.err;
        }
    }
}

}  // namespace
