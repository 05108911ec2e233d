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
#include <utility>

#include "event_log/formats/byte_sink.h"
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
    X(gnutls_alert_get)                          \
    X(gnutls_alert_get_name)                     \
    X(gnutls_strerror)                           \
    X(gnutls_error_is_fatal)                     \
    X(gnutls_fingerprint)                        \
    X(gnutls_x509_crt_init)                      \
    X(gnutls_x509_crt_deinit)                    \
    X(gnutls_x509_crt_import)                    \
    X(gnutls_x509_crt_equals)                    \
    X(gnutls_x509_crt_get_raw_dn)                \
    X(gnutls_x509_crt_get_raw_issuer_dn)         \
    X(gnutls_x509_crt_get_pk_algorithm)          \
    X(gnutls_x509_crt_get_signature_algorithm)   \
    X(gnutls_x509_crt_get_key_purpose_oid)       \
    X(gnutls_x509_crt_get_extension_by_oid)      \
    X(gnutls_sign_get_hash_algorithm)            \
    X(gnutls_session_set_verify_function)        \
    X(gnutls_session_set_ptr)                    \
    X(gnutls_session_get_ptr)                    \
    X(gnutls_x509_trust_list_init)               \
    X(gnutls_x509_trust_list_deinit)             \
    X(gnutls_x509_trust_list_add_cas)            \
    X(gnutls_x509_trust_list_verify_crt2)

struct GnuTls {
    PELLUCART_GNUTLS_FUNCTIONS(PELLUCART_FUNCTION_POINTER)
    gnutls_free_function* free;  // a variable of the library's, not a function
};

// Loaded once for the process: the library's own table.
GnuTls tls;

}  // namespace

// A run's credentials with the client certificate, and its trusted CAs.
struct TlsLibrary {
    gnutls_certificate_credentials_t credentials;
    TrustStore store;
};

