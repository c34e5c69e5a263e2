/*
 * Runs a fixed sequence on the card reader: open, firmware version, LEDs, buzzer, then card
 * polling, which alone decides the verdict. The LED and buzzer results are printed but do not
 * affect it. pollForCard closes the port on both of its ways out, so reyaxtest_main must not use
 * the reader afterwards.
 */
#include "reyaxtest.h"

#include <cstdio>
#include <string>

#include "qv_root.h"
#include "qv_time_scale.h"
#include "reyax.h"
#include "serialport.h"

namespace {

const int kCardPolls = 20;
const int kCardPollMs = 1000;

// Buzzer and close after a found card and after the last miss alike.
bool pollForCard() {
    // Each miss, the last included, is followed by a pause, so a run without a card waits 20 *
    // 1000 ms = 20 s before scaling.
    for (int i = 0; i < kCardPolls; ++i) {
        char card[100] = {};
        if (REYAX_Request_CardSN(card, sizeof card) == 1) {
            std::fprintf(stderr, "REYAX_Request_CardSN(%s)\n", card);
            REYAX_BuzzerSet(100);
            REYAX_Close_ComPort();
            return true;
        }
        std::fprintf(stderr, "No Card\n");
        delayms(static_cast<int>(qv_scaled_ms(kCardPollMs)));
    }
    REYAX_BuzzerSet(100);
    REYAX_Close_ComPort();
    return false;
}

}  // namespace

int reyaxtest_main(int argc, char** argv) {
    (void)argv;
    if (argc > 1) {
        std::fprintf(stderr, "Usage: reyaxtest\n");
        return 1;
    }
    const std::string port = qv_path(REYAXTEST_PORT);
    if (REYAX_Open_ComPort(port.c_str()) != 1)
        return 0;
    char version[64] = {};
    REYAX_Read_Firmware(version, sizeof version);
    std::fprintf(stderr, "Firmware Version: %s\n", version);
    REYAX_LedSet(0);
    for (int led = 0; led <= 2; ++led) {
        std::printf("LedSet %d\n", REYAX_LedSet(led));
        std::fflush(stdout);
    }
    for (int i = 0; i < 5; ++i) {
        std::printf("BuzzerSet %d\n", REYAX_BuzzerSet(100));
        std::fflush(stdout);
        delayms(200);
    }
    const bool pass = pollForCard();
    std::fprintf(stderr, "RFID Reader Test:%s\n", pass ? "PASS" : "FAIL");
    return 0;
}
