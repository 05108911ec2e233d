// Puts a certificate into a Windows certificate store for the tests, as
// group policy would: its key (when given) imported into a key container
// of its own and not exportable, the certificate naming that container,
// added to the store "My" (or the store named last, "Root" for a CA that
// is to be trusted) of CurrentUser or LocalMachine and committed.
// Prints the certificate's thumbprint. Not shipped.
//   store_certificate_helper <CurrentUser|LocalMachine> <cert.pem> <rsa-key.pem|-> <container> [store]
// The key is PKCS#1 ("BEGIN RSA PRIVATE KEY").
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Fail(const char* what) {
    fprintf(stderr, "store certificate helper: %s failed: 0x%08lX\n", what, GetLastError());
    return 1;
}

// The DER bytes of a PEM file's first block.
bool ReadPem(const char* path, std::string* der) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return false;
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    fclose(file);
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
        return false;
    }
    der->resize(size);
    return CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                                reinterpret_cast<BYTE*>(der->data()), &size, nullptr, nullptr) != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: store_certificate_helper <CurrentUser|LocalMachine> <cert.pem> <key.pem|-> <container> [store]\n");
        return 2;
    }
    const DWORD location =
        wcscmp(argv[1], L"LocalMachine") == 0 ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    char certificatePath[MAX_PATH];
    char keyPath[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, argv[2], -1, certificatePath, MAX_PATH, nullptr, nullptr);
    WideCharToMultiByte(CP_ACP, 0, argv[3], -1, keyPath, MAX_PATH, nullptr, nullptr);
    const wchar_t* container = argv[4];
    const wchar_t* storeName = argc == 6 ? argv[5] : L"My";

    std::string der;
    if (!ReadPem(certificatePath, &der)) return Fail("reading the certificate");
    PCCERT_CONTEXT certificate = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
    if (certificate == nullptr) return Fail("CertCreateCertificateContext");

    if (strcmp(keyPath, "-") != 0) {
        // An RSA key (PKCS#1: Wine reads no PKCS#8) as a key blob.
        std::string keyDer;
        if (!ReadPem(keyPath, &keyDer)) return Fail("reading the key");
        BYTE* blob = nullptr;
        DWORD blobSize = 0;
        if (!CryptDecodeObjectEx(X509_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, reinterpret_cast<const BYTE*>(keyDer.data()),
                                 static_cast<DWORD>(keyDer.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob, &blobSize)) {
            return Fail("decoding the RSA key");
        }
        HCRYPTPROV provider = 0;
        // A container of its own, made anew.
        CryptAcquireContextW(&provider, container, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
        if (!CryptAcquireContextW(&provider, container, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
            return Fail("CryptAcquireContextW");
        }
        HCRYPTKEY key = 0;
        if (!CryptImportKey(provider, blob, blobSize, 0, 0, &key)) return Fail("CryptImportKey");  // not exportable
        CryptDestroyKey(key);
        CryptReleaseContext(provider, 0);
        LocalFree(blob);
        CRYPT_KEY_PROV_INFO provInfo{};
        provInfo.pwszContainerName = const_cast<wchar_t*>(container);
        provInfo.pwszProvName = const_cast<wchar_t*>(MS_ENHANCED_PROV_W);
        provInfo.dwProvType = PROV_RSA_FULL;
        provInfo.dwKeySpec = AT_KEYEXCHANGE;
        if (!CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0, &provInfo)) {
            return Fail("CertSetCertificateContextProperty");
        }
    }

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, location, storeName);
    if (store == nullptr) return Fail("CertOpenStore");
    BYTE hash[20];
    DWORD hashSize = sizeof hash;
    if (!CertGetCertificateContextProperty(certificate, CERT_HASH_PROP_ID, hash, &hashSize)) {
        return Fail("CertGetCertificateContextProperty");
    }
    // Wine saves a replaced entry only when the old one is deleted first.
    CRYPT_HASH_BLOB thumbprint{hashSize, hash};
    PCCERT_CONTEXT old = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &thumbprint, nullptr);
    if (old != nullptr) CertDeleteCertificateFromStore(old);
    if (!CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_ALWAYS, nullptr)) {
        return Fail("CertAddCertificateContextToStore");
    }
    if (!CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr)) return Fail("CertControlStore");
    CertCloseStore(store, 0);
    for (DWORD i = 0; i < hashSize; ++i) printf("%02X", hash[i]);
    printf("\n");
    return 0;
}
