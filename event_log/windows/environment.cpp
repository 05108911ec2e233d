// The settings come from the environment, copied in the code page.
#include <windows.h>

#include "event_log/platform/system.h"

namespace os {

const char* EnvironmentSetting(const char* name, char* buffer, size_t capacity) {
    const DWORD length = GetEnvironmentVariableA(name, buffer, static_cast<DWORD>(capacity));
    if (length == 0) return nullptr;
    return length < capacity ? buffer : "";
}

}  // namespace os
