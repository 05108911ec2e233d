// The event-log operations on Windows: a server name with a collector
// scheme goes to a syslog collector through Winsock (and Schannel), any
// other to the Windows event log exactly as before. A collector's event
// source is the one connection of the run.
#include <winsock2.h>

#include <cstdlib>
#include <cstring>

#include "event_log/collector/collector.h"
#include "event_log/platform.h"
#include "event_log/syslog/server_name.h"
#include "event_log/syslog/syslog_frame.h"

namespace {

struct CollectorSource {
    bool inUse;
    CollectorConnection connection;
    const char* sourceName;  // the caller's text; it outlives the handle
};

CollectorSource collectorSource;

// Whether the run names a collector: then FormatMessageA leaves no line
// empty, for the run's failure or for a failed collector of a list.
bool collectorNamed;

CollectorSource* CollectorOf(HANDLE handle) {
    return handle == &collectorSource && collectorSource.inUse ? &collectorSource : nullptr;
}

BOOL CollectorFailed(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// The msvcrt splits the wide command line exactly as it split the narrow
// one into argv: the same arguments, in UTF-16.
struct StartupInfo {
    int newMode;
};
extern "C" int __wgetmainargs(int* count, wchar_t*** arguments, wchar_t*** environment, int expandWildcards,
                              StartupInfo* info);

// A text as the collector gets it: where text is the command line's
// argument at position (the code page's version of it, in which characters
// the code page lacks are lost), that argument's own UTF-16 in UTF-8; else
// text as it is. On the heap, for the rest of the run.
const char* AsUtf8(const char* text, int position) {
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

// Where the message and the source stand on the command line.
constexpr int MessagePosition = 1;
constexpr int SourcePosition = 6;

// UTC now, with microseconds: the precise clock where Windows has it (8
// and later), else the ordinary one.
UtcTime UtcNow() {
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

// The texts for collector failures that Windows may have none for; any
// other code is given in hexadecimal.
struct CollectorText {
    DWORD code;
    const char* text;
};
constexpr CollectorText CollectorTexts[] = {
    {WSAETIMEDOUT, "Connection timed out"},
    {static_cast<DWORD>(CERT_E_UNTRUSTEDROOT), "The collector's certificate is not trusted"},
    {static_cast<DWORD>(CERT_E_EXPIRED), "The collector's certificate has expired or is not yet valid"},
    {static_cast<DWORD>(CERT_E_CN_NO_MATCH), "The collector's certificate does not match its name"},
    {static_cast<DWORD>(CRYPT_E_HASH_VALUE), "The collector's certificate does not match the pinned fingerprint"},
    {static_cast<DWORD>(CRYPT_E_NOT_FOUND), "The client certificate was not found"},
    {static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY), "The client certificate has no private key"},
    {RelpNotAcknowledgedOnWindows, RelpNotAcknowledgedText},
    {RelpNotSpokenOnWindows, RelpNotSpokenText},
    {NotSyslogReceiverOnWindows, CollectorNotSyslogReceiverText},
};

// Writes text, " (0x", the code in eight hexadecimal digits and ")"
// into buffer, cut to size; returns the length.
DWORD FallbackText(DWORD code, LPSTR buffer, DWORD size) {
    const char* text = "The collector could not be written to";
    for (const CollectorText& known : CollectorTexts) {
        if (known.code == code) text = known.text;
    }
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
    if (server == nullptr || !NamesCollectorScheme(server)) return ::RegisterEventSourceA(server, sourceName);
    collectorNamed = true;
    if (collectorSource.inUse) {
        CollectorFailed(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    CollectorConnection connection{};
    DWORD code = OpenCollector(server, &connection);
    if (code != 0) {
        CollectorFailed(code);
        return nullptr;
    }
    collectorSource = CollectorSource{true, connection, AsUtf8(sourceName != nullptr ? sourceName : "", SourcePosition)};
    return &collectorSource;
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD stringCount,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData) {
    CollectorSource* source = CollectorOf(eventLog);
    if (source == nullptr) {
        return ::ReportEventA(eventLog, type, category, eventId, userSid, stringCount, dataSize, strings, rawData);
    }
    char hostName[SyslogHostNameLimit + 2] = {};
    DWORD hostLength = sizeof hostName - 1;
    if (!GetComputerNameExA(ComputerNameDnsHostname, hostName, &hostLength)) hostName[0] = '\0';
    // The message in UTF-8, as the command line gave it; the other strings
    // are the program's own ASCII.
    const char* utf8Strings[8] = {};
    if (strings != nullptr) {
        for (WORD i = 0; i < stringCount && i < 8; ++i) utf8Strings[i] = i == 0 ? AsUtf8(strings[0], MessagePosition) : strings[i];
    }

    LogEntry entry{};
    entry.time = UtcNow();
    entry.hostName = hostName;
    entry.processId = GetCurrentProcessId();
    entry.sourceName = source->sourceName;
    entry.eventType = type;
    entry.category = category;
    entry.eventId = eventId;
    entry.stringCount = strings != nullptr ? (stringCount < 8 ? stringCount : 8) : 0;
    entry.strings = utf8Strings;
    entry.dataSize = rawData != nullptr ? dataSize : 0;
    entry.data = static_cast<const uint8_t*>(rawData);
    DWORD code = SendToCollector(&source->connection, entry);
    return code == 0 ? TRUE : CollectorFailed(code);
}

BOOL CloseEventLog(HANDLE eventLog) {
    CollectorSource* source = CollectorOf(eventLog);
    if (source == nullptr) return ::CloseEventLog(eventLog);
    CloseCollector(source->connection);
    *source = CollectorSource{};
    return TRUE;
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
