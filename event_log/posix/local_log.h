// The local computer's log: systemd-journald through its native protocol
// where its socket exists, else the system logger's datagram socket
// /dev/log with one line in the traditional local format.
#pragma once

#include "event_log/error_code.h"
#include "event_log/formats/log_entry.h"

enum class LocalLog { Journal, DevLog };

struct LocalLogConnection {
    LocalLog log;  // which one
    int socket;
};

// Connects to the journal's socket, or to /dev/log where the journal's
// socket does not exist. A journal socket that exists but refuses is an
// error, not a reason to try /dev/log. Returns 0 or an errno code.
ErrorCode OpenLocalLog(LocalLogConnection* connection);

// Sends the entry as one datagram, whole or not at all; the journal gets an
// entry too large for a datagram in a sealed memory file instead. Returns 0
// once the socket has accepted it, else an errno code.
ErrorCode SendToLocalLog(const LocalLogConnection& connection, const LogEntry& entry);

void CloseLocalLog(const LocalLogConnection& connection);
