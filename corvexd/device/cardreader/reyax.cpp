/*
 * Each command here is one text exchange over the shared serial port: stale input is dropped, the
 * text goes out, and what has arrived after 200 ms is compared with the expected prefix. The open
 * call must come first, since it sets both the port and the ok flag. Any exchange judged a failure
 * clears that flag, and a later success does not set it again, so REYAX_Is_Ok() tells whether the
 * module has answered properly ever since it was opened.
 */
#include "reyax.h"

#include <termios.h>
#include <cstdio>
#include <cstring>

#include "serialport.h"

namespace {

int g_ok = 1;

// Sends text, waits 200 ms and reads the answer once into buffer[256].
int exchangeLine(const char* text, char* buffer) {
    // With the buffer zeroed and at most 255 bytes read, the answer stays terminated, and no
    // answer leaves an empty string that matches no expected prefix.
    std::memset(buffer, 0, 256);
    sio_discard_input();
    const int length = static_cast<int>(std::strlen(text));
    sio_putb(reinterpret_cast<const u8*>(text), length);
    delayms(200);
    const int n = sio_read(reinterpret_cast<u8*>(buffer), 255);
    return n < 0 ? 0 : n;
}

// A set command whose answer must begin with expected.
int setCommand(const char* text, const char* expected) {
    char answer[256];
    exchangeLine(text, answer);
    if (std::strncmp(answer, expected, std::strlen(expected)) == 0)
        return 1;
    g_ok = 0;
    return 0;
}

}  // namespace

int REYAX_Open_ComPort(const char* path) {
    return module_port_open(reyax_port_init, reyax_port_close, path, B115200, 3, &g_ok);
}

int REYAX_Close_ComPort() {
    return module_port_close(reyax_port_close, &g_ok);
}

int REYAX_Read_Firmware(char* out, size_t size) {
    char answer[256];
    exchangeLine("AT+VER\r\n", answer);
    // The last brackets count, so "+VER=[abc]" has them at 5 and 9 and yields 9 - 5 - 1 = 3
    // characters.
    const char* open = std::strrchr(answer, '[');
    const char* close = std::strrchr(answer, ']');
    if (std::strncmp(answer, "+VER", 4) == 0 && open && close && close > open) {
        size_t length = static_cast<size_t>(close - open - 1);
        if (size > 0) {
            if (length > size - 1)
                length = size - 1;
            std::memcpy(out, open + 1, length);
            out[length] = 0;
        }
        return 1;
    }
    delayms(500);
    g_ok = 0;
    return 0;
}

int REYAX_Request_CardSN(char* out, size_t size) {
    char answer[257];
    // The 257th byte is never read into, which keeps even a full answer of 256 bytes terminated.
    std::memset(answer, 0, sizeof answer);
    sio_discard_input();
    static const char kScan[] = "AT+SCAN:15\r\n";
    sio_putb(reinterpret_cast<const u8*>(kScan), sizeof kScan - 1);
    delayms(200);
    int have = 0;
    // The prefix may arrive in pieces, so reads are joined until six bytes are there or a read
    // brings nothing.
    while (have < 6) {
        const int n = sio_read(reinterpret_cast<u8*>(answer) + have, 6 - have);
        if (n <= 0)
            break;
        have += n;
    }
    if (have < 6 || std::strncmp(answer, "+SCAN:", 6) != 0) {
        delayms(500);
        g_ok = 0;
        return 0;
    }
    while (have < 256) {
        const int n = sio_read(reinterpret_cast<u8*>(answer) + have, 256 - have);
        if (n <= 0)
            break;
        have += n;
    }
    // An empty scan is a normal answer: it returns 0 without touching the ok flag or out.
    if (std::strncmp(answer, "+SCAN:\r\n", 8) == 0)
        return 0;
    std::printf("Card number full:%s\n", answer);
    // In "+SCAN:04A1B2\r\n" the last colon is at 5 and the carriage return at 12, so 12 - 5 - 1 =
    // 6 characters are the number.
    const char* colon = std::strrchr(answer, ':');
    const char* end = std::strrchr(answer, '\r');
    if (!colon || !end || end < colon)
        return 0;
    const size_t length = static_cast<size_t>(end - colon - 1);
    if (size == 0 || length > size - 1) {
        std::printf("Card number too long: %zu characters\n", length);
        if (size > 0)
            out[0] = 0;
        return 0;
    }
    std::memcpy(out, colon + 1, length);
    out[length] = 0;
    std::printf("Card number:%s\n", out);
    return 1;
}

int REYAX_LedSet(int n) {
    char text[32], expected[32];
    std::snprintf(text, sizeof text, "AT+LED:%d\r\n", n);
    std::snprintf(expected, sizeof expected, "+LED:%d", n);
    return setCommand(text, expected);
}

int REYAX_BuzzerSet(int duration) {
    char text[32], expected[32];
    std::snprintf(text, sizeof text, "AT+BUZON:%d\r\n", duration);
    // The line end is part of the match, so the answer for 50 does not pass for 5.
    std::snprintf(expected, sizeof expected, "+BUZ:%d\r\n", duration);
    return setCommand(text, expected);
}

int REYAX_TXPSet(int power) {
    char text[32], expected[32], answer[256];
    std::snprintf(text, sizeof text, "AT+TXP:%d\r\n", power);
    std::snprintf(expected, sizeof expected, "+TXP:%d", power);
    exchangeLine(text, answer);
    int result = 1;
    if (std::strncmp(answer, expected, std::strlen(expected)) == 0) {
        std::printf(" %s : set AT+TXP:%d success \n", "REYAX_TXPSet", power);
    } else {
        g_ok = 0;
        result = 0;
    }
    std::printf(" %s : %s %s", "REYAX_TXPSet", expected, answer);
    std::fflush(stdout);
    return result;
}

int REYAX_Reset() {
    return setCommand("AT+RST\r\n", "+RST");
}

int REYAX_Is_Ok() {
    return g_ok;
}
