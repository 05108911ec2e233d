/*
 * Reads the marked rows of the troubleshooting document and stages the fault behind each.
 * TroubleshootingRows takes a row's key from its marker and the expected texts and codes from its
 * cells, and CauseTrouble chooses a setup by that key. It runs the program through the caller's
 * function, against a port nobody serves, a collector started for the purpose or the local logger.
 * What the program did goes to *result and the entries stored to *stored, while the returned
 * string tells only of a setup that failed. ExpectStoredAsTheRowSays then holds the count against
 * the row.
 */
#include "tests/support/troubleshooting.h"

#include <memory>
#include <regex>
#include <sstream>

namespace {

// "`text` (code)" and "(code)" pairs, in order; a code alone repeats the
// text before it, or stands alone.
std::vector<TroubleOutcome> Outcomes(const std::string& cell) {
    std::vector<TroubleOutcome> outcomes;
    // Group 1 is the text, group 2 the code: "`no route` (201) (0x10)" gives {"no route", 201} and
    // {"", 16}, as a group that took no part in the match reads as "".
    const std::regex pair(R"((?:`([^`]*)` )?\((0x[0-9A-Fa-f]+|[0-9]+)\))");
    for (std::sregex_iterator it(cell.begin(), cell.end(), pair), end; it != end; ++it) {
        const std::string code = (*it)[2];
        // stoll, because a code such as 0x800B0109 is above what a 32-bit int holds. In base 16 it
        // takes the 0x prefix itself.
        outcomes.push_back({(*it)[1], std::stoll(code, nullptr, code.rfind("0x", 0) == 0 ? 16 : 10)});
    }
    return outcomes;
}

// line must not be empty, as its first character, the leading bar, is dropped. "| a | b |" gives "
// a " and " b ": the spaces stay, and the closing bar adds no empty cell.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream parts(line.substr(1));
    std::string cell;
    while (std::getline(parts, cell, '|')) cells.push_back(cell);
    return cells;
}

}  // namespace

std::vector<TroubleRow> TroubleshootingRows() {
    std::stringstream readme(ReadFile(PELLUCART_SOURCE_DIR "/doc/troubleshooting.md"));
    std::vector<TroubleRow> rows;
    // A key holds only lower-case letters, "+", "-" and spaces. A row whose key has another
    // character, a digit for one, does not match and is skipped.
    const std::regex marked(R"(^\| <!-- cause ([a-z+ -]+) --> )");
    std::string line;
    while (std::getline(readme, line)) {
        std::smatch match;
        if (!std::regex_search(line, match, marked)) continue;
        TroubleRow row;
        row.key = match[1];
        row.line = line;
        std::vector<std::string> cells = Cells(line);
        // The wrong-scheme table: name, port, printed, stored.
        const bool wrongScheme = row.key.rfind("wrong ", 0) == 0;
        // Elsewhere the printed lines stand in the first column, behind the marker.
        const std::string printed = wrongScheme && cells.size() > 2 ? cells[2] : cells[0];
        if (wrongScheme && cells.size() > 3) row.stores = cells[3];
        // The first " / " parts Linux from Windows: "`A` (1) / `B` (0x2)" gives {"A", 1} and {"B",
        // 2}. Without one, substr(0, npos) takes the whole cell for Linux and windows stays empty.
        const size_t slash = printed.find(" / ");
        row.linux = Outcomes(printed.substr(0, slash));
        if (slash != std::string::npos) row.windows = Outcomes(printed.substr(slash));
        rows.push_back(row);
    }
    return rows;
}

