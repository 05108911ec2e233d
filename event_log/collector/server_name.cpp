#include "event_log/collector/server_name.h"

#include <cstring>

#include "event_log/common/ascii_text.h"

namespace {

bool ParsePort(const char* text, const char* end, uint16_t* port) {
    if (text == end) return false;
    uint32_t value = 0;
    for (; text != end; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + static_cast<uint32_t>(*text - '0');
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
    uint32_t c = FoldedAscii(*text);
    if (c < 'a' || c > 'z') return false;
    for (++text;; ++text) {
        c = FoldedAscii(*text);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') continue;
        return strncmp(text, "://", 3) == 0;
    }
}

enum class CollectorResult { Parsed, Invalid, HostTooLong };

// One collector, text[0, length): "host", "host:port", "[v6]", "[v6]:port"
// or an IPv6 address without brackets and port.
CollectorResult ParseCollector(const char* text, size_t length, uint16_t port, ServerAddress* address) {
    const char* end = text + length;
    const char* host = text;
    const char* hostEnd = end;
    const char* portText = nullptr;
    if (length > 0 && *text == '[') {
        hostEnd = static_cast<const char*>(memchr(text, ']', length));
        if (hostEnd == nullptr) return CollectorResult::Invalid;
        ++host;
        if (hostEnd + 1 != end) {
            if (hostEnd[1] != ':') return CollectorResult::Invalid;
            portText = hostEnd + 2;
        }
    } else if (const char* colon = static_cast<const char*>(memchr(text, ':', length));
               colon != nullptr && memchr(colon + 1, ':', static_cast<size_t>(end - colon - 1)) == nullptr) {
        // One colon: a port. More: an IPv6 address, which has none.
        hostEnd = colon;
        portText = colon + 1;
    }
    if (host == hostEnd || (portText != nullptr && !ParsePort(portText, end, &port))) return CollectorResult::Invalid;
    const size_t hostLength = static_cast<size_t>(hostEnd - host);
    address->port = port;
    if (hostLength >= HostCapacity) return CollectorResult::HostTooLong;
    memcpy(address->host, host, hostLength);
    address->host[hostLength] = '\0';
    return CollectorResult::Parsed;
}

}  // namespace

bool NamesScheme(const char* serverName) { return HasAnyScheme(serverName); }

bool NamesUdp(const char* serverName) { return StartsWithIgnoringCase(serverName, "udp://"); }

bool ParseCollectorList(const char* serverName, CollectorList* list) {
    const char* text = serverName;
    const Scheme* scheme = nullptr;
    for (const Scheme& candidate : Schemes) {
        if (StartsWithIgnoringCase(text, candidate.prefix)) scheme = &candidate;
    }
    if (scheme != nullptr) {
        text += strlen(scheme->prefix);
    } else if (HasAnyScheme(text)) {
        return false;
    } else {
        while (*text == '\\') ++text;
    }
    const uint16_t defaultPort = scheme != nullptr ? scheme->defaultPort : SyslogDefaultPort;

    // Every element must parse: a list that does not parse as a whole
    // reaches no collector.
    list->count = 0;
    for (;;) {
        // Without a scheme a name is one collector, commas and all.
        const char* comma = scheme != nullptr ? strchr(text, ',') : nullptr;
        const size_t length = comma != nullptr ? static_cast<size_t>(comma - text) : strlen(text);
        if (list->count == MaxCollectors || (scheme != nullptr && HasAnyScheme(text))) return false;
        ServerAddress& address = list->collectors[list->count];
        address.host[0] = '\0';
        address.tls = scheme != nullptr && scheme->tls;
        address.relp = scheme != nullptr && scheme->relp;
        const CollectorResult result = ParseCollector(text, length, defaultPort, &address);
        if (result == CollectorResult::Invalid) return false;
        address.hostTooLong = result == CollectorResult::HostTooLong;
        ++list->count;
        if (comma == nullptr) return true;
        text = comma + 1;
    }
}
