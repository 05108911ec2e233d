/*
 * Runs openssl s_server as a child process that prints to a log file, and learns from that file
 * and from the child's exit how it fares. Start forks the server and polls the log until it
 * accepts connections, Finish waits for it to end and returns the log, and the destructor kills
 * one still running. They share pid_, which is above 0 only while a child is still to be reaped.
 * The rest builds command lines and the table of trust cases, whose "{}" stands for the
 * certificates' folder until it is filled in.
 */
#include "tests/support/openssl_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

constexpr char Openssl[] = "/usr/bin/openssl";

// A weak key or signature needs the server's own security level lowered
// to be served at all; the client's stays its own.
std::vector<std::string> ServerCommand(const std::string& certificates, const std::string& certificate,
                                       uint16_t port, const std::vector<std::string>& arguments) {
    const std::string base = certificates + "/" + certificate;
    // -naccept 1 ends the server after one connection, which is the end Finish waits for. -cert
    // takes only the first certificate of the .pem, so the same file is given again as -cert_chain
    // for the intermediates to be sent.
    std::vector<std::string> argv = {Openssl,        "s_server", "-accept",  "127.0.0.1:" + std::to_string(port),
                                     "-naccept",     "1",        "-cert",    base + ".pem",
                                     "-key",         base + ".key", "-cert_chain", base + ".pem",
                                     "-cipher",      "DEFAULT:@SECLEVEL=0"};
    // These come last, so that a -cipher among them takes the place of the one above. Such an
    // argument must bring its own @SECLEVEL=0, as the DHE cases do.
    for (const std::string& argument : arguments) argv.push_back(InFolder(argument, certificates));
    return argv;
}

}  // namespace

std::string InFolder(const std::string& text, const std::string& folder) {
    std::string result = text;
    // The search goes on behind the inserted folder, so a folder that itself holds "{}" is not
    // filled in again and the loop ends. With the folder /tmp/c, "{}/ca.pem" becomes
    // "/tmp/c/ca.pem".
    for (size_t at = result.find("{}"); at != std::string::npos; at = result.find("{}", at + folder.size())) {
        result.replace(at, 2, folder);
    }
    return result;
}

OpensslServer::~OpensslServer() {
    // Reached with a child when a test returns before Finish or Start timed out. The waitpid after
    // the kill keeps a zombie from staying behind.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
}

