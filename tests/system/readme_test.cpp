// The collector examples of the README and of doc/, run as they stand
// there: the certificate recipes, each rsyslog configuration with a real
// rsyslogd and each syslog-ng one with a real syslog-ng, and each command
// against it. One substitution puts paths and ports in the test's folder;
// the host names resolve as the README has the reader make them, through
// an /etc/hosts of the test's own.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/troubleshooting.h"

namespace {

struct Example {
    std::string name;
    // "shell", "rsyslog whole file", "syslog-ng whole file", "command", or
    // "command ending N" for one the page says fails with code N
    std::string kind;
    std::string text;
};

// The README, then the pages of doc/ by name.
std::vector<std::string> Documents() {
    std::vector<std::string> pages;
    if (DIR* folder = opendir(PELLUCART_SOURCE_DIR "/doc")) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) pages.push_back(name);
        }
        closedir(folder);
    }
    std::sort(pages.begin(), pages.end());
    std::vector<std::string> documents = {PELLUCART_SOURCE_DIR "/README.md"};
    for (const std::string& page : pages) documents.push_back(PELLUCART_SOURCE_DIR "/doc/" + page);
    return documents;
}

// Every block marked "<!-- example NAME: KIND -->", in the README first.
std::vector<Example> DocumentedExamples() {
    std::vector<Example> examples;
    const std::regex marked(R"(<!-- example ([a-z0-9-]+): ([a-z0-9 -]+) -->\n```[a-z]*\n([\s\S]*?)```)");
    for (const std::string& document : Documents()) {
        const std::string text = ReadFile(document);
        for (std::sregex_iterator it(text.begin(), text.end(), marked), end; it != end; ++it) {
            examples.push_back({(*it)[1], (*it)[2], (*it)[3]});
        }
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

// The examples' paths in a folder of the test's own, and each collector's
// port (as written, its port="N" or port(N)) the free one it got.
std::string Substituted(const std::string& text, const std::string& folder, const std::string& name,
                        const std::map<std::string, uint16_t>& ports) {
    std::string out = ReplaceAll(text, "/etc/pellucart-collector", folder + "/certificates");
    // The writing machine's folder is filled by the README's own copy step.
    out = ReplaceAll(out, "/etc/pellucart", folder + "/writer");
    out = std::regex_replace(out, std::regex(R"(/var/log/pellucart(-[a-z])?\.log)"), folder + "/" + name + ".log");
    out = ReplaceAll(out, "/var/spool/rsyslog", folder + "/spool-" + name);
    for (const auto& [written, port] : ports) {
        const std::string free = std::to_string(port);
        out = ReplaceAll(out, "port=\"" + written + "\"", "port=\"" + free + "\"");
        out = ReplaceAll(out, "port(" + written + ")", "port(" + free + ")");
        // A collector named with its port, in a list of several.
        out = std::regex_replace(out, std::regex("(loghost-[a-z]):" + written + "\\b"), "$1:" + free);
    }
    // A collector named without a port: the one collector's.
    if (ports.size() == 1) {
        out = std::regex_replace(out, std::regex(R"(((?:log|local)host)([\s,]|$))"),
                                 "$1:" + std::to_string(ports.begin()->second) + "$2");
    }
    // A syslog-ng of the test's own serves a socket of its own for /dev/log.
    out = ReplaceAll(out, "\"/dev/log\"", "\"" + folder + "/" + name + ".sock\"");
    out = std::regex_replace(out, std::regex(R"((^|\s)pellucart )"), "$1" + PellucartPath() + " ");
    return out;
}

// The port a configuration names as written.
std::string WrittenPort(const std::string& configuration) {
    std::smatch match;
    if (std::regex_search(configuration, match, std::regex(R"(port[=(]"?([0-9]+))"))) return match[1];
    return "";
}

// A command with the host names the README puts into /etc/hosts.
std::vector<std::string> WithHosts(const std::string& hosts, const std::string& line) {
    return {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/bash", "-c",
            "mount --bind '" + hosts + "' /etc/hosts && " + line};
}

// A collector of an example, running while it lives.
struct ExampleCollector {
    std::string base;   // its files: .conf, .log, .sock, .pid
    std::string text;   // its configuration, substituted
    bool local = false; // serves /dev/log, as base.sock
    uint16_t port = 0;
    pid_t daemon = -1;
    ~ExampleCollector() {
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            waitpid(daemon, nullptr, 0);
        }
    }
};

// Starts an example's configuration with rsyslogd, or with syslog-ng as
// the README runs it; false if it does not come up within 30 s.
bool StartExample(const Example& configuration, ExampleCollector* collector) {
    const bool isSyslogNg = configuration.kind == "syslog-ng whole file";
    const std::string conf = collector->base + ".conf";
    std::ofstream(conf) << collector->text;
    const std::string script = PELLUCART_SOURCE_DIR "/scripts/syslog-ng.sh";
    const std::string unpacked = "PELLUCART_SYSLOG_NG_DIR=" PELLUCART_SYSLOG_NG_DIR;
    const std::string& base = collector->base;
    collector->daemon = fork();
    if (collector->daemon == 0) {
        const int output = open((conf + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        const std::string pidFile = base + ".pid";
        if (isSyslogNg) {
            putenv(const_cast<char*>(unpacked.c_str()));
            execl("/bin/bash", "bash", script.c_str(), "-F", "-e", "-f", conf.c_str(), "-p", pidFile.c_str(), "-R",
                  (base + ".persist").c_str(), "-c", (base + ".ctl").c_str(), nullptr);
        } else {
            execl(Rsyslog::Executable().c_str(), "rsyslogd", "-n", "-f", conf.c_str(), "-i", pidFile.c_str(), nullptr);
        }
        _exit(127);
    }
    auto up = [&] { return collector->local ? FileExists(base + ".sock") : Accepts(collector->port); };
    // Up to 30 s, which a loaded machine may take.
    for (int i = 0; i < 300 && !up(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return up();
}

// How many entries of the typical message arrived in the collectors' files,
// once expected have or 30 s passed.
size_t Arrived(const std::vector<std::unique_ptr<ExampleCollector>>& collectors, size_t expected) {
    size_t arrived = 0;
    for (int i = 0; i < 300 && arrived < expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        arrived = 0;
        for (const auto& collector : collectors) {
            const std::string log = collector->base + ".log";
            const std::string received = FileExists(log) ? ReadFile(log) : "";
            for (size_t at = 0; (at = received.find("Backup finished", at)) != std::string::npos; ++at) ++arrived;
        }
    }
    return arrived;
}

// Runs command with message in place of "Backup finished" and expects
// the collector's files to hold stored once (one line, never split), at the
// end of its line where stored ends in a quote (the message's own end; a
// JSON value's closing quote, or the element's before it).
void ExpectStored(const std::vector<std::unique_ptr<ExampleCollector>>& collectors, const std::string& command,
                  const std::string& hosts, const std::string& message, const std::string& stored) {
    const std::string line = ReplaceAll(command, "\"Backup finished\"", message);
    RunResult run = RunProgram(WithHosts(hosts, line), OutputTo::Pipe, TlsEnvironment({}), 60);
    EXPECT_EQ(run.exitCode, 0) << line.substr(0, 300) << "\n" << run.err;
    const std::string marker = stored.substr(0, 12);
    const bool closing = stored.back() == '"';
    const std::string body = closing ? stored.substr(0, stored.size() - 1) : stored;
    size_t found = 0;
    size_t whole = 0;
    // As long as a loaded machine may take to store it.
    for (int i = 0; i < 300 && found == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        found = whole = 0;
        for (const auto& collector : collectors) {
            const std::string log = collector->base + ".log";
            std::stringstream text(FileExists(log) ? ReadFile(log) : "");
            for (std::string stored; std::getline(text, stored);) {
                if (stored.find(marker) == std::string::npos) continue;
                ++found;
                const size_t at = stored.find(body);
                // The value ends where the message ends: nothing of it is
                // dropped or added, a final line break but (the pages say so).
                whole += at != std::string::npos && (!closing || stored.compare(at + body.size(), 1, "\"") == 0 ||
                                                     stored.compare(at + body.size(), 1, "\n") == 0 ||
                                                     at + body.size() == stored.size());
            }
        }
    }
    EXPECT_EQ(found, 1u) << "stored as " << found << " entries: " << message.substr(0, 60);
    EXPECT_EQ(whole, 1u) << "not stored as the pages say: " << message.substr(0, 60);
}

// Each command runs against the configurations of its name: the one of the
// same name, or, for a list of several collectors, every NAME-x at once.
TEST(Examples, EveryCollectorExampleWritesTheEntry) {
    REQUIRE_OR_SKIP(!Rsyslog::Executable().empty(), "rsyslogd is not installed (apt-get install rsyslog)");
    REQUIRE_OR_SKIP(access("/usr/bin/openssl", X_OK) == 0, "the openssl command is missing (apt-get install openssl)");
    REQUIRE_OR_SKIP(IsRoot(), "the examples' host names need an /etc/hosts of the test's own (root)");
    const std::vector<Example> examples = DocumentedExamples();
    TempDir folder;
    const std::string hosts = folder.path() + "/hosts";
    std::ofstream(hosts) << "127.0.0.1 localhost loghost loghost-a loghost-b\n::1 localhost ip6-localhost\n";
    struct Command {
        std::string text;
        int code;  // the exit code the page says it ends with
    };
    std::map<std::string, std::vector<Command>> commands;
    std::vector<Example> configurations;
    for (const Example& example : examples) {
        if (example.kind == "shell") {
            RunResult run = RunProgram({"/bin/bash", "-euc", Substituted(example.text, folder.path(), "", {})});
            ASSERT_EQ(run.exitCode, 0) << example.name << ":\n" << run.err;
        } else if (example.kind == "rsyslog whole file" || example.kind == "syslog-ng whole file") {
            configurations.push_back(example);
        } else if (example.kind == "command") {
            commands[example.name].push_back({example.text, 0});
        } else if (example.kind.rfind("command ending ", 0) == 0) {
            commands[example.name].push_back({example.text, std::stoi(example.kind.substr(15))});
        } else {
            ADD_FAILURE() << "an example of an unknown kind: " << example.kind;
        }
    }
    ASSERT_GE(configurations.size(), 11u) << "the collector examples were not found";
    std::string why;
    const std::string syslogNg = SyslogNg::Unpacked(&why);
    REQUIRE_OR_SKIP(!syslogNg.empty(), why);

    for (const auto& [name, lines] : commands) {
        SCOPED_TRACE(name);
        std::vector<const Example*> group;
        for (const Example& configuration : configurations) {
            if (configuration.name == name || configuration.name.rfind(name + "-", 0) == 0 &&
                                                  commands.count(configuration.name) == 0) {
                group.push_back(&configuration);
            }
        }
        ASSERT_FALSE(group.empty()) << "a command without a configuration";
        std::map<std::string, uint16_t> ports;
        for (const Example* configuration : group) ports[WrittenPort(configuration->text)] = FreePort(AF_INET);
        std::vector<std::unique_ptr<ExampleCollector>> collectors;
        for (const Example* configuration : group) {
            auto collector = std::make_unique<ExampleCollector>();
            collector->base = folder.path() + "/" + configuration->name;
            collector->port = ports[WrittenPort(configuration->text)];
            mkdir((folder.path() + "/spool-" + configuration->name).c_str(), 0700);
            collector->text = Substituted(configuration->text, folder.path(), configuration->name,
                                          {{WrittenPort(configuration->text), collector->port}});
            collector->local = collector->text.find(collector->base + ".sock") != std::string::npos;
            EXPECT_TRUE(StartExample(*configuration, collector.get()))
                << "the daemon did not take the configuration:\n"
                << collector->text << ReadFile(collector->base + ".conf.out");
            collectors.push_back(std::move(collector));
        }
        size_t written = 0;
        for (const Command& command : lines) {
            const std::string line = Substituted(command.text, folder.path(), name, ports);
            std::vector<std::string> argv = WithHosts(hosts, line);
            if (collectors.size() == 1 && collectors[0]->local) {
                std::string reason;
                argv = WithDevLogAt(collectors[0]->base + ".sock", argv, &reason);
                ASSERT_EQ(reason, "");
            }
            RunResult run = RunProgram(argv, OutputTo::Pipe, TlsEnvironment({}), 60);
            EXPECT_EQ(run.exitCode, command.code) << line << "\n" << run.out << run.err;
            if (command.code != 0) continue;
            EXPECT_EQ(run.out, "Successfully written to the eventlog\n") << line << "\n" << run.err;
            ++written;
        }
        // Each entry arrives in a collector's file.
        EXPECT_EQ(Arrived(collectors, written), written);
        if (collectors.front()->local) continue;
        // Through the collectors over the network, as printed: a hostile
        // entry and a long one, each stored once, as the pages say. Line
        // framing cannot carry the hostile one (its own row in
        // troubleshooting.md).
        const auto written0 = std::find_if(lines.begin(), lines.end(), [](const Command& c) { return c.code == 0; });
        ASSERT_NE(written0, lines.end()) << "no command that writes the entry";
        const std::string& command = written0->text;
        const bool syslogNg = group.front()->kind == "syslog-ng whole file";
        if (command.find("PELLUCART_TCP_FRAMING=traditional") == std::string::npos) {
            ExpectStored(collectors, Substituted(command, folder.path(), name, ports), hosts,
                         "$'Backup hostile\\ttab\\rreturn\\nline\\n'",
                         syslogNg ? "Backup hostile\\ttab\\rreturn\\nline\"" : "Backup hostile#011tab#015return#012line\"");
        }
        ExpectStored(collectors, Substituted(command, folder.path(), name, ports), hosts,
                     "\"Backup long $(head -c 70000 /dev/zero | tr '\\0' x)\"", "Backup long " + std::string(70000, 'x'));
    }
}

// Each row of the troubleshooting tables, caused for real: the program
// prints one of the lines the row names for Linux, with its code, and the
// collector stores what the row says.
TEST(Troubleshooting, EveryRowIsWhatTheProgramPrints) {
    REQUIRE_OR_SKIP(!Rsyslog::Executable().empty(), "rsyslogd is not installed (apt-get install rsyslog)");
    const std::string certificates = TestCertificates();
    REQUIRE_OR_SKIP(!certificates.empty(), "tests/support/make-test-certificates.sh failed");
    const std::vector<TroubleRow> rows = TroubleshootingRows();
    ASSERT_GE(rows.size(), 20u) << "doc/troubleshooting.md's tables were not found";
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
        ExpectStoredAsTheRowSays(row, stored);
        if (row.key == "long-entry") EXPECT_GE(stored, 2) << "the long entry was not split";
        // The local rows name the socket on standard error, as the row says.
        if (row.key == "no-logger" || row.key == "dead-logger") {
            EXPECT_NE(result.err.find("/dev/log"), std::string::npos) << result.err;
        }
    }
}

}  // namespace
