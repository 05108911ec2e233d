// The event-log and error operations where there is no Windows event log,
// with the Windows names, inputs and results. An event source is a
// connection to the local log (the journal, else /dev/log) or, when a
// server is named, the collector source (collector_source.h); reporting
// sends the entry over it. Here too are the clock, the host name and the
// process that an entry names.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "event_log/platform.h"
#include "event_log/collector/collector_failures.h"
#include "event_log/collector/collector_source.h"
#include "event_log/posix/local_log.h"
#include "event_log/syslog/syslog_frame.h"

namespace {

thread_local DWORD lastError = 0;

constexpr size_t SystemTextLimit = 255;

// A connection to the local log.
struct EventSource {
    bool inUse;
    LocalLog localLog;  // which one
    int socket;
    const char* sourceName;  // the caller's text; it outlives the handle
};

// The run's one source: the program opens one.
EventSource localSource;

EventSource* SourceOf(HANDLE handle) { return handle == &localSource && localSource.inUse ? &localSource : nullptr; }

}  // namespace

UtcTime CurrentUtcTime() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Not gmtime_r: the C library reads the time zone file for it.
    return UtcTimeFromUnix(now.tv_sec, static_cast<uint32_t>(now.tv_nsec / 1000));
}

void LocalHostName(char* name, size_t capacity) {
    if (gethostname(name, capacity) != 0) name[0] = '\0';
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

// The arguments are the bytes the command line gave.
const char* ArgumentText(const char* text, int) { return text; }

namespace os {

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR sourceName) {
    if (server != nullptr && server[0] != '\0') return OpenCollectorSource(server, sourceName);
    if (localSource.inUse) {
        lastError = EBUSY;
        return nullptr;
    }
    EventSource* source = &localSource;
    LocalLog localLog = LocalLog::DevLog;
    int fd = -1;
    if (int code = OpenLocalLog(&localLog, &fd)) {
        lastError = static_cast<DWORD>(code);
        return nullptr;
    }
    *source = EventSource{true, localLog, fd, sourceName != nullptr ? sourceName : ""};
    return source;
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID,
                  WORD stringCount, DWORD dataSize, LPCSTR* strings, LPVOID rawData) {
    if (IsCollectorSource(eventLog)) {
        return ReportToCollector(eventLog, type, category, eventId, stringCount, dataSize, strings, rawData);
    }
    EventSource* source = SourceOf(eventLog);
    if (source == nullptr) {
        lastError = EBADF;
        return 0;
    }
    char hostName[SyslogHostNameLimit + 2] = {};
    LocalHostName(hostName, sizeof hostName - 1);

    LogEntry entry{};
    entry.time = CurrentUtcTime();
    entry.hostName = hostName;
    entry.processId = CurrentProcessId();
    entry.sourceName = source->sourceName;
    entry.eventType = type;
    entry.category = category;
    entry.eventId = eventId;
    entry.stringCount = strings != nullptr ? stringCount : 0;
    entry.strings = strings;
    entry.dataSize = rawData != nullptr ? dataSize : 0;
    entry.data = static_cast<const uint8_t*>(rawData);

    if (int code = SendToLocalLog(source->localLog, source->socket, entry)) {
        lastError = static_cast<DWORD>(code);
        return 0;
    }
    return 1;
}

BOOL CloseEventLog(HANDLE eventLog) {
    if (IsCollectorSource(eventLog)) return CloseCollectorSource(eventLog);
    EventSource* source = SourceOf(eventLog);
    if (source == nullptr) {
        lastError = EBADF;
        return 0;
    }
    close(source->socket);
    *source = EventSource{};
    return 1;
}

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr || size == 0) {
        lastError = EINVAL;
        return 0;
    }
    const char* text = CollectorFailureText(messageId);
    if (text == nullptr) text = strerror(static_cast<int>(messageId));
    size_t length = strnlen(text, SystemTextLimit);
    if (length >= size) length = size - 1;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<DWORD>(length);
}

DWORD GetTickCount() {
    timespec sinceBoot;
    clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    uint64_t milliseconds = static_cast<uint64_t>(sinceBoot.tv_sec) * 1000 +
                            static_cast<uint64_t>(sinceBoot.tv_nsec) / 1000000;
    return static_cast<DWORD>(milliseconds);
}

DWORD GetModuleFileNameA(HMODULE, LPSTR fileName, DWORD size) {
    if (size == 0) {
        lastError = EINVAL;
        return 0;
    }
    ssize_t length = readlink("/proc/self/exe", fileName, size);
    if (length < 0) {
        lastError = static_cast<DWORD>(errno);
        fileName[0] = '\0';
        return 0;
    }
    if (static_cast<DWORD>(length) >= size) {
        fileName[size - 1] = '\0';
        lastError = ENAMETOOLONG;
        return size;
    }
    fileName[length] = '\0';
    return static_cast<DWORD>(length);
}

void ExitProcess(UINT exitCode) {
    // An exit status keeps 8 bits: a failure must not wrap around to 0.
    int status = static_cast<int>(exitCode & 0xFF);
    if (status == 0 && exitCode != 0) status = 255;
    _exit(status);
}

}  // namespace os
