// A collector's byte stream on Windows: a TCP socket through Winsock,
// whose ws2_32.dll is loaded from the system folder by runs that name a
// collector, and only by those. Codes are Winsock's WSAE* ones.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether host is an IPv4 or IPv6 address written out: its 4 or 16 bytes.
// Winsock must be loaded (by ConnectToCollector).
bool ParseAddress(const char* host, uint8_t* bytes, size_t* length);