namespace {

// One connection's session, on the heap for as long as it lasts; its TLS
// stream's handle.
struct TlsSession {
    const TlsLibrary* library;
    gnutls_session_t session;
    ByteStream transport;        // under the session
    TlsPeerCheck peerCheck;      // during the handshake
    bool peerChecked;            // the check has run
    ErrorCode peerRefused;       // what it said of a collector it refused
    int64_t deadline;            // of the library call under way
    uint32_t transportError;     // of the last failed send or receive
    TlsRecordPosition received;  // where what the library read stands
};

TlsSession& SessionOf(const ByteStream& stream) { return *reinterpret_cast<TlsSession*>(stream.handle); }

bool LoadGnuTls() {
    if (tls.gnutls_init != nullptr) return true;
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
    if (complete && tls.free != nullptr) return true;
    tls.gnutls_init = nullptr;
    return false;
}

// The library's transport: the stream's operations, by the deadline of
// the call under way. A failure is kept for the run's error code.
ssize_t Transported(TlsSession& session, uint32_t code, ssize_t result) {
    if (code == 0) return result;
    session.transportError = code;
    tls.gnutls_transport_set_errno(session.session, EIO);
    return -1;
}

ssize_t Push(gnutls_transport_ptr_t pointer, const void* data, size_t size) {
    TlsSession& session = *static_cast<TlsSession*>(pointer);
    const ByteStream& transport = session.transport;
    ErrorCode code = transport.operations->send(transport, static_cast<const char*>(data), size, session.deadline);
    return Transported(session, code, static_cast<ssize_t>(size));
}

ssize_t Pull(gnutls_transport_ptr_t pointer, void* data, size_t size) {
    TlsSession& session = *static_cast<TlsSession*>(pointer);
    const ByteStream& transport = session.transport;
    size_t received = 0;
    ErrorCode code =
        transport.operations->receive(transport, static_cast<char*>(data), size, &received, session.deadline);
    if (code == 0) PassTlsRecordBytes(&session.received, static_cast<const char*>(data), received);
    return Transported(session, code, static_cast<ssize_t>(received));
}

// Every pull waits by the deadline itself: the library need not wait first.
int ReadyToPull(gnutls_transport_ptr_t, unsigned int) { return 1; }

bool Retry(int result) { return result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED; }

// Runs a library call by deadline, again while it asks to be.
template <typename Call>
ssize_t UntilDone(TlsSession& session, Call call, int64_t deadline) {
    session.deadline = deadline;
    for (;;) {
        ssize_t result = call();
        if (!Retry(static_cast<int>(result))) return result;
    }
}

// The code for a library error: the transport's own where it failed, the
// trust policy's for a key exchange it refused, else an alert or anything
// else is a failed TLS exchange.
ErrorCode CodeOf(const TlsSession& session, int result) {
    if ((result == GNUTLS_E_PUSH_ERROR || result == GNUTLS_E_PULL_ERROR) && session.transportError != 0) {
        return session.transportError;
    }
    if (result == GNUTLS_E_DH_PRIME_UNACCEPTABLE) return CollectorCode(CollectorFailure::PolicyRefused);
    return CollectorCode(CollectorFailure::HandshakeFailed);
}

// Whether a certificate carries name constraints (RFC 5280, 4.2.1.10).
bool ConstrainsNames(gnutls_x509_crt_t certificate) {
    size_t size = 0;
    unsigned critical = 0;
    return tls.gnutls_x509_crt_get_extension_by_oid(certificate, "2.5.29.30", 0, nullptr, &size, &critical) !=
           GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE;
}

// The first failed check: chain, then the library's own refusals of a weak
// algorithm, a purpose or, where a CA of the path constrains names, a name
// outside the constraints (the library says "signer constraints"), then
// dates, then name.
TlsCheck FailedCheck(unsigned status, bool namesConstrained) {
    const unsigned policy = GNUTLS_CERT_INSECURE_ALGORITHM | GNUTLS_CERT_PURPOSE_MISMATCH;
    const unsigned constraints = namesConstrained ? static_cast<unsigned>(GNUTLS_CERT_SIGNER_CONSTRAINTS_FAILURE) : 0u;
    const unsigned dates = GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED;
    const unsigned name = GNUTLS_CERT_UNEXPECTED_OWNER;
    if ((status & ~(policy | constraints | dates | name | GNUTLS_CERT_INVALID)) != 0) return TlsCheck::Chain;
    if ((status & policy) != 0) return TlsCheck::Policy;
    if ((status & constraints) != 0) return TlsCheck::NameConstraints;
    if ((status & dates) != 0) return TlsCheck::Dates;
    if ((status & name) != 0) return TlsCheck::Name;
    return TlsCheck::Chain;
}

// The longest chain of the collector's that is checked (the library's own
// limit), and the most certificates it may send around it.
constexpr unsigned MaxChainLength = 16;
constexpr unsigned MaxSentCertificates = 64;

// What the trust policy reads of a certificate.
TlsCertificateFacts FactsOf(gnutls_x509_crt_t certificate) {
    TlsCertificateFacts facts{};
    unsigned bits = 0;
    switch (tls.gnutls_x509_crt_get_pk_algorithm(certificate, &bits)) {
        case GNUTLS_PK_RSA:
        case GNUTLS_PK_RSA_PSS: facts.keyKind = TlsKeyKind::Rsa; break;
        case GNUTLS_PK_DSA: facts.keyKind = TlsKeyKind::Dsa; break;
        case GNUTLS_PK_ECDSA: facts.keyKind = TlsKeyKind::EllipticCurve; break;
        case GNUTLS_PK_EDDSA_ED25519:
        case GNUTLS_PK_EDDSA_ED448: facts.keyKind = TlsKeyKind::Edwards; break;
        default: facts.keyKind = TlsKeyKind::Unknown; break;
    }
    facts.keyBits = static_cast<uint16_t>(bits < 0xFFFF ? bits : 0xFFFF);
    const int signature = tls.gnutls_x509_crt_get_signature_algorithm(certificate);
    switch (signature > 0 ? tls.gnutls_sign_get_hash_algorithm(static_cast<gnutls_sign_algorithm_t>(signature))
                          : GNUTLS_DIG_UNKNOWN) {
        case GNUTLS_DIG_MD2:
        case GNUTLS_DIG_MD5:
        case GNUTLS_DIG_SHA1: facts.weakSignature = true; break;
        default: break;
    }
    // RSA signatures with MD4 and others the library cannot name.
    if (signature <= 0) facts.weakSignature = true;
    for (unsigned i = 0;; ++i) {
        char oid[128];
        size_t size = sizeof oid;
        if (tls.gnutls_x509_crt_get_key_purpose_oid(certificate, i, oid, &size, nullptr) != 0) break;
        facts.namesPurposes = true;
        facts.allowsServerAuth = facts.allowsServerAuth || strcmp(oid, GNUTLS_KP_TLS_WWW_SERVER) == 0 ||
                                 strcmp(oid, GNUTLS_KP_ANY) == 0;
    }
    return facts;
}

// Whether a certificate's subject is the name given (an issuer's, as DER).
bool HasSubject(gnutls_x509_crt_t certificate, const gnutls_datum_t& name) {
    gnutls_datum_t subject{};
    const bool same = tls.gnutls_x509_crt_get_raw_dn(certificate, &subject) == 0 && subject.size == name.size &&
                      memcmp(subject.data, name.data, name.size) == 0;
    (*tls.free)(subject.data);
    return same;
}

// The path's last certificate is self-signed where its issuer is its
// subject: only a weak signature asks (a trust anchor's own is allowed).
void MarkSelfSigned(gnutls_x509_crt_t last, TlsPeerPath* path) {
    TlsCertificateFacts& facts = path->certificates[path->count - 1];
    if (!facts.weakSignature) return;
    gnutls_datum_t issuer{};
    facts.selfSigned = tls.gnutls_x509_crt_get_raw_issuer_dn(last, &issuer) == 0 && HasSubject(last, issuer);
    (*tls.free)(issuer.data);
}

// The path from the collector's certificate up to the trusted CA, by the
// names (issuers[i] is chain[i]'s issuer): each certificate's issuer among
// those it sent, until the CA issued one.
void PeerPath(gnutls_x509_crt_t* chain, const gnutls_datum_t* issuers, unsigned count, gnutls_x509_crt_t anchor,
              TlsPeerPath* path) {
    unsigned current = 0;
    bool used[MaxChainLength] = {true};
    path->count = 0;
    while (path->count < TlsPathCapacity) {
        path->certificates[path->count++] = FactsOf(chain[current]);
        if (HasSubject(anchor, issuers[current])) {
            // The trusted CA itself, sent by the collector: a certificate
            // that issued itself (compared whole only then: the library's
            // comparison costs more than the names').
            if (HasSubject(chain[current], issuers[current]) && tls.gnutls_x509_crt_equals(chain[current], anchor)) {
                break;
            }
            if (path->count == TlsPathCapacity) break;
            path->certificates[path->count++] = FactsOf(anchor);
            MarkSelfSigned(anchor, path);
            return;
        }
        unsigned next = 0;
        while (next < count && (used[next] || !HasSubject(chain[next], issuers[current]))) ++next;
        if (next == count) break;
        used[next] = true;
        current = next;
    }
    MarkSelfSigned(chain[current], path);
}


// Puts the certificates a collector sent in the order of their issuing,
// from its own (the first) up, at most MaxChainLength of them; frees the
// rest. Returns how many are kept.
unsigned OrderAsIssued(gnutls_x509_crt_t* chain, gnutls_datum_t* issuers, unsigned count) {
    unsigned kept = 1;
    while (kept < count && kept < MaxChainLength) {
        unsigned next = kept;
        while (next < count && !HasSubject(chain[next], issuers[kept - 1])) ++next;
        if (next == count) break;
        std::swap(chain[kept], chain[next]);
        std::swap(issuers[kept], issuers[next]);
        ++kept;
    }
    for (unsigned i = kept; i < count; ++i) {
        (*tls.free)(issuers[i].data);
        tls.gnutls_x509_crt_deinit(chain[i]);
    }
    return kept;
}

// The CAs of the store that can have signed the chain: those whose subject
// is the issuer of one of its certificates, each once, however many a
// store holds under one name; on the heap.
struct Candidates {
    const gnutls_datum_t* issuers;
    unsigned issuerCount;
    gnutls_x509_crt_t* cas;
    unsigned count;
    unsigned capacity;
};

// Room for one more candidate.
bool RoomForCandidate(Candidates& candidates) {
    if (candidates.count < candidates.capacity) return true;
    const unsigned capacity = candidates.capacity == 0 ? 8 : 2 * candidates.capacity;
    void* grown = realloc(candidates.cas, capacity * sizeof(gnutls_x509_crt_t));
    if (grown == nullptr) return false;
    candidates.cas = static_cast<gnutls_x509_crt_t*>(grown);
    candidates.capacity = capacity;
    return true;
}

void TakeIfIssuer(const char* block, size_t length, void* context) {
    auto* candidates = static_cast<Candidates*>(context);
    if (!RoomForCandidate(*candidates)) return;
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
// order of the store. The check the best try failed, if any, and that
// try's path.
TlsCheck VerifyPeerChain(const TlsSession& session, const char* host, TlsPeerPath* path) {
    unsigned count = 0;
    const gnutls_datum_t* peers = tls.gnutls_certificate_get_peers(session.session, &count);
    if (peers == nullptr || count == 0) return TlsCheck::Chain;
    if (count > MaxSentCertificates) count = MaxSentCertificates;
    // The issuers' names as the store's text would hold them, on the heap
    // for the check (about 20 KiB a certificate).
    auto* patterns = static_cast<CaNamePatterns*>(calloc(MaxChainLength, sizeof(CaNamePatterns)));
    if (patterns == nullptr) return TlsCheck::Chain;

    gnutls_x509_crt_t chain[MaxSentCertificates];
    gnutls_datum_t issuers[MaxSentCertificates] = {};
    unsigned imported = 0;
    TlsCheck check = TlsCheck::Passed;
    for (; imported < count; ++imported) {
        if (tls.gnutls_x509_crt_init(&chain[imported]) != 0) break;
        if (tls.gnutls_x509_crt_import(chain[imported], &peers[imported], GNUTLS_X509_FMT_DER) != 0 ||
            tls.gnutls_x509_crt_get_raw_issuer_dn(chain[imported], &issuers[imported]) != 0) {
            tls.gnutls_x509_crt_deinit(chain[imported]);
            break;
        }
    }
    if (imported < count) check = TlsCheck::Chain;
    // What is checked: the collector's certificate and, of the others it
    // sent, each one's issuer in turn; certificates that issued none of
    // them are left out, as openssl s_client leaves them.
    if (check == TlsCheck::Passed) imported = OrderAsIssued(chain, issuers, imported);
    for (unsigned i = 0; i < imported; ++i) {
        MakeCaNamePatterns(issuers[i].data, issuers[i].size, &patterns[i]);
    }

    Candidates candidates{issuers, imported, nullptr, 0, 0};
    if (check == TlsCheck::Passed) {
        ScanTrustStore(session.library->store, patterns, imported, TakeIfIssuer, &candidates);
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
            bool namesConstrained = false;
            if ((status & GNUTLS_CERT_SIGNER_CONSTRAINTS_FAILURE) != 0) {
                namesConstrained = ConstrainsNames(candidates.cas[i]);
                for (unsigned j = 1; j < imported; ++j) namesConstrained = namesConstrained || ConstrainsNames(chain[j]);
            }
            TlsCheck tried = status == 0 ? TlsCheck::Passed : FailedCheck(status, namesConstrained);
            // Checks grow with how far a chain got: chain, policy, dates, name.
            if (tried == TlsCheck::Passed || tried > check) {
                check = tried;
                PeerPath(chain, issuers, imported, candidates.cas[i], path);
            }
        }
        tls.gnutls_x509_trust_list_deinit(list, 0);
    }

    for (unsigned i = 0; i < candidates.count; ++i) tls.gnutls_x509_crt_deinit(candidates.cas[i]);
    free(candidates.cas);
    for (unsigned i = 0; i < imported; ++i) {
        (*tls.free)(issuers[i].data);
        tls.gnutls_x509_crt_deinit(chain[i]);
    }
    free(patterns);
    return check;
}

// The code for a failed send: an alert the collector sent before it
// dropped the connection says more than the broken send. It is looked for
// in what has arrived, without waiting.
ErrorCode SendFailureCode(TlsSession& session, int result) {
    char discard[512];
    session.deadline = os::MonotonicMilliseconds();
    if (tls.gnutls_record_recv(session.session, discard, sizeof discard) == GNUTLS_E_FATAL_ALERT_RECEIVED) {
        return CollectorCode(CollectorFailure::HandshakeFailed);
    }
    return CodeOf(session, result);
}

ErrorCode TlsSend(const ByteStream& stream, const char* bytes, size_t length, int64_t deadline) {
    TlsSession& session = SessionOf(stream);
    while (length > 0) {
        ssize_t result =
            UntilDone(session, [&] { return tls.gnutls_record_send(session.session, bytes, length); }, deadline);
        if (result < 0) return SendFailureCode(session, static_cast<int>(result));
        bytes += result;
        length -= static_cast<size_t>(result);
    }
    return 0;
}

// What the collector sent, decrypted; the end of the stream, with or
// without a close_notify before it, is 0 bytes. A stream that ends inside
// a record was cut: the library calls a cut in a record's header a
// premature end, like the end of a stream without close_notify.
ErrorCode TlsReceive(const ByteStream& stream, char* buffer, size_t capacity, size_t* received, int64_t deadline) {
    TlsSession& session = SessionOf(stream);
    *received = 0;
    for (;;) {
        ssize_t result =
            UntilDone(session, [&] { return tls.gnutls_record_recv(session.session, buffer, capacity); }, deadline);
        if (result > 0) {
            *received = static_cast<size_t>(result);
            return 0;
        }
        // After the collector's close_notify nothing comes but the end.
        if (result == 0) return ReadToEnd(session.transport, deadline);
        if (result == GNUTLS_E_PREMATURE_TERMINATION) {
            return BetweenTlsRecords(session.received) ? ErrorCode{}
                                                       : CollectorCode(CollectorFailure::HandshakeFailed);
        }
        if (tls.gnutls_error_is_fatal(static_cast<int>(result))) return CodeOf(session, static_cast<int>(result));
    }
}

// The TLS close (close_notify), then the transport's half-close.
ErrorCode TlsCloseWriting(const ByteStream& stream, int64_t deadline) {
    TlsSession& session = SessionOf(stream);
    ssize_t result = UntilDone(session, [&] { return tls.gnutls_bye(session.session, GNUTLS_SHUT_WR); }, deadline);
    if (result < 0) return SendFailureCode(session, static_cast<int>(result));
    return session.transport.operations->closeWriting(session.transport, deadline);
}

void TlsClose(const ByteStream& stream) {
    const ByteStream transport = SessionOf(stream).transport;
    TlsEndSession(stream);
    transport.operations->close(transport);
}

constexpr StreamOperations TlsStreamOperations{TlsSend, TlsReceive, TlsCloseWriting, TlsClose};

// The library's call once the collector's certificate is in, before the
// client's own certificate and signature go out: the run's check of it.
int CheckPeerInHandshake(gnutls_session_t library) {
    auto* session = static_cast<TlsSession*>(tls.gnutls_session_get_ptr(library));
    const ByteStream stream{&TlsStreamOperations, reinterpret_cast<uintptr_t>(session)};
    session->peerChecked = true;
    session->peerRefused = session->peerCheck.check(session->peerCheck.context, stream);
    return session->peerRefused != 0 ? -1 : 0;
}

// The session's settings: TLS 1.2 or 1.3, nothing older; X25519 first, the
// cheapest group, then the library's other groups; no handshake signature
// with SHA-1, none offered; a key exchange of the trust policy's strength
// (the medium profile: finite-field groups of 2048 bits and more); the
// host as SNI unless it is an address; the transport as the session's
// own; the run's check of the collector during the handshake.
ErrorCode SetUpSession(TlsSession& session, const char* host, const ConnectedPeer& peer) {
    if (tls.gnutls_priority_set_direct(session.session,
                                       "NORMAL:%PROFILE_MEDIUM:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-GROUP-ALL:"
                                       "+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:"
                                       "+GROUP-X448:+GROUP-FFDHE2048:+GROUP-FFDHE3072:+GROUP-FFDHE4096:"
                                       "+GROUP-FFDHE6144:+GROUP-FFDHE8192:-SIGN-RSA-SHA1:-SIGN-ECDSA-SHA1:"
                                       "-SIGN-DSA-SHA1",
                                       nullptr) != 0 ||
        tls.gnutls_credentials_set(session.session, GNUTLS_CRD_CERTIFICATE, session.library->credentials) != 0) {
        return CollectorCode(CollectorFailure::HandshakeFailed);
    }
    if (!peer.hostIsAddress) tls.gnutls_server_name_set(session.session, GNUTLS_NAME_DNS, host, strlen(host));
    tls.gnutls_transport_set_ptr(session.session, &session);
    tls.gnutls_transport_set_push_function(session.session, Push);
    tls.gnutls_transport_set_pull_function(session.session, Pull);
    tls.gnutls_transport_set_pull_timeout_function(session.session, ReadyToPull);
    tls.gnutls_session_set_ptr(session.session, &session);
    tls.gnutls_session_set_verify_function(session.session, CheckPeerInHandshake);
    return 0;
}

}  // namespace

