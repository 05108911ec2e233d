#include "event_log/collector/tls_policy.h"

#include <cstdlib>
#include <cstring>

#include "event_log/formats/byte_sink.h"
#include "event_log/platform/failure_text.h"
#include "event_log/platform/received_text.h"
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

// Each setting's name, and what is wrong with one ("": the system's text
// for its code), in the order of their enums: texts one after another,
// each ended by its zero, with no table of addresses to relocate.
constexpr char SettingNames[] =
    "PELLUCART_TLS_FINGERPRINT\0SSL_CERT_FILE\0SSL_CERT_DIR\0PELLUCART_TLS_CERT\0PELLUCART_TLS_KEY";
constexpr char SettingProblems[] =
    "\0not a regular file\0not a folder\0no certificate in it\0"
    "not a certificate and key the TLS library can use, or a wrong password\0"
    "PELLUCART_TLS_CERT and PELLUCART_TLS_KEY go together\0not read on this system\0"
    "not sha256: and 64 hex digits";

const char* NthText(const char* texts, size_t index) {
    for (; index > 0; --index) texts += strlen(texts) + 1;
    return texts;
}

// The setting that cannot be used, why, and its value as set, on standard
// error: "SSL_CERT_FILE cannot be used (No such file or directory): /etc/pellucart/ca.pem".
void ReportSettingFault(const TlsSettings& settings, const TlsSettingFault& fault) {
    const char* values[] = {settings.fingerprints, settings.caFile, settings.caFolder, settings.certificate,
                            settings.key};
    const char* value = values[static_cast<size_t>(fault.setting)];
    char systemText[SystemErrorTextCapacity];
    const char* problem = NthText(SettingProblems, static_cast<size_t>(fault.problem));
    if (*problem == '\0') {
        FailureText(fault.systemCode, systemText);
        problem = systemText;
    }
    char prefix[256];
    ByteSink sink{prefix, sizeof prefix - 1, 0};
    PutText(sink, NthText(SettingNames, static_cast<size_t>(fault.setting)));
    PutText(sink, " cannot be used (");
    PutText(sink, problem);
    PutText(sink, "): ");
    prefix[sink.length < sizeof prefix - 1 ? sink.length : sizeof prefix - 1] = '\0';
    ShowReceivedText(prefix, value != nullptr ? value : "", value != nullptr ? strlen(value) : 0);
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

// The code of each check that failed, in the order of the checks.
constexpr uint32_t CheckCodes[] = {
    0,
    CollectorCode(CollectorFailure::NotTrusted),
    CollectorCode(CollectorFailure::PolicyRefused),
    CollectorCode(CollectorFailure::PolicyRefused),
    CollectorCode(CollectorFailure::NotValidNow),
    CollectorCode(CollectorFailure::WrongName),
};

// After the certificate, the rule it breaks, by fault.
constexpr const char* PolicyRules[] = {
    "",
    "-bit key; the TLS policy takes RSA and DSA keys of 2048 bits or more, elliptic curves of 256 or more",
    " is signed with MD5 or SHA-1, which the TLS policy refuses",
    " does not allow server authentication",
    " has a name outside a CA's name constraints",
};

// The certificate and the rule it breaks, on standard error: the outcome
// line says only that the policy refused it.
void ReportPolicyFault(const TlsPolicyVerdict& verdict, const TlsCertificateFacts& certificate) {
    char line[192];
    ByteSink sink{line, sizeof line, 0};
    PutText(sink, verdict.position == 0 ? "The collector's certificate" : "The CA certificate ");
    if (verdict.position != 0) {
        PutUnsigned(sink, verdict.position);
        PutText(sink, " above the collector's");
    }
    if (verdict.fault == TlsPolicyFault::WeakKey) {
        PutText(sink, " has a ");
        PutUnsigned(sink, certificate.keyBits);
    }
    PutText(sink, PolicyRules[static_cast<size_t>(verdict.fault)]);
    // A line that cannot be written changes nothing of the run's outcome.
    (void)WriteConsoleLine(ConsoleStream::Error, line, sink.length < sizeof line ? sink.length : sizeof line);
}

// The collector as the handshake presents it, checked where the platform's
// library calls (platform/tls_library.h, TlsPeerCheck).
struct PeerCheckContext {
    const TlsRun* run;
    const char* host;
    bool checked;  // and passed
};

ErrorCode CheckPeer(void* context, const ByteStream& tls) {
    auto& peer = *static_cast<PeerCheckContext*>(context);
    TlsPeerPath path;
    path.count = 0;
    TlsCheck check;
    if (peer.run->pinned) {
        // The pin stands for the chain, the dates and the name; the key is
        // the policy's still.
        if (!PeerIsPinned(*peer.run, tls)) return CollectorCode(CollectorFailure::FingerprintMismatch);
        TlsCertificateFacts& collector = path.certificates[0];
        check = TlsPeerCertificateFacts(tls, &collector) ? TlsCheck::Passed : TlsCheck::Chain;
        collector.weakSignature = false;
        collector.namesPurposes = false;
        path.count = 1;
    } else {
        check = TlsVerifyPeer(tls, peer.host, &path);
    }
    if (check == TlsCheck::Chain) return CollectorCode(CollectorFailure::NotTrusted);
    // The policy comes before the dates and the name. Where the library
    // refused the chain by a rule of its own, the rule the policy names is
    // said, if any.
    const TlsPolicyVerdict verdict = CheckTlsPolicy(path);
    if (verdict.fault == TlsPolicyFault::None) {
        if (check == TlsCheck::NameConstraints) ReportPolicyFault({TlsPolicyFault::NameConstraints, 0}, path.certificates[0]);
        peer.checked = check == TlsCheck::Passed;
        return CheckCodes[static_cast<size_t>(check)];
    }
    ReportPolicyFault(verdict, path.certificates[verdict.position]);
    return verdict.fault == TlsPolicyFault::Purpose ? CollectorCode(CollectorFailure::PurposeRefused)
                                                    : CollectorCode(CollectorFailure::PolicyRefused);
}

// The host as the collector's certificate names it and SNI carries it: one
// trailing dot, which says the name is complete, is the same name.
void CertificateHostName(const char* host, char (&name)[HostCapacity]) {
    size_t length = strlen(host);
    if (length > 1 && host[length - 1] == '.') --length;
    memcpy(name, host, length);
    name[length] = '\0';
}

}  // namespace

