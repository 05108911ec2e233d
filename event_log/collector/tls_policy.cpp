#include "event_log/collector/tls_policy.h"

#include <cstdlib>
#include <cstring>

#include "event_log/collector/collector_failures.h"
#include "event_log/collector/tls_library.h"

namespace {

// The run's pins, when PELLUCART_TLS_FINGERPRINT is set; on the heap, for
// the run.
PinnedFingerprints* runPins;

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
    // Room for a fingerprint for each collector of a list, colons and all.
    char buffer[1024];
    if (const char* fingerprint = CollectorSetting("PELLUCART_TLS_FINGERPRINT", buffer, sizeof buffer)) {
        runPins = static_cast<PinnedFingerprints*>(calloc(1, sizeof(PinnedFingerprints)));
        if (runPins == nullptr) return CollectorCode(CollectorFailure::OutOfMemory);
        if (!ParseTlsFingerprints(fingerprint, runPins)) return CollectorCode(CollectorFailure::SettingUnusable);
    }
    ErrorCode code = LoadTlsLibrary();
    // A pinned run trusts the fingerprint alone: no store is read.
    if (code == 0 && runPins == nullptr) code = LoadTrustedCertificates();
    return code;
}

ErrorCode StartTls(ByteStream* stream, const char* host, bool hostIsAddress, int64_t deadline) {
    ErrorCode code = TlsHandshake(*stream, host, hostIsAddress, deadline);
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
}
