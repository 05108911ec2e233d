// RELP, the Reliable Event Logging Protocol that rsyslog's imrelp speaks:
// the client's commands and the reading of the collector's answers. Pure
// functions: nothing is sent or received here.
//
// A frame is TXNR SP COMMAND SP DATALEN [SP DATA] LF, with a transaction
// number of 1 to 9 digits, a command of 1 to 32 letters and a data length
// of 1 to 9 digits; the data is there only when its length is not 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/common/version.h"

inline constexpr uint32_t RelpOpenTransaction = 1;
inline constexpr uint32_t RelpSyslogTransaction = 2;
inline constexpr uint32_t RelpCloseTransaction = 3;

// Room a command's header needs in front of its data ("NNN syslog LEN ")
// and its trailer behind it.
inline constexpr size_t RelpHeaderRoom = 48;
inline constexpr size_t RelpTrailerRoom = 1;

// Writes "txnr command length " just in front of data and the trailer just
// behind it (data must have RelpHeaderRoom bytes in front and
// RelpTrailerRoom behind); a command without data is "txnr command 0".
// Returns where the frame starts; *frameLength is its length.
char* FrameRelpCommand(uint32_t txnr, const char* command, char* data, size_t dataLength, size_t* frameLength);

// The offer the program sends with open: the protocol version, the
// program, and the one command it uses.
inline constexpr char RelpOpenOffers[] = "relp_version=0\nrelp_software=pellucart," PELLUCART_VERSION "\ncommands=syslog";

enum class RelpRead { Incomplete, Malformed, Complete };

struct RelpFrame {
    uint32_t txnr;
    char command[33];
    const char* data;  // into the bytes read, dataLength bytes
    size_t dataLength;
    size_t frameLength;  // of the whole frame, trailer included
};

// Reads the first frame of bytes. Incomplete while bytes are a proper start
// of a well-formed frame, Malformed as soon as they cannot be.
RelpRead ReadRelpFrame(const char* bytes, size_t length, RelpFrame* frame);

// The status code that begins an rsp frame's data ("200 OK" gives 200);
// -1 when the data does not begin with three digits and then a space, a
// line feed or its end.
int RelpResponseCode(const RelpFrame& frame);

// Whether an open answer offers the syslog command: a line
// "commands=..." in its data with syslog among its comma-separated names.
bool RelpOffersSyslog(const RelpFrame& frame);

// The human-readable part of an rsp frame ("500 command disabled"): its
// data up to the first line feed. Returns the length.
size_t RelpResponseText(const RelpFrame& frame, const char** text);
