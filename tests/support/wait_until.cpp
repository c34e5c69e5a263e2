#include "wait_until.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// The pause between two looks grows to this: a long wait then costs the machine a look
// every few tens of milliseconds, not hundreds a second taken from the programs it waits on.
constexpr int kLongestStepMs = 20;

}  // namespace

bool waitUntil(const std::function<bool()>& condition, int timeout_ms, int step_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const int longest = std::max(step_ms, kLongestStepMs);
    int pause = step_ms;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        pause = std::min(longest, pause + pause / 2 + 1);
    }
}

bool waitUntilCount(const std::function<int()>& count, int target, int timeout_ms) {
    for (int seen = count(); seen < target; seen = count()) {
        if (!waitUntil([&] { return count() > seen; }, timeout_ms))
            return false;
    }
    return true;
}
