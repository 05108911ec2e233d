/*
 * Walks a record field by field. A name ended by "=" has a text value that runs to the next line
 * feed; a name ended by a line feed has a value with its length in 8 bytes before it. Reading
 * stops at the first fault, and the fields read until then stay in the caller's vector, which is
 * added to and not cleared.
 */
#include "tests/support/journal_reader.h"

#include <cstdint>

namespace {

bool ValidFieldName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '_' || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

}  // namespace

std::string ReadJournalRecord(std::string_view record, std::vector<JournalField>* fields) {
    size_t i = 0;
    while (i < record.size()) {
        size_t end = record.find_first_of("=\n", i);
        if (end == std::string_view::npos) return "field at " + std::to_string(i) + " has no end";
        JournalField field;
        field.name = std::string(record.substr(i, end - i));
        if (!ValidFieldName(field.name)) return "bad field name '" + field.name + "'";
        if (record[end] == '=') {
            size_t lineEnd = record.find('\n', end + 1);
            if (lineEnd == std::string_view::npos) return field.name + ": no line feed after the value";
            field.value = std::string(record.substr(end + 1, lineEnd - end - 1));
            i = lineEnd + 1;
        } else {
            if (record.size() - end - 1 < 8) return field.name + ": no room for the length";
            uint64_t length = 0;
            // Little-endian: the bytes 2C 01 and six zeros give 0x2C + (1 << 8) = 300. The cast to
            // uint8_t keeps a byte above 0x7F from filling the higher bits with its sign.
            for (int b = 0; b < 8; ++b) length |= static_cast<uint64_t>(static_cast<uint8_t>(record[end + 1 + b])) << (8 * b);
            size_t start = end + 9;
            // Equality fails too, as the line feed needs one byte more. Comparing with what is
            // left avoids start + length, which a huge length would overflow.
            if (length >= record.size() - start) return field.name + ": length runs past the end";
            field.value = std::string(record.substr(start, length));
            if (record[start + length] != '\n') return field.name + ": no line feed after the value";
            field.lengthPrefixed = true;
            i = start + length + 1;
        }
        fields->push_back(field);
    }
    return "";
}
