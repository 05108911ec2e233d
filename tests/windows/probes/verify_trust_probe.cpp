// Asks Windows whether a file's Authenticode signature is valid and chains
// to a trusted root, as Explorer and SmartScreen ask: WinVerifyTrust with
// the generic policy, no user interface and no revocation check. Prints
// its answer as 0x and eight hexadecimal digits (0x00000000 for a valid
// signature) and ends with 0 for one, 1 otherwise. Built for the tests,
// not shipped.
//   verify_trust_probe <file>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: verify_trust_probe <file>\n");
        return 2;
    }
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = argv[1];
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID policy = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG answer = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);
    printf("0x%08lX\n", static_cast<unsigned long>(answer));
    return answer == ERROR_SUCCESS ? 0 : 1;
}
