// Reading an ini file back as iniparser reads it, for tests that check what a program wrote.
#pragma once

#include <string>

#include <iniparser/iniparser.h>

// The value of "section:key" in the file; "<missing>" when absent, "<unreadable>" when
// iniparser refuses the file.
inline std::string iniEntry(const std::string& path, const char* entry) {
    dictionary* d = iniparser_load(path.c_str());
    if (!d)
        return "<unreadable>";
    const char* v = iniparser_getstring(d, entry, nullptr);
    std::string out = v ? v : "<missing>";
    iniparser_freedict(d);
    return out;
}
