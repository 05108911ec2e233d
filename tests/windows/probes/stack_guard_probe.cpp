// The program's own entry and stack protector without the rest of the
// program: "guard" prints the guard this run was given, in hexadecimal;
// "overrun TEXT" copies TEXT into an 8-byte buffer of a protected function
// and prints "returned" if that function returns. Built for the tests, not
// shipped.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "cli/program_entry.h"

extern "C" uintptr_t __stack_chk_guard;

namespace {

void Print(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

// Byte by byte through a volatile pointer: neither the compiler nor a
// fortified copy stops it, only the guard on return.
__attribute__((noinline)) void Overrun(const char* text) {
    char buffer[8];
    volatile char* to = buffer;
    for (size_t i = 0; text[i] != '\0'; ++i) to[i] = text[i];
}

}  // namespace

ErrorCode PellucartMain(const ProgramArguments& arguments) {
    if (arguments.count == 2 && strcmp(arguments.texts[1], "guard") == 0) {
        char line[2 * sizeof __stack_chk_guard + 3];
        size_t at = 0;
        for (int shift = 8 * sizeof __stack_chk_guard - 4; shift >= 0; shift -= 4) {
            line[at++] = "0123456789abcdef"[(__stack_chk_guard >> shift) & 0xF];
        }
        memcpy(line + at, "\r\n", 3);
        Print(line);
        return 0;
    }
    if (arguments.count == 3 && strcmp(arguments.texts[1], "overrun") == 0) {
        Overrun(arguments.texts[2]);
        Print("returned\r\n");
        return 0;
    }
    Print("usage: stack_guard_probe guard | overrun TEXT\r\n");
    return ERROR_INVALID_PARAMETER;
}
