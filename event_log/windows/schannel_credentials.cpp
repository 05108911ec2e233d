// The run's credentials on Windows: the trusted roots of SSL_CERT_FILE and
// the client certificate, a PKCS#12 file with its key and password, or a
// certificate of the Windows store, Cert:\<location>\<store>\<thumbprint>.
// A setting that cannot be used is ERROR_BAD_ENVIRONMENT.
#include <cstring>

#include "event_log/platform/store_certificate_path.h"
#include "event_log/windows/schannel.h"
#include "event_log/windows/system_library.h"

Crypt32 crypt32;
PSecurityFunctionTableW sspi;

namespace {

constexpr char Crypt32Names[] = PELLUCART_CRYPT32_FUNCTIONS(PELLUCART_FUNCTION_NAME);
constexpr char SecurityNames[] = "InitSecurityInterfaceW\0";

// What the trust policy excludes from a handshake, as Schannel names it: a
// finite-field key exchange under 2048 bits, MD5 and SHA-1 in signatures.
// Schannel only reads the names.
constexpr wchar_t DhName[] = L"DH";
constexpr wchar_t Sha1Name[] = L"SHA1";
constexpr wchar_t Md5Name[] = L"MD5";
constexpr USHORT NameSize(size_t characters) { return static_cast<USHORT>((characters - 1) * sizeof(wchar_t)); }
const CRYPTO_SETTINGS WeakCrypto[] = {
    {TlsParametersCngAlgUsageKeyExchange, {NameSize(3), NameSize(3), const_cast<wchar_t*>(DhName)}, 0, nullptr, 2048, 0},
    {TlsParametersCngAlgUsageCertSig, {NameSize(5), NameSize(5), const_cast<wchar_t*>(Sha1Name)}, 0, nullptr, 0, 0},
    {TlsParametersCngAlgUsageCertSig, {NameSize(4), NameSize(4), const_cast<wchar_t*>(Md5Name)}, 0, nullptr, 0, 0},
};

// A whole file, on the heap, as large as the process can hold; nullptr when
// it cannot be read, and *fault says why.
char* ReadWholeFile(const char* path, DWORD* length, TlsSettingName name, TlsSettingFault* fault) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    char* text = nullptr;
    DWORD size = 0;
    DWORD high = 0;
    if (file != INVALID_HANDLE_VALUE && (size = GetFileSize(file, &high)) != INVALID_FILE_SIZE && high == 0) {
        text = static_cast<char*>(Allocate(size + 1));
        if (text == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } else if (file != INVALID_HANDLE_VALUE && high != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    DWORD read = 0;
    if (text != nullptr && (!ReadFile(file, text, size, &read, nullptr) || read != size)) {
        Release(text);
        text = nullptr;
    }
    *fault = {name, TlsSettingProblem::SystemError, GetLastError()};
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (text != nullptr) {
        text[size] = '\0';
        *length = size;
    }
    return text;
}

// The CAs of a PEM file in a store of their own: 0 or SettingUnusable.
ErrorCode LoadRoots(TlsLibrary& library, const char* path, TlsSettingFault* fault) {
    DWORD length = 0;
    char* text = ReadWholeFile(path, &length, TlsSettingName::CaFile, fault);
    if (text == nullptr) return SettingUnusable;
    library.rootStore = crypt32.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    DWORD added = 0;
    static constexpr char begin[] = "-----BEGIN CERTIFICATE-----";
    static constexpr char end[] = "-----END ";  // of this block, the next that ends
    for (char* block = strstr(text, begin); block != nullptr && library.rootStore != nullptr;
         block = strstr(block + 1, begin)) {
        char* blockEnd = strstr(block, end);
        if (blockEnd == nullptr) break;
        blockEnd = strstr(blockEnd + sizeof end - 1, "-----");
        if (blockEnd == nullptr) break;
        blockEnd += 5;
        DWORD size = 0;
        const DWORD blockLength = static_cast<DWORD>(blockEnd - block);
        if (!crypt32.CryptStringToBinaryA(block, blockLength, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
            continue;
        }
        auto* der = static_cast<BYTE*>(Allocate(size));
        if (der != nullptr &&
            crypt32.CryptStringToBinaryA(block, blockLength, CRYPT_STRING_BASE64HEADER, der, &size, nullptr, nullptr) &&
            crypt32.CertAddEncodedCertificateToStore(library.rootStore, X509_ASN_ENCODING, der, size,
                                                   CERT_STORE_ADD_ALWAYS, nullptr)) {
            ++added;
        }
        Release(der);
    }
    Release(text);
    *fault = {TlsSettingName::CaFile, TlsSettingProblem::NoCertificate, 0};
    if (added == 0) return SettingUnusable;
    // Every CA of the file an anchor, self-signed or not, where the engine
    // knows dwExclusiveFlags (Windows 8 and later). Windows 7 and Wine 8
    // make the engine only when the record ends before it: there only a
    // self-signed CA of the file ends a chain.
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = library.rootStore;
    config.dwExclusiveFlags = CERT_CHAIN_EXCLUSIVE_ENABLE_CA_FLAG;
    if (crypt32.CertCreateCertificateChainEngine(&config, &library.engine)) return 0;
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    *fault = {TlsSettingName::CaFile, TlsSettingProblem::NotUsable, 0};
    return crypt32.CertCreateCertificateChainEngine(&config, &library.engine) ? 0 : SettingUnusable;
}

// The client certificate and its key from a PKCS#12 file: 0 or
// SettingUnusable.
[[gnu::noinline]] DWORD LoadClientCertificate(TlsLibrary& library, const char* path, const char* password,
                                              TlsSettingFault* fault) {
    DWORD length = 0;
    char* bytes = ReadWholeFile(path, &length, TlsSettingName::Certificate, fault);
    if (bytes == nullptr) return SettingUnusable;
    *fault = {TlsSettingName::Certificate, TlsSettingProblem::NotUsable, 0};
    wchar_t widePassword[512];
    if (MultiByteToWideChar(CP_ACP, 0, password != nullptr ? password : "", -1, widePassword, 512) == 0) {
        widePassword[0] = L'\0';
    }
    CRYPT_DATA_BLOB blob{length, reinterpret_cast<BYTE*>(bytes)};
    library.clientStore = crypt32.PFXImportCertStore(&blob, widePassword, 0);
    SecureZeroMemory(widePassword, sizeof widePassword);
    Release(bytes);
    if (library.clientStore == nullptr) return SettingUnusable;
    // The certificate that comes with its key.
    for (PCCERT_CONTEXT certificate = nullptr;
         (certificate = crypt32.CertEnumCertificatesInStore(library.clientStore, certificate)) != nullptr;) {
        DWORD size = 0;
        if (crypt32.CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
            // Ended enumerations leave the context with the caller.
            library.clientCertificate = certificate;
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
[[gnu::noinline]] DWORD LoadStoreCertificate(TlsLibrary& library, const wchar_t* setting) {
    StoreCertificatePath path;
    if (!ParseStoreCertificatePath(reinterpret_cast<const char16_t*>(setting), &path)) return SettingUnusable;
    const DWORD location = path.location == StoreLocation::CurrentUser ? CERT_SYSTEM_STORE_CURRENT_USER
                                                                       : CERT_SYSTEM_STORE_LOCAL_MACHINE;
    library.clientStore = crypt32.CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                            location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                                            path.store);
    if (library.clientStore == nullptr) return GetLastError();
    CRYPT_HASH_BLOB thumbprint{Sha1Size, path.thumbprint};
    library.clientCertificate = crypt32.CertFindCertificateInStore(
        library.clientStore, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &thumbprint, nullptr);
    if (library.clientCertificate == nullptr) return CollectorCode(CollectorFailure::ClientCertificateNotFound);
    DWORD size = 0;
    if (!crypt32.CertGetCertificateContextProperty(library.clientCertificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        return CollectorCode(CollectorFailure::ClientCertificateHasNoKey);
    }
    // The key must be at hand now, not at the handshake; the handle stays
    // with the certificate's context.
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL callerFrees = FALSE;
    if (!crypt32.CryptAcquireCertificatePrivateKey(library.clientCertificate, CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_SILENT_FLAG,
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
[[gnu::noinline]] DWORD LoadClientSetting(TlsLibrary& library, const TlsSettings& settings, TlsSettingFault* fault) {
    if (settings.certificate == nullptr) return 0;
    if (!NamesStoreCertificate(settings.certificate)) {
        return LoadClientCertificate(library, settings.certificate, settings.password, fault);
    }
    *fault = {TlsSettingName::Certificate, TlsSettingProblem::NotUsable, 0};
    static constexpr char name[] = "PELLUCART_TLS_CERT";
    wchar_t wideName[sizeof name];
    for (size_t i = 0; i < sizeof name; ++i) wideName[i] = static_cast<wchar_t>(name[i]);
    wchar_t wide[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(wideName, wide, MAX_PATH + 1);
    return length > 0 && length <= MAX_PATH ? LoadStoreCertificate(library, wide) : SettingUnusable;
}

}  // namespace

ErrorCode LoadTlsLibrary(const TlsSettings& settings, TlsLibrary** loaded, TlsSettingFault* fault) {
    if (ErrorCode code = LoadSystemFunctions(L"crypt32.dll", Crypt32Names, &crypt32, sizeof crypt32); code != 0) return code;
    INIT_SECURITY_INTERFACE_W initialize = nullptr;
    if (ErrorCode code = LoadSystemFunctions(L"secur32.dll", SecurityNames, &initialize, sizeof initialize); code != 0) {
        return code;
    }
    if ((sspi = initialize()) == nullptr) return GetLastError() != 0 ? GetLastError() : ERROR_PROC_NOT_FOUND;
    auto* library = static_cast<TlsLibrary*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(TlsLibrary)));
    *loaded = library;
    if (library == nullptr) return CollectorCode(CollectorFailure::OutOfMemory);
    if (ErrorCode code = LoadClientSetting(*library, settings, fault); code != 0) return code;

    const DWORD certificates = library->clientCertificate != nullptr ? 1 : 0;
    // TLS 1.2 or 1.3, checked by the program itself, no certificate of the
    // user's chosen behind its back.
    constexpr DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    // Where Schannel has it (Windows 10 1809 and later), the crypto-agile
    // record: TLS 1.3 where Schannel speaks it, and the trust policy's
    // exclusions, no finite-field group under 2048 bits and no MD5 or
    // SHA-1 signature. Before, the record every version knows.
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT |
                                        SP_PROT_TLS1_1_CLIENT;
    parameters.cDisabledCrypto = sizeof WeakCrypto / sizeof WeakCrypto[0];
    parameters.pDisabledCrypto = const_cast<CRYPTO_SETTINGS*>(WeakCrypto);
    SCH_CREDENTIALS agile{};
    agile.dwVersion = SCH_CREDENTIALS_VERSION;
    agile.cCreds = certificates;
    agile.paCred = &library->clientCertificate;
    agile.dwFlags = flags;
    agile.cTlsParameters = 1;
    agile.pTlsParameters = &parameters;
    SECURITY_STATUS status = sspi->AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                                             SECPKG_CRED_OUTBOUND, nullptr, &agile, nullptr,
                                                             nullptr, &library->credentials, nullptr);
    if (status != SEC_E_OK) {
        SCHANNEL_CRED schannel{};
        schannel.dwVersion = SCHANNEL_CRED_VERSION;
        schannel.cCreds = certificates;
        schannel.paCred = &library->clientCertificate;
        schannel.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
        schannel.dwFlags = flags;
        status = sspi->AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                                 nullptr, &schannel, nullptr, nullptr, &library->credentials,
                                                 nullptr);
    }
    if (status != SEC_E_OK) return static_cast<DWORD>(status);
    library->haveCredentials = true;
    return 0;
}

ErrorCode LoadTrustedCertificates(TlsLibrary* library, const TlsSettings& settings, TlsSettingFault* fault) {
    // A folder of CAs is no store Windows reads: refused, never ignored,
    // so a run never trusts the machine's CAs where one was named.
    *fault = {TlsSettingName::CaFolder, TlsSettingProblem::NotOnThisSystem, 0};
    if (settings.caFolder != nullptr) return SettingUnusable;
    return settings.caFile != nullptr ? LoadRoots(*library, settings.caFile, fault) : ErrorCode{};
}

void FreeTlsLibrary(TlsLibrary* library) {
    if (library->haveCredentials) sspi->FreeCredentialsHandle(&library->credentials);
    if (library->clientCertificate != nullptr) crypt32.CertFreeCertificateContext(library->clientCertificate);
    if (library->clientStore != nullptr) crypt32.CertCloseStore(library->clientStore, 0);
    if (library->engine != nullptr) crypt32.CertFreeCertificateChainEngine(library->engine);
    if (library->rootStore != nullptr) crypt32.CertCloseStore(library->rootStore, 0);
    Release(library);
}
