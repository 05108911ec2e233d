// How the program is entered: each platform's process entry
// (event_log/posix/program_entry.cpp, event_log/windows/program_entry.cpp)
// decodes the command line once and calls PellucartMain with it.
#pragma once

#include "event_log/common/error_code.h"

// The command line. Position 0 is the program's own name.
struct ProgramArguments {
    int count;
    // As the platform hands them over: on Windows in the code page, where a
    // character the code page lacks is lost.
    const char* const* texts;
    // The same arguments with every character as typed, in UTF-8: on
    // Windows from their UTF-16; elsewhere the same texts.
    const char* const* utf8Texts;
};

// The program, entered with its arguments; returns the exit code.
ErrorCode PellucartMain(const ProgramArguments& arguments);
