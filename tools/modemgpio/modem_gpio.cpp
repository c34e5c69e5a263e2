/*
 * Implements the line access on value files, opened anew for each read or write, and the power
 * sequences on top of the abstract interfaces. The state is kept in the lines themselves:
 * modem_power_status compares them with the levels the on and off sequences leave behind. A change
 * to a sequence's final levels therefore needs the same change in the status test.
 */
#include "modem_gpio.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "qv_root.h"
#include "qv_time_scale.h"

namespace {

std::string valuePath(int line) {
    char path[64];
    std::snprintf(path, sizeof path, MODEM_GPIO_VALUE_FORMAT, line);
    return qv_path(path);
}

}  // namespace

int FileModemGpio::write(int line, char value) {
    FILE* file = std::fopen(valuePath(line).c_str(), "wb+");
    if (!file)
        return 1;
    std::fputc(value, file);
    std::fflush(file);
    std::fclose(file);
    return 0;
}

char FileModemGpio::read(int line) {
    FILE* file = std::fopen(valuePath(line).c_str(), "rb");
    if (!file)
        return MODEM_GPIO_UNREADABLE;
    // Only the first character counts, so a file holding "1" and a newline reads as '1'.
    const int c = std::fgetc(file);
    std::fclose(file);
    return c == EOF ? MODEM_GPIO_UNREADABLE : static_cast<char>(c);
}

void ScaledModemSleeper::sleepMs(int64_t ms) {
    const int64_t scaled = qv_scaled_ms(ms);
    if (scaled <= 0)
        return;
    // Whole seconds and the rest are split: 2500 ms becomes 2 s and 500000000 ns. After a signal,
    // nanosleep leaves the remaining time in left, so the loop sleeps only that.
    timespec left{static_cast<time_t>(scaled / 1000), static_cast<long>(scaled % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

ModemVariant modem_read_strap(FILE* err) {
    char path[64];
    std::snprintf(path, sizeof path, MODEM_GPIO_VALUE_FORMAT, GPIO_STRAP);
    FILE* file = std::fopen(qv_path(path).c_str(), "rb");
    if (!file) {
        std::fprintf(err, "Unable to open %s \n", path);
        return ModemVariant::ELS;
    }
    // One byte more than is read, and zeroed, so atoi finds a terminator even after 3 bytes.
    char text[4] = {};
    const size_t got = std::fread(text, 1, 3, file);
    std::fclose(file);
    if (got == 0)
        std::fprintf(err, "Failed to read gpio2 value!\n");
    return std::atoi(text) == 1 ? ModemVariant::EG91 : ModemVariant::ELS;
}

// Both branches end with GPIO_18 and GPIO_19 at '0' and GPIO_37 at '1'. GPIO_18 is held at '1' for
// 2000 ms in between, and the supply line, where used, comes first.
void modem_power_on(ModemVariant variant, ModemGpio& gpio, ModemSleeper& sleeper) {
    if (variant == ModemVariant::EG91) {
        gpio.write(GPIO_EG91_SUPPLY, '1');
        gpio.write(GPIO_37, '0');
        sleeper.sleepMs(1000);
        gpio.write(GPIO_37, '1');
        gpio.write(GPIO_18, '0');
        gpio.write(GPIO_18, '1');
        sleeper.sleepMs(2000);
        gpio.write(GPIO_18, '0');
        gpio.write(GPIO_19, '0');
    } else {
        gpio.write(GPIO_18, '1');
        gpio.write(GPIO_19, '0');
        gpio.write(GPIO_37, '1');
        sleeper.sleepMs(2000);
        gpio.write(GPIO_18, '0');
    }
}

void modem_power_off(ModemVariant variant, ModemGpio& gpio) {
    gpio.write(GPIO_37, '0');
    gpio.write(GPIO_18, '0');
    gpio.write(GPIO_19, '0');
    if (variant == ModemVariant::EG91)
        gpio.write(GPIO_EG91_SUPPLY, '0');
}

ModemPowerState modem_power_status(ModemVariant variant, ModemGpio& gpio, FILE* out) {
    const char g18 = gpio.read(GPIO_18);
    const char g19 = gpio.read(GPIO_19);
    const char g37 = gpio.read(GPIO_37);
    const bool eg91 = variant == ModemVariant::EG91;
    const char g1 = eg91 ? gpio.read(GPIO_EG91_SUPPLY) : '0';
    // An unreadable line equals neither '0' nor '1', so on and off both fail. With EG91, the
    // levels 0, 0, 1 and a supply of '0' are also unknown.
    const bool on = g18 == '0' && g19 == '0' && g37 == '1' && (!eg91 || g1 == '1');
    const bool off = g18 == '0' && g19 == '0' && g37 == '0' && (!eg91 || g1 == '0');
    if (on) {
        std::fputs("modem power on\n", out);
        return ModemPowerState::On;
    }
    if (off) {
        std::fputs("modem power off\n", out);
        return ModemPowerState::Off;
    }
    if (eg91)
        std::fprintf(out, "modem power unknown (gpio1:%c gpio18:%c gpio19:%c gpio37:%c)\n", g1, g18,
                     g19, g37);
    else
        std::fprintf(out, "modem power unknown (gpio18:%c gpio19:%c gpio37:%c)\n", g18, g19, g37);
    return ModemPowerState::Unknown;
}
