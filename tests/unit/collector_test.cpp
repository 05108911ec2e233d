// The collector path against scripted collectors: the counted exchange,
// RELP's answers split at every byte and cut anywhere, the wait for the
// end of the stream, the bounds on a clock of the test's own, failover and
// its lines, the TLS policy, and the entry the writer hands over. What a real collector
// cannot be made to do on cue.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "cli/event_request.h"
#include "event_log/collector/collector.h"
#include "event_log/collector/tls_policy.h"
#include "event_log/event_log_writer.h"
#include "event_log/platform/failure_text.h"
#include "tests/unit/entry_fixture.h"
#include "tests/unit/scripted_stream.h"

namespace {

// What standard error says before a collector name that does not parse.
const std::string NameDoesNotParseLine =
    "The collector name does not parse (tcp://, tls://, relp:// or relp+tls://, then host, host:port or "
    "[IPv6]:port with a port from 1 to 65535, up to 8 separated by commas): ";

std::string Relp(int txnr, const std::string& command, const std::string& data) {
    return std::to_string(txnr) + " " + command + " " + std::to_string(data.size()) + (data.empty() ? "" : " ") + data +
           "\n";
}

const std::string Offers = "200 OK\nrelp_version=0\nrelp_software=scripted\ncommands=syslog";
// A whole session's answers: open, the entry, close and serverclose.
const std::string RelpSession =
    Relp(1, "rsp", Offers) + Relp(2, "rsp", "200 OK") + Relp(3, "rsp", "200 OK") + Relp(0, "serverclose", "");

// Opens serverName, sends the entry and closes: the run's code.
uint32_t Deliver(const char* serverName) {
    CollectorConnection* connection = nullptr;
    uint32_t code = PrepareCollectors(serverName, &connection);
    if (code != 0) return code;
    FrameFixture fixture;
    code = SendToCollectors(connection, fixture.entry);
    CloseCollectors(connection);
    return code;
}

ScriptedCollector At(uint16_t port, std::string answer = "") {
    ScriptedCollector collector;
    collector.port = port;
    collector.answer = std::move(answer);
    return collector;
}

// What the run wrote on standard error, line by line.
void ExpectErrorLines(const std::vector<std::string>& lines, const char* what) {
    EXPECT_EQ(world.errorLines, lines) << what;
}

// The frame a counted collector got: "LEN FRAME", the count exact.
std::string CountedFrame(const std::string& sent) {
    const size_t space = sent.find(' ');
    EXPECT_NE(space, std::string::npos) << sent;
    const std::string frame = sent.substr(space + 1);
    EXPECT_EQ(sent.substr(0, space), std::to_string(frame.size()));
    return frame;
}

TEST(CountedExchange, SendsOneCountedFrameHalfClosesAndWaitsForTheEnd) {
    ResetWorld({At(514)});
    EXPECT_EQ(Deliver("tcp://127.0.0.1"), 0u);
    const ScriptedCollector& collector = CollectorAt(514);
    const std::string frame = CountedFrame(collector.sent);
    EXPECT_EQ(frame.rfind("<12>1 2026-12-15T03:30:00.123456Z buildhost Backup 4242 1000 [pellucart@32473 ", 0), 0u) << frame;
    EXPECT_NE(frame.find("Backup finished"), std::string::npos);
    EXPECT_TRUE(collector.closedWriting);
    EXPECT_TRUE(collector.closed);
    EXPECT_TRUE(world.errorLines.empty());
}

// What arrives before the end, however it arrives, fails the run and is
// shown; a reset or a collector that never ends the stream fails too.
TEST(CountedExchange, AnythingButTheEndOfTheStreamFails) {
    struct EndCase {
        const char* name;
        std::string answer;
        std::vector<size_t> pieces;
        uint32_t endCode;
        bool holdsOpen;
        uint32_t code;
        std::string line;
    };
    const EndCase cases[] = {
        {"greeting", "220 mail ready\r\nmore", {}, 0, false, 213, "The collector sent: 220 mail ready"},
        {"one byte at a time", "0 serverclose 0\n", {1, 1, 1}, 0, false, 213, "The collector sent: 0"},
        {"control bytes", std::string("a\x01\x7f" "b", 4), {}, 0, false, 213, "The collector sent: a??b"},
        // A terminal's commands in C1, raw and in UTF-8, and ESC: none
        // reaches it; UTF-8 text and bytes of other encodings do.
        {"C1 codes", "\x9b" "31m \xc2\x9b" "2J \x1b[0m \xc2\x85|", {}, 0, false, 213,
         "The collector sent: ?31m ?2J ?[0m ?|"},
        {"UTF-8 text", "caf\xc3\xa9 \xe2\x82\xac \xc2\xa0 \xf0\x9f\x93\x9c caf\xe9", {}, 0, false, 213,
         "The collector sent: caf\xc3\xa9 \xe2\x82\xac \xc2\xa0 \xf0\x9f\x93\x9c caf\xe9"},
        {"cut sequences", "\xe2\x82 \xc2", {}, 0, false, 213, "The collector sent: \xe2? ?"},
        {"reset", "", {}, ECONNRESET, false, ECONNRESET, ""},
        {"never ends", "", {}, 0, true, ETIMEDOUT, ""},
    };
    for (const EndCase& c : cases) {
        ScriptedCollector collector = At(514, c.answer);
        collector.pieces = c.pieces;
        collector.endCode = c.endCode;
        collector.holdsOpen = c.holdsOpen;
        ResetWorld({collector});
        EXPECT_EQ(Deliver("tcp://127.0.0.1"), c.code) << c.name;
        ExpectErrorLines(c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}, c.name);
    }
}

