// Driver of the front panel's character display (2 lines of 20 characters) on the I2C
// bus "/dev/i2c-0" at address 0x3C. Every transfer is a control byte (0x00: a command
// follows, 0x40: display data follow) and its bytes. Process-wide state, one caller
// thread.
#pragma once

#include <cstdint>

#include "oled_panel.h"
#include "shm_oled_data.h"

class I2cBus;

#define OLED_DEBUG_FILE "/tmp/enable_oled_debug"

// The bus the driver uses (not owned); null restores the Linux I2C device. Tests set
// it before anything opens the display.
void OLED_setBus(I2cBus* bus);

// Opens the display and sends the controller's initialisation: 0, or -1 when the
// device or the address could not be set (the display then stays closed).
int OLED_init();
// True between a successful OLED_init and OLED_close.
bool OLED_isOpen();
// One transfer of 0x40 and length data bytes (at most 64).
void OLED_show(const uint8_t* data, uint16_t length);
void OLED_command(uint8_t value);
void OLED_data(uint8_t value);
void OLED_close();

// The display bytes of a currency code (exact, up to 3 characters) into out (4 bytes):
// their count, 0 for an unknown code.
int getDispCurrencyBytes(const char* code, uint8_t* out);
// The same for the record's currency field.
int _getDispCurrency(const shm_oled_service_data* record, uint8_t* out);
// Draws both lines from the record; nothing when line 1 is longer than the display.
void updateText(const shm_oled_service_data* record);

// Writes a printf-style line to standard output when OLED_DEBUG_FILE exists.
void oledDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
