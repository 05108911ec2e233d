/*
 * Fills a caller's table of function pointers from a DLL that is left loaded, so the pointers stay
 * valid.
 */
#include "event_log/windows/system_library.h"

#include <cstring>

ErrorCode LoadSystemFunctions(const wchar_t* library, const char* names, void* functions, size_t size) {
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return GetLastError();
    auto* slot = static_cast<FARPROC*>(functions);
    // The table's size alone ends the walk: 16 bytes of 8-byte pointers take two names.
    for (size_t i = 0; i < size / sizeof(FARPROC); ++i, names += strlen(names) + 1) {
        if ((slot[i] = GetProcAddress(module, names)) == nullptr) return ERROR_PROC_NOT_FOUND;
    }
    return 0;
}
