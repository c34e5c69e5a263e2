/*
 * Moves the time between the clock chip's registers and the system clock, in either direction, or
 * prints it. rtcsync_main first reduces the options to one mode, then opens the bus and selects
 * the chip's address, and after that runs the mode. Registers 0 to 6 hold the time as BCD digits
 * with flag bits mixed in; rtc_read_time and rtc_write_time must agree on that layout. Once the
 * address is selected, each path leads to the one close at the end.
 */
#include "rtcsync.h"

#include <getopt.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

enum Mode { MODE_READ, MODE_WRITE, MODE_SET, MODE_TRICKLE };

const char kUsage[] =
    "rtcsync ver 1.0.1 Usage: %s [OPTION]\n\n"
    " -r,        --read                  Show bq32 hardware clock time\n"
    " -w,        --write                 Set bq32 hardware clock from system time\n"
    " -s,        --set                   Set system time from bq32 hardware clock\n"
    " -t on/off, --trickle  on/off       Set trickle charge switch close and start charging\n"
    " -h,        --help                  Display this help and exit\n";

const char* programName(const char* argv0) {
    const char* slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

// As err(3): "<program>: <message>: <error text>" on the error stream.
int fail(RtcsyncContext& context, const char* argv0, const std::string& message, int error) {
    std::fprintf(context.err, "%s: %s: %s\n", programName(argv0), message.c_str(),
                 std::strerror(error));
    return error;
}

}  // namespace

// The tens go to the high four bits: 59 gives 5 << 4 | 9 = 0x59. Hundreds are dropped by the
// second modulo.
uint8_t rtc_to_bcd(int value) {
    return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10));
}

// The mask removes flag bits that share the byte with the tens digit: 0xD9 with mask 0x7 gives
// (0xD & 0x7) * 10 + 9 = 59.
int rtc_from_bcd(uint8_t value, uint8_t tensMask) {
    return ((value >> 4) & tensMask) * 10 + (value & 0x0F);
}

// Reads all seven registers before decoding any. On a failed read it returns -1 and stores the
// register's number through failedRegister, which may be null; tm is then merely cleared.
int rtc_read_time(I2cBus& bus, struct tm* tm, int* failedRegister) {
    std::memset(tm, 0, sizeof *tm);
    int regs[7];
    for (int reg = 6; reg >= 0; --reg) {
        regs[reg] = bus.readByte(static_cast<uint8_t>(reg));
        if (regs[reg] < 0) {
            if (failedRegister)
                *failedRegister = reg;
            return -1;
        }
    }
    const auto byte = [&](int reg) { return static_cast<uint8_t>(regs[reg]); };
    tm->tm_year = rtc_from_bcd(byte(6), 0x0F);
    // The chip counts months from 1 and struct tm from 0: 0x12 gives 10 + 2 - 1 = 11, December.
    tm->tm_mon = ((byte(5) & 0x10) ? 10 : 0) + (byte(5) & 0x0F) - 1;
    tm->tm_mday = rtc_from_bcd(byte(4), 0x3);
    tm->tm_wday = (byte(3) & 0x7) - 1;
    tm->tm_hour = rtc_from_bcd(byte(2), 0x3);
    // Bit 0x40 of the hours register marks years from 2000 on. With year byte 0x24 it gives 24 +
    // 100 = 124, which struct tm means as 2024.
    if (byte(2) & 0x40)
        tm->tm_year += 100;
    tm->tm_min = rtc_from_bcd(byte(1), 0x7);
    tm->tm_sec = rtc_from_bcd(byte(0), 0x7);
    return 0;
}

void rtc_write_time(I2cBus& bus, const struct tm& tm) {
    int year = tm.tm_year;
    // The two top bits share the register with the hour. For 13 o'clock in 2024 the byte is 0x80 |
    // 0x40 | 0x13 = 0xD3, and the year register gets 24; reading masks the tens with 0x3 and gets
    // 13 back.
    uint8_t hours = 0x80;
    if (year >= 100) {
        hours |= 0x40;
        year -= 100;
    }
    // Writes are not checked: the chip gives no answer worth acting on.
    bus.writeByte(0, rtc_to_bcd(tm.tm_sec));
    bus.writeByte(1, rtc_to_bcd(tm.tm_min));
    bus.writeByte(2, static_cast<uint8_t>(hours | rtc_to_bcd(tm.tm_hour)));
    bus.writeByte(3, static_cast<uint8_t>(tm.tm_wday + 1));
    bus.writeByte(4, rtc_to_bcd(tm.tm_mday));
    bus.writeByte(5, rtc_to_bcd(tm.tm_mon + 1));
    bus.writeByte(6, rtc_to_bcd(year));
}

