// The board link frame: flag 0x7E, the escaped body, 0x7E. The body is address 0xFF,
// type 0x13, a big-endian sequence number, the record, and a big-endian
// CRC-16/CCITT-FALSE over everything before it. Escaping turns 0x7D and 0x7E into
// 0x7D followed by the byte XOR 0x20. Pure functions over caller buffers; FrameReceiver
// is the reassembly state of one receiving thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kFrameFlag = 0x7E;
constexpr uint8_t kFrameEscape = 0x7D;
constexpr uint8_t kFrameAddress = 0xFF;
constexpr uint8_t kFrameType = 0x13;
constexpr size_t kFrameHeader = 4;  // address, type, sequence number
constexpr size_t kFrameCrc = 2;
constexpr size_t kFrameMaxBody = 750;        // the escaper refuses longer bodies
constexpr size_t kFrameMaxUnescaped = 1500;  // the unescaper refuses longer input

// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR),
// from a table built on first use. An empty input yields 0xFFFF.
uint16_t crc16_ccitt_false(const uint8_t* data, size_t len);

// Escapes len bytes into out (room for cap bytes). Returns the escaped length, or 0
// when len exceeds kFrameMaxBody or out is too small.
size_t frame_escape(const uint8_t* in, size_t len, uint8_t* out, size_t cap);

// Unescapes len bytes into out. Returns the unescaped length, or -1 when len exceeds
// kFrameMaxUnescaped, out is too small or the input ends inside an escape.
long frame_unescape(const uint8_t* in, size_t len, uint8_t* out, size_t cap);

// Largest wire frame for a payload of n bytes: two flags and every body byte escaped.
constexpr size_t frame_max_wire(size_t n) {
    return 2 + 2 * (kFrameHeader + n + kFrameCrc);
}

// Builds a whole wire frame with the given sequence number around payload. Returns its
// length, or 0 when the body would be longer than kFrameMaxBody or cap is smaller than
// frame_max_wire(len).
size_t frame_build(uint16_t sequence, const uint8_t* payload, size_t len, uint8_t* out, size_t cap);

enum class FrameResult {
    NeedMore,       // no complete frame yet; nothing consumed
    Good,           // a frame with a good CRC and a whole record: see payload()
    BadCrc,         // consumed, CRC mismatch (or a body that cannot be unescaped)
    TooShort,       // consumed, good CRC but shorter than header, record and CRC
    BadHeader,      // consumed, good CRC but the address is not 0xFF or the type not 0x13
    FramingFailed,  // the buffer filled up without a closing flag: state cleared
};

// Reassembles frames from the bytes a port delivers. At most kBufferSize bytes are
// held; room() says how many the next read may bring, so nothing is ever written or
// read past what was received.
class FrameReceiver {
public:
    static constexpr size_t kReadSize = 216;
    static constexpr size_t kBufferSize = 768;

    // record: the payload length a frame must at least carry.
    explicit FrameReceiver(size_t record) : record_(record) {}

    // Bytes the next read may bring: at most kReadSize, never more than the free room.
    size_t room() const;
    // Appends n <= room() bytes (more are cut to room()).
    void append(const uint8_t* bytes, size_t n);
    // Takes at most one frame from the front of the buffer: the bytes up to the first
    // flag that follows a non-flag byte. Flags before that byte are skipped, and the
    // closing flag also opens the next frame, so bytes before the first flag (junk, the
    // tail of a cut frame) form a frame of their own that its checks refuse. Call until
    // NeedMore to take every whole frame held.
    FrameResult take();
    // After Good: the record bytes behind the header (record() of them count).
    const uint8_t* payload() const { return unescaped_ + kFrameHeader; }
    // After Good, TooShort or BadHeader: the unescaped body length, CRC included.
    size_t frameLength() const { return unescapedLen_; }
    size_t fill() const { return fill_; }
    // Drops everything (port reopened, framing failure).
    void clear();

private:
    size_t record_;
    uint8_t buffer_[kBufferSize];
    size_t fill_ = 0;
    uint8_t unescaped_[kBufferSize];
    size_t unescapedLen_ = 0;
};
