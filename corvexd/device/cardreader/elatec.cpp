/*
 * Drives the ELATEC module with one-character commands and collects the card lines it sends
 * unasked. Commands go through sendByte, which writes, waits and reads once. A card line may
 * arrive in pieces, so g_partial and g_discarding carry its state from one ELATEC_Read_CardID call
 * to the next; opening and closing clear both, so no piece of an old session joins a new line.
 */
#include "elatec.h"

#include <termios.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "serialport.h"

namespace {

int g_ok = 1;
std::string g_partial;      // start of a card line whose end has not arrived yet
bool g_discarding = false;  // inside a line that was too long to be an id

// Clears 256 bytes of answer whatever max is, so callers must pass a buffer of at least that size.
int sendByte(char c, int waitMs, char* answer, int max) {
    std::memset(answer, 0, 256);
    sio_putb(reinterpret_cast<const u8*>(&c), 1);
    elatec_delayms(waitMs);
    return sio_read(reinterpret_cast<u8*>(answer), max);
}

int switchReading(char c) {
    char answer[256];
    const int n = sendByte(c, 100, answer, 3);
    return n > 0 && answer[0] == 'O' ? 1 : 0;
}

}  // namespace

int ELATEC_Open_ComPort(const char* path) {
    g_partial.clear();
    g_discarding = false;
    return module_port_open(elatec_port_init, elatec_port_close, path, B9600, 3, &g_ok);
}

int ELATEC_Close_ComPort() {
    g_partial.clear();
    g_discarding = false;
    return module_port_close(elatec_port_close, &g_ok);
}

int ELATEC_Read_New_Firmware(char* out, size_t size) {
    char answer[256];
    const int n = sendByte('0', 800, answer, 255);
    if (n == 0)
        return 0;
    if (n < 0) {
        std::fprintf(stderr, "RFID read firmware version fail\n");
        return 0;
    }
    if (n < 3 || answer[n - 2] != 'K')
        return 0;
    // An answer of 10 bytes has its K at index 8 and gives 6 bytes of version; one of 3 bytes
    // gives an empty string and still counts as success.
    size_t length = n >= 4 ? static_cast<size_t>(n - 4) : 0;
    if (size > 0) {
        if (length > size - 1)
            length = size - 1;
        std::memcpy(out, answer, length);
        out[length] = 0;
    }
    return 1;
}

int ELATEC_enable() {
    return switchReading('2');
}

int ELATEC_disable() {
    return switchReading('1');
}

int ELATEC_Read_CardID(char* out, size_t size) {
    char buffer[256];
    const int n = sio_read(reinterpret_cast<u8*>(buffer), sizeof buffer);
    if (n == 0)
        return 0;
    if (n < 0) {
        std::fprintf(stderr, "RFID read fail\n");
        return 0;
    }
    std::string id = g_partial;
    g_partial.clear();
    bool ended = false;
    int i = 0;
    if (g_discarding) {
        while (i < n && buffer[i] != '\r' && buffer[i] != '\n')
            ++i;
        if (i == n)
            return 0;
        g_discarding = false;
    }
    for (; i < n; ++i) {
        const char c = buffer[i];
        if (c == '\r' || c == '\n') {
            // An end with no id before it is skipped, so the LF of a CR LF pair split over two
            // reads does not count as a card.
            if (id.empty())
                continue;
            ended = true;
            break;
        }
        id.push_back(c);
    }
    if (size == 0)
        return 0;
    if (id.size() > size - 1) {
        // Too long for an id: drop it, and whatever of it is still to come.
        std::fprintf(stderr, "RFID card line too long: %zu characters\n", id.size());
        out[0] = 0;
        // When the end was already seen nothing is left to skip; otherwise the next calls drop
        // bytes up to it.
        g_discarding = !ended;
        return 0;
    }
    std::memcpy(out, id.data(), id.size());
    out[id.size()] = 0;
    if (!ended) {
        g_partial = id;
        return 0;
    }
    return 1;
}

int ELATEC_Is_Ok() {
    return g_ok;
}
