// boardlinkd's program logic: the command line, creation of the three control-board
// segments, and either the serial link or the simulator until stop is requested.
#pragma once

#include "stop_signal.h"

// Locks "/var/run/boardlinkd.pid" (through qv_path) for the life of the process and
// writes the pid into it. False, with a message, when another boardlinkd holds the lock
// or the file cannot be opened.
bool boardlinkd_lock();

// Creates the receive, send and bridge segments (printing sizes and keys first); a
// segment of the same key and size that exists already is taken over: the receive record
// zero-filled and com_rx_timeout cleared as new, the send record and the bridge's port
// bits (corvexd's) kept. False, with a message, when one can be neither created nor taken
// over (a segment of another size is refused and left as it is).
bool boardlinkd_create_segments();

// Returns the exit status: 0 after a stop request, 1 when another boardlinkd runs, the
// segments cannot be set up or the port cannot be opened or set up, 255 when the port's
// attributes cannot be read.
int boardlinkd_main(int argc, char** argv, const StopSignal& stop);
