// panelcheck: writes one or two centred lines to the front panel's character display,
// or plays the banner animation without arguments. Every run ends with status 0.
#pragma once

#include <cstdio>
#include <functional>

#include "i2c_bus.h"

// What the tool reaches: the bus, a pause in milliseconds and its message stream.
struct PanelcheckContext {
    I2cBus& bus;
    std::function<void(int ms)> sleep;
    FILE* out;
};

// The fixed text of line 2 during the banner, and the word bouncing on line 1.
extern const char kPanelcheckBanner[21];
extern const char kPanelcheckWord[7];
constexpr int kPanelcheckFrames = 60;
constexpr int kPanelcheckFrameMs = 60;

// The tool: argv[1] and argv[2] are the texts of lines 1 and 2; later ones are ignored.
int panelcheck_main(int argc, char** argv, PanelcheckContext& context);
