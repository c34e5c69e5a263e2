// The control board's serial port: which device it is, and opening and setting it up
// (8N1, raw, 115200 baud, VMIN 0 / VTIME 0, blocking descriptor).
#pragma once

#include <string>

// "/dev/ttyS2" (through qv_path) when the first line of the console's active-port
// file is "ttyS0", else "/dev/ttyS0", also when the file cannot be read.
std::string board_port_path();

// Opens path with O_RDONLY or O_WRONLY (plus O_NOCTTY), then makes the descriptor
// blocking. -1 with errno on failure.
int board_port_open(const std::string& path, int access);

enum class PortSetup {
    Done,
    AttributesUnreadable,  // tcgetattr failed: not a terminal, for instance
    NotApplied,            // the speed or the settings could not be applied
};

// Applies the line settings and flushes both queues; errno is set on a failure.
PortSetup board_port_setup(int fd);
