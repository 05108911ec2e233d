// The process entry on POSIX: the arguments are the bytes the command line
// gave, which are also the text a collector gets.
#include "event_log/platform.h"

int main(int argc, char** argv) {
    const ProgramArguments arguments{argc, argv, argv};
    os::EndProcess(PellucartMain(arguments));
}
