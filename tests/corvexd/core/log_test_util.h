// Helpers of the log tests: reading lines, checking their form, setting file times.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Matches one log line; group 1 the tag, 2 the level name, 3 the message.
inline const std::regex& logLinePattern() {
    static const std::regex pattern(
        "^(?:Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-3][0-9] "
        "(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} \\[([^\\]]*)\\] : <([a-z]+)> (.*)$");
    return pattern;
}

// Sets a file's modification time to the given seconds since 1970.
inline void setModified(const std::string& real, long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, real.c_str(), times, 0), 0) << real;
}
