// msvcrt's own split of the command line, the one its start-up makes:
// narrow (in the code page) and wide (UTF-16), the same arguments in the
// same places.
#pragma once

struct StartupInfo {
    int newMode;
};

extern "C" int __getmainargs(int* count, char*** arguments, char*** environment, int expandWildcards,
                             StartupInfo* info);
extern "C" int __wgetmainargs(int* count, wchar_t*** arguments, wchar_t*** environment, int expandWildcards,
                              StartupInfo* info);
