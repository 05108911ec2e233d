// A syslog collector over TLS (RFC 5425), through GnuTLS, which is loaded
// only here: runs that never name a tls:// collector never load it.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads and checks every TLS setting and loads the library, before any
// connection: 0, TlsSettingUnusable (a file that cannot be read or parsed,
// a malformed PELLUCART_TLS_FINGERPRINT) or TlsUnavailable.
//   SSL_CERT_FILE, SSL_CERT_DIR  trusted certificates (else the system's)
//   PELLUCART_TLS_FINGERPRINT    the collector's own certificate, pinned
//   PELLUCART_TLS_CERT, _KEY     a client certificate for a collector that asks
int PrepareTls();

// The handshake over a connected socket, the collector's certificate
// checked against host as written (a name, sent as SNI too, or an IP
// address): 0, an errno code, ETIMEDOUT at deadline, or a TLS code from
// 200 to 204.
int StartTls(int socket, const char* host, bool hostIsAddress, int64_t deadline);

// Sends every byte over the started session by deadline: 0, an errno
// code, ETIMEDOUT, or TlsHandshakeFailed for an alert from the collector.
int TlsSend(const char* bytes, size_t length, int64_t deadline);

// Receives up to capacity bytes by deadline: 0 with *received bytes (0 at
// the end of the stream, with or without a close_notify), else a code as
// for TlsSend.
int TlsReceive(char* buffer, size_t capacity, size_t* received, int64_t deadline);

// Sends bytes over the started session, then the TLS close and the
// half-close, and reads until the collector ends the stream. 0 once it has;
// else an errno code or TlsHandshakeFailed for an alert from the collector.
int SendOverTls(const char* bytes, size_t length);

// Frees the session and the settings.
void EndTls();
