// The computer's own log on POSIX: systemd-journald through its native
// protocol where its socket exists, else the system logger's datagram
// socket /dev/log with one line in the traditional local format.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "event_log/formats/byte_sink.h"
#include "event_log/formats/entry_buffer.h"
#include "event_log/formats/journal_record.h"
#include "event_log/formats/syslog_frame.h"
#include "event_log/platform/byte_stream.h"
#include "event_log/platform/destination.h"
#include "event_log/platform/system.h"
#include "event_log/posix/sockets.h"

namespace {

enum class LocalLog : uint32_t { Journal, DevLog };

constexpr char JournalSocketPath[] = "/run/systemd/journal/socket";
constexpr char DevLogPath[] = "/dev/log";

ErrorCode ConnectTo(int socket, const char* path, size_t pathSize) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path, pathSize);
    return connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
}

ErrorCode WriteAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

// Hands the journal a record too large for one datagram: written into a
// memory file sealed against every change (journald drops one with fewer
// seals from a sender other than root, after the send has succeeded) and
// passed as an empty datagram that carries the file.
ErrorCode SendAsMemoryFile(int socket, const char* record, size_t length, int64_t deadline) {
    int file = memfd_create("pellucart-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0) return errno;
    ErrorCode code = WriteAll(file, record, length);
    if (code == 0 && fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        code = errno;
    }
    if (code == 0) code = SendDatagram(socket, nullptr, 0, file, deadline);
    close(file);
    return code;
}

// Says on standard error which socket could not be reached and what that
// most likely means; the outcome line gives the system's reason.
void ExplainUnreachable(const char* path, ErrorCode code) {
    char line[160];
    ByteSink sink{line, sizeof line, 0};
    if (code == ENOENT) {
        PutText(sink, "Neither the journal's socket ");
        PutText(sink, JournalSocketPath);
        PutText(sink, " nor ");
        PutText(sink, DevLogPath);
        PutText(sink, " exists: no system logger runs here");
    } else if (code == ECONNREFUSED) {
        PutText(sink, "Nothing reads ");
        PutText(sink, path);
        PutText(sink, ": the socket of a logger that stopped");
    } else {
        PutText(sink, "The system logger's socket ");
        PutText(sink, path);
        PutText(sink, " cannot be reached");
    }
    // A line that cannot be written changes nothing of the run's outcome.
    (void)WriteConsoleLine(ConsoleStream::Error, line, sink.length < sizeof line ? sink.length : sizeof line);
}

// Connects to the journal's socket, or to /dev/log where the journal's
// socket does not exist. A journal socket that exists but refuses is an
// error, not a reason to try /dev/log. Returns 0 or an errno code, and
// names the socket on standard error.
ErrorCode OpenLocalLog(const EventRequest&, DestinationConnection* connection) {
    int fd = OpenSocket(AF_UNIX, SOCK_DGRAM);
    if (fd < 0) return errno;
    LocalLog log = LocalLog::Journal;
    ErrorCode code = ConnectTo(fd, JournalSocketPath, sizeof JournalSocketPath);
    if (code == ENOENT) {
        log = LocalLog::DevLog;
        code = ConnectTo(fd, DevLogPath, sizeof DevLogPath);
    }
    if (code != 0) {
        close(fd);
        ExplainUnreachable(log == LocalLog::Journal ? JournalSocketPath : DevLogPath, code);
        return code;
    }
    *connection = DestinationConnection{static_cast<uintptr_t>(fd), static_cast<uint32_t>(log)};
    return 0;
}

// Sends the entry as one datagram, whole or not at all; the journal gets an
// entry too large for a datagram in a sealed memory file instead. Returns 0
// once the socket has accepted it, else an errno code.
ErrorCode SendToLocalLog(DestinationConnection* connection, const EventRequest&, const LogEntry& entry) {
    const int socket = static_cast<int>(connection->handle);
    const bool journal = connection->kind == static_cast<uint32_t>(LocalLog::Journal);
    EntryBuffer buffer;
    if (!FormatEntry(buffer, 0, journal ? FormatJournalRecord : FormatLocalFrame, entry)) return ENOMEM;
    const int64_t deadline = StepDeadline();
    ErrorCode code = SendDatagram(socket, buffer.bytes, buffer.length, -1, deadline);
    if (journal && (code == EMSGSIZE || code == ENOBUFS)) {
        code = SendAsMemoryFile(socket, buffer.bytes, buffer.length, deadline);
    }
    ReleaseEntryBuffer(buffer);
    return code;
}

void CloseLocalLog(DestinationConnection* connection) { close(static_cast<int>(connection->handle)); }

}  // namespace

const DestinationOperations SystemLogDestination{OpenLocalLog, SendToLocalLog, CloseLocalLog, FailureText, nullptr};

bool SystemLogServes(const char* serverName) { return serverName[0] == '\0'; }
