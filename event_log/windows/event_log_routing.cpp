// The event-log operations on Windows: a server name with a scheme goes to
// the collector source (collector_source.h), through Winsock (and
// Schannel), which refuses a scheme that names no collector; any other name
// goes to the Windows event log exactly as before.
// Here too are the clock, the host name, the process and the arguments'
// own text that a collector's entry takes.
#include <winsock2.h>

#include <cstdlib>
#include <cstring>

#include "event_log/collector/collector_failures.h"
#include "event_log/collector/collector_source.h"
#include "event_log/platform.h"
#include "event_log/syslog/server_name.h"
#include "event_log/windows/main_arguments.h"

namespace {

// Whether the run names a collector: then FormatMessageA leaves no line
// empty, for the run's failure or for a failed collector of a list.
bool collectorNamed;

}  // namespace

// Where text is the command line's argument at position (the code page's
// version of it, in which characters the code page lacks are lost), that
// argument's own UTF-16 in UTF-8; else text as it is. On the heap, for the
// rest of the run.
const char* ArgumentText(const char* text, int position) {
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    StartupInfo info{0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &info) != 0 || wide == nullptr || position >= count ||
        position >= __argc || strcmp(__argv[position], text) != 0) {
        return text;
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, wide[position], -1, nullptr, 0, nullptr, nullptr);
    auto* utf8 = size > 0 ? static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(size))) : nullptr;
    if (utf8 == nullptr || WideCharToMultiByte(CP_UTF8, 0, wide[position], -1, utf8, size, nullptr, nullptr) != size) {
        return text;
    }
    return utf8;
}

// UTC now, with microseconds: the precise clock where Windows has it (8
// and later), else the ordinary one.
UtcTime CurrentUtcTime() {
    using PreciseTime = void(WINAPI*)(FILETIME*);
    auto precise = reinterpret_cast<PreciseTime>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    FILETIME now;
    if (precise != nullptr) {
        precise(&now);
    } else {
        GetSystemTimeAsFileTime(&now);
    }
    SYSTEMTIME date;
    FileTimeToSystemTime(&now, &date);
    // The 100-nanosecond intervals within the millisecond, in 32-bit
    // arithmetic (a 32-bit program would otherwise carry the C runtime's
    // 64-bit division): 2^32 is 7296 modulo 10000.
    const uint32_t withinMillisecond = (now.dwHighDateTime % 10000 * 7296 + now.dwLowDateTime % 10000) % 10000;
    return UtcTime{date.wYear,
                   static_cast<uint8_t>(date.wMonth),
                   static_cast<uint8_t>(date.wDay),
                   static_cast<uint8_t>(date.wHour),
                   static_cast<uint8_t>(date.wMinute),
                   static_cast<uint8_t>(date.wSecond),
                   date.wMilliseconds * 1000u + withinMillisecond / 10};
}

void LocalHostName(char* name, size_t capacity) {
    DWORD length = static_cast<DWORD>(capacity);
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &length)) name[0] = '\0';
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

namespace {

// Writes text, " (0x", the code in eight hexadecimal digits and ")"
// into buffer, cut to size; returns the length.
DWORD FallbackText(DWORD code, LPSTR buffer, DWORD size) {
    const char* text = CollectorFailureText(code);
    if (text == nullptr) text = "The collector could not be written to";
    char line[128];
    size_t length = strlen(text);
    memcpy(line, text, length);
    memcpy(line + length, " (0x", 4);
    length += 4;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const char digit = static_cast<char>(code >> shift & 0xF);
        line[length++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' - 10 + digit);
    }
    line[length++] = ')';
    if (length >= size) length = size - 1;
    memcpy(buffer, line, length);
    buffer[length] = '\0';
    return static_cast<DWORD>(length);
}

}  // namespace

namespace os {

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR sourceName) {
    if (server == nullptr || !NamesScheme(server)) return ::RegisterEventSourceA(server, sourceName);
    collectorNamed = true;
    return OpenCollectorSource(server, sourceName);
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD stringCount,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData) {
    if (!IsCollectorSource(eventLog)) {
        return ::ReportEventA(eventLog, type, category, eventId, userSid, stringCount, dataSize, strings, rawData);
    }
    return ReportToCollector(eventLog, type, category, eventId, stringCount, dataSize, strings, rawData);
}

BOOL CloseEventLog(HANDLE eventLog) {
    return IsCollectorSource(eventLog) ? CloseCollectorSource(eventLog) : ::CloseEventLog(eventLog);
}

DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     void* arguments) {
    const DWORD before = GetLastError();
    DWORD length = ::FormatMessageA(flags, source, messageId, languageId, buffer, size,
                                    static_cast<va_list*>(arguments));
    if (length == 0 && collectorNamed && messageId != 0 && buffer != nullptr && size > 0) {
        // A text after all: the failure's code stays the thread's.
        length = FallbackText(messageId, buffer, size);
        SetLastError(before);
    }
    return length;
}

}  // namespace os
