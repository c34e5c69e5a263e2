/*
 * Turns a fixed wait into a shorter or longer one by QV_TIME_SCALE, then sleeps it in slices so
 * that a stop flag is noticed between them.
 */
#include "qv_time_scale.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "qv_root.h"

double qv_time_scale() {
    if (!qv_sandboxed())
        return 1.0;
    const char* text = std::getenv("QV_TIME_SCALE");
    if (!text || !*text)
        return 1.0;
    char* end = nullptr;
    errno = 0;
    const double scale = std::strtod(text, &end);
    // Trailing text ("10x"), overflow, infinity and NaN all fail here.
    if (errno == 0 && *end == '\0' && std::isfinite(scale) && scale > 0.0)
        return scale;
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        std::fprintf(stderr, "QV_TIME_SCALE \"%s\" is no positive number: ignored\n", text);
    return 1.0;
}

int64_t qv_scaled_ms(int64_t ms) {
    const double scale = qv_time_scale();
    if (ms <= 0 || scale == 1.0)
        return ms;
    const double scaled = std::round(static_cast<double>(ms) / scale);
    if (scaled < 1.0)
        return 1;
    // INT64_MAX becomes 2^63 as a double, so this catches every value too large for the cast
    // below.
    if (scaled >= static_cast<double>(INT64_MAX))
        return INT64_MAX;
    return static_cast<int64_t>(scaled);
}

bool qv_scaled_pause(int64_t ms, const std::atomic<bool>* stop, int sliceMs) {
    return qv_pause(qv_scaled_ms(ms), stop, sliceMs);
}

bool qv_pause(int64_t ms, const std::atomic<bool>* stop, int sliceMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The flag is looked at before the clock, so a set flag gives false even when the time is
    // over.
    while (!stop || !stop->load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        // The last slice is cut to the time left.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(sliceMs)));
    }
    return false;
}
