// Console lines on Windows: through WriteFile, so the bytes are exactly
// text and CR LF whatever the C runtime's text mode would make of them.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>

#include "event_log/platform/system.h"

namespace {

ErrorCode WriteAll(HANDLE file, const char* bytes, size_t length) {
    while (length > 0) {
        DWORD chunk = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(file, bytes, chunk, &written, nullptr)) {
            ErrorCode code = GetLastError();
            return code != 0 ? code : ErrorCode{ERROR_WRITE_FAULT};
        }
        if (written == 0) return ERROR_WRITE_FAULT;
        bytes += written;
        length -= written;
    }
    return 0;
}

}  // namespace

ErrorCode WriteConsoleLine(ConsoleStream stream, const char* text, size_t length) {
    HANDLE file = GetStdHandle(stream == ConsoleStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    char line[1024];
    if (length + 2 <= sizeof line) {
        memcpy(line, text, length);
        line[length] = '\r';
        line[length + 1] = '\n';
        return WriteAll(file, line, length + 2);
    }
    ErrorCode code = WriteAll(file, text, length);
    return code != 0 ? code : WriteAll(file, "\r\n", 2);
}
