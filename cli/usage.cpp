/*
 * Prints the usage screen: a first line assembled around the program's file name, then the fixed
 * lines, until one cannot be written.
 */
#include "cli/usage.h"

#include <cstring>

#include "event_log/common/ascii_text.h"
#include "event_log/outcome_line.h"
#include "event_log/platform/system.h"

const char* FileNameOfPath(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        // Moves on at each separator, so "/usr/bin/tool" ends at "tool" and a path ending in a
        // separator gives an empty name. The result points into path.
        if (IsPathSeparator(*p)) name = p + 1;
    }
    return name;
}

ErrorCode PrintUsage(const char* programFileName) {
    static constexpr char usagePrefix[] = "Usage: ";
    static constexpr char usageArguments[] =
        " \"message\" [uncpath] [type] [categoryid] [eventid] [logname]";
    static constexpr const char* lines[] = {
        "Type can be an 16-bit integer or one of the following names:",
        "error    Error type",
        "info     Information type(default type used)",
        "warning  Warning Type",
        "success  Audit Success type",
        "fail     Audit Failure type",
        "",
        "You can use the word NULL for the [uncpath] if its the local computer",
    };

    // A module path is at most a few thousand bytes; a longer name is cut.
    char first[sizeof usagePrefix + 4096 + sizeof usageArguments];
    // The same 4096 as in the size of first: the copies below rely on this bound.
    size_t nameLength = BoundedLength(programFileName, 4096);
    char* end = first;
    memcpy(end, usagePrefix, sizeof usagePrefix - 1);
    end += sizeof usagePrefix - 1;
    memcpy(end, programFileName, nameLength);
    end += nameLength;
    // Copied with its terminating zero, which ends the assembled line.
    memcpy(end, usageArguments, sizeof usageArguments);

    ErrorCode code = PrintLine(first);
    for (const char* line : lines) {
        if (code != 0) break;
        code = PrintLine(line);
    }
    return code;
}
