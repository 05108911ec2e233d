// The server names that pick a syslog collector. A pure function: nothing
// is looked up here.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t SyslogDefaultPort = 514;
inline constexpr size_t ServerHostCapacity = 1025;

struct ServerAddress {
    char host[ServerHostCapacity];  // a name, an IPv4 address or an IPv6 address without brackets
    uint16_t port;
};

enum class ServerNameResult { Parsed, Invalid, HostTooLong };

// Reads "\\host", "host:port", "[v6]:port" or a bare IPv6 address; leading
// backslashes are dropped and the port defaults to 514.
ServerNameResult ParseServerName(const char* serverName, ServerAddress* address);
