// boardlinkd's program logic: the command line, creation of the three control-board
// segments, and either the serial link or the simulator until stop is requested.
#pragma once

#include "stop_signal.h"

// Creates the receive, send and bridge segments create-exclusive (printing sizes and
// keys first). False when one cannot be created, for instance because it exists
// already; the segments this call created are removed again.
bool boardlinkd_create_segments();

// Returns the exit status: 0 after a stop request, 1 when the segments cannot be
// created or the port cannot be opened, 255 when the port's attributes cannot be read.
int boardlinkd_main(int argc, char** argv, const StopSignal& stop);
