#include "board_frame.h"

#include <algorithm>
#include <cstring>

namespace {

struct CrcTable {
    uint16_t entry[256];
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
    static const CrcTable table;
    return table;
}

}  // namespace

uint16_t crc16_ccitt_false(const uint8_t* data, size_t len) {
    const uint16_t* table = crcTable().entry;
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

size_t frame_escape(const uint8_t* in, size_t len, uint8_t* out, size_t cap) {
    if (len > kFrameMaxBody)
        return 0;
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = in[i];
        if (b == kFrameFlag || b == kFrameEscape) {
            if (n + 2 > cap)
                return 0;
            out[n++] = kFrameEscape;
            out[n++] = static_cast<uint8_t>(b ^ 0x20);
        } else {
            if (n + 1 > cap)
                return 0;
            out[n++] = b;
        }
    }
    return n;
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
    uint8_t body[kFrameMaxBody];
    const size_t bodyLen = kFrameHeader + len + kFrameCrc;
    if (bodyLen > kFrameMaxBody || cap < 2)
        return 0;
    body[0] = kFrameAddress;
    body[1] = kFrameType;
    body[2] = static_cast<uint8_t>(sequence >> 8);
    body[3] = static_cast<uint8_t>(sequence);
    std::memcpy(body + kFrameHeader, payload, len);
    const uint16_t crc = crc16_ccitt_false(body, kFrameHeader + len);
    body[kFrameHeader + len] = static_cast<uint8_t>(crc >> 8);
    body[kFrameHeader + len + 1] = static_cast<uint8_t>(crc);
    out[0] = kFrameFlag;
    const size_t escaped = frame_escape(body, bodyLen, out + 1, cap - 2);
    if (escaped == 0)
        return 0;
    out[1 + escaped] = kFrameFlag;
    return escaped + 2;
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
    if (std::count(buffer_, buffer_ + fill_, kFrameFlag) < 2) {
        if (fill_ < kBufferSize)
            return FrameResult::NeedMore;
        clear();
        return FrameResult::FramingFailed;
    }
    // Position 0 counts as the opening flag; flags before the first body byte are
    // skipped; the first flag after a body byte closes the frame.
    size_t collected = 0;
    size_t end = 0;
    for (size_t pos = 1; pos < fill_; ++pos) {
        if (buffer_[pos] != kFrameFlag) {
            collected_[collected++] = buffer_[pos];
        } else if (collected > 0) {
            end = pos + 1;
            break;
        }
    }
    if (end == 0) {
        if (fill_ < kBufferSize)
            return FrameResult::NeedMore;
        clear();
        return FrameResult::FramingFailed;
    }
    const long len = frame_unescape(collected_, collected, unescaped_, sizeof unescaped_);
    std::memmove(buffer_, buffer_ + end, fill_ - end);
    fill_ -= end;
    if (len < static_cast<long>(kFrameCrc)) {
        unescapedLen_ = 0;
        return FrameResult::BadCrc;
    }
    unescapedLen_ = static_cast<size_t>(len);
    const size_t crcAt = unescapedLen_ - kFrameCrc;
    const uint16_t received =
        static_cast<uint16_t>((unescaped_[crcAt] << 8) | unescaped_[crcAt + 1]);
    if (crc16_ccitt_false(unescaped_, crcAt) != received)
        return FrameResult::BadCrc;
    if (unescapedLen_ < kFrameHeader + record_ + kFrameCrc)
        return FrameResult::TooShort;
    return FrameResult::Good;
}
