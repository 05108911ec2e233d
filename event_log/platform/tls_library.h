// What each platform's TLS library supplies to the TLS policy
// (collector/tls_policy.h): GnuTLS on POSIX, Schannel on Windows, each over
// the transport's byte stream. Codes are 0 or the platform's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/common/error_code.h"

#include "event_log/platform/byte_stream.h"

inline constexpr size_t Sha256Size = 32;

// A run's TLS settings, each read from the environment once, by the TLS
// policy, before any connection; nullptr when unset or empty.
struct TlsSettings {
    const char* fingerprints;  // PELLUCART_TLS_FINGERPRINT: the collector's own certificate, pinned
    const char* caFile;        // SSL_CERT_FILE: a PEM file of trusted CAs
    const char* caFolder;      // SSL_CERT_DIR: a hashed folder of them (POSIX)
    const char* certificate;   // PELLUCART_TLS_CERT: a client certificate for a collector that asks
    const char* key;           // PELLUCART_TLS_KEY: its key, a PEM file (POSIX)
    const char* password;      // PELLUCART_TLS_PASSWORD: the PKCS#12 file's password (Windows)
};

// Loads the library and the client certificate the settings name, if any.
ErrorCode LoadTlsLibrary(const TlsSettings& settings);

// Reads the trusted CAs the settings name, else the system's.
ErrorCode LoadTrustedCertificates(const TlsSettings& settings);

// The handshake over transport by deadline, host sent as SNI (the TLS
// extension that names the host the client wants) unless the peer's host
// was an address.
ErrorCode TlsHandshake(const ByteStream& transport, const char* host, const ConnectedPeer& peer, int64_t deadline);

// The SHA-256 of the collector's own certificate after the handshake;
// false when there is none.
bool TlsPeerFingerprint(uint8_t* digest);

// The checks of the collector's certificate, in their order: the first
// that fails. Values grow with how far a certificate got.
enum class TlsCheck : uint8_t { Passed, Chain, Dates, Name };

// Checks the collector's chain against the trusted CAs, then its dates,
// then its name against host as written (a name or an address, which the
// library tells apart).
TlsCheck TlsVerifyPeer(const char* host);

// Ends the session with one collector; the settings stay for the next.
// refused: after a failed check, where GnuTLS sends the alert for it;
// Schannel closes the connection without one.
void TlsEndSession(bool refused);

// The operations of the TLS stream over the transport of the handshake.
extern const StreamOperations TlsStreamOperations;

// Frees what LoadTlsLibrary and LoadTrustedCertificates hold.
void FreeTlsLibrary();
