// Waiting on a condition with a time-out, for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// Polls condition until it holds (true) or timeout_ms has passed (false): first after step_ms,
// then at pauses that grow to 20 ms (or stay at step_ms when that is longer).
bool waitUntil(const std::function<bool()>& condition, int timeout_ms, int step_ms = 2);

// Waits until count() reaches target, each rise within timeout_ms of the one before: a series
// of events gets the patience of one for each of them.
bool waitUntilCount(const std::function<int()>& count, int target, int timeout_ms);

// Milliseconds on the monotonic clock since start.
inline int64_t msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}
