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

// What the library holds for a run's connections: the credentials with
// the client certificate, the trusted CAs. The platform's own, on the heap.
struct TlsLibrary;

// Which setting could not be used, and why: filled where the
// setting-unusable failure is returned, for the line on standard error
// that names the setting, its value and the reason.
enum class TlsSettingName : uint8_t { Fingerprint, CaFile, CaFolder, Certificate, Key };
enum class TlsSettingProblem : uint8_t {
    SystemError,     // opening, reading or listing it failed: systemCode says why
    NotAFile,        // no regular file: a folder, a FIFO, a device
    NotAFolder,
    NoCertificate,   // a CA file without one certificate the program can use
    NotUsable,       // the library refused it: no certificate or key, a key of another certificate, a wrong password
    WithoutItsPair,  // a certificate without its key, or a key without its certificate
    NotOnThisSystem, // SSL_CERT_DIR on Windows, a Windows store path elsewhere
    NotAFingerprint,
};
struct TlsSettingFault {
    TlsSettingName setting;
    TlsSettingProblem problem;
    uint32_t systemCode;  // SystemError's: errno, or Windows' own code
};

// Loads the library and the client certificate the settings name, if any.
// *library is set whenever something is held, success or not.
ErrorCode LoadTlsLibrary(const TlsSettings& settings, TlsLibrary** library, TlsSettingFault* fault);

// Reads the trusted CAs the settings name, else the system's.
ErrorCode LoadTrustedCertificates(TlsLibrary* library, const TlsSettings& settings, TlsSettingFault* fault);

// What the trust policy reads of one certificate of the collector's path,
// as the platform's library decoded it.
enum class TlsKeyKind : uint8_t { Unknown, Rsa, Dsa, EllipticCurve, Edwards };
struct TlsCertificateFacts {
    TlsKeyKind keyKind;
    uint16_t keyBits;       // RSA, DSA: the modulus; a curve: its size (256 for P-256)
    bool weakSignature;     // signed with MD2, MD4, MD5 or SHA-1
    bool selfSigned;        // its own issuer, signature and all
    bool namesPurposes;     // carries an extended key usage
    bool allowsServerAuth;  // serverAuth or any purpose among them
};

// The collector's certificate first, then each CA above it up to the
// trusted one, which ends it when the chain reached one.
inline constexpr size_t TlsPathCapacity = 16;
struct TlsPeerPath {
    TlsCertificateFacts certificates[TlsPathCapacity];
    uint8_t count;
};

// Called by the handshake once the collector's certificate is in (GnuTLS:
// before anything of the client's own, its certificate or its signature,
// goes out; Schannel: once the handshake is over, before any data): 0 to
// go on, else the code the handshake then ends with.
struct TlsPeerCheck {
    ErrorCode (*check)(void* context, const ByteStream& tls);
    void* context;
};

// The handshake over transport by deadline, host sent as SNI (the TLS
// extension that names the host the client wants) unless the peer's host
// was an address. The collector is checked by peerCheck during the
// handshake. On success *tls is the TLS stream over transport, with a
// session of its own; on failure nothing is held and transport is left
// open.
ErrorCode TlsHandshake(TlsLibrary* library, const ByteStream& transport, const char* host, const ConnectedPeer& peer,
                       const TlsPeerCheck& peerCheck, int64_t deadline, ByteStream* tls);

// The SHA-256 of the collector's own certificate after the handshake;
// false when there is none.
bool TlsPeerFingerprint(const ByteStream& tls, uint8_t* digest);

// The checks of the collector's certificate, in their order: the first
// that fails. Values grow with how far a certificate got. A name outside a
// CA's name constraints is a refusal of the trust policy's, as Policy is.
enum class TlsCheck : uint8_t { Passed, Chain, Policy, NameConstraints, Dates, Name };

// Checks the collector's chain against the trusted CAs, then its dates,
// then its name against host as written (a name or an address). The
// library's own refusals of a weak algorithm or a purpose are Policy; a
// name of the certificate, its CN where it has no subjectAltName, outside
// the name constraints of a CA above it is NameConstraints. *path
// is the chain that got furthest, for the trust policy.
TlsCheck TlsVerifyPeer(const ByteStream& tls, const char* host, TlsPeerPath* path);

// The collector's own certificate alone, for a pinned run's policy.
bool TlsPeerCertificateFacts(const ByteStream& tls, TlsCertificateFacts* facts);

// Ends the TLS session of tls without a close; its transport stays open.
void TlsEndSession(const ByteStream& tls);

// Frees what LoadTlsLibrary and LoadTrustedCertificates hold.
void FreeTlsLibrary(TlsLibrary* library);
