// uarttest: factory loop-back test of the board's UARTs to the control board, the modem
// and the card reader, then of the pulse-meter input "/dev/pmc". Messages go to
// standard output.
#pragma once

#include <cstddef>

#include "serialport.h"

#define UARTTEST_PULSE_DEVICE "/dev/pmc"

// The answer collected from one port: all but the last byte (the line end) of each read.
struct UartAnswer {
    char text[512];  // always terminated
    size_t length;
    bool overrun;  // a read did not fit: the port fails
};

// Appends all but the last of count bytes while they fit with the terminator. false,
// with overrun set and the answer unchanged, when they do not (or after an earlier
// overrun).
bool uart_answer_append(UartAnswer& answer, const u8* bytes, int count);

// The tool. 0 when every test passed; 255 after a failed one, and with one usage line
// (no port opened) when given anything but the single argument "-v".
int uarttest_main(int argc, char** argv);
