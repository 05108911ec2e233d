// The TLS error codes with their texts, and the reading of a pinned
// certificate fingerprint. Pure functions: nothing is read from the
// environment or the network here.
#pragma once

#include <cstddef>
#include <cstdint>

// TLS failures lie above every errno value and every status a shell gives a
// program killed by a signal (128 + a signal number up to 64).
inline constexpr uint32_t TlsHandshakeFailed = 200;
inline constexpr uint32_t TlsNotTrusted = 201;
inline constexpr uint32_t TlsNotValidNow = 202;
inline constexpr uint32_t TlsWrongName = 203;
inline constexpr uint32_t TlsFingerprintMismatch = 204;
inline constexpr uint32_t TlsSettingUnusable = 205;
inline constexpr uint32_t TlsUnavailable = 206;

// The text of a TLS code; nullptr for any other code.
const char* TlsErrorText(uint32_t code);

inline constexpr size_t Sha256Size = 32;

// Reads "sha256:" and 64 hexadecimal digits, colons allowed anywhere after
// the prefix, any letter case throughout. False for anything else.
bool ParseTlsFingerprint(const char* text, uint8_t (&digest)[Sha256Size]);
