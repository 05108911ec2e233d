// The process entry on Windows, in place of the MinGW runtime's start-up.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "cli/program_entry.h"
#include "event_log/windows/main_arguments.h"
#include "event_log/windows/stack_guard.h"

namespace {

// The arguments' own characters in UTF-8, on the heap for the run: the
// narrow arguments where msvcrt gives no wide ones at the same places, or
// an argument cannot be converted.
const char* const* Utf8Arguments(int count, char** narrow) {
    int wideCount = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    StartupInfo info{0};
    if (__wgetmainargs(&wideCount, &wide, &environment, 0, &info) != 0 || wide == nullptr || wideCount != count) {
        return narrow;
    }
    HANDLE heap = GetProcessHeap();
    auto* texts = static_cast<const char**>(HeapAlloc(heap, 0, static_cast<SIZE_T>(count) * sizeof(char*)));
    if (texts == nullptr) return narrow;
    for (int i = 0; i < count; ++i) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        auto* utf8 = size > 0 ? static_cast<char*>(HeapAlloc(heap, 0, static_cast<SIZE_T>(size))) : nullptr;
        if (utf8 == nullptr || WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8, size, nullptr, nullptr) != size) {
            texts[i] = narrow[i];
        } else {
            texts[i] = utf8;
        }
    }
    return texts;
}

// The program: the command line split by msvcrt's own __getmainargs and
// __wgetmainargs, exactly as the runtime's start-up splits it, wildcards
// untouched, once in the code page and once in UTF-16.
[[noreturn]] __attribute__((noinline)) void RunProgram() {
    int count = 0;
    char** narrow = nullptr;
    char** environment = nullptr;
    StartupInfo info{0};
    if (__getmainargs(&count, &narrow, &environment, 0, &info) != 0) ExitProcess(ERROR_NOT_ENOUGH_MEMORY);
    const ProgramArguments arguments{count, narrow, Utf8Arguments(count, narrow)};
    ExitProcess(PellucartMain(arguments));
}

}  // namespace

// The process entry, in place of the MinGW runtime's start-up: the
// program needs none of it (no static constructors, no stdio, no threads
// of the runtime's). It sets the stack protector's guard, which that
// start-up would have set, and so runs unprotected itself; everything it
// calls after is protected.
extern "C" __attribute__((no_stack_protector)) void PellucartStart() {
    SetStackGuard();
    RunProgram();
}
