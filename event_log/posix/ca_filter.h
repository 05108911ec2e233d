// Finding the few CAs that can sign a chain in a store of many PEM
// certificates without decoding them all. A certificate holds its subject
// name as DER bytes; those bytes, base64-encoded at each of the three byte
// alignments a name can start at, are searched in each PEM block's base64
// text with its line breaks removed. Only a block that holds one is worth
// decoding and checking exactly. A block with anything else between its
// BEGIN and END (spaces, tabs, a carriage return inside a line, a header
// line, stray bytes) cannot be searched that way and is always handed
// over; blocks are found where GnuTLS finds them, not only at the start of
// a line: the filter never misses a CA that GnuTLS would read from the same
// text (fuzz/fuzz_ca_filter.cpp holds it to that). Pure functions: nothing
// is read from files here.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t CaNameCapacity = 1024;  // DER bytes of a name

struct CaNamePatterns {
    // The name's base64 text for a name that starts 0, 1 or 2 bytes into a
    // three-byte group: whole groups only, so it stands in any encoding of
    // a certificate holding the name at such an offset.
    char text[3][CaNameCapacity / 3 * 4 + 4];
    size_t length[3];
};

// False when the name is too long to search for (or too short to be one).
bool MakeCaNamePatterns(const uint8_t* name, size_t length, CaNamePatterns* patterns);

// Called for each block worth decoding: its whole PEM text, from
// "-----BEGIN" to the end of its "-----END ...-----" line.
using CaBlockFound = void (*)(const char* block, size_t length, void* context);

// Hands found every certificate block of text that may hold one of the
// names, and every block that cannot be searched. Returns how many
// certificate blocks text has (with no names, it only counts them).
size_t ScanPemForNames(const char* text, size_t length, const CaNamePatterns* names, size_t nameCount,
                       CaBlockFound found, void* context);
