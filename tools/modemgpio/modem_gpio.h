// The LTE modem's power lines: GPIO value files, the board strap that tells the EG91
// board from the ELS board, and the power sequences that radiopwr and modemprobe drive.
// The sequences reach the lines and the clock only through the two interfaces below.
#pragma once

#include <cstdint>
#include <cstdio>

// Board path of a line's value file, "/sys/class/gpio/gpio<line>/value".
#define MODEM_GPIO_VALUE_FORMAT "/sys/class/gpio/gpio%d/value"

enum ModemGpioLine {
    GPIO_EG91_SUPPLY = 1,
    GPIO_STRAP = 2,
    GPIO_18 = 18,
    GPIO_19 = 19,
    GPIO_37 = 37
};

// What a line reads when its value file does not open or holds nothing: not a digit,
// so a status built from it is unknown.
#define MODEM_GPIO_UNREADABLE '\x01'

class ModemGpio {
public:
    virtual ~ModemGpio() = default;
    // Writes the one character value ('0' or '1'); 0, or 1 when the line cannot be
    // written (callers go on).
    virtual int write(int line, char value) = 0;
    // The line's character, or MODEM_GPIO_UNREADABLE.
    virtual char read(int line) = 0;
};

class ModemSleeper {
public:
    virtual ~ModemSleeper() = default;
    virtual void sleepMs(int64_t ms) = 0;
};

// The value files under the root (qv_path); a missing file is created on write only
// where its folder exists.
class FileModemGpio : public ModemGpio {
public:
    int write(int line, char value) override;
    char read(int line) override;
};

// Sleeps the given time divided by QV_TIME_SCALE in a sandbox (qv_scaled_ms).
class ScaledModemSleeper : public ModemSleeper {
public:
    void sleepMs(int64_t ms) override;
};

enum class ModemVariant { ELS, EG91 };

// Reads up to 3 bytes of the strap file as an integer: 1 is the EG91 board, anything
// else the ELS board. A strap that does not open, or cannot be read, is reported on err.
ModemVariant modem_read_strap(FILE* err);

// The power sequences. The modem is not ready when "on" returns: it starts within 5 to 20 s.
void modem_power_on(ModemVariant variant, ModemGpio& gpio, ModemSleeper& sleeper);
void modem_power_off(ModemVariant variant, ModemGpio& gpio);

enum class ModemPowerState { Off = 0, On = 1, Unknown = 2 };

// The state the lines show; with Unknown, the line characters are printed on out.
// Prints "modem power on" or "modem power off" on out for the known states.
ModemPowerState modem_power_status(ModemVariant variant, ModemGpio& gpio, FILE* out);
