/*
 * Checks the command word, reads the modem variant from the strap, then passes the variant to the
 * modem call for that word. The strap is read after the word is accepted, so a usage error makes
 * no modem call.
 */
#include "radiopwr.h"

#include <cstring>

int radiopwr_main(int argc, char** argv, ModemGpio& gpio, ModemSleeper& sleeper, FILE* out,
                  FILE* err) {
    // A second argument is tolerated but not looked at; other counts give a null word and so the
    // usage text.
    const char* word = argc == 2 || argc == 3 ? argv[1] : nullptr;
    // An unknown word is a usage error too: the caller reads the status.
    if (!word || (std::strcmp(word, "on") != 0 && std::strcmp(word, "off") != 0 &&
                  std::strcmp(word, "status") != 0)) {
        std::fprintf(err, "Usage:\n");
        std::fprintf(err, "%s [on/off/status]\n", argc > 0 ? argv[0] : "radiopwr");
        return 1;
    }
    const ModemVariant variant = modem_read_strap(err);
    if (std::strcmp(word, "on") == 0) {
        modem_power_on(variant, gpio, sleeper);
        std::fputs("Please wait 5~20 seconds for modem ready.\n", err);
        return 0;
    }
    if (std::strcmp(word, "off") == 0) {
        modem_power_off(variant, gpio);
        return 0;
    }
    switch (modem_power_status(variant, gpio, out)) {
        case ModemPowerState::On:
            return 1;
        case ModemPowerState::Off:
            return 0;
        case ModemPowerState::Unknown:
            break;
    }
    return RADIOPWR_UNKNOWN;
}
