// Schannel and the certificate functions, shared by the run's credentials
// (schannel_credentials.cpp) and the connections' sessions
// (schannel_stream.cpp): the tables loaded once for the process, and what
// the library holds for a run.
#pragma once

#define SECURITY_WIN32
// SCH_CREDENTIALS and its disabled algorithms.
#define SCHANNEL_USE_BLACKLISTS
#include <winsock2.h>
#include <wincrypt.h>
#include <subauth.h>
#include <schannel.h>
#include <security.h>

#include <cstddef>

#include "event_log/platform/failure_text.h"
#include "event_log/platform/function_table.h"
#include "event_log/platform/tls_library.h"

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
    X(CertGetNameStringA)                 \
    X(CertFindExtension)                  \
    X(CertGetPublicKeyLength)             \
    X(CryptFindOIDInfo)                   \
    X(CryptDecodeObjectEx)                \
    X(CryptStringToBinaryA)               \
    X(CryptHashCertificate2)              \
    X(PFXImportCertStore)                 \
    X(CertFindCertificateInStore)         \
    X(CryptAcquireCertificatePrivateKey)

struct Crypt32 {
    PELLUCART_CRYPT32_FUNCTIONS(PELLUCART_FUNCTION_POINTER)
};

// Loaded once for the process by LoadTlsLibrary.
extern Crypt32 crypt32;
extern PSecurityFunctionTableW sspi;

// A run's credentials (with the client certificate) and trusted roots.
struct TlsLibrary {
    CredHandle credentials;
    bool haveCredentials;
    HCERTSTORE clientStore;
    PCCERT_CONTEXT clientCertificate;
    HCERTSTORE rootStore;     // the CAs of SSL_CERT_FILE, then the only roots
    HCERTCHAINENGINE engine;  // trusting rootStore alone
};

inline void* Allocate(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
inline void Release(void* memory) {
    if (memory != nullptr) HeapFree(GetProcessHeap(), 0, memory);
}

inline constexpr DWORD SettingUnusable = CollectorCode(CollectorFailure::SettingUnusable);
