// The one rule for an APN wherever it enters (the central system, the web interface, the
// settings file): what every cellular modem family takes in its AT commands and chat
// scripts, and what netwarden's settings keep.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr size_t QV_APN_MAX = 63;

// At most 63 bytes of printable ASCII without blanks, quotes, backslash or '^'; empty
// (no APN) passes.
inline bool qv_apn_valid(std::string_view apn) {
    if (apn.size() > QV_APN_MAX)
        return false;
    for (const char c : apn) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == '\'' || c == '"' || c == '\\' || c == '^')
            return false;
    }
    return true;
}
