// The TLS sessions on Windows: Schannel, whose DLLs are loaded only by
// runs that name a TLS collector, over the transport's byte stream, with
// the run's credentials (schannel_credentials.cpp). Schannel leaves the
// checks of the collector's certificate to the program (the chain against
// the trusted roots, the dates, the name as written). The handshake's own
// failures are Schannel's SEC_E_* codes.
#include <cstring>

#include "event_log/platform/host_names.h"
#include "event_log/platform/tls_records.h"
#include "event_log/windows/schannel.h"

namespace {

constexpr DWORD HandshakeCut = CollectorCode(CollectorFailure::HandshakeCut);

// The largest TLS record and more; plain text takes at most a record.
constexpr size_t ReceiveCapacity = 16384 + 512;

// One connection's session, on the heap with its buffers for as long as
// it lasts: its TLS stream's handle.
struct TlsSession {
    TlsLibrary* library;
    CtxtHandle context;
    bool haveContext;
    ByteStream transport;     // under the session
    PCCERT_CONTEXT peer;      // the collector's certificate, after the handshake
    wchar_t* wideHost;        // the collector's name, unless an address
    ConnectedPeer connected;  // the address, when the name was one
    SecPkgContext_StreamSizes sizes;
    char* received;  // what has arrived and not been decrypted
    size_t receivedLength;
    char* plain;  // what was decrypted and not yet handed on
    size_t plainOffset;
    size_t plainLength;
    bool peerClosed;  // the collector's close_notify has arrived
};

TlsSession& SessionOf(const ByteStream& stream) { return *reinterpret_cast<TlsSession*>(stream.handle); }

// Sends a token of the context's output (a handshake message, an alert,
// the close) by deadline, and frees it.
ErrorCode SendToken(TlsSession& session, SecBuffer& token, int64_t deadline) {
    ErrorCode code = 0;
    if (token.cbBuffer > 0 && token.pvBuffer != nullptr) {
        code = session.transport.operations->send(session.transport, static_cast<const char*>(token.pvBuffer),
                                                token.cbBuffer, deadline);
    }
    if (token.pvBuffer != nullptr) sspi->FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
    return code;
}

// Reads more into what has arrived, by deadline: 0, HandshakeCut (or
// *ended) at the end of the stream, or a Winsock code.
ErrorCode ReceiveMore(TlsSession& session, int64_t deadline, bool* ended) {
    if (session.receivedLength == ReceiveCapacity) return static_cast<DWORD>(SEC_E_INVALID_TOKEN);
    size_t got = 0;
    ErrorCode code = session.transport.operations->receive(session.transport, session.received + session.receivedLength,
                                                     ReceiveCapacity - session.receivedLength, &got, deadline);
    if (code != 0) return code;
    *ended = got == 0;
    session.receivedLength += got;
    return 0;
}

// Keeps only the bytes a call left unused (its SECBUFFER_EXTRA).
void KeepExtra(TlsSession& session, const SecBuffer& buffer) {
    if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0) {
        memmove(session.received, session.received + session.receivedLength - buffer.cbBuffer, buffer.cbBuffer);
        session.receivedLength = buffer.cbBuffer;
    } else {
        session.receivedLength = 0;
    }
}

constexpr ULONG ContextRequirements = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                      ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_USE_SUPPLIED_CREDS;

