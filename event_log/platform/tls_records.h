// Where a TLS byte stream stands: between two records or inside one. A
// stream that ends inside a record was cut short, however a TLS library
// reports that end.
#pragma once

#include <cstddef>
#include <cstdint>

struct TlsRecordPosition {
    uint8_t headerSeen;  // bytes of the current record's 5-byte header read so far
    uint8_t lengthHigh;  // the high byte of its length, once read
    uint16_t bodyLeft;   // bytes of its body still to come
};

// Moves position past bytes that arrived, in stream order.
void PassTlsRecordBytes(TlsRecordPosition* position, const char* bytes, size_t length);

inline bool BetweenTlsRecords(const TlsRecordPosition& position) {
    return position.headerSeen == 0 && position.bodyLeft == 0;
}

// Whether bytes can begin a TLS record: a content type of TLS's (20 to 24)
// and a version 3.x, as far as they go. Other bytes are clear text.
bool BeginsTlsRecord(const char* bytes, size_t length);
