/*
 * Answers the program's platform calls from the global fake, which a test sets up beforehand and
 * reads afterwards. Reading the origin and writing a line are recorded in fake.calls in their
 * order, while the program path and the system texts are answered without a trace. Errors set in
 * the fake apply to standard output, not to error lines.
 */
#include "tests/unit/fake_platform.h"

#include <cstdlib>
#include <cstring>

FakePlatform fake;

void ResetFakePlatform() { fake = FakePlatform{}; }

std::string FakeSystemText(uint32_t code) {
    if (code == 999) return "The file %1 is in use. \r\n";
    if (code >= 1000) return "";
    return "Fake error " + std::to_string(code) + ".\r\n";
}

namespace os {

void ReadEntryOrigin(EntryOrigin* origin) {
    fake.calls.push_back("ReadEntryOrigin");
    *origin = FakeOrigin;
    origin->tickCount = fake.tickCount;
}

void ProgramFilePath(char* path, size_t capacity) {
    const char file[] = "/opt/tools/pellucart";
    if (capacity < sizeof file) return;
    memcpy(path, file, sizeof file);
}

size_t SystemText(ErrorCode code, char* text, size_t capacity) {
    std::string said = FakeSystemText(code);
    // A text needs one byte more than its length for the terminator; one that does not fit gives
    // 0, like a code without text, and leaves the buffer untouched.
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
    // A failing line is listed among the calls but not among the output lines.
    if (fake.outputError != 0) return fake.outputError;
    fake.outputLines.push_back(line);
    if (fake.setErrorAfterLine) fake.lastError = fake.errorAfterLine;
    return 0;
}
