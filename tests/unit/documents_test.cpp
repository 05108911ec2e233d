// What the README with the pages of doc/ and the manual page say of the
// program, held to each other and to the program.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "event_log/collector/server_name.h"

namespace {

std::string ReadDocument(const char* path) {
    std::ifstream file(std::string(PELLUCART_SOURCE_DIR "/") + path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every scheme a document names as "scheme://", but web addresses and the
// "word://" that stands for any other.
std::set<std::string> SchemesNamedIn(const std::string& text) {
    std::set<std::string> schemes;
    const std::regex scheme(R"(([a-z][a-z+]*)://)");
    for (std::sregex_iterator it(text.begin(), text.end(), scheme), end; it != end; ++it) {
        const std::string name = (*it)[1];
        if (name != "http" && name != "https" && name != "word") schemes.insert(name);
    }
    return schemes;
}

TEST(Documents, GuideAndManualPageNameTheSchemesTheProgramTakes) {
    std::string guide = ReadDocument("README.md");
    for (const char* page : {"doc/collectors.md", "doc/tls.md", "doc/windows.md", "doc/troubleshooting.md"}) {
        guide += ReadDocument(page);
    }
    const std::set<std::string> readme = SchemesNamedIn(guide);
    const std::set<std::string> manual = SchemesNamedIn(ReadDocument("doc/pellucart.1"));
    ASSERT_FALSE(readme.empty()) << "the README and doc/ name no scheme";
    EXPECT_EQ(readme, manual);
    auto list = std::make_unique<CollectorList>();
    // Each names a collector, but udp://, which is refused for its own reason.
    for (const std::string& scheme : readme) {
        const std::string name = scheme + "://127.0.0.1";
        EXPECT_NE(ParseCollectorList(name.c_str(), list.get()), NamesUdp(name.c_str())) << scheme;
    }
    EXPECT_EQ(readme.count("udp"), 1u) << "the README or doc/ says why udp:// is refused";
    EXPECT_FALSE(ParseCollectorList("word://127.0.0.1", list.get()));
}

}  // namespace
