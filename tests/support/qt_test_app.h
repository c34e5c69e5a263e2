// Qt in tests: a QCoreApplication for the whole test process and a message handler that
// fails the running test on any Qt warning (cross-thread timers, unregistered types,
// failed invocations). Link qv_qt_test_support to get both.
#pragma once

#include <functional>

// Runs the main thread's events until condition holds or timeout_ms passes.
bool processEventsUntil(const std::function<bool()>& condition, int timeout_ms);
