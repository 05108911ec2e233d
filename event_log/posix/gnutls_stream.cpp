// The TLS library on POSIX: GnuTLS, loaded only here (runs that never name
// a TLS collector never load it), reading and writing through the
// transport's byte stream. The client certificate is a PEM pair (the
// certificate and key settings); the trusted CAs are those of
// trust_store.h. Failures are the collector failures' codes, or the
// transport's errno.
#include <dlfcn.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "event_log/platform/failure_text.h"
#include "event_log/platform/function_table.h"
#include "event_log/platform/store_certificate_path.h"
#include "event_log/platform/tls_library.h"
#include "event_log/platform/tls_records.h"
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
    X(gnutls_transport_set_pull_timeout_function) \
    X(gnutls_transport_set_errno)                \
    X(gnutls_handshake)                          \
    X(gnutls_record_send)                        \
    X(gnutls_record_recv)                        \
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
    PELLUCART_GNUTLS_FUNCTIONS(PELLUCART_FUNCTION_POINTER)
    gnutls_free_function* free;  // a variable of the library's, not a function
};

GnuTls tls;

// The one TLS connection of a run.
struct TlsState {
    gnutls_certificate_credentials_t credentials;
    gnutls_session_t session;
    ByteStream transport;  // under the session
    int64_t deadline;      // of the library call under way
    uint32_t transportError;  // of the last failed send or receive
    TlsRecordPosition received;  // where what the library read stands
    TrustStore store;
};

TlsState state;

bool LoadGnuTls() {
    // Bound as called: a run calls a few dozen of the library's functions.
    void* library = dlopen("libgnutls.so.30", RTLD_LAZY | RTLD_LOCAL);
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

// The library's transport: the stream's operations, by the deadline of
// the call under way. A failure is kept for the run's error code.
ssize_t Transported(uint32_t code, ssize_t result) {
    if (code == 0) return result;
    state.transportError = code;
    tls.gnutls_transport_set_errno(state.session, EIO);
    return -1;
}

ssize_t Push(gnutls_transport_ptr_t, const void* data, size_t size) {
    const ByteStream& transport = state.transport;
    ErrorCode code = transport.operations->send(transport, static_cast<const char*>(data), size, state.deadline);
    return Transported(code, static_cast<ssize_t>(size));
}

ssize_t Pull(gnutls_transport_ptr_t, void* data, size_t size) {
    const ByteStream& transport = state.transport;
    size_t received = 0;
    ErrorCode code = transport.operations->receive(transport, static_cast<char*>(data), size, &received, state.deadline);
    if (code == 0) PassTlsRecordBytes(&state.received, static_cast<const char*>(data), received);
    return Transported(code, static_cast<ssize_t>(received));
}

// Every pull waits by the deadline itself: the library need not wait first.
int ReadyToPull(gnutls_transport_ptr_t, unsigned int) { return 1; }

bool Retry(int result) { return result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED; }

// Runs a library call by deadline, again while it asks to be.
template <typename Call>
ssize_t UntilDone(Call call, int64_t deadline) {
    state.deadline = deadline;
    for (;;) {
        ssize_t result = call();
        if (!Retry(static_cast<int>(result))) return result;
    }
}

// The code for a library error: the transport's own where it failed, else
// an alert or anything else is a failed TLS exchange.
ErrorCode CodeOf(int result) {
    if ((result == GNUTLS_E_PUSH_ERROR || result == GNUTLS_E_PULL_ERROR) && state.transportError != 0) {
        return state.transportError;
    }
    return CollectorCode(CollectorFailure::HandshakeFailed);
}

// The first failed check: chain, then dates, then name.
TlsCheck FailedCheck(unsigned status) {
    const unsigned dates = GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED;
    const unsigned name = GNUTLS_CERT_UNEXPECTED_OWNER;
    if ((status & ~(dates | name | GNUTLS_CERT_INVALID)) != 0) return TlsCheck::Chain;
    if ((status & dates) != 0) return TlsCheck::Dates;
    if ((status & name) != 0) return TlsCheck::Name;
    return TlsCheck::Chain;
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
// order of the store. The check the best try failed, if any.
TlsCheck VerifyPeerChain(const char* host) {
    unsigned count = 0;
    const gnutls_datum_t* peers = tls.gnutls_certificate_get_peers(state.session, &count);
    if (peers == nullptr || count == 0) return TlsCheck::Chain;
    if (count > MaxChainLength) count = MaxChainLength;

    gnutls_x509_crt_t chain[MaxChainLength];
    gnutls_datum_t issuers[MaxChainLength] = {};
    static CaNamePatterns patterns[MaxChainLength];
    unsigned imported = 0;
    TlsCheck check = TlsCheck::Passed;
    for (; imported < count; ++imported) {
        if (tls.gnutls_x509_crt_init(&chain[imported]) != 0) break;
        if (tls.gnutls_x509_crt_import(chain[imported], &peers[imported], GNUTLS_X509_FMT_DER) != 0 ||
            tls.gnutls_x509_crt_get_raw_issuer_dn(chain[imported], &issuers[imported]) != 0) {
            tls.gnutls_x509_crt_deinit(chain[imported]);
            break;
        }
        MakeCaNamePatterns(issuers[imported].data, issuers[imported].size, &patterns[imported]);
    }
    if (imported < count) check = TlsCheck::Chain;

    Candidates candidates{issuers, imported, {}, 0};
    if (check == TlsCheck::Passed) {
        ScanTrustStore(state.store, patterns, imported, TakeIfIssuer, &candidates);
        check = TlsCheck::Chain;
    }
    gnutls_typed_vdata_st checks[] = {
        {GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(const_cast<char*>(host)), 0},
        {GNUTLS_DT_KEY_PURPOSE_OID, reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER)), 0},
    };
    for (unsigned i = 0; i < candidates.count && check != TlsCheck::Passed; ++i) {
        gnutls_x509_trust_list_t list;
        if (tls.gnutls_x509_trust_list_init(&list, 1) != 0) break;
        unsigned status = 0;
        if (tls.gnutls_x509_trust_list_add_cas(list, &candidates.cas[i], 1, 0) == 1 &&
            tls.gnutls_x509_trust_list_verify_crt2(list, chain, imported, checks, 2, 0, &status, nullptr) == 0) {
            TlsCheck tried = status == 0 ? TlsCheck::Passed : FailedCheck(status);
            // Checks grow with how far a chain got: chain, dates, name.
            if (tried == TlsCheck::Passed || tried > check) check = tried;
        }
        tls.gnutls_x509_trust_list_deinit(list, 0);
    }

    for (unsigned i = 0; i < candidates.count; ++i) tls.gnutls_x509_crt_deinit(candidates.cas[i]);
    for (unsigned i = 0; i < imported; ++i) {
        (*tls.free)(issuers[i].data);
        tls.gnutls_x509_crt_deinit(chain[i]);
    }
    return check;
}

