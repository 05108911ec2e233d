// The name rule of a collector's certificate, for a TLS library that
// leaves it to the program (Schannel's SSL policy matches a wildcard over
// a single-label suffix): RFC 6125's, as GnuTLS and OpenSSL apply it.
#pragma once

#include <cstddef>

// Whether a certificate's DNS name (a subjectAltName's, or the CN's where
// there is none) covers host, a name without a trailing dot: the same
// labels, ASCII letters in any case, one trailing dot of the name's
// ignored; or a leftmost label "*" standing for exactly one label of host,
// over at least two labels more ("*.example.test", never "*.test").
bool NameCoversHost(const char* name, size_t length, const char* host);

// Whether a certificate's DNS name lies within a CA's dNSName constraint
// (RFC 5280, 4.2.1.10): the constraint's labels, whole, with any number of
// labels before them ("example.test" takes "example.test" and
// "www.example.test", not "badexample.test"); one that starts with "."
// only names below it; an empty one every name. ASCII letters in any case.
bool NameWithinDnsConstraint(const char* name, size_t length, const char* constraint, size_t constraintLength);
