// The collector failures: the texts each platform's code gives, and the
// exit codes of doc/troubleshooting.md, which must say the same.
#include "event_log/platform/failure_text.h"
#include "event_log/windows/failure_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One failure with its code on each platform and its text.
struct CollectorFailureRow {
    uint32_t linuxCode;
    // 0 where the failure has no Windows code; the page check then goes by the Linux code alone.
    uint32_t windowsCode;
    // May be null, and rows may share a code, so look a text up by code with TextOfColumn.
    const char* text;
};

// Joins three parallel arrays by index: entry i of each describes the same failure, so their order
// must agree.
std::vector<CollectorFailureRow> CollectorFailureTable() {
    std::vector<CollectorFailureRow> rows;
    for (size_t i = 0; i < CollectorFailureCount; ++i) {
        rows.push_back({LinuxFailureCodes[i], WindowsFailureCodes[i], CollectorFailureTexts[i]});
    }
    return rows;
}

// The text of the first row whose code in the column has one, as the
// program running on that platform finds it.
const char* TextOfColumn(uint32_t code, bool windows) {
    // 0 marks an empty place in a column, not a code, so it must not match a row that has none.
    if (code == 0) return nullptr;
    for (const CollectorFailureRow& row : CollectorFailureTable()) {
        // A matching row without a text is passed over, so that a later row with the same code can
        // give it. The pointer returned is the one from CollectorFailureTexts, not memory of the
        // temporary vector, and stays valid after the loop.
        if ((windows ? row.windowsCode : row.linuxCode) == code && row.text != nullptr) return row.text;
    }
    return nullptr;
}

TEST(CollectorFailures, EachPlatformsCodeGivesItsText) {
    struct TextCase {
        uint32_t code;
        bool windows;
        const char* text;  // nullptr: the system's own
    };
    // The Windows codes cannot be worked out from the Linux ones: 0x200000D2 ends in 0xD2, which
    // is 210, the Linux code of the same text, but 0x200000D4 ends in 212 while its text has 213
    // on Linux. Each column therefore has its own cases.
    const TextCase cases[] = {
        {200, false, "The TLS handshake with the collector failed"},
        {201, false, "The collector's certificate is not trusted"},
        {216, false, "The collector's certificate does not meet the TLS policy"},
        {202, false, "The collector's certificate has expired or is not yet valid"},
        {203, false, "The collector's certificate does not match its name"},
        {204, false, "The collector's certificate does not match the pinned fingerprint"},
        {205, false, "A TLS certificate, key or fingerprint setting cannot be used"},
        {206, false, "TLS is not available on this computer"},
        {210, false, "The collector did not acknowledge the entry"},
        {211, false, "The collector does not speak RELP"},
        {212, false, "The collector's name was not found"},
        {213, false, "The collector is not a syslog receiver"},
        {207, false, "The PELLUCART_TCP_FRAMING setting is neither octet-counted nor traditional"},
        {214, false, "The entry holds a line break, which line framing cannot carry"},
        {215, false, "UDP cannot tell whether the collector received the entry: use tcp://, tls:// or relp://"},
        {110, false, "Connection timed out"},
        // errno values keep the C library's texts; codes of no row have none.
        {0, false, nullptr}, {22, false, nullptr}, {113, false, nullptr}, {208, false, nullptr},
        {0x200000D2, false, nullptr}, {0xFFFFFFFF, false, nullptr},
        // Windows: the texts where Windows may have none.
        {10060, true, "Connection timed out"},
        {11001, true, "The collector's name was not found"},
        {10101, true, "The TLS handshake with the collector failed"},
        {0x800B0109, true, "The collector's certificate is not trusted"},
        {0x200000D8, true, "The collector's certificate does not meet the TLS policy"},
        {0x800B0110, true, "The collector's certificate does not meet the TLS policy"},
        {0x80091007, true, "The collector's certificate does not match the pinned fingerprint"},
        {10, true, "A TLS certificate, key or fingerprint setting cannot be used"},
        {0x80092004, true, "The client certificate was not found"},
        {0x8009200B, true, "The client certificate has no private key"},
        {0x200000D2, true, "The collector did not acknowledge the entry"},
        {0x200000D3, true, "The collector does not speak RELP"},
        {0x200000D4, true, "The collector is not a syslog receiver"},
        {0x200000CF, true, "The PELLUCART_TCP_FRAMING setting is neither octet-counted nor traditional"},
        {0x200000D6, true, "The entry holds a line break, which line framing cannot carry"},
        {0x200000D7, true, "UDP cannot tell whether the collector received the entry: use tcp://, tls:// or relp://"},
        {0, true, nullptr}, {10022, true, nullptr}, {200, true, nullptr}, {213, true, nullptr},
    };
    // EXPECT_STREQ takes two null pointers as equal and a null pointer as different from any text,
    // so the cases without a text need no branch of their own.
    for (const TextCase& c : cases) {
        EXPECT_STREQ(TextOfColumn(c.code, c.windows), c.text) << c.code << (c.windows ? " on Windows" : " on Linux");
        // This platform's column, as the program reads it.
        if (!c.windows) EXPECT_STREQ(CollectorFailureText(c.code), c.text) << c.code;
    }
    EXPECT_STREQ(CollectorFailureText(213), "The collector is not a syslog receiver");
    EXPECT_EQ(CollectorCode(CollectorFailure::NotSyslogReceiver), 213u);
}

