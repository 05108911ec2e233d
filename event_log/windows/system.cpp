// The program's boundary with Windows (platform/system.h): the clock, the
// host name, the process and the tick count an entry names, the program
// file, Windows' own error texts and the exit.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "event_log/platform/system.h"

namespace {

// UTC now, with microseconds: the precise clock where Windows has it (8
// and later), else the ordinary one.
UtcTime CurrentUtcTime() {
    using PreciseTime = void(WINAPI*)(FILETIME*);
    auto precise = reinterpret_cast<PreciseTime>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    FILETIME now;
    if (precise != nullptr) {
        precise(&now);
    } else {
        GetSystemTimeAsFileTime(&now);
    }
    SYSTEMTIME date;
    FileTimeToSystemTime(&now, &date);
    // The 100-nanosecond intervals within the millisecond, in 32-bit
    // arithmetic (a 32-bit program would otherwise carry the C runtime's
    // 64-bit division): 2^32 is 7296 modulo 10000.
    const uint32_t withinMillisecond = (now.dwHighDateTime % 10000 * 7296 + now.dwLowDateTime % 10000) % 10000;
    return UtcTime{date.wYear,
                   static_cast<uint8_t>(date.wMonth),
                   static_cast<uint8_t>(date.wDay),
                   static_cast<uint8_t>(date.wHour),
                   static_cast<uint8_t>(date.wMinute),
                   static_cast<uint8_t>(date.wSecond),
                   date.wMilliseconds * 1000u + withinMillisecond / 10};
}

}  // namespace

namespace os {

void ReadEntryOrigin(EntryOrigin* origin) {
    origin->time = CurrentUtcTime();
    DWORD length = sizeof origin->hostName - 1;
    if (!GetComputerNameExA(ComputerNameDnsHostname, origin->hostName, &length)) origin->hostName[0] = '\0';
    origin->hostName[sizeof origin->hostName - 1] = '\0';
    origin->processId = GetCurrentProcessId();
    // GetTickCount's value: the low 32 bits of the same count, one import fewer.
    origin->tickCount = static_cast<uint32_t>(GetTickCount64());
}

void ProgramFilePath(char* path, size_t capacity) {
    if (capacity == 0) return;
    DWORD length = GetModuleFileNameA(nullptr, path, static_cast<DWORD>(capacity));
    if (length >= capacity) length = 0;
    path[length] = '\0';
}

size_t SystemText(ErrorCode code, char* text, size_t capacity) {
    // Inserts are ignored: no arguments are passed, so a system text that
    // holds "%1" must show it rather than read arguments that are not there.
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = FormatMessageA(flags, nullptr, code, 0, text, static_cast<DWORD>(capacity), nullptr);
    if (length >= capacity) length = 0;
    if (capacity > 0) text[length] = '\0';
    return length;
}

void EndProcess(ErrorCode exitCode) { ExitProcess(exitCode); }

}  // namespace os
