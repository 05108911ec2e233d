#include "event_log/collector/tls_policy.h"

#include <cstdlib>
#include <cstring>

#include "event_log/platform/failure_text.h"
#include "event_log/platform/system.h"
#include "event_log/platform/tls_library.h"

namespace {

// Room for each setting where the platform copies it: a fingerprint for
// each collector of a list, colons and all; a path; a password. On the
// heap, for the run: the program file keeps no room for it.
struct SettingTexts {
    char fingerprints[1024];
    char caFile[1024];
    char caFolder[1024];
    char certificate[261];
    char key[1024];
    char password[512];
};
SettingTexts* texts;

// The run's pins, when PELLUCART_TLS_FINGERPRINT is set; on the heap, for
// the run.
PinnedFingerprints* runPins;

TlsSettings ReadTlsSettings(SettingTexts& room) {
    return TlsSettings{
        os::EnvironmentSetting("PELLUCART_TLS_FINGERPRINT", room.fingerprints, sizeof room.fingerprints),
        os::EnvironmentSetting("SSL_CERT_FILE", room.caFile, sizeof room.caFile),
        os::EnvironmentSetting("SSL_CERT_DIR", room.caFolder, sizeof room.caFolder),
        os::EnvironmentSetting("PELLUCART_TLS_CERT", room.certificate, sizeof room.certificate),
        os::EnvironmentSetting("PELLUCART_TLS_KEY", room.key, sizeof room.key),
        os::EnvironmentSetting("PELLUCART_TLS_PASSWORD", room.password, sizeof room.password),
    };
}

// The program's copy of the password, once the library has used it.
void ForgetPassword(SettingTexts& room) {
    volatile char* password = room.password;
    for (size_t i = 0; i < sizeof room.password; ++i) password[i] = '\0';
}

// Whether the collector's certificate is one of the pinned ones.
bool PeerIsPinned() {
    uint8_t digest[Sha256Size];
    return TlsPeerFingerprint(digest) && IsPinned(*runPins, digest);
}

ErrorCode CheckFailure(TlsCheck check) {
    switch (check) {
        case TlsCheck::Passed: return 0;
        case TlsCheck::Chain: return CollectorCode(CollectorFailure::NotTrusted);
        case TlsCheck::Dates: return CollectorCode(CollectorFailure::NotValidNow);
        case TlsCheck::Name: return CollectorCode(CollectorFailure::WrongName);
    }
    return CollectorCode(CollectorFailure::NotTrusted);
}

}  // namespace

ErrorCode PrepareTls() {
    texts = static_cast<SettingTexts*>(calloc(1, sizeof(SettingTexts)));
    if (texts == nullptr) return CollectorCode(CollectorFailure::OutOfMemory);
    const TlsSettings settings = ReadTlsSettings(*texts);
    if (settings.fingerprints != nullptr) {
        runPins = static_cast<PinnedFingerprints*>(calloc(1, sizeof(PinnedFingerprints)));
        if (runPins == nullptr) return CollectorCode(CollectorFailure::OutOfMemory);
        if (!ParseTlsFingerprints(settings.fingerprints, runPins)) {
            return CollectorCode(CollectorFailure::SettingUnusable);
        }
    }
    ErrorCode code = LoadTlsLibrary(settings);
    ForgetPassword(*texts);
    // A pinned run trusts the fingerprint alone: no store is read.
    if (code == 0 && runPins == nullptr) code = LoadTrustedCertificates(settings);
    return code;
}

ErrorCode StartTls(ByteStream* stream, const char* host, const ConnectedPeer& peer, int64_t deadline) {
    ErrorCode code = TlsHandshake(*stream, host, peer, deadline);
    if (code != 0) {
        TlsEndSession(false);
        return code;
    }
    if (runPins != nullptr) {
        code = PeerIsPinned() ? ErrorCode{} : CollectorCode(CollectorFailure::FingerprintMismatch);
    } else {
        code = CheckFailure(TlsVerifyPeer(host));
    }
    if (code != 0) {
        TlsEndSession(true);
        return code;
    }
    stream->operations = &TlsStreamOperations;
    return 0;
}

void EndTls() {
    TlsEndSession(false);
    FreeTlsLibrary();
    free(runPins);
    runPins = nullptr;
    free(texts);
    texts = nullptr;
}
