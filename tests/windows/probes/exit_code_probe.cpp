// Runs the command line that follows its own name and says on standard
// error with which full 32-bit code it ended: under Wine a process's exit
// status keeps only 8 bits. Built for the tests, not shipped.
#include <windows.h>

#include <cstdio>

int main() {
    // The rest of the command line exactly as given, quotes and all.
    const wchar_t* rest = GetCommandLineW();
    if (*rest == L'"') {
        for (++rest; *rest != L'\0' && *rest != L'"'; ++rest) {
        }
        if (*rest == L'"') ++rest;
    } else {
        while (*rest != L'\0' && *rest != L' ' && *rest != L'\t') ++rest;
    }
    while (*rest == L' ' || *rest == L'\t') ++rest;

    static wchar_t commandLine[32768];
    lstrcpynW(commandLine, rest, sizeof commandLine / sizeof commandLine[0]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Wine on a loaded machine now and then fails a start with
    // ERROR_INTERNAL_ERROR before the program runs at all: tried again, a
    // few times, so that no verdict rests on it.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) Sleep(200);
        started = CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) {
        fprintf(stderr, "exit code probe: cannot start: %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    fprintf(stderr, "exit code: 0x%08lX\n", code);
    return 0;
}
