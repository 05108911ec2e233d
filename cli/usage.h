// The usage screen shown when the program is started without arguments.
#pragma once

#include "event_log/common/error_code.h"

// The file name part of a module path: everything after the last separator.
const char* FileNameOfPath(const char* path);

// Prints the nine usage lines. Returns 0, or the error code of the first
// line that could not be written.
ErrorCode PrintUsage(const char* programFileName);
