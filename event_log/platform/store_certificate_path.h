// The name of a client certificate in the Windows certificate store, as
// PowerShell writes it. A pure function: no store is opened here.
#pragma once

#include <cstddef>
#include <cstdint>

// Cert:\CurrentUser\My\<thumbprint> or Cert:\LocalMachine\<store>\<thumbprint>.
inline constexpr size_t Sha1Size = 20;
inline constexpr size_t StoreNameCapacity = 64;
enum class StoreLocation { CurrentUser, LocalMachine };
struct StoreCertificatePath {
    StoreLocation location;
    char16_t store[StoreNameCapacity];  // its name, ended by a zero: "My"
    uint8_t thumbprint[Sha1Size];       // the certificate's SHA-1
};

// Whether a setting starts with "Cert:\" in any letter case: then it names
// a certificate of the store, not a file.
bool NamesStoreCertificate(const char* setting);

// Reads "Cert:\<location>\<store>\<thumbprint>": the location CurrentUser
// or LocalMachine and the prefix in any letter case, a store name of letters
// and digits, and a thumbprint of 40 hexadecimal digits in any case, with
// spaces anywhere among them and the invisible left-to-right mark (U+200E)
// that Windows' certificate dialog puts before a thumbprint copied from it.
// False for anything else.
bool ParseStoreCertificatePath(const char16_t* setting, StoreCertificatePath* path);
