// The lines of a program's output or of a recorded file, for comparing in tests.
#pragma once

#include <string>
#include <vector>

using Lines = std::vector<std::string>;

// The text's lines without their line ends; a last line without one is marked
// "<no line end>", so that a torn write shows.
inline Lines splitLines(const std::string& text) {
    Lines lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start) + "<no line end>");
    return lines;
}

// How often part stands in text, overlapping matches counted.
inline int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}
