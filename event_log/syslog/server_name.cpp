/*
 * Splits a collector's name into host, port and transport flags. ParseServerName matches the name
 * against the Schemes table, which supplies the flags and the default port, then cuts the rest
 * into host and port text and has ParsePort read the port. NamesCollectorScheme tests the same
 * prefixes without parsing further. The address may be partly written on failure, so its contents
 * count only after Parsed.
 */
#include "event_log/syslog/server_name.h"

#include <cstring>

#include "event_log/ascii_text.h"

namespace {

bool ParsePort(const char* text, uint16_t* port) {
    if (*text == '\0') return false;
    uint32_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + static_cast<uint32_t>(*text - '0');
        // Testing after each digit keeps value at 655359 or less, so a long run of digits cannot
        // overflow it.
        if (value > 65535) return false;
    }
    if (value == 0) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

struct Scheme {
    const char* prefix;
    bool tls;
    bool relp;
    uint16_t defaultPort;
};

constexpr Scheme Schemes[] = {
    {"tcp://", false, false, SyslogDefaultPort},
    {"tls://", true, false, SyslogTlsDefaultPort},
    {"relp://", false, true, RelpDefaultPort},
    {"relp+tls://", true, true, RelpDefaultPort},
};

// Whether text starts with some URI scheme and "://" (RFC 3986: a letter,
// then letters, digits, "+", "-" or ".").
bool HasAnyScheme(const char* text) {
    char c = LowerAscii(*text);
    if (c < 'a' || c > 'z') return false;
    for (++text;; ++text) {
        c = LowerAscii(*text);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') continue;
        return strncmp(text, "://", 3) == 0;
    }
}

}  // namespace

bool NamesCollectorScheme(const char* serverName) {
    for (const Scheme& scheme : Schemes) {
        if (StartsWithAsciiIgnoringCase(serverName, scheme.prefix)) return true;
    }
    return false;
}

ServerNameResult ParseServerName(const char* serverName, ServerAddress* address) {
    const char* text = serverName;
    const Scheme* scheme = nullptr;
    for (const Scheme& candidate : Schemes) {
        if (StartsWithAsciiIgnoringCase(text, candidate.prefix)) scheme = &candidate;
    }
    if (scheme != nullptr) {
        text += strlen(scheme->prefix);
    } else if (HasAnyScheme(text)) {
        return ServerNameResult::Invalid;
    } else {
        while (*text == '\\') ++text;
    }
    address->tls = scheme != nullptr && scheme->tls;
    address->relp = scheme != nullptr && scheme->relp;

    const char* hostStart = text;
    size_t hostLength;
    const char* portText = nullptr;
    if (*text == '[') {
        const char* close = strchr(text, ']');
        if (close == nullptr) return ServerNameResult::Invalid;
        hostStart = text + 1;
        hostLength = static_cast<size_t>(close - hostStart);
        if (close[1] == ':') {
            portText = close + 2;
        } else if (close[1] != '\0') {
            return ServerNameResult::Invalid;
        }
    } else {
        const char* colon = strchr(text, ':');
        // Exactly one colon marks a port: "host:514" is split, "fe80::1" is taken whole. "host:"
        // leaves an empty port text, which ParsePort refuses.
        if (colon != nullptr && strchr(colon + 1, ':') == nullptr) {
            hostLength = static_cast<size_t>(colon - text);
            portText = colon + 1;
        } else {
            hostLength = strlen(text);  // no port, or an IPv6 address without one
        }
    }

    if (hostLength == 0) return ServerNameResult::Invalid;
    address->port = scheme != nullptr ? scheme->defaultPort : SyslogDefaultPort;
    if (portText != nullptr && !ParsePort(portText, &address->port)) return ServerNameResult::Invalid;
    // The capacity includes the terminating null, so the longest host is 1024 bytes.
    if (hostLength >= ServerHostCapacity) return ServerNameResult::HostTooLong;
    memcpy(address->host, hostStart, hostLength);
    address->host[hostLength] = '\0';
    return ServerNameResult::Parsed;
}
