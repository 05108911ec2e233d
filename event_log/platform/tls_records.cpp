/*
 * Follows record boundaries in a TLS stream by reading headers and skipping bodies. The position
 * carries over between calls, so a record or its header may arrive in pieces of any size.
 */
#include "event_log/platform/tls_records.h"

// A record: content type (1 byte), version (2), body length (2, high byte
// first), then the body.
void PassTlsRecordBytes(TlsRecordPosition* position, const char* bytes, size_t length) {
    while (length > 0) {
        if (position->bodyLeft > 0) {
            const size_t body = length < position->bodyLeft ? length : position->bodyLeft;
            position->bodyLeft = static_cast<uint16_t>(position->bodyLeft - body);
            bytes += body;
            length -= body;
            continue;
        }
        const auto byte = static_cast<uint8_t>(*bytes++);
        --length;
        if (position->headerSeen == 3) position->lengthHigh = byte;
        if (position->headerSeen == 4) {
            // Length bytes 0x01 and 0x02 give 258; a length of 0 leaves the position between
            // records at once.
            position->bodyLeft = static_cast<uint16_t>(position->lengthHigh << 8 | byte);
            position->headerSeen = 0;
        } else {
            ++position->headerSeen;
        }
    }
}

bool BeginsTlsRecord(const char* bytes, size_t length) {
    if (length == 0) return true;
    const auto type = static_cast<uint8_t>(bytes[0]);
    // A single byte is judged by its type alone, as the version has not arrived.
    return type >= 20 && type <= 24 && (length < 2 || bytes[1] == 3);
}
