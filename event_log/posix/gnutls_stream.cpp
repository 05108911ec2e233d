// TLS to a collector on POSIX (RFC 5425), through GnuTLS, which is loaded
// only here: runs that never name a TLS collector never load it. The
// settings:
//   SSL_CERT_FILE, SSL_CERT_DIR  trusted certificates (else the system's)
//   PELLUCART_TLS_FINGERPRINT    the collector's own certificate, pinned
//   PELLUCART_TLS_CERT, _KEY     a client certificate for a collector that asks
// Failures are the TLS codes from 200 to 206, or the socket's errno.
#include <dlfcn.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "event_log/ascii_text.h"
#include "event_log/collector/transport.h"
#include "event_log/posix/sockets.h"
#include "event_log/syslog/tls_settings.h"
#include "event_log/posix/trust_store.h"

namespace {

// The library's functions, looked up once it is loaded.
#define PELLUCART_GNUTLS_FUNCTIONS(X)            \
    X(gnutls_certificate_allocate_credentials)   \
    X(gnutls_certificate_free_credentials)       \
    X(gnutls_certificate_set_x509_key_file)      \
    X(gnutls_certificate_get_peers)              \
    X(gnutls_init)                               \
    X(gnutls_deinit)                             \
    X(gnutls_priority_set_direct)                \
    X(gnutls_credentials_set)                    \
    X(gnutls_server_name_set)                    \
    X(gnutls_transport_set_ptr)                  \
    X(gnutls_transport_set_push_function)        \
    X(gnutls_transport_set_pull_function)        \
    X(gnutls_transport_set_errno)                \
    X(gnutls_handshake)                          \
    X(gnutls_record_send)                        \
    X(gnutls_record_recv)                        \
    X(gnutls_record_get_direction)               \
    X(gnutls_bye)                                \
    X(gnutls_alert_send)                         \
    X(gnutls_error_is_fatal)                     \
    X(gnutls_fingerprint)                        \
    X(gnutls_x509_crt_init)                      \
    X(gnutls_x509_crt_deinit)                    \
    X(gnutls_x509_crt_import)                    \
    X(gnutls_x509_crt_equals)                    \
    X(gnutls_x509_crt_get_raw_dn)                \
    X(gnutls_x509_crt_get_raw_issuer_dn)         \
    X(gnutls_x509_trust_list_init)               \
    X(gnutls_x509_trust_list_deinit)             \
    X(gnutls_x509_trust_list_add_cas)            \
    X(gnutls_x509_trust_list_verify_crt2)

struct GnuTls {
#define PELLUCART_DECLARE(name) decltype(&::name) name;
    PELLUCART_GNUTLS_FUNCTIONS(PELLUCART_DECLARE)
#undef PELLUCART_DECLARE
    gnutls_free_function* free;  // a variable of the library's, not a function
};

GnuTls tls;

// The one TLS connection of a run.
struct TlsState {
    gnutls_certificate_credentials_t credentials;
    gnutls_session_t session;
    int socket;
    int socketError;  // errno of the last failed send or receive
    bool pinned;
    PinnedFingerprints pins;
    TrustStore store;
};

TlsState state;

bool LoadGnuTls() {
    void* library = dlopen("libgnutls.so.30", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    bool complete = true;
#define PELLUCART_LOOK_UP(name)                                                  \
    tls.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    complete = complete && tls.name != nullptr;
    PELLUCART_GNUTLS_FUNCTIONS(PELLUCART_LOOK_UP)
#undef PELLUCART_LOOK_UP
    tls.free = reinterpret_cast<gnutls_free_function*>(dlsym(library, "gnutls_free"));
    return complete && tls.free != nullptr;
}

// Hands the library a failed call's errno, and keeps a real failure (not
// a call that would block) for the run's error code.
ssize_t Transported(ssize_t result) {
    if (result < 0) {
        int code = errno;
        if (!WouldBlock(code) && code != EINTR) state.socketError = code;
        tls.gnutls_transport_set_errno(state.session, code);
    }
    return result;
}

ssize_t Push(gnutls_transport_ptr_t, const void* data, size_t size) {
    return Transported(send(state.socket, data, size, MSG_NOSIGNAL));
}

ssize_t Pull(gnutls_transport_ptr_t, void* data, size_t size) { return Transported(recv(state.socket, data, size, 0)); }

bool Retry(int result) { return result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED; }

// Repeats a library call while it would block, waiting for the socket in
// the direction it was interrupted in. Returns the call's last result;
// *waitCode is the failed wait's code (ETIMEDOUT at deadline), else 0.
template <typename Call>
ssize_t UntilDone(Call call, int64_t deadline, int* waitCode) {
    *waitCode = 0;
    for (;;) {
        ssize_t result = call();
        if (!Retry(static_cast<int>(result))) return result;
        short direction = tls.gnutls_record_get_direction(state.session) ? POLLOUT : POLLIN;
        *waitCode = WaitReady(state.socket, direction, deadline);
        if (*waitCode != 0) return result;
    }
}

// The code for a library error: the socket's own error where the transport
// failed, else an alert or anything else is a failed TLS exchange.
int CodeOf(int result) {
    if ((result == GNUTLS_E_PUSH_ERROR || result == GNUTLS_E_PULL_ERROR) && state.socketError != 0) {
        return state.socketError;
    }
    return static_cast<int>(TlsHandshakeFailed);
}

// The first failed check gives the code: chain, then dates, then name.
int VerificationCode(unsigned status) {
    const unsigned dates = GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED;
    const unsigned name = GNUTLS_CERT_UNEXPECTED_OWNER;
    if ((status & ~(dates | name | GNUTLS_CERT_INVALID)) != 0) return static_cast<int>(TlsNotTrusted);
    if ((status & dates) != 0) return static_cast<int>(TlsNotValidNow);
    if ((status & name) != 0) return static_cast<int>(TlsWrongName);
    return static_cast<int>(TlsNotTrusted);
}

bool PeerMatchesFingerprint() {
    unsigned int count = 0;
    const gnutls_datum_t* chain = tls.gnutls_certificate_get_peers(state.session, &count);
    if (chain == nullptr || count == 0) return false;
    uint8_t digest[Sha256Size];
    size_t size = sizeof digest;
    if (tls.gnutls_fingerprint(GNUTLS_DIG_SHA256, &chain[0], digest, &size) != 0 || size != sizeof digest) {
        return false;
    }
    return IsPinned(state.pins, digest);
}

// The longest chain of the collector's that is looked at.
constexpr unsigned MaxChainLength = 16;

// The CAs of the store that can have signed the chain: those whose subject
// is the issuer of one of its certificates, each once.
struct Candidates {
    const gnutls_datum_t* issuers;
    unsigned issuerCount;
    gnutls_x509_crt_t cas[32];
    unsigned count;
};

void TakeIfIssuer(const char* block, size_t length, void* context) {
    auto* candidates = static_cast<Candidates*>(context);
    if (candidates->count == sizeof candidates->cas / sizeof candidates->cas[0]) return;
    gnutls_x509_crt_t ca;
    if (tls.gnutls_x509_crt_init(&ca) != 0) return;
    gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(block)), static_cast<unsigned>(length)};
    gnutls_datum_t subject{};
    bool wanted = false;
    if (tls.gnutls_x509_crt_import(ca, &pem, GNUTLS_X509_FMT_PEM) == 0 &&
        tls.gnutls_x509_crt_get_raw_dn(ca, &subject) == 0) {
        for (unsigned i = 0; i < candidates->issuerCount && !wanted; ++i) {
            wanted = candidates->issuers[i].size == subject.size &&
                     memcmp(candidates->issuers[i].data, subject.data, subject.size) == 0;
        }
        for (unsigned i = 0; i < candidates->count && wanted; ++i) {
            wanted = !tls.gnutls_x509_crt_equals(candidates->cas[i], ca);
        }
    }
    (*tls.free)(subject.data);
    if (wanted) {
        candidates->cas[candidates->count++] = ca;
    } else {
        tls.gnutls_x509_crt_deinit(ca);
    }
}

