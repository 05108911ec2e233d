// The trust policy against openssl s_server, each collector also decided by
// openssl s_client -verify_return_error: weak keys, signatures and key
// exchanges, purposes, the order of the checks, a pinned collector's key,
// and the client's certificate shown only to a collector the run trusts.
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/openssl_server.h"

namespace {

constexpr char successLine[] = "Successfully written to the eventlog\n";

class TlsPolicyWrite : public WithTestCertificates {
protected:
    // Runs the program against a fresh server of certificate: the run, and
    // what the server printed.
    RunResult RunAgainst(const std::string& message, const std::string& certificate,
                         const std::vector<std::string>& serverArguments, const std::vector<std::string>& settings,
                         std::string* serverLog) {
        OpensslServer server;
        const std::string error = server.Start(certificates, certificate, serverArguments);
        EXPECT_EQ(error, "");
        std::vector<std::string> environment;
        for (const std::string& setting : settings) environment.push_back(InFolder(setting, certificates));
        RunResult run = RunProgram(Pellucart({message, "tls://localhost:" + std::to_string(server.port())}),
                                   OutputTo::Pipe, TlsEnvironment(environment), 60);
        *serverLog = server.Finish();
        return run;
    }
};

TEST_F(TlsPolicyWrite, EveryCaseAsOpensslDecidesIt) {
    for (const TrustPolicyCase& c : TrustPolicyCases()) {
        SCOPED_TRACE(c.what);
        const std::string caFile = InFolder(c.settings[0].substr(c.settings[0].find('=') + 1), certificates);
        EXPECT_EQ(OpensslClientAccepts(certificates, c.certificate, c.server, caFile), c.clientAccepts)
            << "openssl s_client decides otherwise";
        std::string log;
        const std::string message = "policy case: " + c.what;
        RunResult run = RunAgainst(message, c.certificate, c.server, c.settings, &log);
        EXPECT_EQ(run.exitCode, c.linuxCode) << run.err;
        EXPECT_EQ(run.out, c.linuxCode == 0 ? std::string(successLine) : FailureLine(c.linuxCode));
        EXPECT_EQ(log.find(message) != std::string::npos, c.linuxCode == 0) << log;
    }
}

// Standard error names the certificate and the rule it breaks, or the key
// exchange.
TEST_F(TlsPolicyWrite, TheRefusalNamesTheCertificateAndTheRule) {
    struct LineCase {
        std::string certificate;
        std::string line;
        std::vector<std::string> server = {};
    };
    const LineCase cases[] = {
        {"weak-key",
         "The collector's certificate has a 1024-bit key; the TLS policy takes RSA and DSA keys of 2048 bits or more, "
        "elliptic curves of 256 or more\n"},
        {"sha1-signed", "The collector's certificate is signed with MD5 or SHA-1, which the TLS policy refuses\n"},
        {"client-ca-issued",
         "The CA certificate 1 above the collector's does not allow server authentication\n"},
        {"cn-outside", "The collector's certificate has a name outside a CA's name constraints\n"},
        {"san-outside", "The collector's certificate has a name outside a CA's name constraints\n"},
        {"collector",
         "The collector's key exchange uses a finite-field group under 2048 bits, which the TLS policy refuses\n",
         {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", "-dhparam", "{}/dh1024.pem"}},
    };
    for (const LineCase& c : cases) {
        std::string log;
        RunResult run = RunAgainst("m", c.certificate, c.server, {"SSL_CERT_FILE={}/ca.pem"}, &log);
        EXPECT_EQ(run.exitCode, 216) << c.certificate;
        EXPECT_EQ(run.err, c.line);
    }
}

// A pin stands for the chain, the dates and the name, never for a weak key.
TEST_F(TlsPolicyWrite, APinnedCollectorsKeyFollowsThePolicy) {
    for (const auto& [certificate, code] : {std::pair<std::string, int>{"weak-key", 216}, {"sha1-signed", 0}}) {
        std::string log;
        const std::string pin = "PELLUCART_TLS_FINGERPRINT=sha256:" + Fingerprint(certificates + "/" + certificate + ".pem");
        RunResult run = RunAgainst("pinned", certificate, {}, {pin}, &log);
        EXPECT_EQ(run.exitCode, code) << certificate << ": " << run.err;
        EXPECT_EQ(log.find("pinned") != std::string::npos, code == 0) << certificate;
    }
}

// A collector that asks for a client certificate sees it only when the
// run trusts the collector: one with another name never learns who the
// client is. s_server prints the subject of a certificate it was shown.
TEST_F(TlsPolicyWrite, TheClientCertificateGoesOnlyToATrustedCollector) {
    const std::vector<std::string> settings = {"SSL_CERT_FILE={}/ca.pem", "PELLUCART_TLS_CERT={}/client.pem",
                                               "PELLUCART_TLS_KEY={}/client.key"};
    for (const char* version : {"-tls1_3", "-tls1_2"}) {
        SCOPED_TRACE(version);
        const std::vector<std::string> asking = {version, "-Verify", "1", "-CAfile", "{}/ca.pem"};
        std::string log;
        RunResult trusted = RunAgainst("with a client", "collector", asking, settings, &log);
        EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
        EXPECT_NE(log.find("CN = client"), std::string::npos) << log;

        RunResult refused = RunAgainst("with a client", "other-name", asking, settings, &log);
        EXPECT_EQ(refused.exitCode, 203);
        EXPECT_EQ(log.find("CN = client"), std::string::npos) << log;
        EXPECT_EQ(log.find("with a client"), std::string::npos);
    }
}

// Every CA that bears the issuer's name is tried, however many come first
// with other keys: the signature decides, never the place in the store.
TEST_F(TlsPolicyWrite, TheSigningCaIsFoundBehindAnyNumberOfNamesakes) {
    TempDir folder;
    std::string bundle;
    for (int i = 0; i < 40; ++i) {
        const std::string namesake = folder.path() + "/namesake.pem";
        RunResult made = RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:P-256", "-nodes", "-keyout", "/dev/null", "-subj",
                                     "/CN=Pellucart test ca", "-days", "1", "-out", namesake});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        bundle += ReadFile(namesake);
    }
    bundle += ReadFile(certificates + "/ca.pem");
    std::ofstream(folder.path() + "/bundle.pem") << bundle;
    const std::string caFile = "SSL_CERT_FILE=" + folder.path() + "/bundle.pem";
    EXPECT_TRUE(OpensslClientAccepts(certificates, "collector", {}, folder.path() + "/bundle.pem"));
    std::string log;
    RunResult run = RunAgainst("behind its namesakes", "collector", {}, {caFile}, &log);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(log.find("behind its namesakes"), std::string::npos);
}

// A name typed with other than ASCII characters is looked up, sent as the
// server name and matched as its A-label: the collector shows the right
// certificate only for that server name (other-name.pem for any other), and
// only the A-label is in the run's /etc/hosts.
TEST_F(TlsPolicyWrite, AUnicodeNameIsLookedUpSentAndMatchedAsItsALabel) {
    REQUIRE_OR_SKIP(IsRoot(), "the collector's name needs an /etc/hosts of the test's own (root)");
    TempDir folder;
    std::ofstream(folder.path() + "/hosts") << "127.0.0.1 xn--bcher-kva.example.test\n";
    OpensslServer server;
    ASSERT_EQ(server.Start(certificates, "other-name",
                           ForServerName(certificates, "xn--bcher-kva.example.test", "idn-collector")),
              "");
    std::string reason;
    const std::vector<std::string> argv = InPrivateMountNamespace(
        "mount --bind \"$0\" /etc/hosts", folder.path() + "/hosts",
        Pellucart({"to b\xC3\xBC" "cher", "tls://B\xC3\xBC" "cher.example.test:" + std::to_string(server.port())}),
        &reason);
    ASSERT_EQ(reason, "");
    RunResult run = RunProgram(argv, OutputTo::Pipe, TlsEnvironment({"SSL_CERT_FILE=" + certificates + "/ca.pem"}), 60);
    const std::string log = server.Finish();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(log.find("to b\xC3\xBC" "cher"), std::string::npos) << log;
}

}  // namespace
