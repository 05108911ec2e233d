// The event request built from the command line: the conversion rules for
// its arguments, pure functions. The request record itself is in
// event_log/event_record.h.
#pragma once

#include <cstdint>

#include "event_log/common/event_record.h"
#include "event_log/formats/log_entry.h"

// Positions 1 to 6 of the command line: message, uncpath, type, categoryid,
// eventid, logname.
inline constexpr int RequestArgumentCount = 6;

// Parses a decimal ("-12", "+7", "0042") or hexadecimal ("$1F", "x1f",
// "0X1F") 32-bit integer after optional leading spaces. Anything else, or a
// value out of range, gives fallback. A null text counts as empty.
int32_t ParseIntegerOr(const char* text, int32_t fallback);

// A number (its low 16 bits) or one of error, warning, success, fail;
// anything else is the information type.
uint16_t ParseEventType(const char* text);

// Builds the request from the first argumentCount entries of arguments
// (position 1 first), and its texts as typed from the same places of
// utf8Arguments (nullptr: the same as arguments); missing and empty
// arguments take their defaults. The record's tick count is left 0: the
// writer stamps it with the entry's origin. Never fails.
EventRequest BuildEventRequest(int argumentCount, const char* const* arguments,
                               const char* const* utf8Arguments = nullptr);
