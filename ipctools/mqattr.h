// mqattr: opens a POSIX message queue read-write, creating it when asked, and prints its
// attributes.
#pragma once

#include <cstdio>

// The whole tool: mqattr [-p perm] [-b msgsize] [-m maxmsg] [-c] [-x] <queue>. Attributes
// go to out, errors to standard error. 255 for an unknown option or a missing name, 0
// otherwise (a failed open or read included). Uses getopt's global state: once per process.
int mqattr_main(int argc, char** argv, FILE* out);
