#include "tests/unit/scripted_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "event_log/formats/relp_frame.h"
#include "event_log/platform/byte_stream.h"
#include "event_log/platform/destination.h"
#include "event_log/platform/failure_text.h"
#include "event_log/platform/system.h"

ScriptedWorld world;

void ResetWorld(std::vector<ScriptedCollector> collectors) {
    world = ScriptedWorld{};
    world.collectors = std::move(collectors);
}

ScriptedCollector& CollectorAt(uint16_t port) {
    for (ScriptedCollector& collector : world.collectors) {
        if (collector.port == port) return collector;
    }
    static ScriptedCollector none;
    return none;
}

namespace {

ScriptedCollector& Of(const ByteStream& stream) { return world.collectors.at(stream.handle); }

ErrorCode ScriptedSend(const ByteStream& stream, const char* bytes, size_t length, int64_t) {
    ScriptedCollector& collector = Of(stream);
    if (collector.sendCode != 0) return collector.sendCode;
    collector.sent.append(bytes, length);
    return 0;
}

// Where the RELP frames at the start of bytes end: complete ones, and the
// start of one cut short (when cut is true); the rest does not count.
std::vector<size_t> RelpFrameEnds(const std::string& bytes, bool cut = false) {
    std::vector<size_t> ends;
    size_t at = 0;
    RelpFrame frame;
    while (at < bytes.size()) {
        const RelpRead read = ReadRelpFrame(bytes.data() + at, bytes.size() - at, &frame);
        if (read == RelpRead::Incomplete && cut) ends.push_back(bytes.size());
        if (read != RelpRead::Complete) break;
        at += frame.frameLength;
        ends.push_back(at);
    }
    return ends;
}

// How much of the answer a collector has sent by now. A RELP collector
// answers each command once it has it: its k-th frame comes once k
// commands have arrived (a frame cut short too), a serverclose with the
// frame before it; what follows its frames and is no RELP comes with the
// last of them. Others
// (a session the program did not open as RELP's), and one scripted to
// answer ahead, send all at once.
size_t AnswerSentSoFar(const ScriptedCollector& collector) {
    const std::vector<size_t> answers = RelpFrameEnds(collector.answer, true);
    if (collector.answersAhead || answers.empty() || collector.sent.rfind("1 open ", 0) != 0) {
        return collector.answer.size();
    }
    const size_t commands = RelpFrameEnds(collector.sent).size();
    size_t frames = std::min(commands, answers.size());
    RelpFrame next;
    while (frames > 0 && frames < answers.size() &&
           ReadRelpFrame(collector.answer.data() + answers[frames - 1], collector.answer.size() - answers[frames - 1],
                         &next) == RelpRead::Complete &&
           next.txnr == 0) {
        ++frames;
    }
    return frames == answers.size() ? collector.answer.size() : frames == 0 ? 0 : answers[frames - 1];
}

ErrorCode ScriptedReceive(const ByteStream& stream, char* buffer, size_t capacity, size_t* received, int64_t deadline) {
    ScriptedCollector& collector = Of(stream);
    *received = 0;
    if (collector.answered == AnswerSentSoFar(collector) && collector.answered < collector.answer.size()) {
        // Nothing more until another command: a wait to the deadline.
        if (world.now < deadline) world.now = deadline;
        return CollectorCode(CollectorFailure::TimedOut);
    }
    if (collector.answered == collector.answer.size()) {
        if (collector.endCode != 0) return collector.endCode;
        if (!collector.holdsOpen) return 0;
        if (world.now < deadline) world.now = deadline;
        return CollectorCode(CollectorFailure::TimedOut);
    }
    world.now += collector.millisecondsPerPiece;
    if (world.now > deadline) {
        world.now = deadline;
        return CollectorCode(CollectorFailure::TimedOut);
    }
    size_t size = AnswerSentSoFar(collector) - collector.answered;
    if (collector.piece < collector.pieces.size()) size = std::min(size, collector.pieces[collector.piece++]);
    size = std::min(size, capacity);
    memcpy(buffer, collector.answer.data() + collector.answered, size);
    collector.answered += size;
    *received = size;
    return 0;
}

ErrorCode ScriptedCloseWriting(const ByteStream& stream, int64_t) {
    Of(stream).closedWriting = true;
    return 0;
}

void ScriptedClose(const ByteStream& stream) { Of(stream).closed = true; }

constexpr StreamOperations ScriptedOperations{ScriptedSend, ScriptedReceive, ScriptedCloseWriting, ScriptedClose};

}  // namespace

