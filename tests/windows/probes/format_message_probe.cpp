// Formats event ids from a message DLL the way Event Viewer does: the DLL
// loaded as a data file, FormatMessageA with the entry's two strings as an
// argument array. Prints one line per id: "<id> <language>: <text>" with
// CR and LF written as \r and \n, or "<id> <language>: error <code>".
// Usage: format_message_probe DLL MESSAGE NOTE ID...
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: format_message_probe DLL MESSAGE NOTE ID...\n");
        return 2;
    }
    HMODULE messages = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (messages == nullptr) {
        printf("cannot load %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    DWORD_PTR strings[2] = {reinterpret_cast<DWORD_PTR>(argv[2]), reinterpret_cast<DWORD_PTR>(argv[3])};
    for (int i = 4; i < argc; ++i) {
        DWORD id = strtoul(argv[i], nullptr, 10);
        const DWORD languages[] = {0, 0x409};
        for (DWORD language : languages) {
            char text[1024];
            DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, messages, id,
                                          language, text, sizeof text, reinterpret_cast<va_list*>(strings));
            printf("%lu %04lx: ", id, language);
            if (length == 0) {
                printf("error %lu\n", GetLastError());
                continue;
            }
            for (DWORD c = 0; c < length; ++c) {
                if (text[c] == '\r') {
                    fputs("\\r", stdout);
                } else if (text[c] == '\n') {
                    fputs("\\n", stdout);
                } else {
                    putchar(text[c]);
                }
            }
            putchar('\n');
        }
    }
    FreeLibrary(messages);
    return 0;
}