// One row of doc/troubleshooting.md's table of exit codes: failure | Linux | Windows.
struct ExitCodeRow {
    std::string failure, linux, windows;
};

std::vector<ExitCodeRow> ExitCodesOfThePage() {
    std::ifstream file(PELLUCART_SOURCE_DIR "/doc/troubleshooting.md");
    std::string line;
    // Stops just after the heading. If the file or the heading is missing, this reads to the end,
    // the next loop finds nothing, and the empty result fails the caller's row count.
    while (std::getline(file, line) && line != "## Exit codes") {
    }
    std::vector<ExitCodeRow> rows;
    // The section ends at the next heading of the same level; a line that begins with ### does not
    // match and does not end it.
    while (std::getline(file, line) && line.rfind("## ", 0) != 0) {
        if (line.rfind("| ", 0) != 0 || line.rfind("|---", 0) == 0 || line.rfind("| failure |", 0) == 0) continue;
        std::vector<std::string> cells;
        // Dropping the first two characters leaves the first cell without a leading space, while
        // the later cells keep theirs until the rows are built. "| lost | 210 | 10 |" splits into
        // "lost ", " 210 " and " 10 "; the trailing spaces go first, then substr(1) takes the
        // leading ones.
        std::stringstream cellsText(line.substr(2));
        std::string cell;
        while (std::getline(cellsText, cell, '|')) cells.push_back(cell.substr(0, cell.find_last_not_of(' ') + 1));
        if (cells.size() >= 3) rows.push_back({cells[0], cells[1].substr(1), cells[2].substr(1)});
    }
    return rows;
}

// Codes below 0x10000 are written in decimal, larger ones as eight upper-case hex digits: 10060
// stays 10060, and 0x800B0109 keeps that form. The page has to use the same spelling, since the
// search for it is exact.
std::string WindowsCodeAsWritten(uint32_t code) {
    char text[16];
    snprintf(text, sizeof text, code < 0x10000 ? "%u" : "0x%08X", code);
    return text;
}

// The character after the number must not be a digit: 210 matches "210" and "210 `text`", but not
// "2101".
bool StartsWithNumber(const std::string& cell, uint32_t code) {
    const std::string number = std::to_string(code);
    return cell.rfind(number, 0) == 0 && (cell.size() == number.size() || !isdigit(cell[number.size()]));
}

