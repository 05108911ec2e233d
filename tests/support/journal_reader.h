// A strict reader for journald's native protocol, to check that a record
// says exactly what it was given, in the form journald reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct JournalField {
    std::string name;
    std::string value;
    bool lengthPrefixed = false;
};

// Returns "" when record parses, else what is wrong with it. Field names
// must be what journald accepts from a client: 1 to 64 of A-Z, 0-9 and _,
// not starting with _ or a digit.
std::string ReadJournalRecord(std::string_view record, std::vector<JournalField>* fields);
