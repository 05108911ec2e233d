// The server names that pick a syslog collector. A pure function: nothing
// is looked up here.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t SyslogDefaultPort = 514;
inline constexpr uint16_t SyslogTlsDefaultPort = 6514;
inline constexpr uint16_t RelpDefaultPort = 2514;
inline constexpr size_t ServerHostCapacity = 1025;
// The most collectors one name may list.
inline constexpr uint32_t MaxCollectors = 8;

struct ServerAddress {
    char host[ServerHostCapacity];  // a name, an IPv4 address or an IPv6 address without brackets
    uint16_t port;
    bool tls;   // named with tls:// or relp+tls://
    bool relp;  // named with relp:// or relp+tls://
};

enum class ServerNameResult { Parsed, Invalid, HostTooLong };

// The resolver answered that a collector's name does not exist or has no
// address: a code of its own beside the TLS and RELP ones, where Linux
// would only say "No route to host".
inline constexpr uint32_t CollectorNameNotFound = 212;
inline constexpr char CollectorNameNotFoundText[] = "The collector's name was not found";

// A tcp:// or tls:// collector sent data: a syslog receiver sends nothing,
// so this is some other service (a RELP server, for one).
inline constexpr uint32_t CollectorNotSyslogReceiver = 213;
inline constexpr char CollectorNotSyslogReceiverText[] = "The collector is not a syslog receiver";

// Reads an optional scheme, tcp://, tls://, relp:// or relp+tls:// in any
// letter case (any other "word://" is Invalid; without a scheme leading
// backslashes are dropped), then "host", "host:port", "[v6]:port" or a bare
// IPv6 address. The port defaults to 6514 for tls://, 2514 for both RELP
// schemes, else 514. After a scheme, up to MaxCollectors such collectors
// may follow, separated by commas; an empty one (a trailing comma too), one
// with a scheme of its own or one too many makes the whole name Invalid.
// address gets the collector at index (HostTooLong for a host no resolver
// could hold), *count how many there are.
ServerNameResult ParseServerName(const char* serverName, ServerAddress* address, uint32_t index = 0,
                                 uint32_t* count = nullptr);

// Whether serverName starts with one of the collector schemes above, in any
// letter case: on Windows only such a name goes to a collector.
bool NamesCollectorScheme(const char* serverName);
