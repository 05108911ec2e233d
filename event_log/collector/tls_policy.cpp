#include "event_log/collector/tls_policy.h"

#include <cstdlib>
#include <cstring>

#include "event_log/platform/failure_text.h"
#include "event_log/platform/system.h"
#include "event_log/platform/tls_library.h"

// Room for each setting where the platform copies it: a fingerprint for
// each collector of a list, colons and all; a path; a password. The run's
// pins, when PELLUCART_TLS_FINGERPRINT is set.
struct TlsRun {
    struct {
        char fingerprints[1024];
        char caFile[1024];
        char caFolder[1024];
        char certificate[261];
        char key[1024];
        char password[512];
    } texts;
    bool pinned;
    PinnedFingerprints pins;
    TlsLibrary* library;
};

namespace {

TlsSettings ReadTlsSettings(TlsRun& run) {
    auto& room = run.texts;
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
void ForgetPassword(TlsRun& run) {
    volatile char* password = run.texts.password;
    for (size_t i = 0; i < sizeof run.texts.password; ++i) password[i] = '\0';
}

// Whether the collector's certificate is one of the pinned ones.
bool PeerIsPinned(const TlsRun& run, const ByteStream& tls) {
    uint8_t digest[Sha256Size];
    return TlsPeerFingerprint(tls, digest) && IsPinned(run.pins, digest);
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

ErrorCode PrepareTls(TlsRun** prepared) {
    // On the heap, for the run: the program file keeps no room for it.
    auto* run = static_cast<TlsRun*>(calloc(1, sizeof(TlsRun)));
    *prepared = run;
    if (run == nullptr) return CollectorCode(CollectorFailure::OutOfMemory);
    const TlsSettings settings = ReadTlsSettings(*run);
    run->pinned = settings.fingerprints != nullptr;
    if (run->pinned && !ParseTlsFingerprints(settings.fingerprints, &run->pins)) {
        return CollectorCode(CollectorFailure::SettingUnusable);
    }
    ErrorCode code = LoadTlsLibrary(settings, &run->library);
    ForgetPassword(*run);
    // A pinned run trusts the fingerprint alone: no store is read.
    if (code == 0 && !run->pinned) code = LoadTrustedCertificates(run->library, settings);
    return code;
}

ErrorCode StartTls(TlsRun* run, ByteStream* stream, const char* host, const ConnectedPeer& peer, int64_t deadline) {
    ByteStream tls{};
    ErrorCode code = TlsHandshake(run->library, *stream, host, peer, deadline, &tls);
    if (code != 0) return code;
    if (run->pinned) {
        code = PeerIsPinned(*run, tls) ? ErrorCode{} : CollectorCode(CollectorFailure::FingerprintMismatch);
    } else {
        code = CheckFailure(TlsVerifyPeer(tls, host));
    }
    if (code != 0) {
        TlsRefusePeer(tls);
        TlsEndSession(tls);
        return code;
    }
    *stream = tls;
    return 0;
}

void EndTls(TlsRun* run) {
    if (run == nullptr) return;
    if (run->library != nullptr) FreeTlsLibrary(run->library);
    ForgetPassword(*run);
    free(run);
}
