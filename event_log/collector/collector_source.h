// A collector as the event source of the event-log operations, the same on
// every platform: the handle RegisterEventSourceA gives for a collector's
// name, the entry built from ReportEventA's arguments, the failure left as
// the thread's last error. One collector source at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log/platform.h"
#include "event_log/syslog/log_entry.h"

// Opens the collectors server names (their name and settings checked; each
// is connected when the entry is reported): the handle, or nullptr with
// the failure's code as the last error.
HANDLE OpenCollectorSource(LPCSTR server, LPCSTR sourceName);

// Whether eventLog is the collector source's handle.
bool IsCollectorSource(HANDLE eventLog);

// Sends the entry of ReportEventA's arguments to the collector source
// eventLog's collectors; FALSE with the failure's code as the last error.
BOOL ReportToCollector(HANDLE eventLog, WORD type, WORD category, DWORD eventId, WORD stringCount, DWORD dataSize,
                       LPCSTR* strings, LPVOID rawData);

// Closes the collector source eventLog.
BOOL CloseCollectorSource(HANDLE eventLog);

// What the platform supplies for an entry.
UtcTime CurrentUtcTime();
// This computer's name, "" when it has none; capacity includes the end.
void LocalHostName(char* name, size_t capacity);
uint32_t CurrentProcessId();
// The text a collector gets for text, where it is the program's argument at
// position of its command line: where the platform hands the program its
// arguments in a code page, the argument's own characters in UTF-8.
const char* ArgumentText(const char* text, int position);
