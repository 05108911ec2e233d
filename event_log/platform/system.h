// The operating-system calls every platform's library makes (posix/ or
// windows/): what an entry says about where it comes from, the program
// file, the system's error texts, the environment's settings, the clock,
// the console and the exit. The code above them is the same on every
// platform, and no Windows type or call crosses this line; the
// destinations' own calls are in destination.h, byte_stream.h and
// tls_library.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/common/error_code.h"
#include "event_log/formats/log_entry.h"

// Room for this computer's name: the 255 bytes a syslog header keeps, one
// more to tell a longer name apart, and the end.
inline constexpr size_t HostNameCapacity = 257;

// Where an entry comes from, read once for it.
struct EntryOrigin {
    UtcTime time;
    char hostName[HostNameCapacity];  // "" when the computer has none
    uint32_t processId;
    uint32_t tickCount;  // milliseconds since the system started, in 32 bits
};

namespace os {

// UTC now, this computer's name, this process and the tick count.
void ReadEntryOrigin(EntryOrigin* origin);

// The program file's path; "" when it cannot be read or does not fit
// capacity (which counts the end).
void ProgramFilePath(char* path, size_t capacity);

// What the system says for code, as it says it (line breaks and full stop
// included), cut to fit capacity (which counts the end): its length, 0 when
// it has no text.
size_t SystemText(ErrorCode code, char* text, size_t capacity);

// A setting from the environment: its value, nullptr when unset or empty.
// Where the platform must copy it, it is copied into buffer; a value longer
// than capacity is then the empty text, which no setting takes.
const char* EnvironmentSetting(const char* name, char* buffer, size_t capacity);

// Milliseconds on a clock that never goes back.
int64_t MonotonicMilliseconds();

// Ends the process with exitCode; a non-zero code never ends as status 0,
// where the platform keeps fewer bits.
[[noreturn]] void EndProcess(ErrorCode exitCode);

}  // namespace os

// The separators that end a file's directory part in a program path.
#ifdef _WIN32
inline bool IsPathSeparator(char c) { return c == '\\' || c == ':'; }
#else
inline bool IsPathSeparator(char c) { return c == '/'; }
#endif

enum class ConsoleStream { Output, Error };

// Writes text and the platform's line break as one line; returns 0, or the
// platform's code of the failed write.
ErrorCode WriteConsoleLine(ConsoleStream stream, const char* text, size_t length);
