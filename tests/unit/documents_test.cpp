// What the README with the pages of doc/ and the manual page say of the
// program, held to each other and to the program.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "event_log/collector/server_name.h"

namespace {

std::string ReadDocument(const std::string& path) {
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

// The anchors a page's headings make, as GitHub makes them: lower case,
// spaces as hyphens, every other character but letters, digits, hyphens
// and underscores dropped.
std::set<std::string> AnchorsOf(const std::string& text) {
    std::set<std::string> anchors;
    std::stringstream lines(text);
    std::string line;
    bool inBlock = false;
    while (std::getline(lines, line)) {
        if (line.rfind("```", 0) == 0) inBlock = !inBlock;
        if (inBlock || line.rfind('#', 0) != 0) continue;
        const size_t start = line.find_first_not_of('#');
        if (start == std::string::npos || line[start] != ' ') continue;
        std::string anchor;
        for (char c : line.substr(start + 1)) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if (c == ' ') {
                anchor += '-';
            } else if (isalnum(byte) || c == '-' || c == '_') {
                anchor += static_cast<char>(tolower(byte));
            }
        }
        anchors.insert(anchor);
    }
    return anchors;
}

// The README and every page of doc/ it leads to: each link of theirs to a
// file of the tree names one that exists, and a heading of it where it
// names one. Moving a section breaks no reader's way.
TEST(Documents, EveryLinkBetweenTheGuidesLeadsSomewhere) {
    namespace fs = std::filesystem;
    std::vector<std::string> pages = {"README.md"};
    for (const fs::directory_entry& entry : fs::directory_iterator(PELLUCART_SOURCE_DIR "/doc")) {
        if (entry.path().extension() == ".md") pages.push_back("doc/" + entry.path().filename().string());
    }
    ASSERT_GT(pages.size(), 5u) << "doc/ holds no pages";
    const std::regex link(R"(\]\(([^)\s]+)\))");
    size_t links = 0;
    for (const std::string& page : pages) {
        const std::string text = ReadDocument(page);
        const fs::path folder = fs::path(page).parent_path();
        for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
            const std::string target = (*it)[1];
            if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) continue;
            ++links;
            const size_t hash = target.find('#');
            const std::string file = target.substr(0, hash);
            const std::string linked = file.empty() ? page : (folder / file).lexically_normal().string();
            ASSERT_TRUE(fs::exists(PELLUCART_SOURCE_DIR "/" + linked)) << page << " links to " << target;
            if (hash == std::string::npos || fs::path(linked).extension() != ".md") continue;
            EXPECT_EQ(AnchorsOf(ReadDocument(linked)).count(target.substr(hash + 1)), 1u)
                << page << " links to " << target << ", a heading " << linked << " does not have";
        }
    }
    EXPECT_GT(links, 20u) << "the guides were expected to link to each other";
}

}  // namespace
