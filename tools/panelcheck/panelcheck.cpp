/*
 * Opens the I2C bus, selects the display and sends the init sequence, then either draws one or two
 * texts or runs a moving-word animation. Each line is drawn as a command that selects it, followed
 * by one data transfer, so the two must stay in this order. Bus, pause and message output come
 * from the context.
 */
#include "panelcheck.h"

#include <cstring>
#include <string>

#include "oled_panel.h"

#define PANELCHECK_BANNER "  Torvan EV Charger "
static_assert(std::char_traits<char>::length(PANELCHECK_BANNER) == OLED_COLUMNS,
              "the banner fills line 2");
const char kPanelcheckBanner[21] = PANELCHECK_BANNER;
const char kPanelcheckWord[7] = "Torvan";

namespace {

constexpr int kWordLength = sizeof kPanelcheckWord - 1;
// The rightmost start column at which the word still fits: 20 - 6 = 14.
constexpr int kLastColumn = OLED_COLUMNS - kWordLength;

void command(I2cBus& bus, uint8_t value) {
    const uint8_t bytes[2] = {kOledControlCommand, value};
    bus.write(bytes, sizeof bytes);
}

// One data transfer: the control byte and up to 21 display bytes.
void data(I2cBus& bus, const void* bytes, size_t length) {
    uint8_t transfer[1 + OLED_COLUMNS + 1];
    // Cuts longer input to what the buffer holds after the control byte.
    if (length > sizeof transfer - 1)
        length = sizeof transfer - 1;
    transfer[0] = kOledControlData;
    std::memcpy(transfer + 1, bytes, length);
    bus.write(transfer, length + 1);
}

// Draws text centred on a line; a text of the wrong length is reported and not drawn.
void showLine(PanelcheckContext& context, int number, const char* text) {
    const size_t length = std::strlen(text);
    if (length < 1 || length > OLED_COLUMNS) {
        std::fprintf(context.out, "Wrong string %d length: %zu\n", number, length);
        return;
    }
    char line[OLED_COLUMNS];
    std::memset(line, ' ', sizeof line);
    // The length check above keeps the subtraction from wrapping. A text of 5 characters starts at
    // column 7, leaving 8 blanks on its right; an odd blank goes to the right.
    std::memcpy(line + (OLED_COLUMNS - length) / 2, text, length);
    command(context.bus, number == 1 ? kOledLine1 : kOledLine2);
    data(context.bus, line, sizeof line);
}

void banner(PanelcheckContext& context) {
    command(context.bus, kOledLine2);
    data(context.bus, kPanelcheckBanner, sizeof kPanelcheckBanner);
    int column = 0;
    int step = 1;
    for (int frame = 0; frame < kPanelcheckFrames; ++frame) {
        char line[OLED_COLUMNS];
        std::memset(line, ' ', sizeof line);
        std::memcpy(line + column, kPanelcheckWord, kWordLength);
        command(context.bus, kOledLine1);
        data(context.bus, line, sizeof line);
        context.sleep(kPanelcheckFrameMs);
        // The word moves one column per frame and turns at 0 and 14, so it is back at its start
        // after 28 frames. Testing after the move keeps the copy above inside the line.
        column += step;
        if (column == kLastColumn || column == 0)
            step = -step;
    }
    context.bus.close();
}

}  // namespace

int panelcheck_main(int argc, char** argv, PanelcheckContext& context) {
    I2cBus& bus = context.bus;
    if (bus.open(OLED_I2C_DEVICE) != 0) {
        std::fputs("fail to open i2c-0\n\r", context.out);
        return 0;
    }
    if (bus.selectAddress(OLED_I2C_ADDRESS) != 0) {
        std::fputs("fail to set address\n\r", context.out);
        return 0;
    }
    // Sent before either mode draws.
    for (const OledTransfer& t : kOledInitSequence) {
        const uint8_t bytes[2] = {t.control, t.value};
        bus.write(bytes, sizeof bytes);
    }
    if (argc < 2) {
        banner(context);
        return 0;
    }
    // Each text is checked separately, so a wrong first one does not stop the second. Further
    // arguments are ignored.
    showLine(context, 1, argv[1]);
    if (argc > 2)
        showLine(context, 2, argv[2]);
    return 0;
}
