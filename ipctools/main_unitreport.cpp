// unitreport: prints corvexd's device-state report.
#include <cstdio>

#include "unitreport_tool.h"

int main(int argc, char** argv) {
    return unitreport_main(argc, argv, stdout);
}
