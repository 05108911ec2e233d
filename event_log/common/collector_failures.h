// Every failure that the collector path finds itself, and its text: the one
// table of them, which every destination's outcome line reaches. Each
// platform numbers them in its own library (posix/failure_codes.h,
// windows/failure_codes.h); the transports report their own failures with
// the platform's codes (errno, Winsock's, Schannel's) beside these.
#pragma once

#include <cstddef>
#include <cstdint>

enum class CollectorFailure : uint8_t {
    InvalidName,      // a server name that does not parse
    HostTooLong,      // a host name no resolver could hold
    NameNotFound,     // the resolver answered that the name does not exist
    TimedOut,         // a step past its bound
    OutOfMemory,
    HandshakeFailed,  // not TLS, no common version or cipher, an alert
    HandshakeCut,     // the stream ended during the handshake
    NotTrusted,       // the chain
    PolicyRefused,    // the trust policy: a weak key, signature or key exchange, a CA's name constraints
    PurposeRefused,   // the trust policy: a purpose that is not server authentication
    NotValidNow,      // the dates
    WrongName,        // the name as written
    FingerprintMismatch,
    SettingUnusable,  // a TLS setting from the environment
    TlsUnavailable,   // the TLS library cannot be loaded
    ClientCertificateNotFound,  // a certificate of the Windows store
    ClientCertificateHasNoKey,
    NotAcknowledged,    // RELP: refused, or no acknowledgement
    NotSpoken,          // RELP: not a RELP answer
    NotSyslogReceiver,  // TCP, TLS: the collector sent data
    FramingUnusable,    // PELLUCART_TCP_FRAMING is neither framing
    LineBreakInLine,    // line framing, and the entry holds CR or LF
    UdpRefused,         // a udp:// name
};

inline constexpr size_t CollectorFailureCount = static_cast<size_t>(CollectorFailure::UdpRefused) + 1;

// Each failure's text, in the order of the failures. nullptr: the system's
// own text for the platform's code. Where Windows has none, the text still
// names the failure.
inline constexpr const char* CollectorFailureTexts[CollectorFailureCount] = {
    nullptr,  // InvalidName: EINVAL, WSAEINVAL
    nullptr,  // HostTooLong: EHOSTUNREACH, WSAHOST_NOT_FOUND
    "The collector's name was not found",
    "Connection timed out",
    nullptr,  // OutOfMemory: ENOMEM, ERROR_NOT_ENOUGH_MEMORY
    "The TLS handshake with the collector failed",
    "The TLS handshake with the collector failed",
    "The collector's certificate is not trusted",
    "The collector's certificate does not meet the TLS policy",
    "The collector's certificate does not meet the TLS policy",
    "The collector's certificate has expired or is not yet valid",
    "The collector's certificate does not match its name",
    "The collector's certificate does not match the pinned fingerprint",
    "A TLS certificate, key or fingerprint setting cannot be used",
    "TLS is not available on this computer",
    "The client certificate was not found",
    "The client certificate has no private key",
    "The collector did not acknowledge the entry",
    "The collector does not speak RELP",
    "The collector is not a syslog receiver",
    "The PELLUCART_TCP_FRAMING setting is neither octet-counted nor traditional",
    "The entry holds a line break, which line framing cannot carry",
    "UDP cannot tell whether the collector received the entry: use tcp://, tls:// or relp://",
};