ErrorCode LoadTlsLibrary(const TlsSettings& settings, TlsLibrary** loaded, TlsSettingFault* fault) {
    const char* certFile = settings.certificate;
    const char* keyFile = settings.key;
    const uint32_t unusable = CollectorCode(CollectorFailure::SettingUnusable);
    if ((certFile == nullptr) != (keyFile == nullptr)) {
        *fault = {certFile != nullptr ? TlsSettingName::Certificate : TlsSettingName::Key,
                  TlsSettingProblem::WithoutItsPair, 0};
        return unusable;
    }
    // A certificate of the Windows store is no file here, nor is anything
    // but a regular file, which the library would open and wait on.
    if (certFile != nullptr && NamesStoreCertificate(certFile)) {
        *fault = {TlsSettingName::Certificate, TlsSettingProblem::NotOnThisSystem, 0};
        return unusable;
    }
    if (certFile != nullptr && (!IsReadableFile(certFile, TlsSettingName::Certificate, fault) ||
                                !IsReadableFile(keyFile, TlsSettingName::Key, fault))) {
        return unusable;
    }

    if (!LoadGnuTls()) return CollectorCode(CollectorFailure::TlsUnavailable);
    auto* library = static_cast<TlsLibrary*>(calloc(1, sizeof(TlsLibrary)));
    *loaded = library;
    if (library == nullptr || tls.gnutls_certificate_allocate_credentials(&library->credentials) != 0) {
        return CollectorCode(CollectorFailure::OutOfMemory);
    }
    if (certFile != nullptr &&
        tls.gnutls_certificate_set_x509_key_file(library->credentials, certFile, keyFile, GNUTLS_X509_FMT_PEM) < 0) {
        *fault = {TlsSettingName::Certificate, TlsSettingProblem::NotUsable, 0};
        return unusable;
    }
    return 0;
}