// Verifies the collector's chain against the CAs of the store that can
// have signed it, and its name against host. Each CA that bears a wanted
// name is tried on its own: the signature decides which one, never the
// order of the store. 0, or the code of the check the best try failed.
int VerifyPeerChain(const char* host) {
    unsigned count = 0;
    const gnutls_datum_t* peers = tls.gnutls_certificate_get_peers(state.session, &count);
    if (peers == nullptr || count == 0) return static_cast<int>(TlsNotTrusted);
    if (count > MaxChainLength) count = MaxChainLength;

    gnutls_x509_crt_t chain[MaxChainLength];
    gnutls_datum_t issuers[MaxChainLength] = {};
    static CaNamePatterns patterns[MaxChainLength];
    unsigned imported = 0;
    int code = 0;
    for (; imported < count; ++imported) {
        if (tls.gnutls_x509_crt_init(&chain[imported]) != 0) break;
        if (tls.gnutls_x509_crt_import(chain[imported], &peers[imported], GNUTLS_X509_FMT_DER) != 0 ||
            tls.gnutls_x509_crt_get_raw_issuer_dn(chain[imported], &issuers[imported]) != 0) {
            tls.gnutls_x509_crt_deinit(chain[imported]);
            break;
        }
        MakeCaNamePatterns(issuers[imported].data, issuers[imported].size, &patterns[imported]);
    }
    if (imported < count) code = static_cast<int>(TlsNotTrusted);

    Candidates candidates{issuers, imported, {}, 0};
    if (code == 0) ScanTrustStore(state.store, patterns, imported, TakeIfIssuer, &candidates);
    if (code == 0) code = static_cast<int>(TlsNotTrusted);
    gnutls_typed_vdata_st checks[] = {
        {GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(const_cast<char*>(host)), 0},
        {GNUTLS_DT_KEY_PURPOSE_OID, reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER)), 0},
    };
    for (unsigned i = 0; i < candidates.count && code != 0; ++i) {
        gnutls_x509_trust_list_t list;
        if (tls.gnutls_x509_trust_list_init(&list, 1) != 0) break;
        unsigned status = 0;
        if (tls.gnutls_x509_trust_list_add_cas(list, &candidates.cas[i], 1, 0) == 1 &&
            tls.gnutls_x509_trust_list_verify_crt2(list, chain, imported, checks, 2, 0, &status, nullptr) == 0) {
            int tried = status == 0 ? 0 : VerificationCode(status);
            // Codes grow with how far a chain got: chain, dates, name.
            if (tried == 0 || tried > code) code = tried;
        }
        tls.gnutls_x509_trust_list_deinit(list, 0);
    }

    for (unsigned i = 0; i < candidates.count; ++i) tls.gnutls_x509_crt_deinit(candidates.cas[i]);
    for (unsigned i = 0; i < imported; ++i) {
        (*tls.free)(issuers[i].data);
        tls.gnutls_x509_crt_deinit(chain[i]);
    }
    return code;
}

