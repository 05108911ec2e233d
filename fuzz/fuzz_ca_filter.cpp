// Fuzzes the filter that picks a store's CAs by name against GnuTLS's own
// reading of the same text: every certificate GnuTLS reads from it is
// handed over, whole, when its subject is the name looked for, whatever
// stands around it (lines joined, other BEGIN lines, CRs, headers). The
// filter may hand over more; it never hides one.
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "event_log/posix/ca_filter.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "property violated: %s\n", what);
        abort();
    }
}

struct Search {
    gnutls_x509_crt_t wanted;
    bool found;
};

// A handed-over block that GnuTLS reads as the certificate looked for.
void Compare(const char* block, size_t length, void* context) {
    auto* search = static_cast<Search*>(context);
    gnutls_x509_crt_t certificate;
    if (gnutls_x509_crt_init(&certificate) != 0) return;
    gnutls_datum_t text{reinterpret_cast<unsigned char*>(const_cast<char*>(block)), static_cast<unsigned>(length)};
    if (gnutls_x509_crt_import(certificate, &text, GNUTLS_X509_FMT_PEM) == 0 &&
        gnutls_x509_crt_equals(certificate, search->wanted)) {
        search->found = true;
    }
    gnutls_x509_crt_deinit(certificate);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the given size, so that any read past it is caught.
    std::vector<char> text(data, data + size);
    gnutls_datum_t whole{reinterpret_cast<unsigned char*>(text.data()), static_cast<unsigned>(text.size())};
    gnutls_x509_crt_t* certificates = nullptr;
    unsigned count = 0;
    if (gnutls_x509_crt_list_import2(&certificates, &count, &whole, GNUTLS_X509_FMT_PEM, 0) < 0) return 0;
    for (unsigned i = 0; i < count; ++i) {
        gnutls_datum_t subject{};
        Check(gnutls_x509_crt_get_raw_dn(certificates[i], &subject) == 0, "GnuTLS reads no subject");
        CaNamePatterns patterns;
        MakeCaNamePatterns(subject.data, subject.size, &patterns);
        Search search{certificates[i], false};
        const size_t blocks = ScanPemForNames(text.data(), text.size(), &patterns, 1, Compare, &search);
        Check(search.found, "a certificate GnuTLS reads is hidden");
        Check(blocks >= 1, "a store GnuTLS reads a certificate from counts none");
        gnutls_free(subject.data);
    }
    for (unsigned i = 0; i < count; ++i) gnutls_x509_crt_deinit(certificates[i]);
    gnutls_free(certificates);
    return 0;
}
