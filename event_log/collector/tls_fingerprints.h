// The collector certificates a run pins by their fingerprints. Pure
// functions: nothing is read from the environment or the network here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/platform/tls_library.h"

// The collector certificates a run trusts by their SHA-256 fingerprints: one
// for each collector of a list at the most.
inline constexpr size_t MaxPinnedFingerprints = 8;
struct PinnedFingerprints {
    size_t count;
    uint8_t digests[MaxPinnedFingerprints][Sha256Size];
};

// Reads one or more fingerprints separated by commas, each "sha256:" and 64
// hexadecimal digits, or the line "sha256 Fingerprint=..." as openssl x509
// -fingerprint prints it; colons allowed anywhere among the digits, any
// letter case throughout. False for anything else, or for too many.
bool ParseTlsFingerprints(const char* text, PinnedFingerprints* pins);

// Whether digest is one of the pinned fingerprints.
bool IsPinned(const PinnedFingerprints& pins, const uint8_t* digest);
