/*
 * Frames requests for the E680 module, checks its answers, and converts between bytes and hex
 * text. A request is built in command, PrepareCmd turns it into SndCommand, and once it is sent
 * Recv_Data uses command[1] both to choose the wait and to recognise the answer. So command must
 * stay unchanged until Recv_Data returns.
 */
#include "jmy.h"

#include <cctype>
#include <cstring>

u8 command[512];
u8 SndCommand[512];
int slen = 0;
u8 JMY_RCV_DATA[2048];
int JMY_RCV_LEN = 0;
u8 bb_byte = 0;

namespace {

int fixedWait(u8 code) {
    switch (code) {
        case 0x13:
        case 0x53:
        case 0x21:
        case 0x22:
        case 0x23:
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27:
        case 0x29:
        case 0x15:
        case 0x16:
        case 0x41:
        case 0x42:
        case 0x51:
            return 150;
        case 0x11:
        case 0x12:
            return 10;
        default:
            return 40;
    }
}

int hexValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// LEN counts itself, the code and the data but not the checksum: with command 02 11 the XOR is 13,
// the frame is 02 11 13 and the result is 3.
int PrepareCmd() {
    std::memset(SndCommand, 0, sizeof SndCommand);
    const int len = command[0];
    u8 sum = 0;
    for (int i = 0; i < len; ++i) {
        SndCommand[i] = command[i];
        sum ^= command[i];
    }
    SndCommand[len] = sum;
    return len + 1;
}

int Recv_Data(int length) {
    JMY_RCV_LEN = 0;
    std::memset(JMY_RCV_DATA, 0, sizeof JMY_RCV_DATA);
    delayms(fixedWait(command[1]));
    if (length > static_cast<int>(sizeof JMY_RCV_DATA))
        length = sizeof JMY_RCV_DATA;
    const int n = sio_read(JMY_RCV_DATA, length);
    if (n < 0)
        return -1;
    JMY_RCV_LEN = n;
    // Whole frames of another code ahead of the answer are late answers: skip them.
    int pos = 0;
    while (pos + 3 <= n) {
        const int len = JMY_RCV_DATA[pos];
        // A broken or cut frame ends the search, since without a good LEN the start of the next
        // frame is unknown.
        if (len < 2 || pos + len + 1 > n)
            return -1;
        u8 sum = 0;
        for (int i = 0; i < len; ++i)
            sum ^= JMY_RCV_DATA[pos + i];
        if (sum != JMY_RCV_DATA[pos + len])
            return -1;
        if (JMY_RCV_DATA[pos + 1] == command[1]) {
            // With a late 02 11 13 ahead of the answer 04 20 AA BB 35, pos is 3 and n is 8: five
            // bytes move to the front, the three behind them are cleared and JMY_RCV_LEN becomes
            // 5.
            if (pos > 0) {
                std::memmove(JMY_RCV_DATA, JMY_RCV_DATA + pos, static_cast<size_t>(n - pos));
                std::memset(JMY_RCV_DATA + n - pos, 0, static_cast<size_t>(pos));
                JMY_RCV_LEN = n - pos;
            }
            return 1;
        }
        pos += len + 1;
    }
    return -1;
}

int stopb(const u8* hex, int length, u8* out) {
    length &= ~1;
    for (int i = 0; i < length; i += 2) {
        const int high = hexValue(hex[i]);
        if (high < 0)
            return -1;
        // The high half is stored before the low digit is checked, so 4G leaves 40 in out and
        // returns -1.
        out[i / 2] = static_cast<u8>(high << 4);
        const int low = hexValue(hex[i + 1]);
        if (low < 0)
            return -1;
        out[i / 2] = static_cast<u8>((high << 4) | low);
    }
    return 0;
}

int pbtos(const u8* in, int length, u8* out) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < length; ++i) {
        out[2 * i] = static_cast<u8>(digits[in[i] >> 4]);
        out[2 * i + 1] = static_cast<u8>(digits[in[i] & 0x0F]);
    }
    return 0;
}

// Upper-cases hex in place, so it must be writable; in mode 1 the text 0A2641 becomes .&&A.
void GetResponseMsg(char* hex, u8* out, int mode) {
    const size_t pairs = std::strlen(hex) / 2;
    size_t o = 0;
    for (size_t i = 0; i < pairs; ++i) {
        for (int k = 0; k < 2; ++k) {
            char& c = hex[2 * i + k];
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        const u8 byte = static_cast<u8>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
        if (mode == 1 && byte < 32) {
            out[o++] = '.';
        } else {
            out[o++] = byte;
            if (mode == 1 && byte == '&')
                out[o++] = '&';
        }
    }
    out[o] = 0;
}

// Needs the value, its complement, the value again, then an address byte and its complement,
// twice: 640000009BFFFFFF6400000005FA05FA gives 100. The complement of the value must be in upper
// case, as pbtos writes it.
int JMY_CheckValueBlock(const char* hex) {
    if (!hex || std::strlen(hex) < 32)
        return -1;
    for (int i = 0; i < 32; ++i) {
        if (hexValue(hex[i]) < 0)
            return -1;
    }
    if (std::strncmp(hex + 24, hex + 28, 2) != 0 || std::strncmp(hex + 26, hex + 30, 2) != 0 ||
        std::strncmp(hex, hex + 16, 8) != 0) {
        return -1;
    }
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 8; ++i) {
        if (hex[8 + i] != digits[15 - hexValue(hex[i])])
            return -1;
    }
    u8 bytes[4];
    stopb(reinterpret_cast<const u8*>(hex), 8, bytes);
    // The lowest byte comes first; the casts keep a top byte of 80 hex or more from overflowing a
    // signed shift.
    return static_cast<int>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                            static_cast<uint32_t>(bytes[2]) << 16 |
                            static_cast<uint32_t>(bytes[3]) << 24);
}
