// radiopwr: switches the LTE modem's power on or off, or reports it, through the modem
// GPIO lines; netwarden reads its exit status.
#pragma once

#include <cstdio>

#include "modem_gpio.h"

// Exit status of a status query whose lines are neither on nor off (15 to the shell).
#define RADIOPWR_UNKNOWN 9999

// The tool: argv as given to main. 0 after on and off; for status 1 when powered, 0 when
// off, RADIOPWR_UNKNOWN otherwise; 1 after the usage text.
int radiopwr_main(int argc, char** argv, ModemGpio& gpio, ModemSleeper& sleeper, FILE* out,
                  FILE* err);
