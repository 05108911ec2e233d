// Reads an entry back as a system logger stored its local frame:
// "TAG[PID]: MSG [pellucart@32473 name="value" ...]", from the tag on. The
// element is read from the end of the line, so that a message holding text
// like it cannot be taken for it.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct LocalLine {
    std::string tag;
    std::string pid;
    std::string message;
    // The element's params in order, their values unescaped; empty when the
    // line holds no whole element (a logger cut it).
    std::vector<std::pair<std::string, std::string>> fields;

    // The value of the param name; "(none)" when there is none.
    std::string Field(const std::string& name) const;
};

// false when text does not start with "TAG[PID]: ".
bool ReadLocalLine(const std::string& text, LocalLine* line);