ErrorCode Handshake(TlsSession& session, const wchar_t* target, int64_t deadline) {
    ULONG attributes = 0;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDescription{SECBUFFER_VERSION, 1, &out};
    SECURITY_STATUS status = sspi->InitializeSecurityContextW(
        &session.library->credentials, nullptr, const_cast<wchar_t*>(target), ContextRequirements, 0, 0, nullptr, 0,
        &session.context, &outDescription, &attributes, nullptr);
    if (status != SEC_I_CONTINUE_NEEDED) return static_cast<DWORD>(status);
    session.haveContext = true;
    if (ErrorCode code = SendToken(session, out, deadline); code != 0) return code;

    bool needData = true;
    for (;;) {
        if (needData) {
            bool ended = false;
            if (ErrorCode code = ReceiveMore(session, deadline, &ended); code != 0) return code;
            if (ended) return HandshakeCut;
        }
        SecBuffer in[2] = {{static_cast<ULONG>(session.receivedLength), SECBUFFER_TOKEN, session.received},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
        out = SecBuffer{0, SECBUFFER_TOKEN, nullptr};
        status = sspi->InitializeSecurityContextW(&session.library->credentials, &session.context, const_cast<wchar_t*>(target),
                                                  ContextRequirements, 0, 0, &inDescription, 0, nullptr,
                                                  &outDescription, &attributes, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needData = true;
            continue;
        }
        // What Schannel has to say goes out, an alert with a failure too.
        DWORD sent = SendToken(session, out, deadline);
        if (status == SEC_E_OK) {
            KeepExtra(session, in[1]);
            return sent;
        }
        if (status == SEC_I_CONTINUE_NEEDED || status == SEC_I_INCOMPLETE_CREDENTIALS) {
            // Asked for a client certificate and given none: go on without.
            if (sent != 0) return sent;
            KeepExtra(session, in[1]);
            needData = session.receivedLength == 0;
            continue;
        }
        return static_cast<DWORD>(status);
    }
}

// A DNS name of a certificate, in ASCII: a wider character matches
// nothing. Its length.
size_t AsciiName(const wchar_t* wide, char (&name)[256]) {
    size_t length = 0;
    for (const wchar_t* c = wide; *c != 0 && length < sizeof name; ++c) name[length++] = *c < 128 ? static_cast<char>(*c) : '\0';
    return length;
}

// Whether a name of the collector's certificate lies within the dNSName
// constraints of every CA above it in the chain: within one of those it
// permits, where it permits any, and within none it excludes.
bool WithinNameConstraints(const CERT_SIMPLE_CHAIN& chain, const char* name, size_t length) {
    bool within = true;
    for (DWORD i = 1; i < chain.cElement && within; ++i) {
        const CERT_INFO* info = chain.rgpElement[i]->pCertContext->pCertInfo;
        PCERT_EXTENSION extension = crypt32.CertFindExtension(szOID_NAME_CONSTRAINTS, info->cExtension, info->rgExtension);
        if (extension == nullptr) continue;
        CERT_NAME_CONSTRAINTS_INFO* constraints = nullptr;
        DWORD size = 0;
        if (!crypt32.CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME_CONSTRAINTS, extension->Value.pbData,
                                         extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &constraints, &size)) {
            return false;
        }
        // Permitted subtrees first, then excluded ones.
        bool permits = false;
        bool permitted = false;
        for (DWORD j = 0; j < constraints->cPermittedSubtree + constraints->cExcludedSubtree; ++j) {
            const bool excluding = j >= constraints->cPermittedSubtree;
            const CERT_ALT_NAME_ENTRY& base = excluding ? constraints->rgExcludedSubtree[j - constraints->cPermittedSubtree].Base
                                                        : constraints->rgPermittedSubtree[j].Base;
            if (base.dwAltNameChoice != CERT_ALT_NAME_DNS_NAME) continue;
            char constraint[256];
            const bool inside = NameWithinDnsConstraint(name, length, constraint, AsciiName(base.pwszDNSName, constraint));
            if (excluding && inside) within = false;
            permits = permits || !excluding;
            permitted = permitted || (!excluding && inside);
        }
        if (permits && !permitted) within = false;
        LocalFree(constraints);
    }
    return within;
}

// What the collector's certificate says of the host as written.
enum class HostMatch { Named, NotNamed, OutsideConstraints };

