#include "event_log/event_log_writer.h"

#include "event_log/collector/collector.h"
#include "event_log/collector/collector_failures.h"
#include "event_log/collector/server_name.h"
#include "event_log/outcome_line.h"
#ifdef _WIN32
#include "event_log/windows/windows_event_log.h"
#else
#include "event_log/posix/local_log.h"
#endif

namespace {

ErrorCode WriteToCollectors(const char* serverName, const LogEntry& entry) {
    CollectorConnection connection;
    ErrorCode code = OpenCollector(serverName, &connection);
    if (code != 0) return PrintOutcome(code);
    code = PrintOutcome(SendToCollector(&connection, entry));
    CloseCollector(&connection);
    return code;
}

#ifndef _WIN32
ErrorCode WriteToLocalLog(const LogEntry& entry) {
    LocalLogConnection log;
    ErrorCode code = OpenLocalLog(&log);
    if (code != 0) return PrintOutcome(code);
    code = PrintOutcome(SendToLocalLog(log, entry));
    CloseLocalLog(log);
    return code;
}
#endif

}  // namespace

Destination ChooseDestination(const char* serverName) {
#ifdef _WIN32
    return NamesScheme(serverName) ? Destination::Collectors : Destination::WindowsEventLog;
#else
    return serverName[0] == '\0' ? Destination::LocalLog : Destination::Collectors;
#endif
}

LogEntry BuildLogEntry(const EventRequest& request, const EntryOrigin& origin) {
    LogEntry entry{};
    entry.time = origin.time;
    entry.hostName = origin.hostName;
    entry.processId = origin.processId;
    entry.sourceName = request.unicodeSourceName;
    entry.eventType = request.eventType;
    entry.category = request.category;
    entry.eventId = request.eventId;
    entry.stringCount = EventStringCount;
    entry.strings = request.unicodeStrings;
    entry.dataSize = EventDataSize;
    entry.data = reinterpret_cast<const uint8_t*>(&request.data);
    return entry;
}

ErrorCode PrintOutcome(ErrorCode reportCode) {
    if (reportCode == 0) return PrintLine(SuccessLine);
    char text[SystemErrorTextCapacity];
    FailureText(reportCode, text);
    ErrorCode printCode = PrintLine(text);
    return printCode != 0 ? printCode : reportCode;
}

ErrorCode WriteEventToLog(const EventRequest& request) {
    const Destination destination = ChooseDestination(request.serverName);
#ifdef _WIN32
    if (destination == Destination::WindowsEventLog) return WriteToWindowsEventLog(request);
#endif
    EntryOrigin origin;
    os::ReadEntryOrigin(&origin);
    const LogEntry entry = BuildLogEntry(request, origin);
#ifndef _WIN32
    if (destination == Destination::LocalLog) return WriteToLocalLog(entry);
#endif
    return WriteToCollectors(request.serverName, entry);
}
