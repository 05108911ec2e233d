// Every failure that the collector path finds itself, with its code on
// Linux and on Windows and its text: the one table of them. The
// transports report their own failures with the platform's codes (errno,
// Winsock's, Schannel's) beside these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/error_code.h"
#include "event_log/outcome_line.h"

enum class CollectorFailure : uint8_t {
    InvalidName,      // a server name that does not parse
    HostTooLong,      // a host name no resolver could hold
    NameNotFound,     // the resolver answered that the name does not exist
    TimedOut,         // a step past its bound
    OutOfMemory,
    HandshakeFailed,  // not TLS, no common version or cipher, an alert
    HandshakeCut,     // the stream ended during the handshake
    NotTrusted,       // the chain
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

struct CollectorFailureRow {
    CollectorFailure failure;
    // The program's own codes on Linux lie above every errno value and every
    // status a shell gives a program killed by a signal (128 + up to 64).
    uint32_t linuxCode;
    // 0: the library's own code (the handshake's SEC_E_*, a load's error).
    // The program's own have bit 29 set: the range Windows leaves to
    // applications.
    uint32_t windowsCode;
    // nullptr: the system's own text for the code. Where Windows has none,
    // the row's text still names the failure.
    const char* text;
};

inline constexpr CollectorFailureRow CollectorFailureTable[] = {
    {CollectorFailure::InvalidName, 22, 10022, nullptr},  // EINVAL, WSAEINVAL
    {CollectorFailure::HostTooLong, 113, 11001, nullptr},  // EHOSTUNREACH, WSAHOST_NOT_FOUND
    {CollectorFailure::NameNotFound, 212, 11001, "The collector's name was not found"},
    {CollectorFailure::TimedOut, 110, 10060, "Connection timed out"},  // ETIMEDOUT, WSAETIMEDOUT
    {CollectorFailure::OutOfMemory, 12, 8, nullptr},  // ENOMEM, ERROR_NOT_ENOUGH_MEMORY
    {CollectorFailure::HandshakeFailed, 200, 0, "The TLS handshake with the collector failed"},
    {CollectorFailure::HandshakeCut, 200, 10101, "The TLS handshake with the collector failed"},  // WSAEDISCON
    {CollectorFailure::NotTrusted, 201, 0x800B0109, "The collector's certificate is not trusted"},
    {CollectorFailure::NotValidNow, 202, 0x800B0101, "The collector's certificate has expired or is not yet valid"},
    {CollectorFailure::WrongName, 203, 0x800B010F, "The collector's certificate does not match its name"},
    {CollectorFailure::FingerprintMismatch, 204, 0x80091007,
     "The collector's certificate does not match the pinned fingerprint"},
    {CollectorFailure::SettingUnusable, 205, 10, "A TLS certificate, key or fingerprint setting cannot be used"},
    {CollectorFailure::TlsUnavailable, 206, 0, "TLS is not available on this computer"},
    // A Cert:\ path is no file on Linux: a setting that cannot be used.
    {CollectorFailure::ClientCertificateNotFound, 205, 0x80092004, "The client certificate was not found"},
    {CollectorFailure::ClientCertificateHasNoKey, 205, 0x8009200B, "The client certificate has no private key"},
    {CollectorFailure::NotAcknowledged, 210, 0x200000D2, "The collector did not acknowledge the entry"},
    {CollectorFailure::NotSpoken, 211, 0x200000D3, "The collector does not speak RELP"},
    {CollectorFailure::NotSyslogReceiver, 213, 0x200000D4, "The collector is not a syslog receiver"},
    {CollectorFailure::FramingUnusable, 207, 0x200000CF,
     "The PELLUCART_TCP_FRAMING setting is neither octet-counted nor traditional"},
    {CollectorFailure::LineBreakInLine, 214, 0x200000D6,
     "The entry holds a line break, which line framing cannot carry"},
    {CollectorFailure::UdpRefused, 215, 0x200000D7,
     "UDP cannot tell whether the collector received the entry: use tcp://, tls:// or relp://"},
};

// The code of failure on this platform.
inline constexpr ErrorCode CollectorCode(CollectorFailure failure) {
#ifdef _WIN32
    return CollectorFailureTable[static_cast<size_t>(failure)].windowsCode;
#else
    return CollectorFailureTable[static_cast<size_t>(failure)].linuxCode;
#endif
}

// The text of the first row with this platform's code that has one,
// nullptr when none has.
const char* CollectorFailureText(uint32_t code);

// The text of a failure of the program's own destinations (the local log,
// the collectors): a code of the program's own gets its text from the
// table. On Windows the system's text comes first, and a code that Windows
// has no text for still gets one, naming the code ("... (0x200000D2)");
// elsewhere the table's text comes first, then the system's.
void FailureText(ErrorCode code, char (&text)[SystemErrorTextCapacity]);