// The code for a failed send: an alert the collector sent before it
// dropped the connection says more than the broken send. It is looked for
// in what has arrived, without waiting.
ErrorCode SendFailureCode(int result) {
    char discard[512];
    state.deadline = os::MonotonicMilliseconds();
    if (tls.gnutls_record_recv(state.session, discard, sizeof discard) == GNUTLS_E_FATAL_ALERT_RECEIVED) {
        return CollectorCode(CollectorFailure::HandshakeFailed);
    }
    return CodeOf(result);
}

ErrorCode TlsSend(const ByteStream&, const char* bytes, size_t length, int64_t deadline) {
    while (length > 0) {
        ssize_t result = UntilDone([&] { return tls.gnutls_record_send(state.session, bytes, length); }, deadline);
        if (result < 0) return SendFailureCode(static_cast<int>(result));
        bytes += result;
        length -= static_cast<size_t>(result);
    }
    return 0;
}

// What the collector sent, decrypted; the end of the stream, with or
// without a close_notify before it, is 0 bytes. A stream that ends inside
// a record was cut: the library calls a cut in a record's header a
// premature end, like the end of a stream without close_notify.
ErrorCode TlsReceive(const ByteStream&, char* buffer, size_t capacity, size_t* received, int64_t deadline) {
    *received = 0;
    for (;;) {
        ssize_t result = UntilDone([&] { return tls.gnutls_record_recv(state.session, buffer, capacity); }, deadline);
        if (result > 0) {
            *received = static_cast<size_t>(result);
            return 0;
        }
        // After the collector's close_notify nothing comes but the end.
        if (result == 0) return ReadToEnd(state.transport, deadline);
        if (result == GNUTLS_E_PREMATURE_TERMINATION) {
            return BetweenTlsRecords(state.received) ? ErrorCode{} : CollectorCode(CollectorFailure::HandshakeFailed);
        }
        if (tls.gnutls_error_is_fatal(static_cast<int>(result))) return CodeOf(static_cast<int>(result));
    }
}

// The TLS close (close_notify), then the transport's half-close.
ErrorCode TlsCloseWriting(const ByteStream&, int64_t deadline) {
    ssize_t result = UntilDone([] { return tls.gnutls_bye(state.session, GNUTLS_SHUT_WR); }, deadline);
    if (result < 0) return SendFailureCode(static_cast<int>(result));
    return state.transport.operations->closeWriting(state.transport, deadline);
}

