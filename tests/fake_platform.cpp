/*
 * Stands in for the Windows event log calls and the console writer, so that tests run without
 * either. Tests set failures and codes in the shared object fake, the code under test calls the
 * functions here, and the tests then read back the recorded calls, lines and data. The last error
 * is a plain field there, changed by failing calls and, on request, after a line or a close. As
 * the state is global, a test should reset it before use.
 */
#include "tests/fake_platform.h"

#include <cstring>

FakePlatform fake;

void ResetFakePlatform() { fake = FakePlatform{}; }

// Three kinds of text: 999 has an insert and a blank after the stop, codes from 1000 up have none,
// and the rest name their code.
std::string FakeSystemText(DWORD code) {
    if (code == 999) return "The file %1 is in use. \r\n";
    if (code >= 1000) return "";
    return "Fake error " + std::to_string(code) + ".\r\n";
}

namespace {
// Not null, so it counts as opened; it is only compared, never followed.
HANDLE const fakeHandle = reinterpret_cast<HANDLE>(0x1000);
}

namespace os {

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR sourceName) {
    // Recorded before the failure is decided, so failed attempts show up too. A null server is
    // written as "(local)".
    fake.calls.push_back(std::string("RegisterEventSourceA ") + (server ? server : "(local)") + " " +
                         sourceName);
    if (fake.openFails) {
        fake.lastError = fake.openError;
        return nullptr;
    }
    return fakeHandle;
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid,
                  WORD stringCount, DWORD dataSize, LPCSTR* strings, LPVOID rawData) {
    fake.calls.push_back("ReportEventA" + std::string(eventLog == fakeHandle ? "" : " (bad handle)") +
                         " type=" + std::to_string(type) + " category=" + std::to_string(category) +
                         " id=" + std::to_string(eventId) + (userSid ? " sid" : " nosid") +
                         " strings=" + std::to_string(stringCount) + " size=" + std::to_string(dataSize));
    // Copies, so the tests can look at them after the caller's buffers are gone; they are taken
    // for failing calls as well.
    fake.reportedStrings.assign(strings, strings + stringCount);
    auto* bytes = static_cast<const unsigned char*>(rawData);
    fake.reportedData.assign(bytes, bytes + dataSize);
    if (fake.reportFails) {
        fake.lastError = fake.reportError;
        return 0;
    }
    return 1;
}

BOOL CloseEventLog(HANDLE eventLog) {
    fake.calls.push_back(eventLog == fakeHandle ? "CloseEventLog" : "CloseEventLog (bad handle)");
    if (fake.setErrorAfterClose) fake.lastError = fake.errorAfterClose;
    return 1;
}

// Not recorded, so the expected call lists don't show when the code is read.
DWORD GetLastError() { return fake.lastError; }

void SetLastError(DWORD code) {
    fake.calls.push_back("SetLastError " + std::to_string(code));
    fake.lastError = code;
}

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
    fake.formatFlags = flags;
    std::string text = FakeSystemText(messageId);
    // The text must fit with its terminating zero; a result of 0 leaves the buffer untouched.
    if (text.empty() || text.size() >= size) return 0;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

DWORD GetTickCount() {
    fake.calls.push_back("GetTickCount");
    return fake.tickCount;
}

DWORD GetModuleFileNameA(HMODULE, LPSTR fileName, DWORD size) {
    const char path[] = "/opt/tools/pellucart";
    if (size < sizeof path) return 0;
    memcpy(fileName, path, sizeof path);
    // The size includes the terminating zero, the returned length does not: 21 and 20 here.
    return sizeof path - 1;
}

// No test expects to get here; returning would let the caller run on after its exit.
void ExitProcess(UINT) { abort(); }

}  // namespace os

DWORD WriteConsoleLine(ConsoleStream stream, const char* text, size_t length) {
    std::string line(text, length);
    if (stream == ConsoleStream::Error) {
        fake.calls.push_back("error line: " + line);
        fake.errorLines.push_back(line);
        return 0;
    }
    fake.calls.push_back("output line: " + line);
    // A failed line stays in calls but not in outputLines, and the last error is left alone. Lines
    // for standard error returned above, so they succeed even while output fails.
    if (fake.outputError != 0) return fake.outputError;
    fake.outputLines.push_back(line);
    if (fake.setErrorAfterLine) fake.lastError = fake.errorAfterLine;
    return 0;
}
