/*
 * Matches the DNS names of certificates against a host or a CA's constraint. Names come as a
 * pointer and a length, while the host ends at its zero byte, and both checks share one comparison
 * that folds ASCII case.
 */
#include "event_log/platform/host_names.h"

#include <cstring>

#include "event_log/common/ascii_text.h"

namespace {

bool SameLetters(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (FoldedAscii(a[i]) != FoldedAscii(b[i])) return false;
    }
    return true;
}

}  // namespace

bool NameCoversHost(const char* name, size_t length, const char* host) {
    if (length > 1 && name[length - 1] == '.') --length;
    const size_t hostLength = strlen(host);
    if (length == 0 || hostLength == 0 || memchr(name, '\0', length) != nullptr) return false;
    if (length < 2 || name[0] != '*' || name[1] != '.') {
        return length == hostLength && SameLetters(name, host, length);
    }
    // "*." and a suffix of two labels or more; host one label more.
    const char* suffix = name + 1;
    const size_t suffixLength = length - 1;
    // The search starts after the suffix's own dot, so "*.test" fails for want of a second one.
    if (memchr(suffix + 1, '.', suffixLength - 1) == nullptr || memchr(suffix + 1, '*', suffixLength - 1) != nullptr) {
        return false;
    }
    const char* firstDot = strchr(host, '.');
    return firstDot != nullptr && firstDot != host && static_cast<size_t>(host + hostLength - firstDot) == suffixLength &&
           SameLetters(firstDot, suffix, suffixLength);
}

bool NameWithinDnsConstraint(const char* name, size_t length, const char* constraint, size_t constraintLength) {
    if (constraintLength == 0) return true;
    if (length < constraintLength || !SameLetters(name + length - constraintLength, constraint, constraintLength)) {
        return false;
    }
    // The constraint's labels whole: the name itself, or labels before a dot.
    return constraint[0] == '.' || length == constraintLength || name[length - constraintLength - 1] == '.';
}
