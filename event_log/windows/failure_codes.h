// The codes of the collector path's own failures on Windows, in the order
// of the failures (common/collector_failures.h). 0: the library's own code
// (the handshake's SEC_E_*, a load's error). The program's own have bit 29
// set, the range Windows leaves to applications; the others are Windows'
// and Winsock's codes that say the same.
#pragma once

#include <cstdint>

#include "event_log/common/collector_failures.h"

inline constexpr uint32_t WindowsFailureCodes[CollectorFailureCount] = {
    10022,       // InvalidName: WSAEINVAL
    11001,       // HostTooLong: WSAHOST_NOT_FOUND
    11001,       // NameNotFound: WSAHOST_NOT_FOUND
    10060,       // TimedOut: WSAETIMEDOUT
    8,           // OutOfMemory: ERROR_NOT_ENOUGH_MEMORY
    0,           // HandshakeFailed: Schannel's own
    10101,       // HandshakeCut: WSAEDISCON
    0x800B0109,  // NotTrusted: CERT_E_UNTRUSTEDROOT
    0x200000D8,  // PolicyRefused, where Windows has no code that names the cause
    0x800B0110,  // PurposeRefused: CERT_E_WRONG_USAGE
    0x800B0101,  // NotValidNow: CERT_E_EXPIRED
    0x800B010F,  // WrongName: CERT_E_CN_NO_MATCH
    0x80091007,  // FingerprintMismatch: CRYPT_E_HASH_VALUE
    10,          // SettingUnusable: ERROR_BAD_ENVIRONMENT
    0,           // TlsUnavailable: the load's own
    0x80092004,  // ClientCertificateNotFound: CRYPT_E_NOT_FOUND
    0x8009200B,  // ClientCertificateHasNoKey: CRYPT_E_NO_KEY_PROPERTY
    0x200000D2,  // NotAcknowledged
    0x200000D3,  // NotSpoken
    0x200000D4,  // NotSyslogReceiver
    0x200000CF,  // FramingUnusable
    0x200000D6,  // LineBreakInLine
    0x200000D7,  // UdpRefused
};
