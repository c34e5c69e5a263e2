// rtcsync: the battery-backed clock tool.
#include <ctime>

#include "rtcsync.h"

// Binds the tool to the Linux bus, the system actions and standard streams.
int main(int argc, char** argv) {
    LinuxI2cBus bus;
    RtcsyncContext context{bus, systemActions(), [] { return std::time(nullptr); }, stdout, stderr};
    return rtcsync_main(argc, argv, context);
}
