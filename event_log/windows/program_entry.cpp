// The process entry on Windows, in place of the MinGW runtime's start-up.
#include "event_log/platform.h"
#include "event_log/windows/main_arguments.h"

int main(int argc, char** argv);

// GCC's main calls __main first to run static constructors, which is the
// start-up's to provide; the program has none to run.
extern "C" void __main() {}

// The process entry, in place of the MinGW runtime's start-up: the
// program needs none of it (no static constructors, no stdio, no threads
// of the runtime's). The command line is split by msvcrt's own
// __getmainargs, exactly as that start-up splits it, wildcards untouched.
extern "C" void PellucartStart() {
    int count = 0;
    char** arguments = nullptr;
    char** environment = nullptr;
    StartupInfo info{0};
    if (__getmainargs(&count, &arguments, &environment, 0, &info) != 0) ExitProcess(ERROR_NOT_ENOUGH_MEMORY);
    ExitProcess(static_cast<UINT>(main(count, arguments)));
}
