// The outcome line's text for a failure on POSIX: the program's own text
// first, else the C library's.
#include <cstring>

#include "event_log/platform/failure_text.h"

void FailureText(ErrorCode code, char (&text)[SystemErrorTextCapacity]) {
    const char* known = CollectorFailureText(code);
    if (known == nullptr) {
        SystemErrorText(code, text);
        return;
    }
    const size_t length = strnlen(known, SystemErrorTextCapacity - 1);
    memcpy(text, known, length);
    text[length] = '\0';
}
