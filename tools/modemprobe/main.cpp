// modemprobe: the LTE modem's factory test and AT-command sender.
#include "modemprobe.h"

int main(int argc, char** argv) {
    FileModemGpio gpio;
    ScaledModemSleeper sleeper;
    return modemprobe_main(argc, argv, gpio, sleeper);
}
