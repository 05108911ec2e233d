// The certificates a TLS run trusts, read only as far as its chain needs
// them: the PEM file named by SSL_CERT_FILE and the folder named by
// SSL_CERT_DIR, whichever are set, else the system's store.
#pragma once

#include <cstddef>

#include "event_log/common/error_code.h"
#include "event_log/platform/tls_library.h"
#include "event_log/posix/ca_filter.h"

// The system's store where neither setting is given (Debian's, which
// GnuTLS itself uses).
inline constexpr char SystemTrustFile[] = "/etc/ssl/certs/ca-certificates.crt";

struct TrustStore {
    char* fileText;  // the whole CA file, read once; nullptr when none is used
    size_t fileLength;
    const char* directory;  // nullptr when none is set
};

// Reads the CA file and checks the folder (SSL_CERT_FILE and SSL_CERT_DIR,
// nullptr when unset), before any connection: 0, or the setting-unusable
// failure for a CA file that cannot be read or holds no certificate, or a
// folder that is missing or is no folder. Without either the system's store
// is read; where it cannot be, nothing is trusted.
// *fault says which setting and why.
ErrorCode OpenTrustStore(const char* file, const char* folder, TrustStore* store, TlsSettingFault* fault);

// Hands found every certificate block of the store that may hold one of
// the names (ScanPemForNames), file first, then each file of the folder.
void ScanTrustStore(const TrustStore& store, const CaNamePatterns* names, size_t nameCount, CaBlockFound found,
                    void* context);

void CloseTrustStore(TrustStore* store);

// Whether path names a regular file (after links) this process may read:
// a setting's file that is not one, a FIFO say, cannot be used, and is
// never opened. Else *fault says why, for the setting name.
bool IsReadableFile(const char* path, TlsSettingName name, TlsSettingFault* fault);