ErrorCode LoadTrustedCertificates(TlsLibrary* library, const TlsSettings& settings, TlsSettingFault* fault) {
    return OpenTrustStore(settings.caFile, settings.caFolder, &library->store, fault);
}

// Why the handshake failed, as the library says it, on standard error: the
// collector's alert (a client certificate it requires, a version or
// cipher it lacks), or the library's own reason. The outcome line says
// only that it failed.
void ReportHandshakeFailure(const TlsSession& session, int result) {
    const char* alert = result == GNUTLS_E_FATAL_ALERT_RECEIVED
                            ? tls.gnutls_alert_get_name(tls.gnutls_alert_get(session.session))
                            : nullptr;
    const char* reason = tls.gnutls_strerror(result);
    char line[192];
    ByteSink sink{line, sizeof line, 0};
    PutText(sink, alert != nullptr ? "The collector ended the TLS handshake: " : "The TLS handshake failed: ");
    PutText(sink, alert != nullptr ? alert : reason != nullptr ? reason : "");
    // A line that cannot be written changes nothing of the run's outcome.
    (void)WriteConsoleLine(ConsoleStream::Error, line, sink.length < sizeof line ? sink.length : sizeof line);
}

ErrorCode TlsHandshake(TlsLibrary* library, const ByteStream& transport, const char* host, const ConnectedPeer& peer,
                       const TlsPeerCheck& peerCheck, int64_t deadline, ByteStream* stream) {
    auto* session = static_cast<TlsSession*>(calloc(1, sizeof(TlsSession)));
    if (session == nullptr) return CollectorCode(CollectorFailure::OutOfMemory);
    session->library = library;
    session->transport = transport;
    session->peerCheck = peerCheck;
    const ByteStream tlsStream{&TlsStreamOperations, reinterpret_cast<uintptr_t>(session)};
    // One key share, for the first group: a collector without it asks for
    // another, at the cost of a round trip.
    if (tls.gnutls_init(&session->session, GNUTLS_CLIENT | GNUTLS_NO_SIGNAL | GNUTLS_KEY_SHARE_TOP) != 0) {
        free(session);
        return CollectorCode(CollectorFailure::OutOfMemory);
    }
    ErrorCode code = SetUpSession(*session, host, peer);
    while (code == 0) {
        int result = static_cast<int>(
            UntilDone(*session, [session] { return tls.gnutls_handshake(session->session); }, deadline));
        if (result == 0) break;
        if (!tls.gnutls_error_is_fatal(result)) continue;
        code = CodeOf(*session, result);
        if (code == CollectorCode(CollectorFailure::HandshakeFailed) && session->peerRefused == 0) {
            ReportHandshakeFailure(*session, result);
        }
    }
    // A handshake that ended without the library's call (none that the
    // library makes) is checked all the same, before anything is sent.
    if (code == 0 && !session->peerChecked) (void)CheckPeerInHandshake(session->session);
    // A collector the run refused is told so, with the check's own code.
    if (session->peerRefused != 0) {
        code = session->peerRefused;
        tls.gnutls_alert_send(session->session, GNUTLS_AL_FATAL, GNUTLS_A_BAD_CERTIFICATE);
    }
    if (code != 0) {
        TlsEndSession(tlsStream);
        return code;
    }
    *stream = tlsStream;
    return 0;
}

