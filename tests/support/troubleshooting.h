// The troubleshooting rows of doc/troubleshooting.md, each caused for real: the Linux
// program's suite and the Windows one's run the same causes and check what
// the row says each platform prints.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/harness.h"

// One printed line a row names: the text ("" where the row gives only a
// code) and the exit code.
struct TroubleOutcome {
    std::string text;
    long long code;
};

struct TroubleRow {
    std::string key;  // from "<!-- cause KEY -->"
    std::vector<TroubleOutcome> linux;
    std::vector<TroubleOutcome> windows;  // empty where the row names no Windows code
    std::string stores;                   // the wrong-scheme table's last column, else ""
    std::string line;                     // the whole row, for messages
};

// Every row of doc/troubleshooting.md that names a cause.
std::vector<TroubleRow> TroubleshootingRows();

// The local logger a run sees: the machine's; neither a journal nor a
// /dev/log; or a /dev/log that nobody reads, left by a logger that stopped.
enum class LoggerSocket { Machine, Missing, Dead };

// Runs the program with these arguments and TLS settings (paths of this
// machine), with that local logger.
using TroubleRunner = std::function<RunResult(const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& settings, LoggerSocket loggerSocket)>;

// Causes the row's trouble through run. *stored is how many entries the
// collector involved stored (-1 without one). "" when it ran, else why it
// could not be caused here.
std::string CauseTrouble(const std::string& key, const std::string& certificates, const TroubleRunner& run,
                         RunResult* result, int* stored);

// Expects the collector's count of stored entries, as CauseTrouble gave
// it, to be what the row says it stores.
void ExpectStoredAsTheRowSays(const TroubleRow& row, int stored);
