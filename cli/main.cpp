// Pellucart: writes one entry into the event log of this or another computer.
#include "cli/event_request.h"
#include "cli/usage.h"
#include "event_log/event_log_writer.h"
#include "event_log/platform.h"

namespace {

DWORD ShowUsage() {
    char path[4096];
    DWORD length = os::GetModuleFileNameA(nullptr, path, sizeof path);
    if (length >= sizeof path) length = 0;
    path[length] = '\0';
    return PrintUsage(FileNameOfPath(path));
}

}  // namespace

int main(int argc, char** argv) {
    DWORD exitCode;
    if (argc <= 1) {
        exitCode = ShowUsage();
    } else {
        EventRequest request = BuildEventRequest(argc - 1, argv + 1);
        exitCode = WriteEventToLog(request);
    }
    os::ExitProcess(exitCode);
}
