/*
 * Keeps one collector connection behind an event-source handle and reports entries through it.
 * Opening fills the single static record and gives its address as the handle. Reporting and
 * closing work on that record and ignore the handle they are passed, so a caller has to test it
 * with IsCollectorSource first. A failure to open or report ends as a code in the thread's last
 * error.
 */
#include "event_log/collector/collector_source.h"

#include <cstdlib>

#include "event_log/collector/collector.h"
#include "event_log/collector/collector_failures.h"
#include "event_log/syslog/syslog_frame.h"

namespace {

struct CollectorSource {
    bool inUse;
    CollectorConnection connection;
    const char* sourceName;  // the caller's text, or a copy for the run
};

CollectorSource collectorSource;

// Where the message and the source stand on the command line.
constexpr int MessagePosition = 1;
constexpr int SourcePosition = 6;

BOOL Failed(uint32_t code) {
    os::SetLastError(code);
    return 0;
}

}  // namespace

HANDLE OpenCollectorSource(LPCSTR server, LPCSTR sourceName) {
    if (collectorSource.inUse) {
        Failed(CollectorCode(CollectorFailure::TooManySources));
        return nullptr;
    }
    CollectorConnection connection{};
    if (uint32_t code = OpenCollector(server, &connection)) {
        Failed(code);
        return nullptr;
    }
    const char* source = ArgumentText(sourceName != nullptr ? sourceName : "", SourcePosition);
    // Written only once OpenCollector succeeds, so a failed opening leaves the record free for
    // another try.
    collectorSource = CollectorSource{true, connection, source};
    return &collectorSource;
}

// The address is the same for every opening, so inUse is what tells an open source from a closed
// one.
bool IsCollectorSource(HANDLE eventLog) { return eventLog == &collectorSource && collectorSource.inUse; }

BOOL ReportToCollector(HANDLE, WORD type, WORD category, DWORD eventId, WORD stringCount, DWORD dataSize,
                       LPCSTR* strings, LPVOID rawData) {
    char hostName[SyslogHostNameLimit + 2] = {};
    LocalHostName(hostName, sizeof hostName - 1);

    // The message in the characters the command line gave; the other
    // strings are the program's own ASCII.
    const WORD count = strings != nullptr ? stringCount : 0;
    const char* onStack[8];
    // Up to 8 strings need no heap; a ninth moves the whole array there.
    auto* texts = count <= 8 ? onStack : static_cast<const char**>(malloc(count * sizeof(const char*)));
    if (texts == nullptr) return Failed(CollectorCode(CollectorFailure::OutOfMemory));
    for (WORD i = 0; i < count; ++i) {
        // Only the first string goes through ArgumentText, and a null one stays null.
        texts[i] = i == 0 && strings[0] != nullptr ? ArgumentText(strings[0], MessagePosition) : strings[i];
    }

    LogEntry entry{};
    entry.time = CurrentUtcTime();
    entry.hostName = hostName;
    entry.processId = CurrentProcessId();
    entry.sourceName = collectorSource.sourceName;
    entry.eventType = type;
    entry.category = category;
    entry.eventId = eventId;
    entry.stringCount = count;
    entry.strings = texts;
    entry.dataSize = rawData != nullptr ? dataSize : 0;
    entry.data = static_cast<const uint8_t*>(rawData);
    const uint32_t code = SendToCollector(&collectorSource.connection, entry);
    if (texts != onStack) free(texts);
    // Failed comes after free, so setting the last error is the final step.
    return code == 0 ? 1 : Failed(code);
}

BOOL CloseCollectorSource(HANDLE) {
    CloseCollector(&collectorSource.connection);
    collectorSource = CollectorSource{};
    return 1;
}
