// The TLS settings come from the environment, read where they are.
#include <cstdlib>

#include "event_log/collector/tls_library.h"

const char* TlsSetting(const char* name, char*, size_t) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}
