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

// Internationalised names (RFC 5890): a label with other than ASCII
// characters, a U-label, is looked up, sent as the server name and matched
// against the certificate as its A-label, "xn--" and its Punycode (RFC 3492).
// The label's characters are taken as typed: ASCII letters lower-cased,
// others neither mapped nor normalised.
constexpr uint32_t PunycodeBase = 36;
constexpr uint32_t PunycodeTMin = 1;
constexpr uint32_t PunycodeTMax = 26;
// The octets of a DNS label, and so the most characters of a U-label.
constexpr size_t DnsLabelCapacity = 63;

uint32_t AdaptBias(uint32_t delta, uint32_t points, bool first) {
    delta = first ? delta / 700 : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    while (delta > ((PunycodeBase - PunycodeTMin) * PunycodeTMax) / 2) {
        delta /= PunycodeBase - PunycodeTMin;
        k += PunycodeBase;
    }
    return k + (PunycodeBase - PunycodeTMin + 1) * delta / (delta + 38);
}

// The next character of UTF-8 text, or false for a byte sequence that is
// not one (overlong, a surrogate, past U+10FFFF, cut short).
bool NextCharacter(const char*& text, const char* end, uint32_t* character) {
    const auto lead = static_cast<uint8_t>(*text++);
    const size_t more = lead < 0x80 ? 0 : lead < 0xC2 ? 4 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF5 ? 3 : 4;
    if (more > 3 || static_cast<size_t>(end - text) < more) return false;
    uint32_t value = more == 0 ? lead : lead & (0x3Fu >> more);
    for (size_t i = 0; i < more; ++i) {
        const auto next = static_cast<uint8_t>(*text++);
        if ((next & 0xC0) != 0x80) return false;
        value = value << 6 | (next & 0x3Fu);
    }
    *character = value;
    const uint32_t least = more == 0 ? 0 : more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
    return value >= least && (value < 0xD800 || value > 0xDFFF) && value <= 0x10FFFF;
}

enum class CollectorResult { Parsed, Invalid, HostTooLong };

// label[0, length), UTF-8, as its A-label into aLabel: Invalid for a label
// that is no UTF-8, HostTooLong for one no DNS label could hold.
CollectorResult ToALabel(const char* label, size_t length, char (&aLabel)[DnsLabelCapacity + 1], size_t* aLength) {
    uint32_t characters[DnsLabelCapacity];
    uint32_t count = 0;
    for (const char* at = label; at != label + length; ++count) {
        if (count == DnsLabelCapacity) return CollectorResult::HostTooLong;
        if (!NextCharacter(at, label + length, &characters[count])) return CollectorResult::Invalid;
        if (characters[count] < 0x80) characters[count] = FoldedAscii(static_cast<char>(characters[count]));
    }
    // A delta is below 64 * 0x110000 and each digit but the last divides
    // it by 10 or more: nine digits at most, room for all.
    char text[8 + DnsLabelCapacity * 10];
    char* put = text;
    for (const char* prefix = "xn--"; *prefix != '\0'; ++prefix) *put++ = *prefix;
    uint32_t basic = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (characters[i] < 0x80) {
            *put++ = static_cast<char>(characters[i]);
            ++basic;
        }
    }
    if (basic > 0) *put++ = '-';
    uint32_t next = 0x80;
    uint32_t delta = 0;
    uint32_t bias = 72;
    // No sum overflows: at most 63 characters, each below 0x110000.
    for (uint32_t handled = basic; handled < count; ++delta, ++next) {
        uint32_t least = 0x110000;
        for (uint32_t i = 0; i < count; ++i) {
            if (characters[i] >= next && characters[i] < least) least = characters[i];
        }
        delta += (least - next) * (handled + 1);
        next = least;
        for (uint32_t i = 0; i < count; ++i) {
            if (characters[i] < next) ++delta;
            if (characters[i] != next) continue;
            for (uint32_t q = delta, k = PunycodeBase;; k += PunycodeBase) {
                const uint32_t t = k <= bias ? PunycodeTMin : k >= bias + PunycodeTMax ? PunycodeTMax : k - bias;
                const uint32_t digit = q < t ? q : t + (q - t) % (PunycodeBase - t);
                *put++ = static_cast<char>(digit < 26 ? 'a' + digit : '0' - 26 + digit);
                if (q < t) break;
                q = (q - t) / (PunycodeBase - t);
            }
            bias = AdaptBias(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
    }
    *aLength = static_cast<size_t>(put - text);
    if (*aLength > DnsLabelCapacity) return CollectorResult::HostTooLong;
    memcpy(aLabel, text, *aLength);
    return CollectorResult::Parsed;
}

// host[0, length) with each U-label in its A-label, into out; out is
// empty when it is not Parsed.
CollectorResult ToALabels(const char* host, size_t length, char* out, size_t capacity) {
    out[0] = '\0';
    size_t used = 0;
    for (const char* label = host; label <= host + length;) {
        const char* dot = static_cast<const char*>(memchr(label, '.', static_cast<size_t>(host + length - label)));
        const char* labelEnd = dot != nullptr ? dot : host + length;
        const auto labelLength = static_cast<size_t>(labelEnd - label);
        bool ascii = true;
        for (const char* c = label; c != labelEnd; ++c) ascii = ascii && static_cast<uint8_t>(*c) < 0x80;
        char aLabel[DnsLabelCapacity + 1];
        size_t aLength = labelLength;
        if (!ascii) {
            const CollectorResult result = ToALabel(label, labelLength, aLabel, &aLength);
            if (result != CollectorResult::Parsed) {
                out[0] = '\0';
                return result;
            }
        }
        if (used + aLength < capacity) memcpy(out + used, ascii ? label : aLabel, aLength);
        used += aLength;
        if (dot == nullptr) break;
        if (used + 1 < capacity) out[used] = '.';
        ++used;
        label = dot + 1;
    }
    if (used >= capacity) {
        out[0] = '\0';
        return CollectorResult::HostTooLong;
    }
    out[used] = '\0';
    return CollectorResult::Parsed;
}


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
    return ToALabels(host, hostLength, address->host, HostCapacity);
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
