// radiopwr: the LTE modem's power switch.
#include "radiopwr.h"

int main(int argc, char** argv) {
    FileModemGpio gpio;
    ScaledModemSleeper sleeper;
    return radiopwr_main(argc, argv, gpio, sleeper, stdout, stderr);
}