std::string OpensslServer::Start(const std::string& certificates, const std::string& certificate,
                                 const std::vector<std::string>& arguments) {
    if (access(Openssl, X_OK) != 0) return "the openssl command is missing (apt-get install openssl)";
    port_ = FreePort(AF_INET);
    const std::string log = dir_.path() + "/log";
    std::vector<std::string> argv = ServerCommand(certificates, certificate, port_, arguments);
    std::vector<char*> args;
    // args points into the strings of argv, so argv must stay unchanged until execv has run. The
    // null pointer after them ends the list, as execv requires.
    for (std::string& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);
    int input[2];
    // With O_CLOEXEC the server does not inherit the write end of its own input, which would keep
    // that input open for good. The copy dup2 makes as standard input does not carry the flag and
    // so outlives execv.
    if (pipe2(input, O_CLOEXEC) != 0) return "no pipe";
    pid_ = fork();
    if (pid_ == 0) {
        // s_server ends at the end of its input: it gets none until Finish.
        dup2(input[0], STDIN_FILENO);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execv(args[0], args.data());
        // Reached only when execv failed. _exit skips the exit handlers and the buffered output
        // copied from the parent, which exit would run and print a second time.
        _exit(127);
    }
    close(input[0]);
    input_ = input[1];
    // 200 rounds of 50 ms make the 10 s. s_server prints ACCEPT once its socket listens, so a
    // client started after this returns can connect.
    for (int i = 0; i < 200; ++i) {
        const std::string printed = ReadFile(log);
        if (printed.find("ACCEPT") != std::string::npos) return "";
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // The child is reaped, so its number may go to another process; with -1 the destructor
            // does not signal it.
            pid_ = -1;
            return "openssl s_server ended: " + printed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "openssl s_server did not listen within 10 s: " + ReadFile(log);
}

std::string OpensslServer::Finish() {
    // 300 rounds of 50 ms make 15 s. With pid_ at -1, as on a second call, neither the loop nor
    // the kill below runs and the log is returned at once.
    for (int i = 0; i < 300 && pid_ > 0; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        if (pid_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    return ReadFile(dir_.path() + "/log");
}

bool OpensslClientAccepts(const std::string& certificates, const std::string& certificate,
                          const std::vector<std::string>& serverArguments, const std::string& caFile,
                          const std::string& host) {
    OpensslServer server;
    // So false can also mean that the server did not start, not only that the client refused it.
    if (!server.Start(certificates, certificate, serverArguments).empty()) return false;
    // -verify_return_error makes a failed verification end the handshake, and s_client then exits
    // with a code other than 0. host is used twice: -servername sends it as SNI, -verify_hostname
    // compares it with the certificate.
    const RunResult client =
        RunProgram({Openssl, "s_client", "-connect", "127.0.0.1:" + std::to_string(server.port()), "-servername", host,
                    "-verify_return_error", "-verify_hostname", host, "-CAfile", caFile},
                   OutputTo::Pipe, {}, 20);
    server.Finish();
    return client.exitCode == 0;
}

std::vector<std::string> ForServerName(const std::string& certificates, const std::string& serverName,
                                       const std::string& certificate) {
    // -cert2 and -key2 make a second context, to which s_server switches when the SNI equals
    // -servername.
    return {"-servername", serverName, "-servername_fatal", "-cert2", certificates + "/" + certificate + ".pem",
            "-key2", certificates + "/" + certificate + ".key"};
}

std::vector<TrustPolicyCase> TrustPolicyCases() {
    const std::vector<std::string> trustCa = {"SSL_CERT_FILE={}/ca.pem"};
    // TLS 1.2 with one key exchange or signature algorithm alone.
    const std::vector<std::string> dhe1024 = {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0",
                                              "-dhparam", "{}/dh1024.pem"};
    // Without -dhparam s_server takes DH parameters of its own.
    const std::vector<std::string> dhe2048 = {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0"};
    const std::vector<std::string> sha1Signatures = {"-tls1_2", "-sigalgs", "RSA+SHA1"};
    // The low byte of policy, D8, is 216, the Linux code of each row that uses it.
    constexpr uint32_t untrusted = 0x800B0109, expired = 0x800B0101, otherName = 0x800B010F, policy = 0x200000D8,
                       wrongUsage = 0x800B0110, unsupported = 0x80090302;
    // clientAccepts and the codes are separate expectations: s_client accepts the CN outside its
    // CA's constraints, which the program refuses with 216, and refuses the intermediate trusted
    // alone, for which the program's codes are 0. The two codes can differ in kind as well: the
    // last row has 200 for Linux and 0 for Windows.
    return {
        {"RSA-2048", "collector", {}, trustCa, true, 0, 0},
        {"EC P-256", "ec-collector", {}, trustCa, true, 0, 0},
        {"through an intermediate", "chained", {}, trustCa, true, 0, 0},
        {"its intermediate behind 20 other CAs", "cluttered", {}, trustCa, true, 0, 0},
        {"DHE with the 2048-bit group", "collector", dhe2048, trustCa, true, 0, 0},
        {"an RSA-1024 key", "weak-key", {}, trustCa, false, 216, policy},
        {"an RSA-1024 intermediate", "weak-ca-issued", {}, trustCa, false, 216, policy},
        {"signed with SHA-1", "sha1-signed", {}, trustCa, false, 216, policy},
        {"for clients alone", "client-purpose", {}, trustCa, false, 216, wrongUsage},
        {"issued by a CA for clients", "client-ca-issued", {}, trustCa, false, 216, wrongUsage},
        {"a CA nobody trusts", "untrusted", {}, trustCa, false, 201, untrusted},
        {"expired", "expired", {}, trustCa, false, 202, expired},
        {"another name", "other-name", {}, trustCa, false, 203, otherName},
        // A CA's name constraints, on the subjectAltName and, where there is
        // none, on the CN (s_client leaves a CN of one label, as localhost,
        // out of the constraints; GnuTLS and the program do not).
        {"a CN within its CA's name constraints", "cn-inside", {}, trustCa, true, 0, 0},
        {"a CN outside its CA's name constraints", "cn-outside", {}, trustCa, true, 216, policy},
        {"a DNS name outside its CA's name constraints", "san-outside", {}, trustCa, false, 216, policy},
        // Every CA of the file is an anchor, self-signed or not (s_client
        // wants -partial_chain for that).
        {"an intermediate CA trusted alone", "chained", {}, {"SSL_CERT_FILE={}/intermediate.pem"}, false, 0, 0,
         "Wine 8, like Windows 7, has no exclusive-CA flag: 0x800B0109 there, written from Windows 8 on"},
        // The chain comes first: an RSA-1024 key from a CA not trusted.
        {"an RSA-1024 key, its CA not trusted", "weak-key", {}, {"SSL_CERT_FILE={}/rogue-ca.pem"}, false, 201,
         untrusted},
        // The version, the key exchange and the handshake's signatures.
        {"TLS 1.1", "collector", {"-tls1_1"}, trustCa, false, 200, unsupported},
        {"DHE with a 1024-bit group", "collector", dhe1024, trustCa, false, 216, policy,
         "Wine's Schannel gives no key exchange strength (0)"},
        {"handshake signatures with SHA-1 alone", "collector", sha1Signatures, trustCa, false, 200, 0,
         "Wine's Schannel offers SHA-1 signatures whatever the credentials disable"},
    };
}
