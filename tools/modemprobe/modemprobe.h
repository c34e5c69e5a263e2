// modemprobe: the LTE modem's factory test (power cycle, identity, IMEI, signal, SIM;
// PASS or FAIL on standard output) and a one-shot AT-command sender. Takes no lock on the
// port. Single-threaded; the short waits on the port are the card-reader drivers' delayms.
#pragma once

#include "modem_gpio.h"

// Result bits of the test; all are needed for PASS.
enum ModemCheck {
    CHECK_BRAND = 0x01,
    CHECK_MODEL = 0x02,
    CHECK_REVISION = 0x04,
    CHECK_IMEI = 0x08,
    CHECK_SIGNAL = 0x10,
    CHECK_SIM = 0x20,
    CHECK_ALL = 0x3F,
};

// Bytes of one reply read, its terminating NUL included.
#define MODEMPROBE_REPLY_SIZE 512

// The result bits one reply line sets (signal lines aside).
unsigned modemprobe_check_line(const char* line);

// The tool: argv as given to main; prints on standard output. 1 after the usage text,
// else 0 (the printed verdict carries the result). Long waits go through sleeper.
int modemprobe_main(int argc, char** argv, ModemGpio& gpio, ModemSleeper& sleeper);
