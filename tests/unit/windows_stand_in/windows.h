// A stand-in for <windows.h> where the Windows event log's destination is
// tested on Linux: the types and the five calls it makes, which
// windows_event_log_test.cpp records and answers.
#pragma once

#include <cstdint>

using BOOL = int;
using WORD = uint16_t;
using DWORD = uint32_t;
using HANDLE = void*;
using PSID = void*;
using LPCSTR = const char*;
using LPVOID = void*;

inline constexpr DWORD ERROR_GEN_FAILURE = 31;

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR sourceName);
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD stringCount,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData);
BOOL CloseEventLog(HANDLE eventLog);
DWORD GetLastError();
void SetLastError(DWORD code);