// Whether the certificate names the host as written, by the program's own
// rule (Schannel's SSL policy would match "*.test"): an address among its
// subjectAltName IP addresses, a name among its DNS names; the CN only
// where it has neither kind, and then within the CAs' name constraints,
// which Windows applies to the subjectAltName alone.
HostMatch NamesHost(const CERT_SIMPLE_CHAIN& chain, const char* host, const ConnectedPeer& connected) {
    PCCERT_CONTEXT certificate = chain.rgpElement[0]->pCertContext;
    const CERT_INFO* info = certificate->pCertInfo;
    PCERT_EXTENSION extension = crypt32.CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    bool named = false;
    bool hasNames = false;
    if (extension != nullptr &&
        crypt32.CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                                    extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
        for (DWORD i = 0; i < names->cAltEntry && !named; ++i) {
            const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
            if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
                hasNames = true;
                named = connected.hostIsAddress && entry.IPAddress.cbData == connected.addressLength &&
                        memcmp(entry.IPAddress.pbData, connected.address, connected.addressLength) == 0;
            } else if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
                hasNames = true;
                char name[256];
                named = !connected.hostIsAddress && NameCoversHost(name, AsciiName(entry.pwszDNSName, name), host);
            }
        }
        LocalFree(names);
    }
    if (hasNames || connected.hostIsAddress) return named ? HostMatch::Named : HostMatch::NotNamed;
    char commonName[256];
    const DWORD length = crypt32.CertGetNameStringA(certificate, CERT_NAME_ATTR_TYPE, 0,
                                                    const_cast<char*>(szOID_COMMON_NAME), commonName, sizeof commonName);
    if (length > 1 && !WithinNameConstraints(chain, commonName, length - 1)) return HostMatch::OutsideConstraints;
    return length > 1 && NameCoversHost(commonName, length - 1, host) ? HostMatch::Named : HostMatch::NotNamed;
}

// What the trust policy reads of a certificate of the chain that Windows
// built. The signature's hash is Windows' own reading of its algorithm;
// a key of another kind than RSA and elliptic curves is unknown here.
TlsCertificateFacts FactsOf(const CERT_CHAIN_ELEMENT& element) {
    const CERT_INFO* info = element.pCertContext->pCertInfo;
    const char* keyOid = info->SubjectPublicKeyInfo.Algorithm.pszObjId;
    TlsCertificateFacts facts{};
    facts.keyKind = strcmp(keyOid, szOID_RSA_RSA) == 0          ? TlsKeyKind::Rsa
                    : strcmp(keyOid, szOID_ECC_PUBLIC_KEY) == 0 ? TlsKeyKind::EllipticCurve
                                                                : TlsKeyKind::Unknown;
    // A curve's size is its point's: X and Y after the 04 of an
    // uncompressed point, X alone after 02 or 03 (Wine has no length for
    // such a key).
    const CRYPT_BIT_BLOB& point = info->SubjectPublicKeyInfo.PublicKey;
    const DWORD bits = facts.keyKind == TlsKeyKind::EllipticCurve
                           ? point.cbData > 1 ? (point.cbData - 1) * 8 / (point.pbData[0] == 4 ? 2 : 1) : 0
                           : crypt32.CertGetPublicKeyLength(
                                 X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&info->SubjectPublicKeyInfo));
    facts.keyBits = static_cast<uint16_t>(bits < 0xFFFF ? bits : 0xFFFF);
    PCCRYPT_OID_INFO signature = crypt32.CryptFindOIDInfo(
        CRYPT_OID_INFO_OID_KEY, info->SignatureAlgorithm.pszObjId, CRYPT_SIGN_ALG_OID_GROUP_ID);
    // MD2, MD4, MD5, SHA-1, and what Windows cannot name.
    facts.weakSignature = signature == nullptr || (signature->Algid >= CALG_MD2 && signature->Algid <= CALG_SHA1);
    facts.selfSigned = (element.TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) != 0;
    PCERT_EXTENSION extension =
        crypt32.CertFindExtension(szOID_ENHANCED_KEY_USAGE, info->cExtension, info->rgExtension);
    CERT_ENHKEY_USAGE* usage = nullptr;
    DWORD size = 0;
    // An extension that cannot be read names purposes, and allows none.
    facts.namesPurposes = extension != nullptr;
    if (extension != nullptr &&
        crypt32.CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, extension->Value.pbData,
                                    extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &usage, &size)) {
        for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
            const char* purpose = usage->rgpszUsageIdentifier[i];
            facts.allowsServerAuth = facts.allowsServerAuth || strcmp(purpose, szOID_PKIX_KP_SERVER_AUTH) == 0 ||
                                     strcmp(purpose, "2.5.29.37.0") == 0;  // any purpose
        }
        LocalFree(usage);
    }
    return facts;
}

