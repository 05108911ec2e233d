// openssl s_server on loopback for one connection, with a certificate of
// tests/support/make-test-certificates.sh: a TLS collector whose every
// property (key, chain, version, key exchange, signature algorithms, a
// client certificate asked for) is set on its command line. And the trust
// cases run against it, with the code each build gives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/harness.h"

class OpensslServer {
public:
    ~OpensslServer();
    // Listens on 127.0.0.1 with certificate (a base name in certificates,
    // its pem holding its chain) and s_server's extra arguments. "" when
    // it listens, else why not.
    std::string Start(const std::string& certificates, const std::string& certificate,
                      const std::vector<std::string>& arguments = {});
    uint16_t port() const { return port_; }
    // Waits for its one connection to end (at most 15 s) and returns all it
    // printed: the handshake's details and the bytes it received.
    std::string Finish();

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int input_ = -1;  // its standard input, held open while it serves
    uint16_t port_ = 0;
};

// s_server's arguments that show certificate (a base name in certificates)
// only to a client whose SNI is serverName, fatally refusing any other
// name; the certificate Start was given is shown where no name is sent.
std::vector<std::string> ForServerName(const std::string& certificates, const std::string& serverName,
                                       const std::string& certificate);

// Whether openssl s_client -verify_return_error -verify_hostname host,
// trusting caFile, completes a handshake with a server like this one.
bool OpensslClientAccepts(const std::string& certificates, const std::string& certificate,
                          const std::vector<std::string>& serverArguments, const std::string& caFile,
                          const std::string& host = "localhost");

// One collector of the trust cases: the certificate it shows and how it
// runs, what the program is given, and the code each build ends with.
struct TrustPolicyCase {
    std::string what;
    std::string certificate;              // its base name
    std::vector<std::string> server;      // s_server's extra arguments (the certificates' folder as {})
    std::vector<std::string> settings;    // the program's TLS settings ({} for the certificates' folder)
    bool clientAccepts;                   // as openssl s_client decides it
    int linuxCode;
    uint32_t windowsCode;
    // Why Wine's Schannel cannot show the Windows code, if it cannot: such a
    // case is run on Linux alone.
    const char* wineCannotShow = nullptr;
};
std::vector<TrustPolicyCase> TrustPolicyCases();

// Replaces every "{}" in text with folder.
std::string InFolder(const std::string& text, const std::string& folder);