void TlsClose(const ByteStream&) {
    TlsEndSession(false);
    state.transport.operations->close(state.transport);
}

}  // namespace

const StreamOperations TlsStreamOperations{TlsSend, TlsReceive, TlsCloseWriting, TlsClose};

ErrorCode LoadTlsLibrary(const TlsSettings& settings) {
    state = TlsState{};
    const char* certFile = settings.certificate;
    const char* keyFile = settings.key;
    const uint32_t unusable = CollectorCode(CollectorFailure::SettingUnusable);
    if ((certFile == nullptr) != (keyFile == nullptr)) return unusable;
    // A certificate of the Windows store is no file here.
    if (certFile != nullptr && NamesStoreCertificate(certFile)) return unusable;

    if (!LoadGnuTls()) return CollectorCode(CollectorFailure::TlsUnavailable);
    if (tls.gnutls_certificate_allocate_credentials(&state.credentials) != 0) {
        return CollectorCode(CollectorFailure::OutOfMemory);
    }
    if (certFile != nullptr &&
        tls.gnutls_certificate_set_x509_key_file(state.credentials, certFile, keyFile, GNUTLS_X509_FMT_PEM) < 0) {
        return unusable;
    }
    return 0;
}

ErrorCode LoadTrustedCertificates(const TlsSettings& settings) {
    return OpenTrustStore(settings.caFile, settings.caFolder, &state.store);
}

ErrorCode TlsHandshake(const ByteStream& transport, const char* host, const ConnectedPeer& peer, int64_t deadline) {
    state.transport = transport;
    state.received = TlsRecordPosition{};
    // One key share, for the first group: a collector without it asks for
    // another, at the cost of a round trip.
    if (tls.gnutls_init(&state.session, GNUTLS_CLIENT | GNUTLS_NO_SIGNAL | GNUTLS_KEY_SHARE_TOP) != 0) {
        return CollectorCode(CollectorFailure::OutOfMemory);
    }
    // TLS 1.2 or 1.3, nothing older; X25519 first, the cheapest group, then
    // the library's other groups.
    if (tls.gnutls_priority_set_direct(state.session,
                                       "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-GROUP-ALL:+GROUP-X25519:"
                                       "+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:+GROUP-X448:"
                                       "+GROUP-FFDHE2048:+GROUP-FFDHE3072:+GROUP-FFDHE4096:+GROUP-FFDHE6144:"
                                       "+GROUP-FFDHE8192",
                                       nullptr) != 0 ||
        tls.gnutls_credentials_set(state.session, GNUTLS_CRD_CERTIFICATE, state.credentials) != 0) {
        return CollectorCode(CollectorFailure::HandshakeFailed);
    }
    if (!peer.hostIsAddress) tls.gnutls_server_name_set(state.session, GNUTLS_NAME_DNS, host, strlen(host));
    tls.gnutls_transport_set_ptr(state.session, nullptr);
    tls.gnutls_transport_set_push_function(state.session, Push);
    tls.gnutls_transport_set_pull_function(state.session, Pull);
    tls.gnutls_transport_set_pull_timeout_function(state.session, ReadyToPull);
    for (;;) {
        int result = static_cast<int>(UntilDone([] { return tls.gnutls_handshake(state.session); }, deadline));
        if (result == 0) return 0;
        if (tls.gnutls_error_is_fatal(result)) return CodeOf(result);
    }
}

bool TlsPeerFingerprint(uint8_t* digest) {
    unsigned int count = 0;
    const gnutls_datum_t* chain = tls.gnutls_certificate_get_peers(state.session, &count);
    if (chain == nullptr || count == 0) return false;
    size_t size = Sha256Size;
    return tls.gnutls_fingerprint(GNUTLS_DIG_SHA256, &chain[0], digest, &size) == 0 && size == Sha256Size;
}

TlsCheck TlsVerifyPeer(const char* host) { return VerifyPeerChain(host); }

void TlsEndSession(bool refused) {
    if (state.session == nullptr) return;
    if (refused) tls.gnutls_alert_send(state.session, GNUTLS_AL_FATAL, GNUTLS_A_BAD_CERTIFICATE);
    tls.gnutls_deinit(state.session);
    state.session = nullptr;
    state.transportError = 0;
}

void FreeTlsLibrary() {
    if (state.credentials != nullptr) tls.gnutls_certificate_free_credentials(state.credentials);
    CloseTrustStore(&state.store);
    state = TlsState{};
}
