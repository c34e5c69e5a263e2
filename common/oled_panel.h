// The front panel's character display (2 lines of 20 columns, I2C address 0x3C on
// "/dev/i2c-0"): its addressing and the controller's initialisation transfers, shared by
// the device side's display driver and panelcheck.
#pragma once

#include <cstddef>
#include <cstdint>

#define OLED_I2C_DEVICE "/dev/i2c-0"
#define OLED_I2C_ADDRESS 0x3C
#define OLED_COLUMNS 20

// First byte of every transfer: a command byte follows, or display data follow.
constexpr uint8_t kOledControlCommand = 0x00;
constexpr uint8_t kOledControlData = 0x40;
// Set-address commands: column 0 of line 1 and of line 2.
constexpr uint8_t kOledLine1 = 0x80;
constexpr uint8_t kOledLine2 = 0xC0;

// One 2-byte write: the control byte and its command or data byte.
struct OledTransfer {
    uint8_t control;
    uint8_t value;
};

// Sent in this order, each as its own write, with no pauses.
constexpr OledTransfer kOledInitSequence[] = {
    {0x00, 0x0C}, {0x00, 0x2A}, {0x00, 0x79}, {0x00, 0xA3}, {0x00, 0x81}, {0x00, 0x4F},
    {0x00, 0xD9}, {0x00, 0xF1}, {0x00, 0xDA}, {0x00, 0x10}, {0x00, 0xDB}, {0x00, 0x30},
    {0x00, 0xDC}, {0x00, 0x82}, {0x00, 0x78}, {0x00, 0x28}, {0x00, 0x2A}, {0x00, 0x06},
    {0x00, 0x08}, {0x00, 0x71}, {0x40, 0x5C}, {0x00, 0x72}, {0x40, 0x01}, {0x00, 0x28},
    {0x00, 0x01}, {0x00, 0x80},
};
constexpr size_t kOledInitCount = sizeof kOledInitSequence / sizeof kOledInitSequence[0];
static_assert(kOledInitCount == 26, "the controller takes 26 initialisation transfers");
