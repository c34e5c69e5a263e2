// Wire bytes of board link frames computed outside this code base (a bitwise
// CRC-16/CCITT-FALSE and escaper written separately), for codec and link tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board_frame.h"

inline std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The 79-byte payload (i * 41 + 0x7D) & 0xFF, holding both 0x7D and 0x7E.
inline std::string sendPattern() {
    std::string p;
    for (int i = 0; i < 79; ++i)
        p.push_back(static_cast<char>((i * 41 + 0x7D) & 0xFF));
    return p;
}
// That payload framed with sequence number 0: CRC 0x007B.
inline const char* const kSendPatternFrame =
    "7eff1300007d5da6cff8214a739cc5ee17406992bbe40d365f88b1da032c557d5ea7d0f9224b749dc6ef18416a"
    "93bce50e376089b2db042d567fa8d1fa234c759ec7f019426b94bde60f38618ab3dc052e5780a9d2fb007b7e";

// The 207-byte payload (i * 7 + 3) & 0xFF.
inline std::string receivePattern() {
    std::string p;
    for (int i = 0; i < 207; ++i)
        p.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
    return p;
}
// That payload framed with sequence number 0x1234: CRC 0xB1C0.
inline const char* const kReceivePatternFrame =
    "7eff131234030a11181f262d343b424950575e656c737a81888f969da4abb2b9c0c7ced5dce3eaf1f8ff060d14"
    "1b222930373e454c535a61686f767d5d848b9299a0a7aeb5bcc3cad1d8dfe6edf4fb020910171e252c333a4148"
    "4f565d646b727980878e959ca3aab1b8bfc6cdd4dbe2e9f0f7fe050c131a21282f363d444b525960676e757c83"
    "8a91989fa6adb4bbc2c9d0d7dee5ecf3fa01080f161d242b323940474e555c636a71787f868d949ba2a9b0b7be"
    "c5ccd3dae1e8eff6fd040b121920272e353c434a51585f666d747b828990979ea5b1c07e";

// A frame built by the codec (itself checked against the fixtures above).
inline std::string frameOf(uint16_t seq, const std::string& payload) {
    uint8_t out[frame_max_wire(kFrameMaxBody)];
    const size_t n = frame_build(seq, reinterpret_cast<const uint8_t*>(payload.data()),
                                 payload.size(), out, sizeof out);
    return std::string(reinterpret_cast<char*>(out), n);
}

// A wire frame with the given address and type (the CRC good), for frames the link
// must refuse.
inline std::string frameWithHeader(uint8_t address, uint8_t type, const std::string& payload) {
    std::string body{static_cast<char>(address), static_cast<char>(type), 0, 1};
    body += payload;
    const uint16_t crc =
        crc16_ccitt_false(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    body.push_back(static_cast<char>(crc >> 8));
    body.push_back(static_cast<char>(crc));
    uint8_t out[2 * kFrameMaxBody];
    const size_t n =
        frame_escape(reinterpret_cast<const uint8_t*>(body.data()), body.size(), out, sizeof out);
    return "\x7e" + std::string(reinterpret_cast<char*>(out), n) + "\x7e";
}
