// The reading of an IP address written out, through Winsock (loaded by
// ConnectToCollector, in winsock_stream.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// Whether host is an IPv4 or IPv6 address written out: its 4 or 16 bytes.
// Winsock must be loaded (by ConnectToCollector).
bool ParseAddress(const char* host, uint8_t* bytes, size_t* length);
