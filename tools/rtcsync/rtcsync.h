// rtcsync: reads and sets the bq32000 battery-backed clock at address 0x68 on
// "/dev/i2c-0", sets the system time from it, and switches its trickle charger.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>

#include "i2c_bus.h"
#include "system_actions.h"

#define RTC_I2C_DEVICE "/dev/i2c-0"
#define RTC_I2C_ADDRESS 0x68

// What the tool reaches: the bus, the system clock, the current time and its streams.
struct RtcsyncContext {
    I2cBus& bus;
    SystemActions& actions;
    std::function<time_t()> now;
    FILE* out;
    FILE* err;
};

// BCD of 0-99, and the decimal value of a BCD byte whose tens digit is masked.
uint8_t rtc_to_bcd(int value);
int rtc_from_bcd(uint8_t value, uint8_t tensMask);

// Reads registers 6 to 0 into a cleared tm. 0, or the number of the first register
// whose read failed (the tm is then not to be used).
int rtc_read_time(I2cBus& bus, struct tm* tm, int* failedRegister);
// Writes registers 0 to 6 from a broken-down time.
void rtc_write_time(I2cBus& bus, const struct tm& tm);

// The tool: parses argv, runs the mode and answers the exit status.
int rtcsync_main(int argc, char** argv, RtcsyncContext& context);
