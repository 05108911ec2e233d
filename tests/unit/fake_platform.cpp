#include "tests/unit/fake_platform.h"

#include <cstdlib>
#include <cstring>

#include "event_log/collector/collector.h"
#include "event_log/posix/local_log.h"

FakePlatform fake;

void ResetFakePlatform() { fake = FakePlatform{}; }

std::string FakeSystemText(uint32_t code) {
    if (code == 999) return "The file %1 is in use. \r\n";
    if (code >= 1000) return "";
    return "Fake error " + std::to_string(code) + ".\r\n";
}

namespace {

ErrorCode Record(const char* what, const LogEntry& entry) {
    fake.calls.push_back(what);
    fake.sourceName = entry.sourceName;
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

}  // namespace

namespace os {

void ReadEntryOrigin(EntryOrigin* origin) {
    fake.calls.push_back("ReadEntryOrigin");
    *origin = FakeOrigin;
}

uint32_t TickCount() {
    fake.calls.push_back("TickCount");
    return fake.tickCount;
}

void ProgramFilePath(char* path, size_t capacity) {
    const char file[] = "/opt/tools/pellucart";
    if (capacity < sizeof file) return;
    memcpy(path, file, sizeof file);
}

size_t SystemText(ErrorCode code, char* text, size_t capacity) {
    std::string said = FakeSystemText(code);
    if (said.empty() || said.size() >= capacity) return 0;
    memcpy(text, said.c_str(), said.size() + 1);
    return said.size();
}

void EndProcess(ErrorCode) { abort(); }

}  // namespace os

ErrorCode WriteConsoleLine(ConsoleStream stream, const char* text, size_t length) {
    std::string line(text, length);
    if (stream == ConsoleStream::Error) {
        fake.calls.push_back("error line: " + line);
        fake.errorLines.push_back(line);
        return 0;
    }
    fake.calls.push_back("output line: " + line);
    if (fake.outputError != 0) return fake.outputError;
    fake.outputLines.push_back(line);
    if (fake.setErrorAfterLine) fake.lastError = fake.errorAfterLine;
    return 0;
}

ErrorCode OpenLocalLog(LocalLogConnection* connection) {
    fake.calls.push_back("OpenLocalLog");
    *connection = LocalLogConnection{LocalLog::Journal, 42};
    return fake.openError;
}

ErrorCode SendToLocalLog(const LocalLogConnection& connection, const LogEntry& entry) {
    return Record(connection.socket == 42 ? "SendToLocalLog" : "SendToLocalLog (not open)", entry);
}

void CloseLocalLog(const LocalLogConnection& connection) {
    fake.calls.push_back(connection.socket == 42 ? "CloseLocalLog" : "CloseLocalLog (not open)");
}

ErrorCode OpenCollector(const char* serverName, CollectorConnection* connection) {
    fake.calls.push_back(std::string("OpenCollector ") + serverName);
    *connection = CollectorConnection{};
    connection->index = 7;
    return fake.openError;
}

ErrorCode SendToCollector(CollectorConnection* connection, const LogEntry& entry) {
    return Record(connection->index == 7 ? "SendToCollector" : "SendToCollector (not open)", entry);
}

void CloseCollector(CollectorConnection* connection) {
    fake.calls.push_back(connection->index == 7 ? "CloseCollector" : "CloseCollector (not open)");
}
