/*
 * Builds E680 requests in the shared command buffer and reads the answers from the shared
 * JMY_RCV_DATA. A command calls e680_request(), fills in its data bytes, then runs
 * e680_exchange(). Each exchange reuses those buffers, so commands must not overlap and an answer
 * must be used before the next one.
 */
#include "e680.h"

#include <termios.h>
#include <cstring>

#include "e680_exchange.h"

bool e680_exchange(int readSize) {
    sio_discard_input();
    slen = PrepareCmd();
    if (sio_putb(SndCommand, slen) != slen)
        return false;
    return Recv_Data(readSize) == 1;
}

// len counts itself, the code and the data: loading a key takes 1 + 1 + 1 + 6 = 9. Clearing the
// buffer makes unset bytes zero, so data must be filled in afterwards.
void e680_request(u8 len, u8 code) {
    std::memset(command, 0, sizeof command);
    command[0] = len;
    command[1] = code;
}

// Leaves out the length byte and the echoed code; the data starts at index 2.
int e680_answer_length() {
    return JMY_RCV_DATA[0] - 2;
}

// out needs 2 * count + 1 bytes, so 21 for a ten-byte id.
void e680_hex(char* out, const u8* bytes, int count) {
    pbtos(bytes, count, reinterpret_cast<u8*>(out));
    out[2 * count] = 0;
}

namespace {

const char kKeyText[] = "C3A95E17B04D";

bool simple(u8 code, u8 value, int readSize) {
    e680_request(3, code);
    command[2] = value;
    return e680_exchange(readSize);
}

}  // namespace

int E680_Open_ComPort(const char* path) {
    if (port_init(path, B19200, 30) != 1) {
        port_close();
        return 0;
    }
    u8 key[6];
    stopb(reinterpret_cast<const u8*>(kKeyText), 12, key);
    // Loading the key also proves that a module answers on this port.
    if (E680_Load_Key(0, key) == 1)
        return 1;
    port_close();
    return 0;
}

int E680_Close_ComPort() {
    return port_close();
}

int E680_Load_Key(char keyNo, const u8* key) {
    e680_request(9, 0x2D);
    command[2] = static_cast<u8>(keyNo);
    std::memcpy(command + 3, key, 6);
    return e680_exchange(10) ? 1 : 0;
}

int E680_Request_CardSN(char* out) {
    e680_request(3, 0x20);
    if (!e680_exchange(20))
        return 0;
    // The frame length tells the id size: it is five more than the 4, 7 or 10 id bytes.
    switch (JMY_RCV_DATA[0]) {
        case 9:
            e680_hex(out, JMY_RCV_DATA + 2, 4);
            break;
        case 12:
            e680_hex(out, JMY_RCV_DATA + 2, 7);
            break;
        case 15:
            e680_hex(out, JMY_RCV_DATA + 2, 10);
            break;
        default:
            break;
    }
    return 1;
}

int E680_Request_CardSN_14443B(char* out) {
    e680_request(3, 0x63);
    if (!e680_exchange(20) || e680_answer_length() < 1)
        return 0;
    // Saved because the next exchange overwrites the answer; the 0x65 answer must repeat this
    // byte.
    const u8 x = JMY_RCV_DATA[2];
    e680_request(3, 0x65);
    command[2] = x;
    if (!e680_exchange(20) || e680_answer_length() < 1 || JMY_RCV_DATA[2] != x)
        return 0;
    e680_request(3, 0x6E);
    if (!e680_exchange(20) || e680_answer_length() < 8)
        return 0;
    // The id is converted before the beep, whose own exchange replaces JMY_RCV_DATA.
    e680_hex(out, JMY_RCV_DATA + 2, 8);
    E680_buzzerset(10);
    return 1;
}

int E680_15693_Inventory(char* out) {
    e680_request(2, 0x5C);
    if (!e680_exchange(30))
        return 0;
    if (JMY_RCV_DATA[0] == 11)
        e680_hex(out, JMY_RCV_DATA + 2, 9);
    E680_buzzerset(10);
    return 1;
}

int E680_ledset(char value) {
    return simple(0x13, static_cast<u8>(value), 22) ? 1 : 0;
}

int E680_buzzerset(char value) {
    return simple(0x14, static_cast<u8>(value), 20) ? 1 : 0;
}

int E680_Working_Mode_Set(char on) {
    return simple(0x11, on ? 1 : 0, 20) ? 1 : 0;
}

int E680_Read_Version(u8* out) {
    e680_request(2, 0x10);
    if (!e680_exchange(60))
        return 0;
    int count = e680_answer_length();
    // 29 bytes and the terminator fill the 30 bytes the caller provides.
    if (count > 29)
        count = 29;
    std::memcpy(out, JMY_RCV_DATA + 2, static_cast<size_t>(count));
    out[count] = 0;
    return 1;
}
