// Scripted collectors for the collector path's unit tests: in place of the
// platform's sockets, TLS library, clock and console, each collector plays
// back what it was given to send, in the pieces it was given, and records
// what the program sent it. No network, no clock, no console.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "event_log/platform/tls_library.h"

struct ScriptedCollector {
    uint16_t port = 0;
    uint32_t connectCode = 0;       // ConnectToCollector's answer
    std::string answer;             // what the collector sends, in order
    std::vector<size_t> pieces;     // the size of each delivery; the rest in one
    int64_t millisecondsPerPiece = 0;  // each delivery takes this long
    uint32_t endCode = 0;    // after the answer: 0 ends the stream, else this failure (a reset)
    bool holdsOpen = false;  // after the answer: nothing more, until the deadline
    uint32_t sendCode = 0;   // every send fails with it
    bool answersAhead = false;  // RELP: answers before the commands arrive

    // What happened.
    std::string sent;
    bool closedWriting = false;
    bool closed = false;
    size_t answered = 0;  // bytes of answer delivered
    size_t piece = 0;
};

struct ScriptedWorld {
    std::vector<ScriptedCollector> collectors;
    int64_t now = 1000000;  // the fake monotonic clock
    std::vector<std::string> outputLines;
    std::vector<std::string> errorLines;
    std::vector<uint16_t> connects;  // ports, in order

    // The TLS library's stand-in.
    std::vector<std::pair<std::string, std::string>> settings;
    uint32_t loadCode = 0;
    TlsSettingFault settingFault{};  // what the library says of a setting it refused
    uint32_t handshakeCode = 0;
    TlsCheck verification = TlsCheck::Passed;
    // The collector's certificate under a self-signed CA, both RSA-2048.
    TlsPeerPath peerPath = {{{TlsKeyKind::Rsa, 2048, false, false, true, true},
                             {TlsKeyKind::Rsa, 2048, false, true, false, false}},
                            2};
    uint8_t peerDigest[32] = {};
    bool storeRead = false;
    bool refused = false;  // a session ended after a failed check
    std::vector<std::string> tlsCalls;
};

extern ScriptedWorld world;

// A world with these collectors and nothing else.
void ResetWorld(std::vector<ScriptedCollector> collectors);

// The collector scripted for port.
ScriptedCollector& CollectorAt(uint16_t port);
