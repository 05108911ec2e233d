/*
 * Refuses TLS: every call that returns a code gives ERROR_NOT_SUPPORTED, its arguments unread.
 */
#include "event_log/windows/schannel_session.h"

DWORD PrepareTls() { return ERROR_NOT_SUPPORTED; }
DWORD StartTls(uintptr_t, const char*, ULONGLONG) { return ERROR_NOT_SUPPORTED; }
DWORD SendOverTls(const char*, size_t) { return ERROR_NOT_SUPPORTED; }
DWORD ReceiveTlsUntilClosed() { return ERROR_NOT_SUPPORTED; }
// Nothing to release, since StartTls never opens a session.
void EndTls() {}
