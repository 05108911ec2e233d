// The recording stand-ins of the destinations: the computer's own log (as
// on POSIX, for the name "" alone) and the collectors.
#include <string>

#include "event_log/collector/collector.h"
#include "event_log/platform/destination.h"
#include "tests/unit/fake_platform.h"

namespace {

// A successful open puts this value into the connection. The later calls look for it and add "
// (not open)" to their text when it is missing, so a wrong order of calls shows in fake.calls.
constexpr uintptr_t OpenHandle = 42;

// Copies the entry's texts and data into the fake, so a test can check them after the entry itself
// is gone. The configured error is returned last, which means that a failing send is recorded in
// full as well.
ErrorCode Record(const char* what, const DestinationConnection* connection, const LogEntry& entry) {
    fake.calls.push_back(std::string(what) + (connection->handle == OpenHandle ? "" : " (not open)"));
    fake.sourceName = entry.sourceName;
    // The strings are appended one by one, so those of an earlier send must go first; the other
    // fields are simply overwritten.
    fake.strings.clear();
    for (uint16_t i = 0; i < entry.stringCount; ++i) fake.strings.push_back(EntryString(entry, i));
    fake.data.assign(entry.data, entry.data + entry.dataSize);
    fake.hostName = entry.hostName;
    fake.processId = entry.processId;
    fake.eventType = entry.eventType;
    fake.category = entry.category;
    fake.eventId = entry.eventId;
    return fake.reportError;
}

void RecordClose(const char* what, const DestinationConnection* connection) {
    fake.calls.push_back(std::string(what) + (connection->handle == OpenHandle ? "" : " (not open)"));
}

ErrorCode OpenLocalLog(const EventRequest&, DestinationConnection* connection) {
    fake.calls.push_back("OpenLocalLog");
    // A failed open leaves the handle alone, so a send or close that follows it is marked as not
    // open.
    if (fake.openError == 0) connection->handle = OpenHandle;
    return fake.openError;
}

ErrorCode SendToLocalLog(DestinationConnection* connection, const EventRequest&, const LogEntry& entry) {
    return Record("SendToLocalLog", connection, entry);
}

void CloseLocalLog(DestinationConnection* connection) { RecordClose("CloseLocalLog", connection); }

ErrorCode FakeOpenCollectors(const EventRequest& request, DestinationConnection* connection) {
    fake.calls.push_back(std::string("PrepareCollectors ") + request.serverName);
    if (fake.openError == 0) connection->handle = OpenHandle;
    return fake.openError;
}

ErrorCode FakeSendToCollectors(DestinationConnection* connection, const EventRequest&, const LogEntry& entry) {
    return Record("SendToCollectors", connection, entry);
}

void FakeCloseCollectors(DestinationConnection* connection) { RecordClose("CloseCollectors", connection); }

}  // namespace

const DestinationOperations SystemLogDestination{OpenLocalLog, SendToLocalLog, CloseLocalLog, FailureText, nullptr};

// Looks at the first character only, so the name must not be null.
bool SystemLogServes(const char* serverName) { return serverName[0] == '\0'; }

const DestinationOperations CollectorDestination{FakeOpenCollectors, FakeSendToCollectors, FakeCloseCollectors, FailureText,
                                                 nullptr};