int64_t os::MonotonicMilliseconds() { return world.now; }

ErrorCode ConnectToCollector(const char* host, uint16_t port, bool, int64_t, ByteStream* stream, ConnectedPeer* peer) {
    world.connects.push_back(port);
    peer->hostIsAddress = strchr(host, '.') != nullptr && host[0] >= '0' && host[0] <= '9';
    for (size_t i = 0; i < world.collectors.size(); ++i) {
        if (world.collectors[i].port != port) continue;
        if (world.collectors[i].connectCode != 0) return world.collectors[i].connectCode;
        *stream = ByteStream{&ScriptedOperations, i};
        return 0;
    }
    return ECONNREFUSED;
}

// TLS: the scripted stream itself, the checks' outcomes as scripted.
struct TlsLibrary {};

const char* os::EnvironmentSetting(const char* name, char*, size_t) {
    for (const auto& [settingName, value] : world.settings) {
        if (settingName == name) return value.empty() ? nullptr : value.c_str();
    }
    return nullptr;
}

ErrorCode LoadTlsLibrary(const TlsSettings&, TlsLibrary** library, TlsSettingFault* fault) {
    static TlsLibrary scripted;
    world.tlsCalls.push_back("load");
    *library = &scripted;
    *fault = world.settingFault;
    return world.loadCode;
}

ErrorCode LoadTrustedCertificates(TlsLibrary*, const TlsSettings&, TlsSettingFault*) {
    world.storeRead = true;
    return 0;
}

// The collector is checked where the library would check it, before the
// handshake ends; a refused one is told so.
ErrorCode TlsHandshake(TlsLibrary*, const ByteStream& transport, const char* host, const ConnectedPeer&,
                       const TlsPeerCheck& peerCheck, int64_t, ByteStream* tls) {
    world.tlsCalls.push_back(std::string("handshake ") + host);
    if (world.handshakeCode != 0) return world.handshakeCode;
    const ErrorCode code = peerCheck.check(peerCheck.context, transport);
    world.refused = code != 0;
    if (code == 0) *tls = transport;
    return code;
}

bool TlsPeerFingerprint(const ByteStream&, uint8_t* digest) {
    memcpy(digest, world.peerDigest, sizeof world.peerDigest);
    return true;
}

TlsCheck TlsVerifyPeer(const ByteStream&, const char*, TlsPeerPath* path) {
    world.tlsCalls.push_back("verify");
    *path = world.peerPath;
    return world.verification;
}

bool TlsPeerCertificateFacts(const ByteStream&, TlsCertificateFacts* facts) {
    *facts = world.peerPath.certificates[0];
    return true;
}

void TlsEndSession(const ByteStream&) {}

void FreeTlsLibrary(TlsLibrary*) { world.tlsCalls.push_back("free"); }

// The console, the system's texts and where an entry comes from.
ErrorCode WriteConsoleLine(ConsoleStream stream, const char* text, size_t length) {
    (stream == ConsoleStream::Error ? world.errorLines : world.outputLines).emplace_back(text, length);
    return 0;
}

namespace os {

// "error N" for every code.
size_t SystemText(ErrorCode code, char* text, size_t capacity) {
    snprintf(text, capacity, "error %u", code.value);
    return strlen(text);
}

void ReadEntryOrigin(EntryOrigin* origin) {
    *origin = EntryOrigin{{2026, 12, 15, 22, 55, 39, 123456}, "vm", 4242, 0x01020304};
}

}  // namespace os

// The scripted world has collectors and no log of its own.
namespace {

ErrorCode OpenNoSystemLog(const EventRequest&, DestinationConnection*) { return ENOENT; }
ErrorCode SendToNoSystemLog(DestinationConnection*, const EventRequest&, const LogEntry&) { return EBADF; }
void CloseNoSystemLog(DestinationConnection*) {}

}  // namespace

const DestinationOperations SystemLogDestination{OpenNoSystemLog, SendToNoSystemLog, CloseNoSystemLog, FailureText,
                                                 nullptr};

bool SystemLogServes(const char* serverName) { return serverName[0] == '\0'; }