bool TlsPeerFingerprint(const ByteStream& stream, uint8_t* digest) {
    unsigned int count = 0;
    const gnutls_datum_t* chain = tls.gnutls_certificate_get_peers(SessionOf(stream).session, &count);
    if (chain == nullptr || count == 0) return false;
    size_t size = Sha256Size;
    return tls.gnutls_fingerprint(GNUTLS_DIG_SHA256, &chain[0], digest, &size) == 0 && size == Sha256Size;
}

TlsCheck TlsVerifyPeer(const ByteStream& stream, const char* host, TlsPeerPath* path) {
    return VerifyPeerChain(SessionOf(stream), host, path);
}

bool TlsPeerCertificateFacts(const ByteStream& stream, TlsCertificateFacts* facts) {
    unsigned count = 0;
    const gnutls_datum_t* peers = tls.gnutls_certificate_get_peers(SessionOf(stream).session, &count);
    gnutls_x509_crt_t certificate;
    if (peers == nullptr || count == 0 || tls.gnutls_x509_crt_init(&certificate) != 0) return false;
    const bool read = tls.gnutls_x509_crt_import(certificate, &peers[0], GNUTLS_X509_FMT_DER) == 0;
    if (read) *facts = FactsOf(certificate);
    tls.gnutls_x509_crt_deinit(certificate);
    return read;
}

void TlsEndSession(const ByteStream& stream) {
    TlsSession* session = &SessionOf(stream);
    tls.gnutls_deinit(session->session);
    free(session);
}

void FreeTlsLibrary(TlsLibrary* library) {
    if (library->credentials != nullptr) tls.gnutls_certificate_free_credentials(library->credentials);
    CloseTrustStore(&library->store);
    free(library);
}
