// Pellucart: writes one entry into the event log of this or another computer.
#include "cli/event_request.h"
#include "cli/program_entry.h"
#include "cli/usage.h"
#include "event_log/event_log_writer.h"
#include "event_log/platform/system.h"

namespace {

ErrorCode ShowUsage() {
    char path[4096];
    os::ProgramFilePath(path, sizeof path);
    return PrintUsage(FileNameOfPath(path));
}

}  // namespace

ErrorCode PellucartMain(const ProgramArguments& arguments) {
    if (arguments.count <= 1) return ShowUsage();
    const EventRequest request =
        BuildEventRequest(arguments.count - 1, arguments.texts + 1, arguments.utf8Texts + 1);
    return WriteEventToLog(request);
}
