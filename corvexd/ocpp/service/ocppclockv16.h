// The clock of the OCPP service and its client thread: wall milliseconds since the epoch
// (time stamps, and the station's own clock, which the service brings to the central
// system's) and monotonic milliseconds (lengths of time), and the sleeper of the service's
// fixed waits. Any thread uses them.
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

    using Sleeper = std::function<void(int64_t ms)>;
    // Waits ms on the calling thread; the machine's sleeper scales the wait as
    // qv_scaled_ms does.
    static void sleepMs(int64_t ms);
    // Replaces the sleeper; null restores the machine's. Same rule as set.
    static void setSleeper(Sleeper sleeper);
};