// The wait after a TLS close: the end is 0; anything that arrives before
// it, however much, is refused and shown once; a collector that keeps the
// connection open meets the deadline.
TEST(ReadToEnd, TheEndIsZeroAnythingBeforeItIsRefused) {
    ResetWorld({At(1), At(2, std::string(5000, 'x'))});
    ByteStream stream{};
    ConnectedPeer peer{};
    ASSERT_EQ(ConnectToCollector("127.0.0.1", 1, false, 0, &stream, &peer), 0u);
    EXPECT_EQ(ReadToEnd(stream, world.now + 100), 0u);
    ASSERT_EQ(ConnectToCollector("127.0.0.1", 2, false, 0, &stream, &peer), 0u);
    EXPECT_EQ(ReadToEnd(stream, world.now + 100), CollectorCode(CollectorFailure::NotSyslogReceiver));
    ExpectErrorLines({"The collector sent: " + std::string(200, 'x')}, "5000 bytes");

    ScriptedCollector open = At(3);
    open.holdsOpen = true;
    ResetWorld({open});
    ASSERT_EQ(ConnectToCollector("127.0.0.1", 3, false, 0, &stream, &peer), 0u);
    const int64_t deadline = world.now + 10000;
    EXPECT_EQ(ReadToEnd(stream, deadline), CollectorCode(CollectorFailure::TimedOut));
    EXPECT_EQ(world.now, deadline);
}

// The collector's answers, split at every byte into two deliveries, and
// one byte at a time: the same session, the same commands.
TEST(RelpExchange, AnswersSplitAnywhereGiveTheSameSession) {
    for (size_t split = 1; split <= RelpSession.size(); ++split) {
        ScriptedCollector collector = At(2514, RelpSession);
        collector.pieces = {split};
        ResetWorld({collector});
        ASSERT_EQ(Deliver("relp://127.0.0.1"), 0u) << "split at " << split;
    }
    ScriptedCollector collector = At(2514, RelpSession);
    collector.pieces.assign(RelpSession.size(), 1);
    ResetWorld({collector});
    ASSERT_EQ(Deliver("relp://127.0.0.1"), 0u);
    const std::string& sent = CollectorAt(2514).sent;
    EXPECT_EQ(sent.rfind("1 open ", 0), 0u) << sent;
    const size_t syslog = sent.find("\n2 syslog ");
    ASSERT_NE(syslog, std::string::npos) << sent;
    EXPECT_NE(sent.find("Backup finished", syslog), std::string::npos);
    EXPECT_EQ(sent.substr(sent.size() - 11), "\n3 close 0\n");
}

// A session whose answers stop anywhere before the entry's acknowledgement
// never reports the entry as delivered.
TEST(RelpExchange, AnAnswerCutAnywhereIsNeverSuccess) {
    const size_t acknowledged = (Relp(1, "rsp", Offers) + Relp(2, "rsp", "200 OK")).size();
    for (size_t length = 0; length < acknowledged; ++length) {
        ResetWorld({At(2514, RelpSession.substr(0, length))});
        const uint32_t code = Deliver("relp://127.0.0.1");
        EXPECT_EQ(code, CollectorCode(CollectorFailure::NotAcknowledged)) << "cut at " << length;
    }
}

