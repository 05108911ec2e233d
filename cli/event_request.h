// The event request built from the command line: the conversion rules for
// its arguments. The request record itself is in event_log/event_record.h.
#pragma once

#include <cstdint>

#include "event_log/event_record.h"
#include "event_log/formats/log_entry.h"

// The note every entry carries, spelt as it has always been: stored
// entries and the scripts that search for them hold it as it is.
inline constexpr char CreatorNote[] = "This entty was created by Vantorrel Pellucart";
inline constexpr char DefaultSourceName[] = "Vantorrel";


// Positions 1 to 6 of the command line: message, uncpath, type, categoryid,
// eventid, logname.
inline constexpr int RequestArgumentCount = 6;

// Parses a decimal ("-12", "+7", "0042") or hexadecimal ("$1F", "x1f",
// "0X1F") 32-bit integer after optional leading spaces. Anything else, or a
// value out of range, gives fallback. A null text counts as empty.
int32_t ParseIntegerOr(const char* text, int32_t fallback);

// Equal ignoring the case of the ASCII letters a to z only.
bool SameTextAscii(const char* a, const char* b);

// A number (its low 16 bits) or one of error, warning, success, fail;
// anything else is the information type.
uint16_t ParseEventType(const char* text);

// Builds the request from the first argumentCount entries of arguments
// (position 1 first), and its texts as typed from the same places of
// unicodeArguments (nullptr: the same as arguments); missing and empty
// arguments take their defaults. Reads the tick count. Never fails.
EventRequest BuildEventRequest(int argumentCount, const char* const* arguments,
                               const char* const* unicodeArguments = nullptr);
