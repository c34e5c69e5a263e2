// Bytes as a test message shows them: printable ASCII as it is, any other byte as \xNN.
#pragma once

#include <cstdio>
#include <string>

inline std::string printableBytes(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}