// The code for a failed send: an alert the collector sent before it
// dropped the connection says more than the broken send.
int SendFailureCode(int result) {
    char discard[512];
    if (tls.gnutls_record_recv(state.session, discard, sizeof discard) == GNUTLS_E_FATAL_ALERT_RECEIVED) {
        return static_cast<int>(TlsHandshakeFailed);
    }
    return CodeOf(result);
}

uint32_t TlsSend(const ByteStream&, const char* bytes, size_t length, int64_t deadline) {
    while (length > 0) {
        int waitCode;
        ssize_t result = UntilDone([&] { return tls.gnutls_record_send(state.session, bytes, length); }, deadline, &waitCode);
        if (waitCode != 0) return static_cast<uint32_t>(waitCode);
        if (result < 0) return static_cast<uint32_t>(SendFailureCode(static_cast<int>(result)));
        bytes += result;
        length -= static_cast<size_t>(result);
    }
    return 0;
}

// After the collector's close_notify the stream ends with the connection:
// what still arrives is dropped, by deadline.
uint32_t AwaitConnectionEnd(int socket, int64_t deadline) {
    for (;;) {
        if (MonotonicMilliseconds() >= deadline) return ETIMEDOUT;
        char discard[512];
        ssize_t got = recv(socket, discard, sizeof discard, 0);
        if (got == 0) return 0;
        if (got > 0 || errno == EINTR) continue;
        if (!WouldBlock(errno)) return static_cast<uint32_t>(errno);
        if (int code = WaitReady(socket, POLLIN, deadline); code != 0) return static_cast<uint32_t>(code);
    }
}

// What the collector sent, decrypted; the end of the stream, with or
// without a close_notify before it, is 0 bytes.
uint32_t TlsReceive(const ByteStream&, char* buffer, size_t capacity, size_t* received, int64_t deadline) {
    for (;;) {
        int waitCode;
        ssize_t result = UntilDone([&] { return tls.gnutls_record_recv(state.session, buffer, capacity); }, deadline, &waitCode);
        if (waitCode != 0) return static_cast<uint32_t>(waitCode);
        if (result == 0) {
            *received = 0;
            return AwaitConnectionEnd(state.socket, deadline);
        }
        if (result > 0 || result == GNUTLS_E_PREMATURE_TERMINATION) {
            *received = result > 0 ? static_cast<size_t>(result) : 0;
            return 0;
        }
        if (tls.gnutls_error_is_fatal(static_cast<int>(result))) return static_cast<uint32_t>(CodeOf(static_cast<int>(result)));
    }
}