ErrorCode PrepareTls(TlsRun** prepared) {
    // On the heap, for the run: the program file keeps no room for it.
    auto* run = static_cast<TlsRun*>(calloc(1, sizeof(TlsRun)));
    *prepared = run;
    if (run == nullptr) return CollectorCode(CollectorFailure::OutOfMemory);
    const TlsSettings settings = ReadTlsSettings(*run);
    run->pinned = settings.fingerprints != nullptr;
    // The platform's calls say which setting they refused, and why.
    TlsSettingFault fault{};
    ErrorCode code = 0;
    if (run->pinned && !ParseTlsFingerprints(settings.fingerprints, &run->pins)) {
        fault = {TlsSettingName::Fingerprint, TlsSettingProblem::NotAFingerprint, 0};
        code = CollectorCode(CollectorFailure::SettingUnusable);
    } else {
        code = LoadTlsLibrary(settings, &run->library, &fault);
        // A pinned run trusts the fingerprint alone: no store is read.
        if (code == 0 && !run->pinned) code = LoadTrustedCertificates(run->library, settings, &fault);
    }
    ForgetPassword(*run);
    if (code == CollectorCode(CollectorFailure::SettingUnusable)) ReportSettingFault(settings, fault);
    return code;
}

ErrorCode StartTls(TlsRun* run, ByteStream* stream, const char* host, const ConnectedPeer& peer, int64_t deadline) {
    char name[HostCapacity];
    CertificateHostName(host, name);
    PeerCheckContext context{run, name, false};
    ByteStream tls{};
    ErrorCode code = TlsHandshake(run->library, *stream, name, peer, TlsPeerCheck{CheckPeer, &context}, deadline, &tls);
    if (code == CollectorCode(CollectorFailure::PolicyRefused) && context.checked) {
        static constexpr char line[] =
            "The collector's key exchange uses a finite-field group under 2048 bits, which the TLS policy refuses";
        // A line that cannot be written changes nothing of the run's outcome.
        (void)WriteConsoleLine(ConsoleStream::Error, line, sizeof line - 1);
    }
    if (code != 0) return code;
    *stream = tls;
    return 0;
}

bool KeyMeetsTlsPolicy(const TlsCertificateFacts& certificate) {
    switch (certificate.keyKind) {
        case TlsKeyKind::Rsa:
        case TlsKeyKind::Dsa: return certificate.keyBits >= 2048;
        case TlsKeyKind::EllipticCurve: return certificate.keyBits >= 256;
        case TlsKeyKind::Edwards: return true;
        case TlsKeyKind::Unknown: break;
    }
    return false;
}

TlsPolicyVerdict CheckTlsPolicy(const TlsPeerPath& path) {
    const size_t count = path.count < TlsPathCapacity ? path.count : TlsPathCapacity;
    for (size_t i = 0; i < count; ++i) {
        const TlsCertificateFacts& certificate = path.certificates[i];
        const auto position = static_cast<uint8_t>(i);
        if (!KeyMeetsTlsPolicy(certificate)) return {TlsPolicyFault::WeakKey, position};
        const bool anchorsOwn = i + 1 == count && certificate.selfSigned;
        if (certificate.weakSignature && !anchorsOwn) return {TlsPolicyFault::WeakSignature, position};
        if (certificate.namesPurposes && !certificate.allowsServerAuth) return {TlsPolicyFault::Purpose, position};
    }
    return {TlsPolicyFault::None, 0};
}

void EndTls(TlsRun* run) {
    if (run == nullptr) return;
    if (run->library != nullptr) FreeTlsLibrary(run->library);
    ForgetPassword(*run);
    free(run);
}
