/*
 * Turns failure codes into text to print, from the program's own table or from the system.
 */
#include "event_log/platform/failure_text.h"

#include "event_log/platform/system.h"

const char* CollectorFailureText(uint32_t code) {
    if (code == 0) return nullptr;
    for (size_t i = 0; i < CollectorFailureCount; ++i) {
        if (CollectorCode(static_cast<CollectorFailure>(i)) == code && CollectorFailureTexts[i] != nullptr) {
            return CollectorFailureTexts[i];
        }
    }
    return nullptr;
}

void SystemErrorText(ErrorCode code, char (&text)[SystemErrorTextCapacity]) {
    size_t length = os::SystemText(code, text, SystemErrorTextCapacity);
    if (length >= SystemErrorTextCapacity) length = 0;
    while (length > 0) {
        unsigned char last = static_cast<unsigned char>(text[length - 1]);
        // Read as unsigned, bytes of 128 and up stay; blanks, control codes and full stops go, so
        // "Denied.\r\n" becomes "Denied".
        if (last >= 33 && last != '.') break;
        --length;
    }
    text[length] = '\0';
}
