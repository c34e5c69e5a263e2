// unitreport: asks corvexd for its device-state report (a request of type 5 on
// "/bos-msq") and prints the answer that comes back on "/unitreport-msq", or that none
// came within 45 s. Three flows: the main thread, one pool worker on the reply queue and
// the timer's dispatcher thread.
#pragma once

#include <cstdio>

// The whole tool; output goes to out. 0, or 1 for arguments (a usage line on standard
// error) or when the reply queue was made but its receive loop cannot start.
int unitreport_main(int argc, char** argv, FILE* out);
