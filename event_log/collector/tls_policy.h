// TLS to a collector (RFC 5425), the policy the same on every platform:
// every TLS setting (TlsSettings, platform/tls_library.h) read here, once,
// before any connection; the order of the checks of the collector's
// certificate (pinned: its fingerprint and its key alone, and no store is
// read; else the chain, the trust policy, the dates, the name) and the
// failure each gives, decided during the handshake (where the library
// allows, before the client's certificate goes out). The platform's TLS library does the handshake and
// the chain, dates and name; the trust policy's rules are here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/collector/tls_fingerprints.h"
#include "event_log/common/error_code.h"
#include "event_log/platform/byte_stream.h"

// A run's TLS, on the heap for its connection: the settings as read, the
// pins, and the platform's library with what it loaded for them.
struct TlsRun;

// Reads every TLS setting and loads the library, before any connection: a
// setting that cannot be used fails every collector, so none is tried.
// *run is set whenever something is held, success or not.
ErrorCode PrepareTls(TlsRun** run);

// The handshake over a connected stream by deadline and the checks of the
// collector against host as written (a name or an address). On success
// *stream is the TLS stream over it; else the stream is left as it was.
ErrorCode StartTls(TlsRun* run, ByteStream* stream, const char* host, const ConnectedPeer& peer, int64_t deadline);

// Which rule of the trust policy a certificate breaks. CheckTlsPolicy finds
// the first three; a name outside a CA's name constraints is found by the
// platform's library (TlsCheck::NameConstraints).
enum class TlsPolicyFault : uint8_t { None, WeakKey, WeakSignature, Purpose, NameConstraints };

struct TlsPolicyVerdict {
    TlsPolicyFault fault;
    uint8_t position;  // of the certificate in the path: 0 the collector's
};

// The key rule: RSA and DSA keys of at least 2048 bits, elliptic curves of
// at least 256 bits, Ed25519 and Ed448; nothing else.
bool KeyMeetsTlsPolicy(const TlsCertificateFacts& certificate);

// The first certificate of the path, from the collector's up, that breaks
// a rule: its key; its signature, unless it is a self-signed end of the
// path (a trust anchor's own); its purposes, which must allow server
// authentication where it names any.
TlsPolicyVerdict CheckTlsPolicy(const TlsPeerPath& path);

// Frees what PrepareTls holds; nothing for nullptr.
void EndTls(TlsRun* run);
