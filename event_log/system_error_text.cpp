#include "event_log/system_error_text.h"

void SystemErrorText(DWORD code, char (&text)[SystemErrorTextCapacity]) {
    // Inserts are ignored: no arguments are passed, so a system text that
    // holds "%1" must show it rather than read arguments that are not there.
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                        FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = os::FormatMessageA(flags, nullptr, code, 0, text, SystemErrorTextCapacity, nullptr);
    if (length >= SystemErrorTextCapacity) length = 0;
    while (length > 0) {
        unsigned char last = static_cast<unsigned char>(text[length - 1]);
        if (last >= 33 && last != '.') break;
        --length;
    }
    text[length] = '\0';
}
