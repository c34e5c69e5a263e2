#include "wait_until.h"

#include <chrono>
#include <thread>

bool waitUntil(const std::function<bool()>& condition, int timeout_ms, int step_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
    }
}
