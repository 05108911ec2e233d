// The codes of the collector path's own failures on Linux, in the order of
// the failures (common/collector_failures.h). The program's own lie above
// every errno value and every status a shell gives a program killed by a
// signal (128 + up to 64); the others are the errno values that say the same.
#pragma once

#include <cstdint>

#include "event_log/common/collector_failures.h"

inline constexpr uint32_t LinuxFailureCodes[CollectorFailureCount] = {
    22,   // InvalidName: EINVAL
    113,  // HostTooLong: EHOSTUNREACH
    212,  // NameNotFound
    110,  // TimedOut: ETIMEDOUT
    12,   // OutOfMemory: ENOMEM
    200,  // HandshakeFailed
    200,  // HandshakeCut
    201,  // NotTrusted
    216,  // PolicyRefused
    216,  // PurposeRefused
    202,  // NotValidNow
    203,  // WrongName
    204,  // FingerprintMismatch
    205,  // SettingUnusable
    206,  // TlsUnavailable
    205,  // ClientCertificateNotFound: a Cert:\ path is no file here, a setting that cannot be used
    205,  // ClientCertificateHasNoKey: likewise
    210,  // NotAcknowledged
    211,  // NotSpoken
    213,  // NotSyslogReceiver
    207,  // FramingUnusable
    214,  // LineBreakInLine
    215,  // UdpRefused
};