// Every failure of the table is a row of doc/troubleshooting.md with its Linux code
// first, its Windows code and, where the program has its own text, that
// text; every code of the program's own that doc/troubleshooting.md lists is in the
// table.
TEST(CollectorFailures, ExitCodesPageIsTheTable) {
    // Without enough rows the test stops here; the second loop below would otherwise pass with
    // nothing to check.
    const std::vector<ExitCodeRow> rows = ExitCodesOfThePage();
    ASSERT_GT(rows.size(), 10u) << "doc/troubleshooting.md's exit codes were not found";
    for (const CollectorFailureRow& failure : CollectorFailureTable()) {
        const char* text = TextOfColumn(failure.linuxCode, false);
        bool found = false;
        for (const ExitCodeRow& row : rows) {
            if (!StartsWithNumber(row.linux, failure.linuxCode)) continue;
            // Several rows of the page may begin with the same Linux code, so the Windows code
            // chooses among them. It may stand anywhere in its cell, which can hold more than one
            // code.
            if (failure.windowsCode != 0 && row.windows.find(WindowsCodeAsWritten(failure.windowsCode)) == std::string::npos) {
                continue;
            }
            found = true;
            // The comparison is of addresses, not letters: it holds for the row whose text
            // TextOfColumn gives for this code. Another failure with the same code but its own
            // text is not required to show that text on the page. Codes below 200 are exempt too.
            // There is no break, so each matching row is checked.
            if (text != nullptr && failure.linuxCode >= 200 && failure.text == text) {
                EXPECT_NE(row.linux.find(std::string("`") + text + "`"), std::string::npos) << row.linux;
            }
        }
        EXPECT_TRUE(found) << "no row in doc/troubleshooting.md for Linux " << failure.linuxCode << ", Windows "
                           << WindowsCodeAsWritten(failure.windowsCode);
    }
    for (const ExitCodeRow& row : rows) {
        // atoi stops at the first character that is no digit, so "210 `text`" gives 210. A cell
        // that begins with no number gives 0 and is passed over with the codes below 200.
        const uint32_t code = static_cast<uint32_t>(atoi(row.linux.c_str()));
        if (code < 200) continue;
        bool listed = false;
        for (const CollectorFailureRow& failure : CollectorFailureTable()) listed = listed || failure.linuxCode == code;
        EXPECT_TRUE(listed) << "doc/troubleshooting.md lists " << code << ", which no failure has: " << row.failure;
    }
}

// The manual page's exit codes: every code of the program's own that the
// table has, each once, the local logger's 2 too, all in ascending order.
TEST(CollectorFailures, ManualPageExitCodesAreTheTableInOrder) {
    std::ifstream file(PELLUCART_SOURCE_DIR "/doc/pellucart.1");
    std::string line;
    while (std::getline(file, line) && line != ".SH \"EXIT STATUS\"") {
    }
    std::vector<uint32_t> codes;
    while (std::getline(file, line) && line.rfind(".SH ", 0) != 0) {
        // The code follows ".B " directly, so its first digit is at index 3: ".B 210" gives 210.
        // Bold lines that begin with anything else are not codes.
        if (line.rfind(".B ", 0) == 0 && line.size() > 3 && isdigit(static_cast<unsigned char>(line[3]))) {
            codes.push_back(static_cast<uint32_t>(atoi(line.c_str() + 3)));
        }
    }
    ASSERT_GT(codes.size(), 10u) << "the manual page's EXIT STATUS was not found";
    // Strictly less checks the order and the absence of duplicates at once: 211 before 210 fails,
    // and so does 210 twice.
    for (size_t i = 1; i < codes.size(); ++i) EXPECT_LT(codes[i - 1], codes[i]) << "out of order at " << codes[i];
    auto listed = [&](uint32_t code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
    // 0 and 2 are asked for by name, because the last loop does not look at codes below 200.
    EXPECT_TRUE(listed(0));
    EXPECT_TRUE(listed(2)) << "no local logger";
    // Here the codes below 200 count as well: each Linux code of the table must be on the manual
    // page.
    for (const CollectorFailureRow& failure : CollectorFailureTable()) {
        EXPECT_TRUE(listed(failure.linuxCode)) << "the manual page does not list " << failure.linuxCode;
    }
    // The other direction: a code from 200 up that was removed from the table must not stay on the
    // manual page.
    for (uint32_t code : codes) {
        if (code < 200) continue;
        bool known = false;
        for (const CollectorFailureRow& failure : CollectorFailureTable()) known = known || failure.linuxCode == code;
        EXPECT_TRUE(known) << "the manual page lists " << code << ", which no failure has";
    }
}

}  // namespace
