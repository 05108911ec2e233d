/*
 * Maps an event type to its syslog level and reads an entry's strings so that callers never get a
 * null pointer.
 */
#include "event_log/syslog/log_entry.h"

SyslogLevel SyslogLevelOf(uint16_t eventType) {
    constexpr unsigned user = 1, authpriv = 10;
    constexpr unsigned err = 3, warning = 4, notice = 5, info = 6;
    switch (eventType) {
        case 1: return {user, err};
        case 2: return {user, warning};
        case 8: return {authpriv, notice};
        case 16: return {authpriv, warning};
        // Any other type, 0 and 4 included, counts as plain information.
        default: return {user, info};
    }
}

const char* EntryString(const LogEntry& entry, uint16_t index) {
    if (index >= entry.stringCount || entry.strings == nullptr) return "";
    const char* text = entry.strings[index];
    return text != nullptr ? text : "";
}
