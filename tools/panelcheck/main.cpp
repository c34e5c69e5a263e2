// panelcheck: the front panel's character display tool.
#include <time.h>

#include "panelcheck.h"

int main(int argc, char** argv) {
    LinuxI2cBus bus;
    PanelcheckContext context{bus,
                              [](int ms) {
                                  // The nanosecond field must stay below one second, so 1500 ms is
                                  // split into 1 s and 500000000 ns. A signal can end the pause
                                  // early.
                                  const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
                                  nanosleep(&pause, nullptr);
                              },
                              stdout};
    return panelcheck_main(argc, argv, context);
}
