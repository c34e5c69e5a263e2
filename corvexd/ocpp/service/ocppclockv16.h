// The clock of the OCPP service and its client thread: wall milliseconds since the epoch
// (time stamps, and the station's own clock, which the service brings to the central
// system's) and monotonic milliseconds (lengths of time). Any thread reads them.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <functional>

class OCPPClockV16 {
public:
    using Clock = std::function<int64_t()>;
    static int64_t wallMs();
    static int64_t monotonicMs();
    // wallMs as a timeval.
    static timeval wallTimeval();
    // Replaces both clocks; null restores the machine's. Tests call it while no service or
    // client thread exists.
    static void set(Clock wallMs, Clock monotonicMs);
};