// The path Windows built, from the collector's certificate up.
void PeerPath(const CERT_CHAIN_CONTEXT& chain, TlsPeerPath* path) {
    path->count = 0;
    if (chain.cChain == 0) return;
    const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
    for (DWORD i = 0; i < simple.cElement && path->count < TlsPathCapacity; ++i) {
        path->certificates[path->count++] = FactsOf(*simple.rgpElement[i]);
    }
}

// The chain's errors that the trust policy gives its own code: a purpose
// (its certificates' own, checked again by the policy), a weak signature;
// a name outside a CA's constraints.
constexpr DWORD PolicyErrors = CERT_TRUST_IS_NOT_VALID_FOR_USAGE | 0x00100000 /* CERT_TRUST_HAS_WEAK_SIGNATURE */;
constexpr DWORD ConstraintErrors = CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT | CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT;

// The checks, in order: the chain, the policy's rules that Windows checks
// itself, the dates, the name as written. *path is the chain Windows
// built, for the rest of the policy.
TlsCheck VerifyPeer(const TlsLibrary& library, PCCERT_CONTEXT certificate, const ConnectedPeer& connected,
                    const char* host, TlsPeerPath* path) {
    // No usage asked of the engine: the trust policy checks every
    // certificate's purposes itself, as on every platform.
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    HCERTCHAINENGINE engine = library.engine != nullptr ? library.engine : HCCE_LOCAL_MACHINE;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // Nothing fetched from the network (intermediates, CAs, revocation
    // lists), which could outlast the step's bound: what the collector
    // sent and the trusted CAs decide, as on every platform.
    if (!crypt32.CertGetCertificateChain(engine, certificate, nullptr, certificate->hCertStore, &chainPara,
                                         CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &chain)) {
        return TlsCheck::Chain;
    }
    PeerPath(*chain, path);
    // Every error bit counts: Wine flags a chain from an unknown CA as
    // partial and still lets the SSL policy pass it.
    const DWORD errors = chain->TrustStatus.dwErrorStatus;
    const DWORD dateErrors = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED;
    const HostMatch match = NamesHost(*chain->rgpChain[0], host, connected);
    TlsCheck check = TlsCheck::Passed;
    if ((errors & ~(dateErrors | PolicyErrors | ConstraintErrors)) != 0) {
        check = TlsCheck::Chain;
    } else if ((errors & PolicyErrors) != 0) {
        check = TlsCheck::Policy;
    } else if ((errors & ConstraintErrors) != 0 || match == HostMatch::OutsideConstraints) {
        check = TlsCheck::NameConstraints;
    } else if ((errors & dateErrors) != 0) {
        check = TlsCheck::Dates;
    } else if (match == HostMatch::NotNamed) {
        check = TlsCheck::Name;
    }
    crypt32.CertFreeCertificateChain(chain);
    return check;
}

