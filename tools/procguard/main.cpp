// procguard: reboots the unit when one of the station's daemons is gone.
#include <time.h>

#include <cstdio>

#include "procguard.h"
#include "system_actions.h"

int main(int argc, char** argv) {
    ProcguardContext context{
        [](int64_t ms) {
            timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
            while (nanosleep(&pause, &pause) != 0) {
            }
        },
        systemActions(), stdout, stderr};
    return procguard_main(argc, argv, context);
}
