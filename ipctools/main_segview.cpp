// segview: shows and sets the control-board and network status segments.
#include <cstdio>

#include "segview.h"

int main(int argc, char** argv) {
    return segview_main(argc, argv, stdout);
}
