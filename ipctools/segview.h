// segview: shows the control-board and network status segments as text tables and
// sets fields of the send and bridge records (and of the receive record on the
// simulator) by name. One-shot; attaches the segments itself.
#pragma once

#include <cstdio>

// The whole tool. Output goes to out. Returns the exit status: 0, or 1 when a segment
// can be neither attached nor created.
int segview_main(int argc, char** argv, FILE* out);

// The blocks of one SHOW option over the given records; false for an unknown option
// (nothing printed). Records are read bytewise; texts are printed with their bound.
bool segview_show(FILE* out, const char* option, const void* netwarden, const void* rcv,
                  const void* snd, const void* bridge);
