// A stop request that threads can sleep on and that a signal handler may raise:
// request() only stores a flag and writes to an eventfd (both async-signal-safe).
#pragma once

#include <atomic>

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void request();
    bool requested() const { return stop_.load(std::memory_order_acquire); }
    // Sleeps up to ms milliseconds; true when a stop was requested.
    bool sleepMs(int ms) const;
    // Descriptor that becomes readable once a stop is requested (stays readable).
    int fd() const { return fd_; }

private:
    std::atomic<bool> stop_{false};
    int fd_ = -1;
};
