// A syslog collector from Windows: the same RFC 5424 frames with octet
// counting as elsewhere, over TCP through Winsock or, named with tls://,
// over TLS through Schannel. ws2_32.dll and the security DLLs are loaded
// from the system folder, and only by runs that name a collector. Codes are
// Windows' own: WSAE* for the connection, SEC_E_* and CERT_E_* for TLS.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

#include "event_log/syslog/log_entry.h"

struct WinsockConnection {
    uintptr_t socket;  // a Winsock SOCKET
    bool tls;
};

// Parses serverName, checks the TLS settings (for tls://), looks the host up,
// connects and shakes hands, within one 10-second deadline. Returns 0 or a
// Windows code: WSAEINVAL for a name that does not parse, WSAHOST_NOT_FOUND
// for one that is not found, WSAETIMEDOUT, connect's error, a TLS code, or
// ERROR_NOT_SUPPORTED for a RELP collector, which Windows does not reach yet.
DWORD OpenCollector(const char* serverName, WinsockConnection* connection);

// Sends the entry as one octet-counted frame (then the TLS close),
// half-closes the connection and waits for the collector to close its side,
// each within its own 10 seconds. Returns 0 once it has, else a code.
DWORD SendToCollector(const WinsockConnection& connection, const LogEntry& entry);

void CloseCollector(const WinsockConnection& connection);

// Winsock for the TLS session, which runs over the same socket: sends every
// byte, or receives what has arrived (0 bytes at the end of the stream), by
// deadline (GetTickCount64's). Each returns 0 or a Winsock code.
DWORD SocketSend(uintptr_t socket, const char* bytes, size_t length, ULONGLONG deadline);
DWORD SocketReceive(uintptr_t socket, char* buffer, size_t capacity, size_t* received, ULONGLONG deadline);
DWORD SocketHalfClose(uintptr_t socket);

// Whether host is an IPv4 or IPv6 address written out: its 4 or 16 bytes.
// Winsock must be loaded (by OpenCollector).
bool ParseAddress(const char* host, uint8_t* bytes, size_t* length);

inline constexpr ULONGLONG CollectorTimeoutMilliseconds = 10000;
inline ULONGLONG CollectorDeadline() { return GetTickCount64() + CollectorTimeoutMilliseconds; }

// Loads a DLL from the system folder alone, never one planted beside the
// program, and looks up its functions: names holds their names, each ended
// by a zero, in the order of the function pointers that fill functions
// (size bytes). 0, the load's error, or ERROR_PROC_NOT_FOUND.
DWORD LoadSystemFunctions(const wchar_t* library, const char* names, void* functions, size_t size);
