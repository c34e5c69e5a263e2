// Waiting on a condition with a time-out, for tests.
#pragma once

#include <functional>

// Polls condition every step_ms until it holds (true) or timeout_ms has passed (false).
bool waitUntil(const std::function<bool()>& condition, int timeout_ms, int step_ms = 2);
