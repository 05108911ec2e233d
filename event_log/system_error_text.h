// The platform's text for an error code, as the program prints it.
#pragma once

#include <cstddef>

#include "event_log/platform.h"

// What the platform says for an error code, without the trailing full stops,
// blanks and line breaks; "" when it has no text for it.
inline constexpr size_t SystemErrorTextCapacity = 256;
void SystemErrorText(DWORD code, char (&text)[SystemErrorTextCapacity]);