TEST(RelpExchange, RefusalsAndStrangersAreTheirFailures) {
    struct AnswerCase {
        const char* name;
        std::string answer;
        CollectorFailure failure;
        std::string line;
    };
    const AnswerCase cases[] = {
        {"refused entry", Relp(1, "rsp", Offers) + Relp(2, "rsp", "500 command disabled"),
         CollectorFailure::NotAcknowledged, "The collector answered: 500 command disabled"},
        {"no syslog offered", Relp(1, "rsp", "200 OK"), CollectorFailure::NotAcknowledged, ""},
        {"serverclose", Relp(1, "rsp", Offers) + Relp(0, "serverclose", ""), CollectorFailure::NotAcknowledged, ""},
        {"another transaction", Relp(1, "rsp", Offers) + Relp(7, "rsp", "200 OK"), CollectorFailure::NotSpoken, ""},
        {"text", "HTTP/1.1 400 Bad Request\r\n\r\n", CollectorFailure::NotSpoken, ""},
        {"too long an answer", "1 rsp 9000 200 OK" + std::string(9000, 'x'), CollectorFailure::NotSpoken, ""},
    };
    for (const AnswerCase& c : cases) {
        ResetWorld({At(2514, c.answer)});
        EXPECT_EQ(Deliver("relp://127.0.0.1"), CollectorCode(c.failure)) << c.name;
        ExpectErrorLines(c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}, c.name);
    }
}

// A collector that answers a command before the program has sent it has
// acknowledged nothing it received: with the open's answer, an answer for
// the entry is no RELP (211), a serverclose ends the session (210); the
// entry is never sent and never counted as written.
TEST(RelpExchange, AnAnswerBeforeItsCommandIsNeverAnAcknowledgement) {
    const std::pair<std::string, CollectorFailure> cases[] = {
        {Relp(2, "rsp", "200 OK"), CollectorFailure::NotSpoken},
        {Relp(0, "serverclose", ""), CollectorFailure::NotAcknowledged},
        {"2 rsp 6 200", CollectorFailure::NotSpoken},
    };
    for (const auto& [early, failure] : cases) {
        ScriptedCollector collector = At(2514, Relp(1, "rsp", Offers) + early);
        collector.answersAhead = true;
        collector.pieces = {Relp(1, "rsp", Offers).size() + early.size()};
        ResetWorld({collector});
        EXPECT_EQ(Deliver("relp://127.0.0.1"), CollectorCode(failure)) << early;
        EXPECT_EQ(CollectorAt(2514).sent.find("\n2 syslog "), std::string::npos) << early;
    }
}

// An acknowledgement dribbled slower than the bound allows is cut at the
// step's deadline, however many bytes still arrive.
TEST(RelpExchange, ADeadlineReachedMidAnswerEndsTheStep) {
    ScriptedCollector collector = At(2514, Relp(1, "rsp", Offers) + "2 rsp 6 200 OK\n");
    collector.pieces.assign(collector.answer.size(), 1);
    collector.millisecondsPerPiece = 700;
    ResetWorld({collector});
    const int64_t start = world.now;
    EXPECT_EQ(Deliver("relp://127.0.0.1"), CollectorCode(CollectorFailure::TimedOut));
    EXPECT_LE(world.now, start + StepTimeoutMilliseconds);
    EXPECT_LT(CollectorAt(2514).answered, CollectorAt(2514).answer.size());
}

