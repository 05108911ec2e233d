// The event request: everything one run writes, and the binary data record
// attached to every entry. The command line builds it; the writer reads it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// The binary data attached to every entry. The layout is part of the
// entry's format: readers decode it byte for byte, so it is fixed at
// 268 bytes, little-endian, with no gaps.
struct EventData {
    uint8_t tag;         // always 1
    uint8_t spare;       // always 0
    uint16_t category;   // low 16 bits of the category argument
    uint32_t eventId;    // the event identifier argument
    uint32_t tickCount;  // milliseconds since the system started, read with the entry's origin
    uint8_t textLength;  // number of message bytes held in text, 0 to 255
    char text[255];      // first bytes of the message, zero after textLength
};

inline constexpr size_t EventDataSize = 268;
inline constexpr size_t EventDataTextCapacity = 255;

static_assert(std::endian::native == std::endian::little, "EventData is stored little-endian");
static_assert(sizeof(EventData) == EventDataSize, "EventData must be exactly 268 bytes");
static_assert(offsetof(EventData, tag) == 0 && offsetof(EventData, spare) == 1);
static_assert(offsetof(EventData, category) == 2 && offsetof(EventData, eventId) == 4);
static_assert(offsetof(EventData, tickCount) == 8 && offsetof(EventData, textLength) == 12);
static_assert(offsetof(EventData, text) == 13);

inline constexpr int EventStringCount = 2;

// The note every entry carries as its second string, spelt as it has always
// been ("entty"): stored entries and the scripts that search for them hold
// it as it is.
inline constexpr char CreatorNote[] = "This entty was created by Vantorrel Pellucart";
// The event source of a run that names none.
inline constexpr char DefaultSourceName[] = "Vantorrel";

// One run's entry. The texts point into the command line and stay valid for
// the whole run; serverName is "" for the local computer. The category and
// the event identifier are the data record's.
struct EventRequest {
    const char* serverName;
    const char* sourceName;
    uint16_t eventType;
    const char* strings[EventStringCount];  // the message, then CreatorNote
    EventData data;
    // The source, the strings and the server name with every character as
    // typed, in UTF-8, as the local log and the collectors take them: on
    // Windows the arguments' own characters, which the code page may lack.
    const char* utf8ServerName;
    const char* utf8SourceName;
    const char* utf8Strings[EventStringCount];
};

