// TLS runs that trust a large store: the system's store as the program
// sees it by default, a CA file and a hashed folder, each holding the
// machine's whole store and the test's CAs. The program reads only the CAs
// its chain can use; every decision stays what it is with the CA alone.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

constexpr char successLine[] = "Successfully written to the eventlog\n";
constexpr char systemStore[] = "/etc/ssl/certs";

// A copy of the machine's store with the given CA files added: the
// bundle with them appended, and each as a file of its own, hashed.
std::string MakeStore(const std::string& folder, const std::vector<std::string>& caFiles) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directory(folder, error);
    fs::copy(systemStore, folder, fs::copy_options::copy_symlinks, error);
    if (error) return "cannot copy " + std::string(systemStore) + ": " + error.message();
    std::ofstream bundle(folder + "/ca-certificates.crt", std::ios::app);
    int number = 0;
    for (const std::string& caFile : caFiles) {
        std::string text = ReadFile(caFile);
        bundle << text;
        std::ofstream(folder + "/pellucart-test-" + std::to_string(number++) + ".pem") << text;
    }
    bundle.close();
    RunResult rehash = RunProgram({"/usr/bin/openssl", "rehash", folder});
    return rehash.exitCode == 0 ? "" : "openssl rehash failed: " + rehash.err;
}

class LargeTrustStore : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_OR_SKIP(IsRoot(), "a store bound over /etc/ssl/certs needs a private mount namespace (root)");
        REQUIRE_OR_SKIP(FileExists(std::string(systemStore) + "/ca-certificates.crt"),
                        "the system's store is missing (apt-get install ca-certificates)");
        certificates = TestCertificates();
        REQUIRE_OR_SKIP(!certificates.empty(), "tests/support/make-test-certificates.sh failed");
    }

    // Starts a GnuTLS collector with the given certificate.
    void StartCollector(Rsyslog& collector, const std::string& certificate) {
        const TlsListener listener{"gtls", certificates, certificate, false, false};
        StartCollectorOrSkip(collector, &listener);
    }

    // A run that trusts the store in folder in one of three ways: as the
    // system's store, bound over /etc/ssl/certs with no setting; as a CA
    // file; as a hashed folder.
    RunResult Run(const std::string& folder, const std::string& way, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = Pellucart(arguments);
        std::vector<std::string> settings;
        if (way == "system") {
            std::string reason;
            argv = InPrivateMountNamespace("mount --bind \"$0\" /etc/ssl/certs", folder, argv, &reason);
            EXPECT_EQ(reason, "");
        } else if (way == "file") {
            settings.push_back("SSL_CERT_FILE=" + folder + "/ca-certificates.crt");
        } else {
            settings.push_back("SSL_CERT_DIR=" + folder);
        }
        return RunProgram(argv, OutputTo::Pipe, TlsEnvironment(settings), 60);
    }

    std::string certificates;
};

TEST_F(LargeTrustStore, DecisionsAreThoseOfTheCaAlone) {
    TempDir stores;
    // The impostor comes first: it has the CA's name but not its key.
    const std::string store = stores.path() + "/store";
    std::string error = MakeStore(store, {certificates + "/impostor-ca.pem", certificates + "/ca.pem"});
    ASSERT_EQ(error, "");
    const std::string impostorOnly = stores.path() + "/impostor-only";
    error = MakeStore(impostorOnly, {certificates + "/impostor-ca.pem"});
    ASSERT_EQ(error, "");

    struct TrustCase {
        std::string certificate;  // the collector's
        std::string host;
        std::string folder;
        int code;
    };
    const TrustCase cases[] = {
        {"collector", "localhost", store, 0},
        {"collector", "127.0.0.1", store, 0},
        {"chained", "localhost", store, 0},  // through the intermediate it sends
        {"expired", "localhost", store, 202},
        {"other-name", "localhost", store, 203},
        {"untrusted", "localhost", store, 201},
        {"collector", "localhost", impostorOnly, 201},
    };
    for (const TrustCase& c : cases) {
        Rsyslog collector;
        ASSERT_NO_FATAL_FAILURE(StartCollector(collector, c.certificate));
        if (IsSkipped()) return;
        const std::string server = "tls://" + c.host + ":" + std::to_string(collector.port());
        size_t written = 0;
        for (const char* way : {"system", "file", "folder"}) {
            const std::string what = c.certificate + " as " + c.host + " against " +
                                     std::filesystem::path(c.folder).filename().string() + " as " + way;
            RunResult run = Run(c.folder, way, {"Backup finished", server, "warning", "2", "1000", "Backup"});
            EXPECT_EQ(run.out, c.code == 0 ? successLine : FailureLine(c.code)) << what;
            EXPECT_EQ(run.exitCode, c.code) << what << "\n" << run.err;
            if (c.code == 0) ++written;
        }
        EXPECT_EQ(collector.WaitForExactly(written, written != 0 ? 2 : 1).size(), written) << c.certificate;
    }
}

TEST_F(LargeTrustStore, AFolderThatCannotBeUsedIsASettingError) {
    // Port 9 on loopback: nothing listens, and nothing is tried.
    TempDir folder;
    const std::string file = folder.path() + "/not-a-folder";
    std::ofstream(file) << "x\n";
    for (const std::string& setting : {folder.path() + "/missing", file}) {
        RunResult run = RunProgram(Pellucart({"m", "tls://127.0.0.1:9"}), OutputTo::Pipe,
                                   TlsEnvironment({"SSL_CERT_DIR=" + setting}));
        EXPECT_EQ(run.out, FailureLine(205)) << setting;
        EXPECT_EQ(run.exitCode, 205) << setting;
    }
}

}  // namespace
