// The stack protector on Windows: the guard GCC's protected functions
// compare their frame's copy with on return, and what ends the process when
// the two differ. With the C runtime's start-up left out nothing else sets
// the guard, and the functions that libssp would bring are defined here:
// its failure routines write to standard error through the C runtime and
// its guard is set by a constructor that never runs.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// RtlGenRandom, advapi32's SystemFunction036, after windows.h.
#include <ntsecapi.h>

#include <cstddef>
#include <cstdint>

#include "event_log/windows/stack_guard.h"

namespace {

// What Windows' own programs end with when a stack cookie is found
// overwritten (STATUS_STACK_BUFFER_OVERRUN).
constexpr UINT StackBufferOverrun = 0xC0000409;

// Ends the process at once: nothing of it that may be overwritten (its
// stack, its heap, its handlers) runs again.
[[noreturn]] void EndOverrunProcess() {
    TerminateProcess(GetCurrentProcess(), StackBufferOverrun);
    __builtin_trap();
}

}  // namespace

extern "C" {

// Set by SetStackGuard before any protected function runs; zero until
// then, so that the program has no initialised data and no section of the
// file for it.
uintptr_t __stack_chk_guard;

// A protected function found its frame's copy of the guard overwritten.
[[noreturn]] void __stack_chk_fail() { EndOverrunProcess(); }

// A fortified copy would have written past the end of its destination.
[[noreturn]] void __chk_fail() { EndOverrunProcess(); }

// The fortified memcpy, the one fortified call the program makes: libssp's
// brings a table of unwind data that takes a section, 512 bytes of the
// file, of its own.
void* __memcpy_chk(void* destination, const void* source, size_t length, size_t destinationLength) {
    if (length > destinationLength) __chk_fail();
    return __builtin_memcpy(destination, source, length);
}

}  // extern "C"

// Not protected itself: its own frame would be checked against the guard
// it replaces.
__attribute__((no_stack_protector)) void SetStackGuard() {
    uintptr_t guard = 0;
    if (!RtlGenRandom(&guard, sizeof guard)) {
        // No random source: what differs from run to run (the time, the
        // process, where the stack lies).
        guard = static_cast<uintptr_t>(GetTickCount64()) ^ (static_cast<uintptr_t>(GetCurrentProcessId()) << 16) ^
                reinterpret_cast<uintptr_t>(&guard);
    }
    // The guard's first byte in memory is zero, as glibc makes it: a
    // string copy that runs over a buffer ends at that byte, and cannot
    // write the rest of the guard back.
    guard &= ~static_cast<uintptr_t>(0xFF);
    if (guard == 0) guard = static_cast<uintptr_t>(0x2F8A5DC3E1B49700ull);
    __stack_chk_guard = guard;
}