// The TLS close (close_notify), then the half-close.
uint32_t TlsCloseWriting(const ByteStream& stream, int64_t deadline) {
    int waitCode;
    ssize_t result = UntilDone([] { return tls.gnutls_bye(state.session, GNUTLS_SHUT_WR); }, deadline, &waitCode);
    if (waitCode != 0) return static_cast<uint32_t>(waitCode);
    if (result < 0) return static_cast<uint32_t>(SendFailureCode(static_cast<int>(result)));
    return static_cast<uint32_t>(HalfClose(static_cast<int>(stream.socket)));
}

// Ends the session with one collector; the settings stay for the next.
void EndSession() {
    if (state.session != nullptr) tls.gnutls_deinit(state.session);
    state.session = nullptr;
    state.socketError = 0;
}

void TlsClose(const ByteStream& stream) {
    EndSession();
    close(static_cast<int>(stream.socket));
}

constexpr StreamOperations TlsOperations{TlsSend, TlsReceive, TlsCloseWriting, TlsClose};

// The handshake and the checks of the collector over state.socket.
uint32_t Handshake(const char* host, bool hostIsAddress, int64_t deadline) {
    if (tls.gnutls_init(&state.session, GNUTLS_CLIENT | GNUTLS_NO_SIGNAL) != 0) return ENOMEM;
    // TLS 1.2 or 1.3, nothing older.
    if (tls.gnutls_priority_set_direct(state.session, "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2", nullptr) != 0 ||
        tls.gnutls_credentials_set(state.session, GNUTLS_CRD_CERTIFICATE, state.credentials) != 0) {
        return static_cast<int>(TlsHandshakeFailed);
    }
    if (!hostIsAddress) tls.gnutls_server_name_set(state.session, GNUTLS_NAME_DNS, host, strlen(host));
    tls.gnutls_transport_set_ptr(state.session, nullptr);
    tls.gnutls_transport_set_push_function(state.session, Push);
    tls.gnutls_transport_set_pull_function(state.session, Pull);

    for (;;) {
        int waitCode;
        int result = static_cast<int>(UntilDone([] { return tls.gnutls_handshake(state.session); }, deadline, &waitCode));
        if (waitCode != 0) return static_cast<uint32_t>(waitCode);
        if (result == 0) break;
        if (tls.gnutls_error_is_fatal(result)) return static_cast<uint32_t>(CodeOf(result));
    }
    int code = state.pinned ? (PeerMatchesFingerprint() ? 0 : static_cast<int>(TlsFingerprintMismatch))
                            : VerifyPeerChain(host);
    if (code != 0) tls.gnutls_alert_send(state.session, GNUTLS_AL_FATAL, GNUTLS_A_BAD_CERTIFICATE);
    return static_cast<uint32_t>(code);
}


}  // namespace

uint32_t PrepareTls() {
    state = TlsState{};
    state.socket = -1;
    const char* fingerprint = TlsSetting("PELLUCART_TLS_FINGERPRINT");
    state.pinned = fingerprint != nullptr;
    if (state.pinned && !ParseTlsFingerprints(fingerprint, &state.pins)) return static_cast<int>(TlsSettingUnusable);
    const char* certFile = TlsSetting("PELLUCART_TLS_CERT");
    const char* keyFile = TlsSetting("PELLUCART_TLS_KEY");
    if ((certFile == nullptr) != (keyFile == nullptr)) return static_cast<int>(TlsSettingUnusable);
    // A certificate of the Windows store is no file here.
    if (certFile != nullptr && StartsWithAsciiIgnoringCase(certFile, "cert:\\")) return static_cast<int>(TlsSettingUnusable);

    if (!LoadGnuTls()) return static_cast<int>(TlsUnavailable);
    if (tls.gnutls_certificate_allocate_credentials(&state.credentials) != 0) return ENOMEM;
    if (certFile != nullptr &&
        tls.gnutls_certificate_set_x509_key_file(state.credentials, certFile, keyFile, GNUTLS_X509_FMT_PEM) < 0) {
        return static_cast<int>(TlsSettingUnusable);
    }
    if (state.pinned) return 0;  // the chain is not looked at: no store is read
    return OpenTrustStore(&state.store);
}

uint32_t StartTls(ByteStream* stream, const char* host, bool hostIsAddress, int64_t deadline) {
    state.socket = static_cast<int>(stream->socket);
    uint32_t code = Handshake(host, hostIsAddress, deadline);
    if (code != 0) {
        EndSession();
        return code;
    }
    *stream = ByteStream{&TlsOperations, stream->socket};
    return 0;
}

void EndTls() {
    EndSession();
    if (state.credentials != nullptr) tls.gnutls_certificate_free_credentials(state.credentials);
    CloseTrustStore(&state.store);
    state = TlsState{};
}
