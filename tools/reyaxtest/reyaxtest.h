// reyaxtest: factory test of a REYAX card-reader module (AT-style lines) on "/dev/ttyS1":
// shows the firmware version, exercises LED and buzzer, then polls up to 20 times for a
// card. The LedSet and BuzzerSet lines go to standard output, every other message and
// the verdict to standard error.
#pragma once

#define REYAXTEST_PORT "/dev/ttyS1"

// The tool. 0 after a run, with or without a verdict (no reader: none); 1 with one usage
// line, and the port left alone, when given any argument.
int reyaxtest_main(int argc, char** argv);
