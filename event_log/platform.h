// The boundary between the writer and the operating system: the
// operations the writer calls, in namespace os, with the Windows names,
// inputs, order and results. The collector path reaches the system through
// its own boundary, the transport of collector/transport.h and the TLS
// library of collector/tls_library.h, and the local log through
// posix/local_log.h.
//
// On Windows they are the real Win32 ones, except that the event-log
// operations also reach syslog collectors: a server name with a collector
// scheme (tcp://, tls://, ...) goes to a collector through Winsock, any other
// to the Windows event log. Elsewhere the program's own layer provides them
// all, so the code above this header is the same on every platform. That
// layer keeps its own per-thread last-error code, which only its operations
// set.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace os {

// The event-log operations, which take collector names too.
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR sourceName);
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid,
                  WORD stringCount, DWORD dataSize, LPCSTR* strings, LPVOID rawData);
BOOL CloseEventLog(HANDLE eventLog);
// Windows' own, with a text for each collector failure that Windows may
// have none for.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     LPSTR buffer, DWORD size, void* arguments);

using ::ExitProcess;
using ::GetLastError;
using ::GetModuleFileNameA;
using ::GetTickCount;
using ::SetLastError;

}  // namespace os

#else

using BOOL = int;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using HANDLE = void*;
using HMODULE = void*;
using PSID = void*;
using LPCSTR = const char*;
using LPSTR = char*;
using LPVOID = void*;

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000

namespace os {

// Opens the event source: a connection to the local logger for a null or
// empty server, else to the syslog collector named by server.
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR sourceName);
// Sends one entry: a journal record or a /dev/log line locally, a syslog
// frame to a collector; non-zero once it was delivered whole.
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid,
                  WORD stringCount, DWORD dataSize, LPCSTR* strings, LPVOID rawData);
BOOL CloseEventLog(HANDLE eventLog);

DWORD GetLastError();
void SetLastError(DWORD code);
// Only FORMAT_MESSAGE_FROM_SYSTEM with a caller's buffer is offered: copies
// the system's text for messageId and returns its length, 0 when none fits.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     LPSTR buffer, DWORD size, void* arguments);

DWORD GetTickCount();
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
[[noreturn]] void ExitProcess(UINT exitCode);

}  // namespace os

#endif

// The separators that end a file's directory part in a module file name.
#ifdef _WIN32
inline bool IsPathSeparator(char c) { return c == '\\' || c == ':'; }
#else
inline bool IsPathSeparator(char c) { return c == '/'; }
#endif

enum class ConsoleStream { Output, Error };

// Writes text and the platform's line break as one line; returns 0, or the
// platform error code of the failed write.
DWORD WriteConsoleLine(ConsoleStream stream, const char* text, size_t length);
