/*
 * Packs records into checksummed, escaped frames and recovers them from a byte stream, with one
 * table-driven CRC step for both directions. frame_build() takes the CRC over the plain bytes
 * while it writes the escaped ones. On the way in, append() stores what a read delivered, and
 * take() finds, unescapes and checks one frame in a single pass, then moves the remaining bytes to
 * the front. What payload() points to holds only until the next take() or clear().
 */
#include "board_frame.h"

#include <cstring>

namespace {

struct CrcTable {
    uint16_t entry[256];
    // Each entry is the CRC effect of one byte, worked out bit by bit. For i = 1, seven shifts
    // turn 0x0100 into 0x8000, and the eighth drops the top bit and leaves 0x1021.
    CrcTable() {
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t crc = static_cast<uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            entry[i] = crc;
        }
    }
};

const CrcTable& crcTable() {
    // A local static is initialised once even when two threads arrive together, as the sending and
    // receiving threads may.
    static const CrcTable table;
    return table;
}

// The high CRC byte XOR the new byte picks the entry. With crc 0xFFFF and byte 0xFF the index is
// 0, and the result is 0xFF00.
inline uint16_t crcStep(const uint16_t* table, uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ byte) & 0xFF]);
}

// Appends one body byte to a wire frame, escaped.
inline void putEscaped(uint8_t*& out, uint8_t b) {
    if (b == kFrameFlag || b == kFrameEscape) {
        *out++ = kFrameEscape;
        *out++ = static_cast<uint8_t>(b ^ 0x20);
    } else {
        *out++ = b;
    }
}

}  // namespace

uint16_t crc16_ccitt_false(const uint8_t* data, size_t len) {
    const uint16_t* table = crcTable().entry;
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; ++i)
        crc = crcStep(table, crc, data[i]);
    return crc;
}

size_t frame_escape(const uint8_t* in, size_t len, uint8_t* out, size_t cap) {
    if (len > kFrameMaxBody)
        return 0;
    uint8_t* at = out;
    for (size_t i = 0; i < len; ++i) {
        const size_t need = (in[i] == kFrameFlag || in[i] == kFrameEscape) ? 2 : 1;
        // Tested before writing, so an escape pair is never cut in half at the end of out.
        if (static_cast<size_t>(at - out) + need > cap)
            return 0;
        putEscaped(at, in[i]);
    }
    return static_cast<size_t>(at - out);
}

long frame_unescape(const uint8_t* in, size_t len, uint8_t* out, size_t cap) {
    if (len > kFrameMaxUnescaped)
        return -1;
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = in[i];
        if (b == kFrameEscape) {
            if (++i == len)
                return -1;
            // Whatever follows the escape byte is decoded without a check: 0x7D 0x5E gives 0x7E.
            b = static_cast<uint8_t>(in[i] ^ 0x20);
        }
        if (n == cap)
            return -1;
        out[n++] = b;
    }
    return static_cast<long>(n);
}

size_t frame_build(uint16_t sequence, const uint8_t* payload, size_t len, uint8_t* out,
                   size_t cap) {
    const size_t bodyLen = kFrameHeader + len + kFrameCrc;
    // Testing against the worst case here lets the loops below write without checks. A 79-byte
    // payload makes a body of 85 bytes and needs cap to be at least 172.
    if (bodyLen > kFrameMaxBody || cap < 2 + 2 * bodyLen)
        return 0;
    // CRC and escaping in one pass over the body.
    const uint16_t* table = crcTable().entry;
    const uint8_t header[kFrameHeader] = {kFrameAddress, kFrameType,
                                          static_cast<uint8_t>(sequence >> 8),
                                          static_cast<uint8_t>(sequence)};
    uint8_t* at = out;
    *at++ = kFrameFlag;
    uint16_t crc = 0xFFFF;
    // The header is escaped too, because a sequence number can contain a flag value: 126 goes out
    // as 0x7D 0x5E.
    for (uint8_t b : header) {
        crc = crcStep(table, crc, b);
        putEscaped(at, b);
    }
    for (size_t i = 0; i < len; ++i) {
        crc = crcStep(table, crc, payload[i]);
        putEscaped(at, payload[i]);
    }
    putEscaped(at, static_cast<uint8_t>(crc >> 8));
    putEscaped(at, static_cast<uint8_t>(crc));
    *at++ = kFrameFlag;
    return static_cast<size_t>(at - out);
}

size_t FrameReceiver::room() const {
    const size_t free = kBufferSize - fill_;
    return free < kReadSize ? free : kReadSize;
}

void FrameReceiver::append(const uint8_t* bytes, size_t n) {
    if (n > kBufferSize - fill_)
        n = kBufferSize - fill_;
    std::memcpy(buffer_ + fill_, bytes, n);
    fill_ += n;
}

void FrameReceiver::clear() {
    fill_ = 0;
    unescapedLen_ = 0;
}

FrameResult FrameReceiver::take() {
    // The body is unescaped while it is gathered.
    const uint16_t* table = crcTable().entry;
    uint16_t crc = 0xFFFF;  // over every unescaped byte but the last two
    size_t len = 0;
    size_t end = 0;
    bool collected = false;
    bool escaped = false;
    // Scans from the front on every call, so an unfinished frame needs no saved state besides the
    // buffer itself.
    for (size_t pos = 0; pos < fill_; ++pos) {
        const uint8_t b = buffer_[pos];
        if (b == kFrameFlag) {
            if (collected) {
                end = pos + 1;
                break;
            }
        } else {
            collected = true;
            if (!escaped && b == kFrameEscape) {
                escaped = true;
                continue;
            }
            // The CRC runs two bytes behind, since the last two bytes are the received CRC and the
            // end is not known yet. For a 6-byte body it has covered bytes 0 to 3 when the flag
            // arrives.
            if (len >= kFrameCrc)
                crc = crcStep(table, crc, unescaped_[len - kFrameCrc]);
            unescaped_[len++] = escaped ? static_cast<uint8_t>(b ^ 0x20) : b;
            escaped = false;
        }
    }
    if (end == 0) {
        // With a full buffer room() is 0, so no further read could bring the missing flag; only
        // then are the bytes given up.
        if (fill_ < kBufferSize)
            return FrameResult::NeedMore;
        clear();
        return FrameResult::FramingFailed;
    }
    // The frame is removed before it is checked, so a refused one is not met again on the next
    // call.
    std::memmove(buffer_, buffer_ + end, fill_ - end);
    fill_ -= end;
    unescapedLen_ = len;
    // escaped is still set when the flag directly followed an escape byte. The length test keeps
    // crcAt from wrapping below zero.
    if (escaped || len < kFrameCrc)
        return FrameResult::BadCrc;
    const size_t crcAt = len - kFrameCrc;
    const uint16_t received =
        static_cast<uint16_t>((unescaped_[crcAt] << 8) | unescaped_[crcAt + 1]);
    if (crc != received)
        return FrameResult::BadCrc;
    // A minimum only: extra bytes between the record and the CRC are accepted.
    if (len < kFrameHeader + record_ + kFrameCrc)
        return FrameResult::TooShort;
    if (unescaped_[0] != kFrameAddress || unescaped_[1] != kFrameType)
        return FrameResult::BadHeader;
    return FrameResult::Good;
}