ErrorCode SchannelSend(const ByteStream& stream, const char* bytes, size_t length, int64_t deadline) {
    TlsSession& session = SessionOf(stream);
    const size_t chunkLimit = session.sizes.cbMaximumMessage;
    auto* record = static_cast<char*>(Allocate(session.sizes.cbHeader + chunkLimit + session.sizes.cbTrailer));
    if (record == nullptr) return CollectorCode(CollectorFailure::OutOfMemory);
    ErrorCode code = 0;
    while (length > 0 && code == 0) {
        const ULONG chunk = static_cast<ULONG>(length < chunkLimit ? length : chunkLimit);
        memcpy(record + session.sizes.cbHeader, bytes, chunk);
        SecBuffer parts[4] = {{session.sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
                              {chunk, SECBUFFER_DATA, record + session.sizes.cbHeader},
                              {session.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + session.sizes.cbHeader + chunk},
                              {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc description{SECBUFFER_VERSION, 4, parts};
        SECURITY_STATUS status = sspi->EncryptMessage(&session.context, 0, &description, 0);
        if (status != SEC_E_OK) {
            code = static_cast<DWORD>(status);
            break;
        }
        code = session.transport.operations->send(session.transport, record,
                                                parts[0].cbBuffer + parts[1].cbBuffer + parts[2].cbBuffer, deadline);
        bytes += chunk;
        length -= chunk;
    }
    Release(record);
    return code;
}

// Messages after the handshake (TLS 1.3's session tickets, a request to
// renegotiate): handed back to the context, as Schannel asks; what it
// answers goes out.
ErrorCode PostHandshake(TlsSession& session, int64_t deadline) {
    SecBuffer in[2] = {{static_cast<ULONG>(session.receivedLength), SECBUFFER_TOKEN, session.received},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDescription{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    SECURITY_STATUS status = sspi->InitializeSecurityContextW(&session.library->credentials, &session.context, nullptr,
                                                              ContextRequirements, 0, 0, &inDescription, 0, nullptr,
                                                              &outDescription, &attributes, nullptr);
    DWORD sent = SendToken(session, out, deadline);
    if (status != SEC_E_OK) return static_cast<DWORD>(status);
    KeepExtra(session, in[1]);
    return sent;
}

// The code for what arrived and cannot be decrypted: bytes that cannot
// begin a TLS record are clear text, from a service that is no syslog
// receiver (an rsyslog that wrote its output into this connection, say);
// else Schannel's code.
ErrorCode UndecryptedFailure(const TlsSession& session, DWORD code) {
    if (BeginsTlsRecord(session.received, session.receivedLength)) return code;
    return RefuseArrivals(session.received, session.receivedLength);
}

// Decrypts what has arrived into the plain text waiting to be handed on:
// 0, with *needData when a whole record has not arrived yet, else a code.
ErrorCode DecryptReceived(TlsSession& session, int64_t deadline, bool* needData) {
    SecBuffer parts[4] = {{static_cast<ULONG>(session.receivedLength), SECBUFFER_DATA, session.received},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc description{SECBUFFER_VERSION, 4, parts};
    SECURITY_STATUS status = sspi->DecryptMessage(&session.context, &description, 0, nullptr);
    *needData = status == SEC_E_INCOMPLETE_MESSAGE;
    if (*needData) return 0;
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE) {
        return UndecryptedFailure(session, static_cast<DWORD>(status));  // an alert, or broken records
    }
    SecBuffer extra{0, SECBUFFER_EMPTY, nullptr};
    for (const SecBuffer& part : parts) {
        // A close_notify carries no data, whatever the buffers still say.
        if (part.BufferType == SECBUFFER_DATA && status != SEC_I_CONTEXT_EXPIRED) {
            memcpy(session.plain, part.pvBuffer, part.cbBuffer);
            session.plainOffset = 0;
            session.plainLength = part.cbBuffer;
        }
        if (part.BufferType == SECBUFFER_EXTRA) extra = part;
    }
    KeepExtra(session, extra);
    // The collector's close_notify ends what it sends.
    session.peerClosed = status == SEC_I_CONTEXT_EXPIRED;
    return status == SEC_I_RENEGOTIATE ? PostHandshake(session, deadline) : ErrorCode{};
}

// What the collector sent, decrypted; the end of the stream, with or
// without a close_notify before it, is 0 bytes. A stream that ends with
// part of a record still undecrypted was cut.
ErrorCode SchannelReceive(const ByteStream& stream, char* buffer, size_t capacity, size_t* received, int64_t deadline) {
    TlsSession& session = SessionOf(stream);
    while (session.plainLength == 0 && !session.peerClosed) {
        bool needData = session.receivedLength == 0;
        if (!needData) {
            if (ErrorCode code = DecryptReceived(session, deadline, &needData); code != 0) return code;
        }
        if (needData) {
            bool ended = false;
            if (ErrorCode code = ReceiveMore(session, deadline, &ended); code != 0) return code;
            if (ended && session.receivedLength > 0) return UndecryptedFailure(session, static_cast<DWORD>(SEC_E_INCOMPLETE_MESSAGE));
            if (ended) break;
        }
    }
    if (session.plainLength == 0 && session.peerClosed) {
        // After the collector's close_notify nothing comes but the end:
        // not what arrived with it, nor anything after it.
        if (session.receivedLength > 0) return RefuseArrivals(session.received, session.receivedLength);
        if (ErrorCode code = ReadToEnd(session.transport, deadline)) return code;
    }
    const size_t count = capacity < session.plainLength ? capacity : session.plainLength;
    memcpy(buffer, session.plain + session.plainOffset, count);
    session.plainOffset += count;
    session.plainLength -= count;
    *received = count;
    return 0;
}

// Hands the context a control token (the close, an alert) and sends what
// it makes of it by deadline.
ErrorCode SendControl(TlsSession& session, void* token, ULONG size, int64_t deadline) {
    SecBuffer control{size, SECBUFFER_TOKEN, token};
    SecBufferDesc controlDescription{SECBUFFER_VERSION, 1, &control};
    SECURITY_STATUS status = sspi->ApplyControlToken(&session.context, &controlDescription);
    if (status != SEC_E_OK) return static_cast<DWORD>(status);
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDescription{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    status = sspi->InitializeSecurityContextW(&session.library->credentials, &session.context, nullptr,
                                              ContextRequirements, 0, 0, nullptr, 0, nullptr, &outDescription,
                                              &attributes, nullptr);
    if (FAILED(status)) return static_cast<DWORD>(status);
    return SendToken(session, out, deadline);
}

// The TLS close (close_notify), then the half-close.
ErrorCode SchannelCloseWriting(const ByteStream& stream, int64_t deadline) {
    TlsSession& session = SessionOf(stream);
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    if (ErrorCode code = SendControl(session, &shutdown, sizeof shutdown, deadline); code != 0) return code;
    return session.transport.operations->closeWriting(session.transport, deadline);
}

void SchannelClose(const ByteStream& stream) {
    const ByteStream transport = SessionOf(stream).transport;
    TlsEndSession(stream);
    transport.operations->close(transport);
}

constexpr StreamOperations TlsStreamOperations{SchannelSend, SchannelReceive, SchannelCloseWriting, SchannelClose};

// Tells the collector that its certificate was refused: a fatal
// bad_certificate alert. Where Schannel makes no alert, the collector sees
// the connection end.
void RefusePeer(TlsSession& session) {
    SCHANNEL_ALERT_TOKEN alert{SCHANNEL_ALERT, TLS1_ALERT_FATAL, TLS1_ALERT_BAD_CERTIFICATE};
    (void)SendControl(session, &alert, sizeof alert, StepDeadline());
}

}  // namespace

ErrorCode TlsHandshake(TlsLibrary* library, const ByteStream& transport, const char* host, const ConnectedPeer& peer,
                       const TlsPeerCheck& peerCheck, int64_t deadline, ByteStream* stream) {
    // The session and its two buffers in one block.
    auto* session = static_cast<TlsSession*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(TlsSession) + 2 * ReceiveCapacity));
    if (session == nullptr) return CollectorCode(CollectorFailure::OutOfMemory);
    session->library = library;
    session->transport = transport;
    session->connected = peer;
    session->received = reinterpret_cast<char*>(session + 1);
    session->plain = session->received + ReceiveCapacity;
    const ByteStream tls{&TlsStreamOperations, reinterpret_cast<uintptr_t>(session)};
    // A name goes out as SNI; an address does not (GnuTLS collectors drop
    // a handshake whose SNI is one).
    ErrorCode code = 0;
    if (!peer.hostIsAddress) {
        int size = MultiByteToWideChar(CP_ACP, 0, host, -1, nullptr, 0);
        session->wideHost =
            size > 0 ? static_cast<wchar_t*>(Allocate(static_cast<size_t>(size) * sizeof(wchar_t))) : nullptr;
        if (session->wideHost == nullptr || MultiByteToWideChar(CP_ACP, 0, host, -1, session->wideHost, size) != size) {
            code = CollectorCode(CollectorFailure::OutOfMemory);
        }
    }
    if (code == 0) code = Handshake(*session, session->wideHost, deadline);
    if (code == 0) {
        SECURITY_STATUS status =
            sspi->QueryContextAttributesW(&session->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &session->peer);
        if (status == SEC_E_OK) {
            status = sspi->QueryContextAttributesW(&session->context, SECPKG_ATTR_STREAM_SIZES, &session->sizes);
        }
        if (status != SEC_E_OK) code = static_cast<DWORD>(status);
    }
    // The collector's certificate, before anything is sent in the session;
    // then what was negotiated, whatever the credentials could ask of this
    // system's Schannel: TLS 1.2 or 1.3, a finite-field group of 2048 bits
    // or more (where Schannel says its strength: Wine says 0).
    SecPkgContext_ConnectionInfo negotiated{};
    if (code == 0) code = peerCheck.check(peerCheck.context, tls);
    if (code == 0) {
        code = static_cast<DWORD>(
            sspi->QueryContextAttributesW(&session->context, SECPKG_ATTR_CONNECTION_INFO, &negotiated));
    }
    if (code == 0 && (negotiated.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) == 0) {
        code = static_cast<DWORD>(SEC_E_UNSUPPORTED_FUNCTION);
    }
    if (code == 0 && negotiated.aiExch == CALG_DH_EPHEM && negotiated.dwExchStrength != 0 &&
        negotiated.dwExchStrength < 2048) {
        code = CollectorCode(CollectorFailure::PolicyRefused);
    }
    if (code != 0 && session->peer != nullptr) RefusePeer(*session);
    if (code != 0) {
        TlsEndSession(tls);
        return code;
    }
    *stream = tls;
    return 0;
}

bool TlsPeerFingerprint(const ByteStream& stream, uint8_t* digest) {
    const TlsSession& session = SessionOf(stream);
    DWORD size = Sha256Size;
    return session.peer != nullptr &&
           crypt32.CryptHashCertificate2(L"SHA256", 0, nullptr, session.peer->pbCertEncoded,
                                         session.peer->cbCertEncoded, digest, &size) &&
           size == Sha256Size;
}

TlsCheck TlsVerifyPeer(const ByteStream& stream, const char* host, TlsPeerPath* path) {
    const TlsSession& session = SessionOf(stream);
    return session.peer != nullptr ? VerifyPeer(*session.library, session.peer, session.connected, host, path)
                                   : TlsCheck::Chain;
}

bool TlsPeerCertificateFacts(const ByteStream& stream, TlsCertificateFacts* facts) {
    const TlsSession& session = SessionOf(stream);
    if (session.peer == nullptr) return false;
    CERT_CHAIN_ELEMENT element{};
    element.cbSize = sizeof element;
    element.pCertContext = session.peer;
    *facts = FactsOf(element);
    return true;
}

void TlsEndSession(const ByteStream& stream) {
    TlsSession* session = &SessionOf(stream);
    if (session->peer != nullptr) crypt32.CertFreeCertificateContext(session->peer);
    Release(session->wideHost);
    if (session->haveContext) sspi->DeleteSecurityContext(&session->context);
    Release(session);
}
