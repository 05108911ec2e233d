// The server names that pick a syslog collector. A pure function: nothing
// is looked up here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/platform/byte_stream.h"

inline constexpr uint16_t SyslogDefaultPort = 514;
inline constexpr uint16_t SyslogTlsDefaultPort = 6514;
inline constexpr uint16_t RelpDefaultPort = 2514;
// The most collectors one name may list.
inline constexpr uint32_t MaxCollectors = 8;

struct ServerAddress {
    char host[HostCapacity];  // a name, an IPv4 address or an IPv6 address without brackets
    uint16_t port;
    bool tls;   // named with tls:// or relp+tls://
    bool relp;  // named with relp:// or relp+tls://
    bool hostTooLong;  // host is then empty: no resolver could hold it
};

// Every collector of a name, parsed once.
struct CollectorList {
    uint32_t count;
    ServerAddress collectors[MaxCollectors];
};

// Reads an optional scheme, tcp://, tls://, relp:// or relp+tls:// in any
// letter case (any other "word://" does not parse; without a scheme leading
// backslashes are dropped), then "host", "host:port", "[v6]:port" or a bare
// IPv6 address. The port defaults to 6514 for tls://, 2514 for both RELP
// schemes, else 514. After a scheme, up to MaxCollectors such collectors
// may follow, separated by commas; an empty one (a trailing comma too), one
// with a scheme of its own or one too many makes the whole name one that
// does not parse: false. A host no resolver could hold is kept as
// hostTooLong, and fails that collector alone.
bool ParseCollectorList(const char* serverName, CollectorList* list);

// Whether serverName starts with a URI scheme and "://" (RFC 3986: a
// letter, then letters, digits, "+", "-" or "."): on Windows only such a
// name goes to a collector, or is refused as one; any other name is a
// computer's.
bool NamesScheme(const char* serverName);

// Whether serverName starts with udp://, in any letter case: a transport
// that cannot tell whether the collector received the entry, refused with
// a reason of its own.
bool NamesUdp(const char* serverName);
