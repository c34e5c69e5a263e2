/*
 * Runs the reader check as one sequence on an open port: working mode, version, LED and buzzer,
 * then the card poll. A driver result that is tested counts as success only when it is 1. If the
 * mode call fails, everything up to the close is skipped and the verdict is FAIL.
 */
#include "e680test.h"

#include <cstdio>
#include <string>

#include "e680.h"
#include "qv_root.h"
#include "qv_time_scale.h"

namespace {

const int kCardPolls = 20;
const int kCardPollMs = 1000;

// Buzzer after a found card and after the last miss alike.
bool pollForCard() {
    for (int i = 0; i < kCardPolls; ++i) {
        char card[100] = {};
        if (E680_Request_CardSN(card) == 1) {
            std::fprintf(stderr, "E680_Request_CardSN(%s)\n", card);
            E680_buzzerset(10);
            return true;
        }
        std::fprintf(stderr, "No Card\n");
        // The pause follows the last miss too, so 20 misses take at least 20 s before the buzzer,
        // unless the time is scaled.
        delayms(static_cast<int>(qv_scaled_ms(kCardPollMs)));
    }
    E680_buzzerset(10);
    return false;
}

}  // namespace

int e680test_main(int argc, char** argv) {
    (void)argv;
    if (argc > 1) {
        std::fprintf(stderr, "Usage: e680test\n");
        return 1;
    }
    const std::string port = qv_path(E680TEST_PORT);
    if (E680_Open_ComPort(port.c_str()) != 1)
        return 0;
    bool pass = false;
    if (E680_Working_Mode_Set(0) == 1) {
        u8 version[30] = {};
        E680_Read_Version(version);
        std::fprintf(stderr, "Firmware Version: %s\n", reinterpret_cast<const char*>(version));
        E680_ledset(0);
        for (int i = 0; i < 5; ++i) {
            E680_buzzerset(10);
            delayms(200);
        }
        pass = pollForCard();
    }
    E680_Close_ComPort();
    std::fprintf(stderr, "RFID Reader Test:%s\n", pass ? "PASS" : "FAIL");
    return 0;
}
