// The settings come from the environment, read where they are.
#include <cstdlib>

#include "event_log/platform/system.h"

namespace os {

const char* EnvironmentSetting(const char* name, char*, size_t) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace os
