// The program's boundary with the operating system, besides the
// destinations' own (posix/local_log.h, windows/windows_event_log.h and the
// collectors' transport, collector/transport.h): the arguments as the
// platform hands them over, the console, the system's error texts, what an
// entry says about where it comes from, the tick count and the exit. Each
// platform's room defines them (posix/system.cpp, windows/system.cpp); the
// code above is the same on every platform, and no Windows type or call
// crosses this line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/error_code.h"
#include "event_log/formats/log_entry.h"
#include "event_log/formats/syslog_frame.h"

// The command line, decoded once where the program is entered. Position 0
// is the program's own name.
struct ProgramArguments {
    int count;
    // As the platform hands them over: on Windows in the code page, where a
    // character the code page lacks is lost.
    const char* const* texts;
    // The same arguments with every character as typed, in UTF-8: on
    // Windows from their UTF-16; elsewhere the same texts.
    const char* const* unicodeTexts;
};

// The program, entered with its arguments; returns the exit code.
ErrorCode PellucartMain(const ProgramArguments& arguments);

// Where an entry comes from, read once for it.
struct EntryOrigin {
    UtcTime time;
    char hostName[SyslogHostNameLimit + 2];  // "" when the computer has none
    uint32_t processId;
};

namespace os {

// UTC now, this computer's name and this process.
void ReadEntryOrigin(EntryOrigin* origin);

// Milliseconds since the system started, in 32 bits.
uint32_t TickCount();

// The program file's path; "" when it cannot be read or does not fit
// capacity (which counts the end).
void ProgramFilePath(char* path, size_t capacity);

// What the system says for code, as it says it (line breaks and full stop
// included), cut to fit capacity (which counts the end): its length, 0 when
// it has no text.
size_t SystemText(ErrorCode code, char* text, size_t capacity);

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
