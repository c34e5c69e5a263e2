#include "ocppclockv16.h"

#include <chrono>
#include <utility>

namespace {

int64_t machineWallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t machineMonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

OCPPClockV16::Clock g_wallMs = machineWallMs;
OCPPClockV16::Clock g_monotonicMs = machineMonotonicMs;

}  // namespace

int64_t OCPPClockV16::wallMs() {
    return g_wallMs();
}

timeval OCPPClockV16::wallTimeval() {
    const int64_t ms = wallMs();
    return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
}

int64_t OCPPClockV16::monotonicMs() {
    return g_monotonicMs();
}

void OCPPClockV16::set(Clock wallMs, Clock monotonicMs) {
    g_wallMs = wallMs ? std::move(wallMs) : Clock(machineWallMs);
    g_monotonicMs = monotonicMs ? std::move(monotonicMs) : Clock(machineMonotonicMs);
}
