/*
 * Stands in for the network, TLS, settings, clock, console and last error: outcomes are read from
 * the global world, and much of what the caller does is noted there. ConnectToCollector finds a
 * scripted collector by port and stores its index as the stream's handle, which the stream
 * operations use to find it again. The collectors must therefore keep their places while a stream
 * is in use. ScriptedReceive moves the clock itself, so timeouts pass without real waiting.
 */
#include "tests/scripted_stream.h"

#include <cerrno>
#include <cstring>

#include "event_log/collector/collector_failures.h"
#include "event_log/collector/collector_source.h"
#include "event_log/collector/transport.h"
#include "event_log/platform.h"

ScriptedWorld world;

void ResetWorld(std::vector<ScriptedCollector> collectors) {
    world = ScriptedWorld{};
    world.collectors = std::move(collectors);
}

// An unknown port yields one shared blank collector, so a test's check fails instead of the
// lookup; what is written to it stays for later calls.
ScriptedCollector& CollectorAt(uint16_t port) {
    for (ScriptedCollector& collector : world.collectors) {
        if (collector.port == port) return collector;
    }
    static ScriptedCollector none;
    return none;
}

namespace {

ScriptedCollector& Of(const ByteStream& stream) { return world.collectors.at(stream.handle); }

uint32_t ScriptedSend(const ByteStream& stream, const char* bytes, size_t length, int64_t) {
    ScriptedCollector& collector = Of(stream);
    // A failed send keeps none of the bytes.
    if (collector.sendCode != 0) return collector.sendCode;
    collector.sent.append(bytes, length);
    return 0;
}

uint32_t ScriptedReceive(const ByteStream& stream, char* buffer, size_t capacity, size_t* received, int64_t deadline) {
    ScriptedCollector& collector = Of(stream);
    *received = 0;
    // After the whole answer comes the scripted error, else an end of stream (code 0 with 0
    // bytes), else a silence that lasts until the deadline.
    if (collector.answered == collector.answer.size()) {
        if (collector.endCode != 0) return collector.endCode;
        if (!collector.holdsOpen) return 0;
        if (world.now < deadline) world.now = deadline;
        return CollectorCode(CollectorFailure::TimedOut);
    }
    // With 400 ms a piece and a deadline of 1000, pieces arrive at 400 and 800; the third would
    // come at 1200, so the clock stops at 1000 and the call times out.
    world.now += collector.millisecondsPerPiece;
    if (world.now > deadline) {
        world.now = deadline;
        return CollectorCode(CollectorFailure::TimedOut);
    }
    size_t size = collector.answer.size() - collector.answered;
    // An answer of 10 bytes with pieces 3 and 4 arrives as 3, 4 and 3, given enough capacity: once
    // the sizes are used up, the rest comes at once.
    if (collector.piece < collector.pieces.size()) size = std::min(size, collector.pieces[collector.piece++]);
    size = std::min(size, capacity);
    memcpy(buffer, collector.answer.data() + collector.answered, size);
    collector.answered += size;
    *received = size;
    return 0;
}

uint32_t ScriptedCloseWriting(const ByteStream& stream, int64_t) {
    Of(stream).closedWriting = true;
    return 0;
}

void ScriptedClose(const ByteStream& stream) { Of(stream).closed = true; }

constexpr StreamOperations ScriptedOperations{ScriptedSend, ScriptedReceive, ScriptedCloseWriting, ScriptedClose};

}  // namespace

int64_t MonotonicMilliseconds() { return world.now; }

uint32_t ConnectToCollector(const char* host, uint16_t port, bool, int64_t, ByteStream* stream, bool* hostIsAddress) {
    // Noted before the lookup, so refused attempts are recorded too.
    world.connects.push_back(port);
    *hostIsAddress = strchr(host, '.') != nullptr && host[0] >= '0' && host[0] <= '9';
    for (size_t i = 0; i < world.collectors.size(); ++i) {
        if (world.collectors[i].port != port) continue;
        if (world.collectors[i].connectCode != 0) return world.collectors[i].connectCode;
        *stream = ByteStream{&ScriptedOperations, i};
        return 0;
    }
    return ECONNREFUSED;
}

// TLS: the scripted stream itself, the checks' outcomes as scripted.
const StreamOperations TlsStreamOperations = ScriptedOperations;

const char* CollectorSetting(const char* name, char*, size_t) {
    for (const auto& [settingName, value] : world.settings) {
        // An empty value counts as not set. The pointer leads into world.settings and holds until
        // that changes.
        if (settingName == name) return value.empty() ? nullptr : value.c_str();
    }
    return nullptr;
}

uint32_t LoadTlsLibrary() {
    // Load, handshake, verify and free share one list, so a test can check their order.
    world.tlsCalls.push_back("load");
    return world.loadCode;
}

uint32_t LoadTrustedCertificates() {
    world.storeRead = true;
    return 0;
}

uint32_t TlsHandshake(const ByteStream&, const char* host, bool, int64_t) {
    world.tlsCalls.push_back(std::string("handshake ") + host);
    return world.handshakeCode;
}

bool TlsPeerFingerprint(uint8_t* digest) {
    memcpy(digest, world.peerDigest, sizeof world.peerDigest);
    return true;
}

TlsCheck TlsVerifyPeer(const char*) {
    world.tlsCalls.push_back("verify");
    return world.verification;
}

// Once refused, a later ordinary end does not clear the mark.
void TlsEndSession(bool refused) { world.refused = world.refused || refused; }

void FreeTlsLibrary() { world.tlsCalls.push_back("free"); }

// The console and the last error.
DWORD WriteConsoleLine(ConsoleStream stream, const char* text, size_t length) {
    // Standard output lines are accepted but not kept.
    if (stream == ConsoleStream::Error) world.errorLines.emplace_back(text, length);
    return 0;
}

namespace os {

DWORD GetLastError() { return world.lastError; }
void SetLastError(DWORD code) { world.lastError = code; }

// The table's text, else "error N".
DWORD FormatMessageA(DWORD, const void*, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
    const char* known = CollectorFailureText(messageId);
    std::string text = known != nullptr ? known : "error " + std::to_string(messageId);
    snprintf(buffer, size, "%s", text.c_str());
    // Measured on the buffer, so a text that was cut reports its cut length.
    return static_cast<DWORD>(strlen(buffer));
}

}  // namespace os

// What an entry names, fixed.
UtcTime CurrentUtcTime() { return UtcTime{2026, 12, 15, 22, 55, 39, 123456}; }
void LocalHostName(char* name, size_t capacity) { snprintf(name, capacity, "%s", "vm"); }
uint32_t CurrentProcessId() { return 4242; }
const char* ArgumentText(const char* text, int position) {
    // Eight buffers let the results for eight neighbouring positions be used in one message;
    // position 9 overwrites position 1.
    static std::string shown[8];
    shown[position % 8] = "<" + std::to_string(position) + ">" + text;
    return shown[position % 8].c_str();
}
