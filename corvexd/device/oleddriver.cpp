/*
 * Sends commands and characters to the front panel through a replaceable I2C bus and lays out its
 * two lines from the shared record. OLED_init has to succeed first: it sets the open flag, and
 * without that flag the transfers are silently dropped, so callers may go on drawing with no
 * display present. updateText builds each line in a blank-filled buffer of full width, which also
 * wipes what the line showed before.
 */
#include "oleddriver.h"

#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "i2c_bus.h"
#include "qv_root.h"

namespace {

LinuxI2cBus linuxBus;
I2cBus* bus = &linuxBus;
bool isOpen = false;

struct Currency {
    const char* code;
    uint8_t bytes[4];
    int count;
};

constexpr Currency kCurrencies[] = {
    {"USD", {0xA2}, 1},          {"EUR", {0x00}, 1},
    {"GBP", {0xA1}, 1},          {"RSD", {0x01, 0x02, 0x03}, 3},
    {"SAR", {'S', 'A', 'R'}, 3}, {"GTQ", {'Q'}, 1},
};

constexpr uint8_t kStatusGlyphs[] = {0x1B, 0x95, 0xB7};

void transfer(uint8_t control, uint8_t value) {
    const uint8_t bytes[2] = {control, value};
    if (isOpen)
        bus->write(bytes, sizeof bytes);
}

}  // namespace

void oledDebug(const char* format, ...) {
    // The file is looked for on each call, so the output can be switched on and off while the
    // process runs.
    if (::access(qv_path(OLED_DEBUG_FILE).c_str(), F_OK) != 0)
        return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void OLED_setBus(I2cBus* newBus) {
    bus = newBus ? newBus : &linuxBus;
}

int OLED_init() {
    if (bus->open(OLED_I2C_DEVICE) != 0) {
        oledDebug("fail to open i2c-0\n\r\n");
        OLED_close();
        return -1;
    }
    if (bus->selectAddress(OLED_I2C_ADDRESS) != 0) {
        oledDebug("fail to set address\n\r\n");
        OLED_close();
        return -1;
    }
    // The flag must be set before the loop, because transfer sends nothing while it is false.
    isOpen = true;
    for (const OledTransfer& t : kOledInitSequence)
        transfer(t.control, t.value);
    return 0;
}

bool OLED_isOpen() {
    return isOpen;
}

void OLED_show(const uint8_t* data, uint16_t length) {
    uint8_t bytes[1 + 64];
    // Bytes beyond 64 are dropped; the buffer has one more place for the control byte in front.
    const size_t n = length > 64 ? 64 : length;
    bytes[0] = kOledControlData;
    std::memcpy(bytes + 1, data, n);
    if (isOpen)
        bus->write(bytes, n + 1);
}

void OLED_command(uint8_t value) {
    transfer(kOledControlCommand, value);
}

void OLED_data(uint8_t value) {
    transfer(kOledControlData, value);
}

void OLED_close() {
    bus->close();
    isOpen = false;
}

int getDispCurrencyBytes(const char* code, uint8_t* out) {
    if (!code)
        return 0;
    for (const Currency& c : kCurrencies) {
        if (std::strcmp(code, c.code) == 0) {
            std::memcpy(out, c.bytes, c.count);
            return c.count;
        }
    }
    return 0;
}

int _getDispCurrency(const shm_oled_service_data* record, uint8_t* out) {
    // The record's field may be filled to its end without a zero, so the copy has one extra zero
    // byte to make it a valid string for the comparison.
    char code[sizeof record->currency + 1] = {};
    std::memcpy(code, record->currency, sizeof record->currency);
    return getDispCurrencyBytes(code, out);
}

void updateText(const shm_oled_service_data* record) {
    const int len1 = record->line1_len;
    if (len1 > OLED_COLUMNS || len1 < 0)
        return;
    uint8_t line[OLED_COLUMNS];
    std::memset(line, ' ', sizeof line);
    // Seven characters start at column (20 - 7) / 2 = 6 and leave six blanks before and seven
    // after.
    std::memcpy(line + (OLED_COLUMNS - len1) / 2, record->line1, len1);
    OLED_command(kOledLine1);
    OLED_show(line, OLED_COLUMNS);
    // A set line2_off leaves the second line of the display as it was; it does not blank it.
    if (record->line2_off != 0)
        return;
    OLED_command(kOledLine2);
    std::memset(line, ' ', sizeof line);
    // Line 2 leaves the last two columns to the status glyph; a longer text starts at
    // column 0 and is cut at the end of the display.
    int len2 = record->line2_len;
    if (len2 < 0)
        len2 = 0;
    if (len2 > OLED_COLUMNS)
        len2 = OLED_COLUMNS;
    // Ten bytes start at column (18 - 10) / 2 = 4 and end in column 13. With 19 or 20 bytes the
    // text starts at column 0, and a status glyph then overwrites the byte in column 18.
    const int column = len2 <= 18 ? (18 - len2) / 2 : 0;
    std::memcpy(line + column, record->line2, len2);
    if (record->status_glyph >= 1 && record->status_glyph <= 3)
        line[18] = kStatusGlyphs[record->status_glyph - 1];
    OLED_show(line, OLED_COLUMNS);
}