int rtcsync_main(int argc, char** argv, RtcsyncContext& context) {
    static const option kOptions[] = {
        {"read", no_argument, nullptr, 'r'}, {"write", no_argument, nullptr, 'w'},
        {"set", no_argument, nullptr, 's'},  {"trickle", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    Mode mode = MODE_READ;
    bool trickleOn = false;
    optind = 0;  // full re-initialisation, so the parser can run again in one process
    for (;;) {
        // Options are taken in turn and each overwrites the mode, so the last one given wins; with
        // none the time is shown.
        const int c = getopt_long(argc, argv, "rwst:h", kOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
            case 'r':
                mode = MODE_READ;
                break;
            case 'w':
                mode = MODE_WRITE;
                break;
            case 's':
                mode = MODE_SET;
                break;
            case 't':
                mode = MODE_TRICKLE;
                // Any word other than exactly "on" selects off.
                trickleOn = std::strcmp(optarg, "on") == 0;
                break;
            // Help and unknown options share this exit, before the bus is touched.
            default:
                std::fprintf(context.out, kUsage, argv[0]);
                return 1;
        }
    }

    I2cBus& bus = context.bus;
    if (const int error = bus.open(RTC_I2C_DEVICE))
        return fail(context, argv[0], std::string("Tried to open '") + RTC_I2C_DEVICE + "'", error);
    if (const int error = bus.selectAddress(RTC_I2C_ADDRESS)) {
        char text[64];
        std::snprintf(text, sizeof text, "Tried to set device address '0x%02x'", RTC_I2C_ADDRESS);
        bus.close();
        return fail(context, argv[0], text, error);
    }

    int status = 0;
    struct tm tm;
    int failed = -1;
    switch (mode) {
        case MODE_READ:
        case MODE_SET:
            // A failed read would decode as garbage: neither shown nor taken as the time.
            if (rtc_read_time(bus, &tm, &failed) != 0) {
                std::fprintf(context.err, "%s: Failed to read bq32 register %d\n",
                             programName(argv[0]), failed);
                status = 1;
                break;
            }
            if (mode == MODE_READ) {
                std::fprintf(context.out, "%d/%d/%d(%d) %02d:%02d:%02d\n", tm.tm_year + 1900,
                             tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min,
                             tm.tm_sec);
            } else {
                // mktime takes the fields as local time, the form in which the write mode stores
                // them.
                const time_t seconds = mktime(&tm);
                if (seconds == static_cast<time_t>(-1)) {
                    std::fprintf(context.err, "%s: The bq32 time is not valid\n",
                                 programName(argv[0]));
                    status = 1;
                    // Leaves the switch, not the function, so the bus is still closed.
                    break;
                }
                const timespec wall{seconds, 0};
                if (context.actions.setClock(wall) != 0) {
                    // The status must not be 0 after a failure, so EPERM stands in when errno is
                    // unset.
                    const int error = errno ? errno : EPERM;
                    status = fail(context, argv[0], "Tried to set the system time", error);
                }
            }
            break;
        case MODE_WRITE: {
            const time_t now = context.now();
            struct tm local;
            localtime_r(&now, &local);
            rtc_write_time(bus, local);
            break;
        }
        case MODE_TRICKLE:
            if (trickleOn) {
                bus.writeByte(8, 0x20);
                bus.writeByte(9, 0x45);
            } else {
                bus.writeByte(8, 0x10);
                bus.writeByte(9, 0x8A);
            }
            std::fprintf(context.out, "BQ32 trickle charge %s\n", trickleOn ? "on" : "off");
            break;
    }
    bus.close();
    return status;
}
