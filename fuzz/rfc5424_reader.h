// A strict reader for the RFC 5424 frames this program writes (one SD
// element), to check that a frame says exactly what it was given.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ParsedFrame {
    unsigned priority = 0;
    std::string timestamp;
    std::string hostName;
    std::string appName;
    std::string procId;
    std::string msgId;
    std::string sdId;
    std::vector<std::pair<std::string, std::string>> params;  // values unescaped
    bool hasMessage = false;
    std::string message;
};

// Returns "" when frame parses, else what is wrong with it.
std::string ReadSyslogFrame(std::string_view frame, ParsedFrame* parsed);
