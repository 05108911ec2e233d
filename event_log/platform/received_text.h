// What a collector sent, or a name as the caller gave it, shown to the
// person running the program when it explains a failure: one line on
// standard error.
#pragma once

#include <cstddef>

// Writes prefix (at most 256 bytes of it) and then text up to its first
// line break, at most 200 bytes of it, each control code as '?' (C0, DEL,
// and C1 raw or in UTF-8): the text comes from the network or a command
// line, and a terminal shows it.
void ShowReceivedText(const char* prefix, const char* text, size_t length);
