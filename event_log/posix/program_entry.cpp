// The process entry on POSIX: the arguments are the bytes the command line
// gave, which are also the text a collector gets.
#include <signal.h>

#include "cli/program_entry.h"
#include "event_log/platform/system.h"

int main(int argc, char** argv) {
    // A closed pipe or socket must give EPIPE, not end the process: the run
    // still ends with its outcome's code.
    signal(SIGPIPE, SIG_IGN);
    const ProgramArguments arguments{argc, argv, argv};
    os::EndProcess(PellucartMain(arguments));
}
