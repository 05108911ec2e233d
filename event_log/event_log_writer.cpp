/*
 * Builds one entry from a request and takes it through a single destination, by the same open,
 * send, print and close steps for either kind. The entry points into the request and the data
 * record, so both must outlive the delivery.
 */
#include "event_log/event_log_writer.h"

#include "event_log/collector/collector.h"
#include "event_log/collector/server_name.h"
#include "event_log/outcome_line.h"

Destination ChooseDestination(const char* serverName) {
    return !NamesScheme(serverName) && SystemLogServes(serverName) ? Destination::SystemLog : Destination::Collectors;
}

LogEntry BuildLogEntry(const EventRequest& request, const EntryOrigin& origin, EventData* data) {
    *data = request.data;
    data->tickCount = origin.tickCount;
    LogEntry entry{};
    entry.time = origin.time;
    entry.hostName = origin.hostName;
    entry.processId = origin.processId;
    entry.sourceName = request.utf8SourceName;
    entry.eventType = request.eventType;
    entry.category = data->category;
    entry.eventId = data->eventId;
    entry.stringCount = EventStringCount;
    entry.strings = request.utf8Strings;
    entry.dataSize = EventDataSize;
    entry.data = reinterpret_cast<const uint8_t*>(data);
    return entry;
}

ErrorCode Deliver(const DestinationOperations& destination, const EventRequest& request, const LogEntry& entry) {
    DestinationConnection connection{};
    ErrorCode code = destination.open(request, &connection);
    const bool opened = code == 0;
    if (opened) code = destination.send(&connection, request, entry);
    // Runs after a failed open too, so that failure also gets its line; it needs the untranslated
    // code, which failureExitCode replaces only later.
    const ErrorCode printCode = PrintOutcome(code, destination.failureText);
    if (opened) destination.close(&connection);
    if (code != 0 && destination.failureExitCode != nullptr) code = destination.failureExitCode(code);
    // A line that could not be printed outranks the delivery's own result, even a success.
    return printCode != 0 ? printCode : code;
}

ErrorCode WriteEventToLog(const EventRequest& request) {
    EntryOrigin origin;
    os::ReadEntryOrigin(&origin);
    EventData data;
    const LogEntry entry = BuildLogEntry(request, origin, &data);
    switch (ChooseDestination(request.serverName)) {
        case Destination::SystemLog: return Deliver(SystemLogDestination, request, entry);
        case Destination::Collectors: return Deliver(CollectorDestination, request, entry);
    }
    return Deliver(CollectorDestination, request, entry);
}