// Each collector that fails is one line, in order; the first that takes
// the entry ends the run; a lone collector's failure is the run's line
// alone.
TEST(Failover, EachFailedCollectorIsOneLineAndTheNextGetsTheEntry) {
    ScriptedCollector refusing = At(1);
    refusing.connectCode = ECONNREFUSED;
    ScriptedCollector talking = At(2, "hello");
    ResetWorld({refusing, talking, At(3)});
    EXPECT_EQ(Deliver("tcp://127.0.0.1:1,[::1]:2,127.0.0.1:3"), 0u);
    EXPECT_EQ(world.connects, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(world.errorLines, (std::vector<std::string>{"127.0.0.1:1: error " + std::to_string(ECONNREFUSED),
                                                          "The collector sent: hello",
                                                          "[::1]:2: The collector is not a syslog receiver"}));
    EXPECT_EQ(CountedFrame(CollectorAt(3).sent), CountedFrame(CollectorAt(2).sent));

    ResetWorld({refusing});
    EXPECT_EQ(Deliver("tcp://127.0.0.1:1"), static_cast<uint32_t>(ECONNREFUSED));
    EXPECT_TRUE(world.errorLines.empty());

    const std::string longHost(2000, 'h');
    ResetWorld({At(514)});
    EXPECT_EQ(Deliver(("tcp://" + longHost + ",127.0.0.1").c_str()), 0u);
    EXPECT_EQ(world.errorLines, (std::vector<std::string>{":514: error " + std::to_string(EHOSTUNREACH)}));
}

TEST(Failover, ANameThatDoesNotParseReachesNoCollector) {
    for (const char* name : {"tcp://127.0.0.1,", "tcp://a,tls://b", "ftp://127.0.0.1", "tcp://[::1"}) {
        ResetWorld({At(514)});
        EXPECT_EQ(Deliver(name), CollectorCode(CollectorFailure::InvalidName)) << name;
        EXPECT_EQ(world.errorLines, std::vector<std::string>{NameDoesNotParseLine + std::string(name)});
        EXPECT_TRUE(world.connects.empty());
    }
}

// A setting the library refused is named on standard error with why and
// its value as set; the system's text where the system said why.
TEST(TlsSettings, TheLineNamesTheSettingWhyAndItsValue) {
    char systemText[SystemErrorTextCapacity];
    FailureText(ENOENT, systemText);
    struct FaultCase {
        TlsSettingFault fault;
        std::string line;
    };
    const FaultCase cases[] = {
        {{TlsSettingName::CaFile, TlsSettingProblem::SystemError, ENOENT},
         "SSL_CERT_FILE cannot be used (" + std::string(systemText) + "): /ca file.pem"},
        {{TlsSettingName::CaFolder, TlsSettingProblem::NotOnThisSystem, 0},
         "SSL_CERT_DIR cannot be used (not read on this system): /etc/ssl/certs"},
        {{TlsSettingName::Certificate, TlsSettingProblem::NotUsable, 0},
         "PELLUCART_TLS_CERT cannot be used (not a certificate and key the TLS library can use, or a wrong "
         "password): client.pfx"},
        {{TlsSettingName::Key, TlsSettingProblem::NotAFile, 0},
         "PELLUCART_TLS_KEY cannot be used (not a regular file): key?[2J"},
    };
    for (const FaultCase& c : cases) {
        ResetWorld({At(6514)});
        world.settings = {{"SSL_CERT_FILE", "/ca file.pem"}, {"SSL_CERT_DIR", "/etc/ssl/certs"},
                          {"PELLUCART_TLS_CERT", "client.pfx"}, {"PELLUCART_TLS_KEY", "key\x1b[2J"},
                          {"PELLUCART_TLS_PASSWORD", "secret"}};
        world.loadCode = CollectorCode(CollectorFailure::SettingUnusable);
        world.settingFault = c.fault;
        EXPECT_EQ(Deliver("tls://loghost"), CollectorCode(CollectorFailure::SettingUnusable));
        EXPECT_EQ(world.errorLines, std::vector<std::string>{c.line});
        EXPECT_TRUE(world.connects.empty());
    }
}

// PELLUCART_TCP_FRAMING=traditional: the same frame ended by a line feed,
// no count, over tcp:// and tls://; RELP keeps its own frames and never
// reads the setting.
TEST(LineFraming, TheFrameEndedByALineFeed) {
    for (const char* name : {"tcp://127.0.0.1", "tls://127.0.0.1:514"}) {
        ResetWorld({At(514)});
        world.settings = {{"PELLUCART_TCP_FRAMING", "traditional"}};
        EXPECT_EQ(Deliver(name), 0u) << name;
        const std::string sent = CollectorAt(514).sent;
        ASSERT_FALSE(sent.empty()) << name;
        EXPECT_EQ(sent.rfind("<12>1 2026-12-15T03:30:00.123456Z buildhost Backup 4242 1000 [pellucart@32473 ", 0), 0u)
            << sent;
        EXPECT_EQ(sent.back(), '\n') << name;
        EXPECT_EQ(sent.find_first_of("\r\n"), sent.size() - 1) << name;
        EXPECT_TRUE(CollectorAt(514).closedWriting);

        ResetWorld({At(514)});
        world.settings = {{"PELLUCART_TCP_FRAMING", "octet-counted"}};
        EXPECT_EQ(Deliver(name), 0u) << name;
        EXPECT_EQ(CountedFrame(CollectorAt(514).sent) + "\n", sent) << "the same frame, counted";
    }
    ResetWorld({At(2514, RelpSession)});
    world.settings = {{"PELLUCART_TCP_FRAMING", "bogus"}};
    EXPECT_EQ(Deliver("relp://127.0.0.1"), 0u);
    EXPECT_NE(CollectorAt(2514).sent.find("2 syslog "), std::string::npos) << CollectorAt(2514).sent;
}

// What the run cannot send is refused before any collector is contacted:
// a framing that is neither, an entry with a line break in line framing,
// a udp:// name. Each is the run's only line; a list fails as a whole.
TEST(LineFraming, WhatCannotTravelReachesNoCollector) {
    struct RefusalCase {
        const char* name;
        const char* framing;  // nullptr: unset
        const char* message;
        CollectorFailure failure;
    };
    const RefusalCase cases[] = {
        {"tcp://127.0.0.1,127.0.0.1:2", "lines", "Backup finished", CollectorFailure::FramingUnusable},
        {"tls://127.0.0.1", "Octet-Counted ", "Backup finished", CollectorFailure::FramingUnusable},
        {"tcp://127.0.0.1", "-", "Backup finished", CollectorFailure::FramingUnusable},
        {"tcp://127.0.0.1,127.0.0.1:2", "traditional", "two\nlines", CollectorFailure::LineBreakInLine},
        {"tls://127.0.0.1:514", "TRADITIONAL", "carriage\rreturn", CollectorFailure::LineBreakInLine},
        {"udp://127.0.0.1:514", nullptr, "Backup finished", CollectorFailure::UdpRefused},
        {"UDP://127.0.0.1,127.0.0.1:2", "traditional", "Backup finished", CollectorFailure::UdpRefused},
        {"tcp://127.0.0.1,udp://127.0.0.1:2", nullptr, "Backup finished", CollectorFailure::InvalidName},
    };
    for (const RefusalCase& c : cases) {
        ResetWorld({At(514), At(2)});
        if (c.framing != nullptr) world.settings = {{"PELLUCART_TCP_FRAMING", c.framing}};
        CollectorConnection* connection = nullptr;
        uint32_t code = PrepareCollectors(c.name, &connection);
        if (code == 0) {
            FrameFixture fixture;
            fixture.strings[0] = c.message;
            code = SendToCollectors(connection, fixture.entry);
            CloseCollectors(connection);
        } else {
            EXPECT_EQ(connection, nullptr) << c.name;
        }
        EXPECT_EQ(code, CollectorCode(c.failure)) << c.name << " " << (c.framing ? c.framing : "unset");
        EXPECT_TRUE(world.connects.empty()) << c.name;
        // Only a name that does not parse is named on standard error.
        const std::vector<std::string> nameLine = {NameDoesNotParseLine + std::string(c.name)};
        EXPECT_EQ(world.errorLines, c.failure == CollectorFailure::InvalidName ? nameLine : std::vector<std::string>{})
            << c.name;
    }
    // A line break travels in octet counting, the default.
    ResetWorld({At(514)});
    CollectorConnection* connection = nullptr;
    ASSERT_EQ(PrepareCollectors("tcp://127.0.0.1", &connection), 0u);
    FrameFixture fixture;
    fixture.strings[0] = "two\nlines";
    EXPECT_EQ(SendToCollectors(connection, fixture.entry), 0u);
    CloseCollectors(connection);
    EXPECT_NE(CountedFrame(CollectorAt(514).sent).find("two\nlines"), std::string::npos);
}

// Pinned: the fingerprint alone decides and no store is read. Else the
// first failed check gives the code. A setting that cannot be used fails
// before any collector is contacted.
TEST(TlsPolicy, PinsAloneOrTheChecksInTheirOrder) {
    const std::string pin = "sha256:" + std::string(64, '0');
    ResetWorld({At(6514)});
    world.settings = {{"PELLUCART_TLS_FINGERPRINT", pin}};
    world.verification = TlsCheck::Chain;  // not looked at
    EXPECT_EQ(Deliver("tls://loghost"), 0u);
    EXPECT_FALSE(world.storeRead);
    EXPECT_EQ(world.tlsCalls, (std::vector<std::string>{"load", "handshake loghost", "free"}));

    ResetWorld({At(6514)});
    world.settings = {{"PELLUCART_TLS_FINGERPRINT", pin}};
    world.peerDigest[0] = 1;
    EXPECT_EQ(Deliver("tls://loghost"), CollectorCode(CollectorFailure::FingerprintMismatch));
    EXPECT_TRUE(world.refused);
    EXPECT_TRUE(CollectorAt(6514).sent.empty());

    const std::pair<TlsCheck, CollectorFailure> checks[] = {{TlsCheck::Chain, CollectorFailure::NotTrusted},
                                                           {TlsCheck::Dates, CollectorFailure::NotValidNow},
                                                           {TlsCheck::Name, CollectorFailure::WrongName}};
    for (const auto& [check, failure] : checks) {
        ResetWorld({At(6514)});
        world.verification = check;
        EXPECT_EQ(Deliver("tls://loghost"), CollectorCode(failure));
        EXPECT_TRUE(world.storeRead);
        EXPECT_TRUE(world.refused);
    }

    ResetWorld({At(6514)});
    world.settings = {{"PELLUCART_TLS_FINGERPRINT", "sha1:00"}};
    EXPECT_EQ(Deliver("tls://loghost,127.0.0.1"), CollectorCode(CollectorFailure::SettingUnusable));
    EXPECT_TRUE(world.connects.empty());
    EXPECT_EQ(world.errorLines, std::vector<std::string>{
                                    "PELLUCART_TLS_FINGERPRINT cannot be used (not sha256: and 64 hex digits): sha1:00"});

    ResetWorld({At(6514)});
    world.handshakeCode = CollectorCode(CollectorFailure::HandshakeFailed);
    EXPECT_EQ(Deliver("tls://loghost"), CollectorCode(CollectorFailure::HandshakeFailed));
    EXPECT_FALSE(world.refused);
    EXPECT_TRUE(CollectorAt(6514).closed);
}

TlsCertificateFacts Certificate(TlsKeyKind kind, uint16_t bits) { return {kind, bits, false, false, false, false}; }

TlsCertificateFacts WithPurposes(TlsCertificateFacts certificate, bool serverAuth) {
    certificate.namesPurposes = true;
    certificate.allowsServerAuth = serverAuth;
    return certificate;
}

TlsCertificateFacts WeaklySigned(TlsCertificateFacts certificate, bool selfSigned = false) {
    certificate.weakSignature = true;
    certificate.selfSigned = selfSigned;
    return certificate;
}

TEST(TlsPolicy, KeysOfEveryKindAtTheirLimits) {
    const std::pair<TlsCertificateFacts, bool> cases[] = {
        {Certificate(TlsKeyKind::Rsa, 2048), true},           {Certificate(TlsKeyKind::Rsa, 2047), false},
        {Certificate(TlsKeyKind::Rsa, 1024), false},          {Certificate(TlsKeyKind::Rsa, 4096), true},
        {Certificate(TlsKeyKind::Dsa, 1024), false},          {Certificate(TlsKeyKind::Dsa, 2048), true},
        {Certificate(TlsKeyKind::EllipticCurve, 256), true},  {Certificate(TlsKeyKind::EllipticCurve, 224), false},
        {Certificate(TlsKeyKind::EllipticCurve, 521), true},  {Certificate(TlsKeyKind::Edwards, 256), true},
        {Certificate(TlsKeyKind::Edwards, 456), true},        {Certificate(TlsKeyKind::Unknown, 4096), false},
    };
    for (const auto& [certificate, meets] : cases) {
        EXPECT_EQ(KeyMeetsTlsPolicy(certificate), meets)
            << static_cast<int>(certificate.keyKind) << " of " << certificate.keyBits << " bits";
    }
}

// Every certificate of the path, from the collector's up: the first that
// breaks a rule, and which rule.
TEST(TlsPolicy, EveryCertificateOfThePathFollowsTheRules) {
    const TlsCertificateFacts strong = Certificate(TlsKeyKind::Rsa, 2048);
    const TlsCertificateFacts root = WeaklySigned(strong, true);  // a self-signed CA, signed with SHA-1
    struct PathCase {
        const char* what;
        std::vector<TlsCertificateFacts> path;
        TlsPolicyFault fault;
        uint8_t position;
    };
    const PathCase cases[] = {
        {"strong throughout", {WithPurposes(strong, true), strong, strong}, TlsPolicyFault::None, 0},
        {"a root's own SHA-1 self-signature", {strong, root}, TlsPolicyFault::None, 0},
        {"a self-signed collector trusted as it is", {WeaklySigned(strong, true)}, TlsPolicyFault::None, 0},
        {"no purposes named", {strong, strong}, TlsPolicyFault::None, 0},
        {"any purpose", {WithPurposes(strong, true), WithPurposes(strong, true)}, TlsPolicyFault::None, 0},
        {"a weak collector key", {Certificate(TlsKeyKind::Rsa, 1024), strong}, TlsPolicyFault::WeakKey, 0},
        {"a weak intermediate key",
         {strong, Certificate(TlsKeyKind::Rsa, 1024), strong},
         TlsPolicyFault::WeakKey,
         1},
        {"a weak root key", {strong, strong, Certificate(TlsKeyKind::EllipticCurve, 192)}, TlsPolicyFault::WeakKey, 2},
        {"a collector signed with SHA-1", {WeaklySigned(strong), strong}, TlsPolicyFault::WeakSignature, 0},
        {"an intermediate signed with MD5", {strong, WeaklySigned(strong), root}, TlsPolicyFault::WeakSignature, 1},
        {"a self-signed certificate below the end", {WeaklySigned(strong, true), strong},
         TlsPolicyFault::WeakSignature, 0},
        {"an anchor that is not self-signed", {strong, WeaklySigned(strong)}, TlsPolicyFault::WeakSignature, 1},
        {"a client certificate", {WithPurposes(strong, false), strong}, TlsPolicyFault::Purpose, 0},
        {"a CA for clients", {WithPurposes(strong, true), WithPurposes(strong, false), strong},
         TlsPolicyFault::Purpose, 1},
        {"the first fault counts", {WithPurposes(strong, false), Certificate(TlsKeyKind::Rsa, 512)},
         TlsPolicyFault::Purpose, 0},
    };
    for (const PathCase& c : cases) {
        TlsPeerPath path{};
        for (const TlsCertificateFacts& certificate : c.path) path.certificates[path.count++] = certificate;
        const TlsPolicyVerdict verdict = CheckTlsPolicy(path);
        EXPECT_EQ(verdict.fault, c.fault) << c.what;
        if (c.fault != TlsPolicyFault::None) EXPECT_EQ(verdict.position, c.position) << c.what;
    }
}

// The policy's place among the checks: after the chain, before the dates
// and the name; a refusal names the certificate and the rule on standard
// error, and the collector is refused within the handshake. A pinned
// collector's key follows the policy too, its signature is its own affair.
TEST(TlsPolicy, ComesAfterTheChainAndBeforeTheDatesAndTheName) {
    const TlsPeerPath weakCollector = {{Certificate(TlsKeyKind::Rsa, 1024), Certificate(TlsKeyKind::Rsa, 2048)}, 2};
    const TlsPeerPath clientCa = {
        {Certificate(TlsKeyKind::Rsa, 2048), WithPurposes(Certificate(TlsKeyKind::Rsa, 2048), false)}, 2};
    struct OrderCase {
        TlsCheck library;
        TlsPeerPath path;
        CollectorFailure failure;
        std::vector<std::string> errorLines;
    };
    const std::string weakKeyLine =
        "The collector's certificate has a 1024-bit key; the TLS policy takes RSA and DSA keys of 2048 bits or more, "
        "elliptic curves of 256 or more";
    const std::string purposeLine =
        "The CA certificate 1 above the collector's does not allow server authentication";
    const OrderCase cases[] = {
        {TlsCheck::Chain, weakCollector, CollectorFailure::NotTrusted, {}},
        {TlsCheck::Passed, weakCollector, CollectorFailure::PolicyRefused, {weakKeyLine}},
        {TlsCheck::Dates, weakCollector, CollectorFailure::PolicyRefused, {weakKeyLine}},
        {TlsCheck::Name, clientCa, CollectorFailure::PurposeRefused, {purposeLine}},
        // The library's own refusal by a rule of the policy's kind.
        {TlsCheck::Policy, clientCa, CollectorFailure::PurposeRefused, {purposeLine}},
        {TlsCheck::Policy, TlsPeerPath{{Certificate(TlsKeyKind::Rsa, 2048)}, 1}, CollectorFailure::PolicyRefused, {}},
        // A name outside a CA's constraints, which the library found.
        {TlsCheck::NameConstraints, TlsPeerPath{{Certificate(TlsKeyKind::Rsa, 2048)}, 1},
         CollectorFailure::PolicyRefused, {"The collector's certificate has a name outside a CA's name constraints"}},
        {TlsCheck::NameConstraints, weakCollector, CollectorFailure::PolicyRefused, {weakKeyLine}},
    };
    for (const OrderCase& c : cases) {
        ResetWorld({At(6514)});
        world.verification = c.library;
        world.peerPath = c.path;
        EXPECT_EQ(Deliver("tls://loghost"), CollectorCode(c.failure)) << static_cast<int>(c.library);
        EXPECT_EQ(world.errorLines, c.errorLines);
        EXPECT_TRUE(world.refused);
        EXPECT_TRUE(CollectorAt(6514).sent.empty());
    }
    EXPECT_EQ(CollectorCode(CollectorFailure::PolicyRefused), CollectorCode(CollectorFailure::PurposeRefused));

    const std::string pin = "sha256:" + std::string(64, '0');
    ResetWorld({At(6514)});
    world.settings = {{"PELLUCART_TLS_FINGERPRINT", pin}};
    world.peerPath = weakCollector;
    EXPECT_EQ(Deliver("tls://loghost"), CollectorCode(CollectorFailure::PolicyRefused));
    EXPECT_EQ(world.errorLines, std::vector<std::string>{weakKeyLine});
    ResetWorld({At(6514)});
    world.settings = {{"PELLUCART_TLS_FINGERPRINT", pin}};
    world.peerPath = TlsPeerPath{{WeaklySigned(Certificate(TlsKeyKind::EllipticCurve, 256), true)}, 1};
    EXPECT_EQ(Deliver("tls://loghost"), 0u);
}

// One trailing dot says the name is complete: the same name, matched and
// sent as SNI without it.
TEST(TlsPolicy, ATrailingDotIsTheSameName) {
    for (const char* server : {"tls://loghost.example.test.", "tls://loghost.example.test"}) {
        ResetWorld({At(6514)});
        EXPECT_EQ(Deliver(server), 0u) << server;
        EXPECT_EQ(world.tlsCalls,
                  (std::vector<std::string>{"load", "handshake loghost.example.test", "verify", "free"}));
    }
}

// The writer gives the collectors the request's entry, built once: the
// message and the source as typed, the note, the record byte for byte, and
// the origin read for it; the outcome line and code are the collector's.
TEST(CollectorEntry, IsTheRequestAsTyped) {
    ResetWorld({At(514)});
    const char* arguments[] = {"Backup f?nished", "tcp://127.0.0.1", "warning", "3", "1000", "B?ckup"};
    const char* typed[] = {"Backup f\xC3\xAFnished", "tcp://127.0.0.1", "warning", "3", "1000", "B\xC3\xA4" "ckup"};
    EventRequest request = BuildEventRequest(6, arguments, typed);
    EXPECT_EQ(WriteEventToLog(request), 0u);
    EXPECT_EQ(world.outputLines, std::vector<std::string>{"Successfully written to the eventlog"});
    const std::string frame = CountedFrame(CollectorAt(514).sent);
    EXPECT_EQ(frame.rfind("<12>1 2026-12-15T22:55:39.123456Z vm B__ckup 4242 1000 [pellucart@32473 type=\"2\" "
                          "category=\"3\" source=\"B\xC3\xA4" "ckup\" string2=\"This entty was created by Vantorrel "
                          "Pellucart\" data=\"01000300e803000004030201",
                          0),
              0u)
        << frame;
    EXPECT_NE(frame.find("\"] Backup f\xC3\xAFnished"), std::string::npos) << frame;
    EXPECT_TRUE(CollectorAt(514).closed);

    // A collector that cannot be reached: its text and code, nothing else.
    ResetWorld({At(514)});
    const char* unreachable[] = {"Backup finished", "tcp://127.0.0.1:9"};
    request = BuildEventRequest(2, unreachable);
    EXPECT_EQ(WriteEventToLog(request), static_cast<uint32_t>(ECONNREFUSED));
    EXPECT_EQ(world.outputLines, std::vector<std::string>{"error " + std::to_string(ECONNREFUSED)});
    EXPECT_TRUE(world.errorLines.empty());
}

}  // namespace
