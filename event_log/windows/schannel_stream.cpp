// The TLS library on Windows: Schannel, whose DLLs are loaded only by runs
// that name a TLS collector, over the transport's byte stream. Schannel
// leaves the checks of the collector's certificate to the program (the
// chain against the trusted roots, the dates, the name as written). A
// setting that cannot be used is ERROR_BAD_ENVIRONMENT; the handshake's own
// failures are Schannel's SEC_E_* codes. Of the settings (TlsSettings), the
// CA file's CAs are then the only trusted roots; the client certificate is
// a PKCS#12 file with its key and password, or a certificate of the Windows
// store, Cert:\<location>\<store>\<thumbprint>.
#define SECURITY_WIN32
#include <winsock2.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>

#include <cstddef>
#include <cstring>

#include "event_log/platform/failure_text.h"
#include "event_log/platform/function_table.h"
#include "event_log/platform/store_certificate_path.h"
#include "event_log/platform/tls_library.h"
#include "event_log/platform/tls_records.h"
#include "event_log/windows/system_library.h"

namespace {

// The certificate functions, looked up once crypt32.dll is loaded.
#define PELLUCART_CRYPT32_FUNCTIONS(X)    \
    X(CertOpenStore)                      \
    X(CertCloseStore)                     \
    X(CertAddEncodedCertificateToStore)   \
    X(CertEnumCertificatesInStore)        \
    X(CertGetCertificateContextProperty)  \
    X(CertFreeCertificateContext)         \
    X(CertCreateCertificateChainEngine)   \
    X(CertFreeCertificateChainEngine)     \
    X(CertGetCertificateChain)            \
    X(CertFreeCertificateChain)           \
    X(CertVerifyCertificateChainPolicy)   \
    X(CertFindExtension)                  \
    X(CryptDecodeObjectEx)                \
    X(CryptStringToBinaryA)               \
    X(CryptHashCertificate2)              \
    X(PFXImportCertStore)                 \
    X(CertFindCertificateInStore)         \
    X(CryptAcquireCertificatePrivateKey)

struct Crypt32 {
    PELLUCART_CRYPT32_FUNCTIONS(PELLUCART_FUNCTION_POINTER)
};

constexpr char Crypt32Names[] = PELLUCART_CRYPT32_FUNCTIONS(PELLUCART_FUNCTION_NAME);
constexpr char SecurityNames[] = "InitSecurityInterfaceW\0";

Crypt32 crypt;
PSecurityFunctionTableW sspi;

// The SSL policy's flags that leave it the name alone (WinINet's values).
constexpr DWORD IgnoreUnknownCa = 0x00000100;
constexpr DWORD IgnoreWrongUsage = 0x00000200;
constexpr DWORD IgnoreDateInvalid = 0x00002000;

constexpr DWORD SettingUnusable = CollectorCode(CollectorFailure::SettingUnusable);
constexpr DWORD HandshakeCut = CollectorCode(CollectorFailure::HandshakeCut);

// The one TLS connection of a run. Its buffers live on the heap: static
// ones would be stored in the program file.
struct TlsState {
    CredHandle credentials;
    bool haveCredentials;
    CtxtHandle context;
    bool haveContext;
    HCERTSTORE clientStore;
    PCCERT_CONTEXT clientCertificate;
    HCERTSTORE rootStore;        // the CAs of SSL_CERT_FILE, then the only roots
    HCERTCHAINENGINE engine;     // trusting rootStore alone
    ByteStream transport;  // under the session
    PCCERT_CONTEXT peer;   // the collector's certificate, after the handshake
    wchar_t* wideHost;     // the collector's name, unless an address
    ConnectedPeer connected;  // the address, when the name was one
    SecPkgContext_StreamSizes sizes;
    char* received;  // what has arrived and not been decrypted
    size_t receivedLength;
    char* plain;  // what was decrypted and not yet handed on
    size_t plainOffset;
    size_t plainLength;
    bool peerClosed;  // the collector's close_notify has arrived
};

// The largest TLS record and more; plain text takes at most a record.
constexpr size_t ReceiveCapacity = 16384 + 512;

TlsState state;

void* Allocate(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void Release(void* memory) {
    if (memory != nullptr) HeapFree(GetProcessHeap(), 0, memory);
}

// A whole file, on the heap; nullptr when it cannot be read.
char* ReadWholeFile(const char* path, DWORD* length) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    DWORD size = GetFileSize(file, nullptr);
    char* text = size != INVALID_FILE_SIZE && size < 0x4000000 ? static_cast<char*>(Allocate(size + 1)) : nullptr;
    DWORD read = 0;
    if (text != nullptr && (!ReadFile(file, text, size, &read, nullptr) || read != size)) {
        Release(text);
        text = nullptr;
    }
    CloseHandle(file);
    if (text != nullptr) {
        text[size] = '\0';
        *length = size;
    }
    return text;
}

// The CAs of a PEM file in a store of their own: 0 or SettingUnusable.
ErrorCode LoadRoots(const char* path) {
    DWORD length = 0;
    char* text = ReadWholeFile(path, &length);
    if (text == nullptr) return SettingUnusable;
    state.rootStore = crypt.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    DWORD added = 0;
    static constexpr char begin[] = "-----BEGIN CERTIFICATE-----";
    static constexpr char end[] = "-----END ";  // of this block, the next that ends
    for (char* block = strstr(text, begin); block != nullptr && state.rootStore != nullptr;
         block = strstr(block + 1, begin)) {
        char* blockEnd = strstr(block, end);
        if (blockEnd == nullptr) break;
        blockEnd = strstr(blockEnd + sizeof end - 1, "-----");
        if (blockEnd == nullptr) break;
        blockEnd += 5;
        DWORD size = 0;
        const DWORD blockLength = static_cast<DWORD>(blockEnd - block);
        if (!crypt.CryptStringToBinaryA(block, blockLength, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
            continue;
        }
        auto* der = static_cast<BYTE*>(Allocate(size));
        if (der != nullptr &&
            crypt.CryptStringToBinaryA(block, blockLength, CRYPT_STRING_BASE64HEADER, der, &size, nullptr, nullptr) &&
            crypt.CertAddEncodedCertificateToStore(state.rootStore, X509_ASN_ENCODING, der, size,
                                                   CERT_STORE_ADD_ALWAYS, nullptr)) {
            ++added;
        }
        Release(der);
    }
    Release(text);
    if (added == 0) return SettingUnusable;
    CERT_CHAIN_ENGINE_CONFIG config{};
    // Wine 8 makes the engine only when the record ends before
    // dwExclusiveFlags, which Windows 7 does not know either.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = state.rootStore;
    return crypt.CertCreateCertificateChainEngine(&config, &state.engine) ? 0 : SettingUnusable;
}

// The client certificate and its key from a PKCS#12 file: 0 or
// SettingUnusable.
[[gnu::noinline]] DWORD LoadClientCertificate(const char* path, const char* password) {
    DWORD length = 0;
    char* bytes = ReadWholeFile(path, &length);
    if (bytes == nullptr) return SettingUnusable;
    wchar_t widePassword[512];
    if (MultiByteToWideChar(CP_ACP, 0, password != nullptr ? password : "", -1, widePassword, 512) == 0) {
        widePassword[0] = L'\0';
    }
    CRYPT_DATA_BLOB blob{length, reinterpret_cast<BYTE*>(bytes)};
    state.clientStore = crypt.PFXImportCertStore(&blob, widePassword, 0);
    SecureZeroMemory(widePassword, sizeof widePassword);
    Release(bytes);
    if (state.clientStore == nullptr) return SettingUnusable;
    // The certificate that comes with its key.
    for (PCCERT_CONTEXT certificate = nullptr;
         (certificate = crypt.CertEnumCertificatesInStore(state.clientStore, certificate)) != nullptr;) {
        DWORD size = 0;
        if (crypt.CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
            // Ended enumerations leave the context with the caller.
            state.clientCertificate = certificate;
            return 0;
        }
    }
    return SettingUnusable;
}

// The client certificate at its place in the Windows store, used with its
// key where it lies (never exported, no password): 0, SettingUnusable for
// a path that does not parse, the failures ClientCertificateNotFound and
// ClientCertificateHasNoKey, or the code of the store or of the key's
// lookup.
[[gnu::noinline]] DWORD LoadStoreCertificate(const wchar_t* setting) {
    StoreCertificatePath path;
    if (!ParseStoreCertificatePath(reinterpret_cast<const char16_t*>(setting), &path)) return SettingUnusable;
    const DWORD location = path.location == StoreLocation::CurrentUser ? CERT_SYSTEM_STORE_CURRENT_USER
                                                                       : CERT_SYSTEM_STORE_LOCAL_MACHINE;
    state.clientStore = crypt.CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                            location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                                            path.store);
    if (state.clientStore == nullptr) return GetLastError();
    CRYPT_HASH_BLOB thumbprint{Sha1Size, path.thumbprint};
    state.clientCertificate = crypt.CertFindCertificateInStore(
        state.clientStore, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &thumbprint, nullptr);
    if (state.clientCertificate == nullptr) return CollectorCode(CollectorFailure::ClientCertificateNotFound);
    DWORD size = 0;
    if (!crypt.CertGetCertificateContextProperty(state.clientCertificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        return CollectorCode(CollectorFailure::ClientCertificateHasNoKey);
    }
    // The key must be at hand now, not at the handshake; the handle stays
    // with the certificate's context.
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL callerFrees = FALSE;
    if (!crypt.CryptAcquireCertificatePrivateKey(state.clientCertificate, CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_SILENT_FLAG,
                                                 nullptr, &key, &keySpec, &callerFrees)) {
        const ErrorCode code = GetLastError();
        return code != 0 ? code : CollectorCode(CollectorFailure::ClientCertificateHasNoKey);
    }
    return 0;
}

// The client certificate the settings name, if any: a PKCS#12 file, or one
// of the store, whose path the policy read in the code page and which is
// taken here in its own UTF-16 (a thumbprint copied from Windows' dialog
// may carry a mark that no code page holds). Each has a frame of its own:
// together they would be larger than a page.
[[gnu::noinline]] DWORD LoadClientSetting(const TlsSettings& settings) {
    if (settings.certificate == nullptr) return 0;
    if (!NamesStoreCertificate(settings.certificate)) {
        return LoadClientCertificate(settings.certificate, settings.password);
    }
    static constexpr char name[] = "PELLUCART_TLS_CERT";
    wchar_t wideName[sizeof name];
    for (size_t i = 0; i < sizeof name; ++i) wideName[i] = static_cast<wchar_t>(name[i]);
    wchar_t wide[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(wideName, wide, MAX_PATH + 1);
    return length > 0 && length <= MAX_PATH ? LoadStoreCertificate(wide) : SettingUnusable;
}

// Sends a token of the context's output (a handshake message, an alert,
// the close) by deadline, and frees it.
ErrorCode SendToken(SecBuffer& token, int64_t deadline) {
    ErrorCode code = 0;
    if (token.cbBuffer > 0 && token.pvBuffer != nullptr) {
        code = state.transport.operations->send(state.transport, static_cast<const char*>(token.pvBuffer),
                                                token.cbBuffer, deadline);
    }
    if (token.pvBuffer != nullptr) sspi->FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
    return code;
}

// Reads more into what has arrived, by deadline: 0, HandshakeCut (or
// *ended) at the end of the stream, or a Winsock code.
ErrorCode ReceiveMore(int64_t deadline, bool* ended) {
    if (state.receivedLength == ReceiveCapacity) return static_cast<DWORD>(SEC_E_INVALID_TOKEN);
    size_t got = 0;
    ErrorCode code = state.transport.operations->receive(state.transport, state.received + state.receivedLength,
                                                     ReceiveCapacity - state.receivedLength, &got, deadline);
    if (code != 0) return code;
    *ended = got == 0;
    state.receivedLength += got;
    return 0;
}

// Keeps only the bytes a call left unused (its SECBUFFER_EXTRA).
void KeepExtra(const SecBuffer& buffer) {
    if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0) {
        memmove(state.received, state.received + state.receivedLength - buffer.cbBuffer, buffer.cbBuffer);
        state.receivedLength = buffer.cbBuffer;
    } else {
        state.receivedLength = 0;
    }
}

constexpr ULONG ContextRequirements = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                      ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_USE_SUPPLIED_CREDS;

ErrorCode Handshake(const wchar_t* target, int64_t deadline) {
    ULONG attributes = 0;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDescription{SECBUFFER_VERSION, 1, &out};
    SECURITY_STATUS status = sspi->InitializeSecurityContextW(
        &state.credentials, nullptr, const_cast<wchar_t*>(target), ContextRequirements, 0, 0, nullptr, 0,
        &state.context, &outDescription, &attributes, nullptr);
    if (status != SEC_I_CONTINUE_NEEDED) return static_cast<DWORD>(status);
    state.haveContext = true;
    if (ErrorCode code = SendToken(out, deadline); code != 0) return code;

    bool needData = true;
    for (;;) {
        if (needData) {
            bool ended = false;
            if (ErrorCode code = ReceiveMore(deadline, &ended); code != 0) return code;
            if (ended) return HandshakeCut;
        }
        SecBuffer in[2] = {{static_cast<ULONG>(state.receivedLength), SECBUFFER_TOKEN, state.received},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
        out = SecBuffer{0, SECBUFFER_TOKEN, nullptr};
        status = sspi->InitializeSecurityContextW(&state.credentials, &state.context, const_cast<wchar_t*>(target),
                                                  ContextRequirements, 0, 0, &inDescription, 0, nullptr,
                                                  &outDescription, &attributes, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needData = true;
            continue;
        }
        // What Schannel has to say goes out, an alert with a failure too.
        DWORD sent = SendToken(out, deadline);
        if (status == SEC_E_OK) {
            KeepExtra(in[1]);
            return sent;
        }
        if (status == SEC_I_CONTINUE_NEEDED || status == SEC_I_INCOMPLETE_CREDENTIALS) {
            // Asked for a client certificate and given none: go on without.
            if (sent != 0) return sent;
            KeepExtra(in[1]);
            needData = state.receivedLength == 0;
            continue;
        }
        return static_cast<DWORD>(status);
    }
}

// Whether the certificate names the address among its subjectAltName IP
// addresses; Wine's SSL policy compares DNS names alone.
bool NamesAddress(PCCERT_CONTEXT certificate, const uint8_t* address, size_t addressLength) {
    const CERT_INFO* info = certificate->pCertInfo;
    PCERT_EXTENSION extension = crypt.CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (extension == nullptr ||
        !crypt.CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                                   extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
        return false;
    }
    bool named = false;
    for (DWORD i = 0; i < names->cAltEntry && !named; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        named = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == addressLength &&
                memcmp(entry.IPAddress.pbData, address, addressLength) == 0;
    }
    LocalFree(names);
    return named;
}

// The checks, in order: the chain, the dates, the name as written.
TlsCheck VerifyPeer(PCCERT_CONTEXT certificate, const ConnectedPeer& connected, const wchar_t* wideHost) {
    LPSTR serverUse = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = &serverUse;
    HCERTCHAINENGINE engine = state.engine != nullptr ? state.engine : HCCE_LOCAL_MACHINE;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!crypt.CertGetCertificateChain(engine, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr,
                                       &chain)) {
        return TlsCheck::Chain;
    }
    // Every error bit counts: Wine flags a chain from an unknown CA as
    // partial and still lets the SSL policy pass it.
    const DWORD errors = chain->TrustStatus.dwErrorStatus;
    const DWORD dateErrors = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED;
    TlsCheck check = TlsCheck::Passed;
    if ((errors & ~dateErrors) != 0) {
        check = TlsCheck::Chain;
    } else if ((errors & dateErrors) != 0) {
        check = TlsCheck::Dates;
    } else if (wideHost == nullptr) {
        if (!connected.hostIsAddress || !NamesAddress(certificate, connected.address, connected.addressLength)) {
            check = TlsCheck::Name;
        }
    } else {
        // The name alone: the chain and the dates are checked above.
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.fdwChecks = IgnoreUnknownCa | IgnoreDateInvalid | IgnoreWrongUsage;
        ssl.pwszServerName = const_cast<wchar_t*>(wideHost);
        CERT_CHAIN_POLICY_PARA policyPara{};
        policyPara.cbSize = sizeof policyPara;
        policyPara.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS policyStatus{};
        policyStatus.cbSize = sizeof policyStatus;
        if (!crypt.CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &policyStatus) ||
            policyStatus.dwError != 0) {
            check = TlsCheck::Name;
        }
    }
    crypt.CertFreeCertificateChain(chain);
    return check;
}

ErrorCode SchannelSend(const ByteStream&, const char* bytes, size_t length, int64_t deadline) {
    const size_t chunkLimit = state.sizes.cbMaximumMessage;
    auto* record = static_cast<char*>(Allocate(state.sizes.cbHeader + chunkLimit + state.sizes.cbTrailer));
    if (record == nullptr) return CollectorCode(CollectorFailure::OutOfMemory);
    ErrorCode code = 0;
    while (length > 0 && code == 0) {
        const ULONG chunk = static_cast<ULONG>(length < chunkLimit ? length : chunkLimit);
        memcpy(record + state.sizes.cbHeader, bytes, chunk);
        SecBuffer parts[4] = {{state.sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
                              {chunk, SECBUFFER_DATA, record + state.sizes.cbHeader},
                              {state.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + state.sizes.cbHeader + chunk},
                              {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc description{SECBUFFER_VERSION, 4, parts};
        SECURITY_STATUS status = sspi->EncryptMessage(&state.context, 0, &description, 0);
        if (status != SEC_E_OK) {
            code = static_cast<DWORD>(status);
            break;
        }
        code = state.transport.operations->send(state.transport, record,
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
ErrorCode PostHandshake(int64_t deadline) {
    SecBuffer in[2] = {{static_cast<ULONG>(state.receivedLength), SECBUFFER_TOKEN, state.received},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDescription{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    SECURITY_STATUS status = sspi->InitializeSecurityContextW(&state.credentials, &state.context, nullptr,
                                                              ContextRequirements, 0, 0, &inDescription, 0, nullptr,
                                                              &outDescription, &attributes, nullptr);
    DWORD sent = SendToken(out, deadline);
    if (status != SEC_E_OK) return static_cast<DWORD>(status);
    KeepExtra(in[1]);
    return sent;
}

// The code for what arrived and cannot be decrypted: bytes that cannot
// begin a TLS record are clear text, from a service that is no syslog
// receiver (an rsyslog that wrote its output into this connection, say);
// else Schannel's code.
ErrorCode UndecryptedFailure(DWORD code) {
    if (BeginsTlsRecord(state.received, state.receivedLength)) return code;
    return RefuseArrivals(state.received, state.receivedLength);
}

// Decrypts what has arrived into the plain text waiting to be handed on:
// 0, with *needData when a whole record has not arrived yet, else a code.
ErrorCode DecryptReceived(int64_t deadline, bool* needData) {
    SecBuffer parts[4] = {{static_cast<ULONG>(state.receivedLength), SECBUFFER_DATA, state.received},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc description{SECBUFFER_VERSION, 4, parts};
    SECURITY_STATUS status = sspi->DecryptMessage(&state.context, &description, 0, nullptr);
    *needData = status == SEC_E_INCOMPLETE_MESSAGE;
    if (*needData) return 0;
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE) {
        return UndecryptedFailure(static_cast<DWORD>(status));  // an alert, or broken records
    }
    SecBuffer extra{0, SECBUFFER_EMPTY, nullptr};
    for (const SecBuffer& part : parts) {
        // A close_notify carries no data, whatever the buffers still say.
        if (part.BufferType == SECBUFFER_DATA && status != SEC_I_CONTEXT_EXPIRED) {
            memcpy(state.plain, part.pvBuffer, part.cbBuffer);
            state.plainOffset = 0;
            state.plainLength = part.cbBuffer;
        }
        if (part.BufferType == SECBUFFER_EXTRA) extra = part;
    }
    KeepExtra(extra);
    // The collector's close_notify ends what it sends.
    state.peerClosed = status == SEC_I_CONTEXT_EXPIRED;
    return status == SEC_I_RENEGOTIATE ? PostHandshake(deadline) : ErrorCode{};
}

// What the collector sent, decrypted; the end of the stream, with or
// without a close_notify before it, is 0 bytes. A stream that ends with
// part of a record still undecrypted was cut.
ErrorCode SchannelReceive(const ByteStream&, char* buffer, size_t capacity, size_t* received, int64_t deadline) {
    while (state.plainLength == 0 && !state.peerClosed) {
        bool needData = state.receivedLength == 0;
        if (!needData) {
            if (ErrorCode code = DecryptReceived(deadline, &needData); code != 0) return code;
        }
        if (needData) {
            bool ended = false;
            if (ErrorCode code = ReceiveMore(deadline, &ended); code != 0) return code;
            if (ended && state.receivedLength > 0) return UndecryptedFailure(static_cast<DWORD>(SEC_E_INCOMPLETE_MESSAGE));
            if (ended) break;
        }
    }
    if (state.plainLength == 0 && state.peerClosed) {
        // After the collector's close_notify nothing comes but the end:
        // not what arrived with it, nor anything after it.
        if (state.receivedLength > 0) return RefuseArrivals(state.received, state.receivedLength);
        if (ErrorCode code = ReadToEnd(state.transport, deadline)) return code;
    }
    const size_t count = capacity < state.plainLength ? capacity : state.plainLength;
    memcpy(buffer, state.plain + state.plainOffset, count);
    state.plainOffset += count;
    state.plainLength -= count;
    *received = count;
    return 0;
}

// The TLS close (close_notify), then the half-close.
ErrorCode SchannelCloseWriting(const ByteStream&, int64_t deadline) {
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
    SecBufferDesc controlDescription{SECBUFFER_VERSION, 1, &control};
    SECURITY_STATUS status = sspi->ApplyControlToken(&state.context, &controlDescription);
    if (status != SEC_E_OK) return static_cast<DWORD>(status);
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDescription{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    status = sspi->InitializeSecurityContextW(&state.credentials, &state.context, nullptr, ContextRequirements, 0, 0,
                                              nullptr, 0, nullptr, &outDescription, &attributes, nullptr);
    if (FAILED(status)) return static_cast<DWORD>(status);
    if (ErrorCode code = SendToken(out, deadline); code != 0) return code;
    return state.transport.operations->closeWriting(state.transport, deadline);
}

void SchannelClose(const ByteStream&) {
    TlsEndSession(false);
    state.transport.operations->close(state.transport);
}

}  // namespace

const StreamOperations TlsStreamOperations{SchannelSend, SchannelReceive, SchannelCloseWriting, SchannelClose};


ErrorCode LoadTlsLibrary(const TlsSettings& settings) {
    state = TlsState{};
    if (ErrorCode code = LoadSystemFunctions(L"crypt32.dll", Crypt32Names, &crypt, sizeof crypt); code != 0) return code;
    INIT_SECURITY_INTERFACE_W initialize = nullptr;
    if (ErrorCode code = LoadSystemFunctions(L"secur32.dll", SecurityNames, &initialize, sizeof initialize); code != 0) {
        return code;
    }
    if ((sspi = initialize()) == nullptr) return GetLastError() != 0 ? GetLastError() : ERROR_PROC_NOT_FOUND;
    if (ErrorCode code = LoadClientSetting(settings); code != 0) return code;

    SCHANNEL_CRED schannel{};
    schannel.dwVersion = SCHANNEL_CRED_VERSION;
    if (state.clientCertificate != nullptr) {
        schannel.cCreds = 1;
        schannel.paCred = &state.clientCertificate;
    }
    // TLS 1.2 or 1.3, checked by the program itself, no certificate of the
    // user's chosen behind its back.
    schannel.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    schannel.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    SECURITY_STATUS status = sspi->AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                                             SECPKG_CRED_OUTBOUND, nullptr, &schannel, nullptr,
                                                             nullptr, &state.credentials, nullptr);
    if (status != SEC_E_OK) return static_cast<DWORD>(status);
    state.haveCredentials = true;
    state.received = static_cast<char*>(Allocate(ReceiveCapacity));
    state.plain = static_cast<char*>(Allocate(ReceiveCapacity));
    return state.received != nullptr && state.plain != nullptr ? ErrorCode{} : CollectorCode(CollectorFailure::OutOfMemory);
}

ErrorCode LoadTrustedCertificates(const TlsSettings& settings) {
    return settings.caFile != nullptr ? LoadRoots(settings.caFile) : ErrorCode{};
}

ErrorCode TlsHandshake(const ByteStream& transport, const char* host, const ConnectedPeer& peer, int64_t deadline) {
    state.transport = transport;
    state.connected = peer;
    // A name goes out as SNI; an address does not (GnuTLS collectors drop
    // a handshake whose SNI is one).
    if (!peer.hostIsAddress) {
        int size = MultiByteToWideChar(CP_ACP, 0, host, -1, nullptr, 0);
        state.wideHost = size > 0 ? static_cast<wchar_t*>(Allocate(static_cast<size_t>(size) * sizeof(wchar_t))) : nullptr;
        if (state.wideHost == nullptr || MultiByteToWideChar(CP_ACP, 0, host, -1, state.wideHost, size) != size) {
            return CollectorCode(CollectorFailure::OutOfMemory);
        }
    }
    ErrorCode code = Handshake(state.wideHost, deadline);
    if (code == 0) {
        SECURITY_STATUS status = sspi->QueryContextAttributesW(&state.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &state.peer);
        if (status == SEC_E_OK) status = sspi->QueryContextAttributesW(&state.context, SECPKG_ATTR_STREAM_SIZES, &state.sizes);
        if (status != SEC_E_OK) code = static_cast<DWORD>(status);
    }
    return code;
}

bool TlsPeerFingerprint(uint8_t* digest) {
    DWORD size = Sha256Size;
    return state.peer != nullptr &&
           crypt.CryptHashCertificate2(L"SHA256", 0, nullptr, state.peer->pbCertEncoded, state.peer->cbCertEncoded,
                                       digest, &size) &&
           size == Sha256Size;
}

TlsCheck TlsVerifyPeer(const char*) {
    return state.peer != nullptr ? VerifyPeer(state.peer, state.connected, state.wideHost) : TlsCheck::Chain;
}

void TlsEndSession(bool) {
    if (state.peer != nullptr) crypt.CertFreeCertificateContext(state.peer);
    state.peer = nullptr;
    Release(state.wideHost);
    state.wideHost = nullptr;
    if (state.haveContext) sspi->DeleteSecurityContext(&state.context);
    state.haveContext = false;
    state.receivedLength = 0;
    state.plainLength = 0;
    state.peerClosed = false;
}

void FreeTlsLibrary() {
    if (state.haveCredentials) sspi->FreeCredentialsHandle(&state.credentials);
    if (state.clientCertificate != nullptr) crypt.CertFreeCertificateContext(state.clientCertificate);
    if (state.clientStore != nullptr) crypt.CertCloseStore(state.clientStore, 0);
    if (state.engine != nullptr) crypt.CertFreeCertificateChainEngine(state.engine);
    if (state.rootStore != nullptr) crypt.CertCloseStore(state.rootStore, 0);
    Release(state.received);
    Release(state.plain);
    state = TlsState{};
}
