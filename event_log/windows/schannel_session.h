// A syslog collector over TLS from Windows (RFC 5425), through Schannel,
// whose DLLs are loaded only here. The program checks the collector itself,
// in this order, with one code for each failure: the chain against the
// trusted roots (CERT_E_UNTRUSTEDROOT), the dates (CERT_E_EXPIRED), the
// name as written (CERT_E_CN_NO_MATCH); or, pinned, the fingerprint alone
// (CRYPT_E_HASH_VALUE). A setting that cannot be used is
// ERROR_BAD_ENVIRONMENT; the handshake's own failures are Schannel's
// SEC_E_* codes.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>

// Reads and checks every TLS setting and loads the DLLs, before any
// connection:
//   SSL_CERT_FILE              a PEM file of CAs, then the only trusted roots
//   PELLUCART_TLS_FINGERPRINT  the collector's own certificate, pinned
//   PELLUCART_TLS_CERT         a PKCS#12 file with a client certificate and
//                              its key, for a collector that asks
//   PELLUCART_TLS_PASSWORD     its password (empty when unset)
DWORD PrepareTls();

// The handshake over a connected socket, the collector checked against
// host as written (a name, also sent as SNI, or an IP address).
DWORD StartTls(uintptr_t socket, const char* host, ULONGLONG deadline);

// Sends bytes over the session, then the TLS close (close_notify).
DWORD SendOverTls(const char* bytes, size_t length);

// Reads, and drops, what the collector sends until it ends the stream: 0
// then, a Winsock code, or SEC_E_* for an alert.
DWORD ReceiveTlsUntilClosed();

void EndTls();
