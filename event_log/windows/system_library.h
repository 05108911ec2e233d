// DLLs that only some runs need, loaded by those runs alone.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>

#include "event_log/common/error_code.h"

// Loads a DLL from the system folder alone, never one planted beside the
// program, and looks up its functions: names holds their names, each ended
// by a zero, in the order of the function pointers that fill functions
// (size bytes). 0, the load's error, or ERROR_PROC_NOT_FOUND.
ErrorCode LoadSystemFunctions(const wchar_t* library, const char* names, void* functions, size_t size);

// The names of a list of functions, X(name) each, as LoadSystemFunctions
// takes them.
#define PELLUCART_FUNCTION_NAME(name) #name "\0"
