// A table of a library's functions for the runs that load it: a list macro
// names them, X(name) each, and PELLUCART_FUNCTION_POINTER(name) declares
// each one's pointer with the library's own declaration for its type.
#pragma once

#define PELLUCART_FUNCTION_POINTER(name) decltype(&::name) name;
