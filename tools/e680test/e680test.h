// e680test: factory test of an E680 card-reader module (JMY frames) on "/dev/ttyS1":
// shows the firmware version, exercises LED and buzzer, then polls up to 20 times for a
// card. Messages and the verdict go to standard error.
#pragma once

#define E680TEST_PORT "/dev/ttyS1"

// The tool. 0 after a run, with or without a verdict (no reader: none); 1 with one usage
// line, and the port left alone, when given any argument.
int e680test_main(int argc, char** argv);
