/*
 * Every clock read and fixed wait goes through one of three replaceable function objects, which
 * start out as the machine's own. wallTimeval builds on wallMs, so a replaced wall clock reaches
 * both. The objects are swapped without a lock, so replacements belong before other threads start.
 */
#include "ocppclockv16.h"

#include <chrono>
#include <thread>
#include <utility>

#include "qv_time_scale.h"

namespace {

int64_t machineWallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t machineMonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void machineSleep(int64_t ms) {
    // A zero or negative wait returns at once, before any scaling.
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(qv_scaled_ms(ms)));
}

OCPPClockV16::Clock g_wallMs = machineWallMs;
OCPPClockV16::Clock g_monotonicMs = machineMonotonicMs;
OCPPClockV16::Sleeper g_sleeper = machineSleep;

}  // namespace

int64_t OCPPClockV16::wallMs() {
    return g_wallMs();
}

timeval OCPPClockV16::wallTimeval() {
    const int64_t ms = wallMs();
    // The remainder becomes microseconds: 12345 ms gives 12 s and 345 * 1000 = 345000 us.
    return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
}

int64_t OCPPClockV16::monotonicMs() {
    return g_monotonicMs();
}

void OCPPClockV16::set(Clock wallMs, Clock monotonicMs) {
    g_wallMs = wallMs ? std::move(wallMs) : Clock(machineWallMs);
    g_monotonicMs = monotonicMs ? std::move(monotonicMs) : Clock(machineMonotonicMs);
}

void OCPPClockV16::sleepMs(int64_t ms) {
    g_sleeper(ms);
}

void OCPPClockV16::setSleeper(Sleeper sleeper) {
    g_sleeper = sleeper ? std::move(sleeper) : Sleeper(machineSleep);
}
