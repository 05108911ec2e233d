// The event-log and error operations where there is no Windows event log,
// with the Windows names, inputs and results. An event source is a
// connection to the local log (the journal, else /dev/log) or, when a
// server is named, to a syslog collector over TCP, TLS or RELP; reporting
// sends the entry over it.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "event_log/platform.h"
#include "event_log/collector/collector.h"
#include "event_log/posix/local_log.h"
#include "event_log/syslog/relp_frame.h"
#include "event_log/syslog/server_name.h"
#include "event_log/syslog/syslog_frame.h"
#include "event_log/syslog/tls_settings.h"

namespace {

thread_local DWORD lastError = 0;

constexpr size_t SystemTextLimit = 255;

struct EventSource {
    bool inUse;
    bool remote;                    // a collector, else the local log
    LocalLog localLog;              // which one, when local
    int socket;                     // of the local log
    CollectorConnection collector;  // when remote
    const char* sourceName;  // the caller's text; it outlives the handle
};

EventSource eventSources[4];

EventSource* SourceOf(HANDLE handle) {
    for (EventSource& source : eventSources) {
        if (handle == &source && source.inUse) return &source;
    }
    return nullptr;
}

}  // namespace

namespace os {

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR sourceName) {
    EventSource* source = nullptr;
    for (EventSource& candidate : eventSources) {
        if (!candidate.inUse) {
            source = &candidate;
            break;
        }
    }
    if (source == nullptr) {
        lastError = EMFILE;
        return nullptr;
    }
    const bool remote = server != nullptr && server[0] != '\0';
    LocalLog localLog = LocalLog::DevLog;
    int fd = -1;
    CollectorConnection collector{};
    const uint32_t code = remote ? OpenCollector(server, &collector)
                                 : static_cast<uint32_t>(OpenLocalLog(&localLog, &fd));
    if (code != 0) {
        lastError = static_cast<DWORD>(code);
        return nullptr;
    }
    *source = EventSource{true, remote, localLog, fd, collector, sourceName != nullptr ? sourceName : ""};
    return source;
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID,
                  WORD stringCount, DWORD dataSize, LPCSTR* strings, LPVOID rawData) {
    EventSource* source = SourceOf(eventLog);
    if (source == nullptr) {
        lastError = EBADF;
        return 0;
    }

    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char hostName[SyslogHostNameLimit + 2] = {};
    if (gethostname(hostName, sizeof hostName - 1) != 0) hostName[0] = '\0';

    LogEntry entry{};
    // Not gmtime_r: the C library reads the time zone file for it.
    entry.time = UtcTimeFromUnix(now.tv_sec, static_cast<uint32_t>(now.tv_nsec / 1000));
    entry.hostName = hostName;
    entry.processId = static_cast<uint32_t>(getpid());
    entry.sourceName = source->sourceName;
    entry.eventType = type;
    entry.category = category;
    entry.eventId = eventId;
    entry.stringCount = strings != nullptr ? stringCount : 0;
    entry.strings = strings;
    entry.dataSize = rawData != nullptr ? dataSize : 0;
    entry.data = static_cast<const uint8_t*>(rawData);

    const uint32_t code = source->remote ? SendToCollector(&source->collector, entry)
                                         : static_cast<uint32_t>(SendToLocalLog(source->localLog, source->socket, entry));
    if (code != 0) {
        lastError = static_cast<DWORD>(code);
        return 0;
    }
    return 1;
}

BOOL CloseEventLog(HANDLE eventLog) {
    EventSource* source = SourceOf(eventLog);
    if (source == nullptr) {
        lastError = EBADF;
        return 0;
    }
    if (source->remote) {
        CloseCollector(source->collector);
    } else {
        close(source->socket);
    }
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
    const char* text = TlsErrorText(messageId);
    if (text == nullptr) text = RelpErrorText(messageId);
    if (text == nullptr && messageId == CollectorNameNotFound) text = CollectorNameNotFoundText;
    if (text == nullptr && messageId == CollectorNotSyslogReceiver) text = CollectorNotSyslogReceiverText;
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