std::string CauseTrouble(const std::string& key, const std::string& certificates, const TroubleRunner& run,
                         RunResult* result, int* stored) {
    *stored = -1;
    const std::string caFile = "SSL_CERT_FILE=" + certificates + "/ca.pem";
    // Returns "" whatever the program did, so that "return plain(...)" says the cause was staged;
    // whether the program behaved is for the caller to judge from *result.
    auto plain = [&](const std::string& server, const std::vector<std::string>& settings = {}) {
        *result = run({"Backup finished", server, "warning", "2", "1000", "Backup"}, settings, LoggerSocket::Machine);
        return std::string();
    };
    // A collector of the test's own, named by scheme, entries counted.
    std::unique_ptr<Rsyslog> collector;
    // A kind that begins with "relp" gets a RELP listener, "tls" a TLS one, and others, such as
    // "tcp", neither. tls and relp are locals, so the pointers to them hold only while Start runs.
    auto start = [&](const std::string& kind, const std::string& certificate, bool clientCertificate,
                     size_t maxMessageSize) {
        collector = std::make_unique<Rsyslog>();
        collector->maxMessageSize = maxMessageSize;
        if (kind == "imptcp") collector->tcpInput = "imptcp";
        const TlsListener tls{"gtls", certificates, certificate, clientCertificate, false};
        // imrelp over TLS with its default library, GnuTLS, or with OpenSSL.
        const bool relpTls = kind.rfind("relp-tls", 0) == 0;
        const RelpListener relp{relpTls ? &tls : nullptr, kind == "relp-tls-openssl" ? "openssl" : "", "", 0};
        return collector->Start("", kind == "tls" ? &tls : nullptr, kind.rfind("relp", 0) == 0 ? &relp : nullptr);
    };
    // The long entry arrives in pieces: wait for more than one, as long as
    // a loaded machine may take to store them. Where nothing is to be
    // stored, 2 s show that nothing was.
    auto count = [&] {
        *stored = static_cast<int>(
            (key == "long-entry" || key == "imptcp-copies" ? collector->WaitForRecords(3, 10)
                                                           : collector->WaitForRecords(1, 2))
                .size());
    };

    // The keys answered by an early return do not reach count at the end. *stored keeps its -1 for
    // them, save for the two syslog-ng rows, which count for themselves.
    if (key == "bad-name") return plain("tpc://127.0.0.1:9");
    if (key == "unknown-name") return plain("tcp://nosuchhost.invalid");
    // DNS allows 63 characters in a label and 253 in a name, so a host of 2000 letters cannot even
    // be asked for.
    if (key == "lookup-failed") return plain("tcp://" + std::string(2000, 'h'));
    if (key == "refused") return plain("tcp://127.0.0.1:9");
    // A SHA-256 fingerprint has 64 hexadecimal digits, so two cannot be one.
    if (key == "bad-setting") return plain("tls://127.0.0.1:9", {"PELLUCART_TLS_FINGERPRINT=sha256:12"});
    // Refused before anything is sent: nothing listens on port 9.
    if (key == "udp") return plain("udp://127.0.0.1:9");
    if (key == "bad-framing") return plain("tcp://127.0.0.1:9", {"PELLUCART_TCP_FRAMING=lines"});
    if (key == "line-break") {
        *result = run({"two\nlines", "tcp://127.0.0.1:9"}, {"PELLUCART_TCP_FRAMING=traditional"}, LoggerSocket::Machine);
        return "";
    }
    if (key == "stray-tls") {
        // As an rsyslog that writes its output line into the connection.
        FaultyCollector faulty(CollectorFault::TlsClearLineBeforeClose, certificates + "/collector");
        // The run is over before faulty is destroyed, as the return value is worked out first; the
        // collector is there for the whole connection.
        return plain("tls://localhost:" + std::to_string(faulty.port()), {caFile});
    }
    if (key == "silent" || key == "not-relp") {
        FaultyCollector faulty(key == "silent" ? CollectorFault::ReadNeverClose : CollectorFault::AnswersText);
        return plain((key == "silent" ? "tcp://127.0.0.1:" : "relp://127.0.0.1:") + std::to_string(faulty.port()));
    }
    if (key == "line-receiver" || key == "line-to-counted") {
        SyslogNg receiver;
        const std::string error = receiver.Start(certificates);
        if (!error.empty()) return error;
        // The two rows mirror each other: the default framing goes to the NetworkTcp source, the
        // traditional one to the SyslogTcp source.
        if (key == "line-receiver") {
            plain("tcp://127.0.0.1:" + std::to_string(receiver.port(SyslogNgSource::NetworkTcp)));
        } else {
            plain("tcp://127.0.0.1:" + std::to_string(receiver.port(SyslogNgSource::SyslogTcp)),
                  {"PELLUCART_TCP_FRAMING=traditional"});
        }
        // Nothing stored shows only once a later entry is, however long a
        // loaded machine takes to store it.
        RunResult after = run({"after", "tcp://127.0.0.1:" + std::to_string(receiver.port(SyslogNgSource::SyslogTcp))},
                              {}, LoggerSocket::Machine);
        // Without the later entry the count would prove nothing, so this counts as a setup that
        // failed.
        if (after.exitCode != 0) return "the entry after the row's did not go: " + after.out;
        std::vector<JournalEntry> entries;
        // entries is captured by reference, so each call sees what the last round of the loop
        // fetched.
        auto afterStored = [&] { return SyslogNg::Find(entries, SyslogNgSource::SyslogTcp, "after") != nullptr; };
        // The loop ends when "after" is found and not at a count of two, since the row's own entry
        // may never be stored. The final count leaves "after" out: two entries give 1, one gives
        // 0.
        for (int second = 0; second < 15 && !afterStored(); ++second) entries = receiver.WaitForEntries(2, 1);
        if (!afterStored()) return "the entry after the row's was not stored";
        // The row's own, where its source stores it after the later one.
        entries = receiver.WaitForEntries(2, 1);
        *stored = static_cast<int>(entries.size()) - 1;
        return "";
    }
    // No server is named, so the entry goes to the local logger, the one thing these two rows
    // vary.
    if (key == "no-logger" || key == "dead-logger") {
        *result = run({"Backup finished"}, {}, key == "no-logger" ? LoggerSocket::Missing : LoggerSocket::Dead);
        return "";
    }
    std::string error;
    // These keys are also base names of certificates, so the collector is started with the one the
    // row is about. A key added here needs a certificate of the same name.
    if (key == "untrusted" || key == "expired" || key == "other-name" || key == "weak-key" || key == "client-purpose") {
        error = start("tls", key, false, 0);
        if (error.empty()) plain("tls://localhost:" + std::to_string(collector->port()), {caFile});
    } else if (key == "pin-mismatch") {
        // The collector shows one certificate and the pin is taken from another, so the two cannot
        // match.
        error = start("tls", "collector", false, 0);
        if (error.empty()) {
            plain("tls://localhost:" + std::to_string(collector->port()),
                  {"PELLUCART_TLS_FINGERPRINT=sha256:" + Fingerprint(certificates + "/self-signed.pem")});
        }
    } else if (key == "no-client-certificate") {
        // true makes the collector ask for a client certificate, and the settings below name none.
        error = start("tls", "collector", true, 0);
        if (error.empty()) plain("tls://localhost:" + std::to_string(collector->port()), {caFile});
    } else if (key == "not-syslog") {
        error = start("relp", "", false, 0);
        if (error.empty()) plain("tcp://127.0.0.1:" + std::to_string(collector->port()));
    } else if (key == "long-entry") {
        // 20000 letters at no more than 8192 a piece need at least three pieces, the number count
        // waits for.
        error = start("tcp", "", false, 8192);
        if (error.empty()) {
            *result = run({std::string(20000, 'l'), "tcp://127.0.0.1:" + std::to_string(collector->port())}, {},
                          LoggerSocket::Machine);
        }
    } else if (key == "imptcp-copies") {
        // rsyslog's default limit, line framing, a frame some 900 bytes
        // longer: as many copies.
        error = start("imptcp", "", false, 8096);
        if (error.empty()) {
            *result = run({std::string(8200, 'l'), "tcp://127.0.0.1:" + std::to_string(collector->port())},
                          {"PELLUCART_TCP_FRAMING=traditional"}, LoggerSocket::Machine);
        }
    } else if (key.rfind("wrong ", 0) == 0) {
        // "wrong SCHEME PORT-KIND"
        const size_t space = key.find(' ', 6);
        // In "wrong tcp relp-tls" the second space is at 9, so the scheme is the 3 characters from
        // 6, "tcp", and the kind is the rest from 10, "relp-tls". The certificate and caFile are
        // the usual ones, which leaves the protocol as the mismatch.
        const std::string scheme = key.substr(6, space - 6);
        error = start(key.substr(space + 1), "collector", false, 0);
        if (error.empty()) plain(scheme + "://localhost:" + std::to_string(collector->port()), {caFile});
    } else {
        // A marked row added to the document without a setup here ends in this error and is not
        // passed over.
        return "no cause is known for the row " + key;
    }
    // Counted only where the collector started, and before its unique_ptr destroys it on return.
    if (error.empty()) count();
    return error;
}

// stores is filled for the "wrong" rows alone, so others are told by their key. A row that matches
// no line here is not checked, and a stored of -1 fails each check that applies.
void ExpectStoredAsTheRowSays(const TroubleRow& row, int stored) {
    if (row.stores.find("nothing") != std::string::npos) EXPECT_EQ(stored, 0);
    if (row.stores.find("junk") != std::string::npos) EXPECT_GE(stored, 1);
    // The receiver got the entry, or nothing; the run cannot tell.
    if (row.key == "line-receiver") EXPECT_EQ(stored, 1);
    if (row.key == "line-to-counted") EXPECT_EQ(stored, 0);
    if (row.key == "imptcp-copies") EXPECT_GE(stored, 2) << "the long entry was not copied";
}
