/*
 * Queues command records and tasks under one mutex and runs them in arrival order on a single
 * worker thread. Callers append an entry and wake the worker, which moves it out and releases the
 * lock before running it, so running code may enqueue more. Setting the stop flag cuts the waits
 * short.
 */
#include "ocppservicethreadv16.h"

#include <chrono>

OCPPServiceThreadV16::OCPPServiceThreadV16(Runner runner) : runner_(std::move(runner)) {
    thread_ = std::thread([this] { serviceThreadCallback(); });
}

OCPPServiceThreadV16::~OCPPServiceThreadV16() {
    stop();
}

void OCPPServiceThreadV16::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // A stop called from inside a command skips the join, because a thread cannot join itself.
    if (thread_.joinable() && !isCurrent())
        thread_.join();
}

void OCPPServiceThreadV16::enqueue(const ServiceThreadData_v16& record) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        list_.push_back(Entry{record, nullptr});
    }
    wake_.notify_one();
}

void OCPPServiceThreadV16::enqueue(std::function<void()> task) {
    if (!task)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        list_.push_back(Entry{ServiceThreadData_v16{}, std::move(task)});
    }
    wake_.notify_one();
}

size_t OCPPServiceThreadV16::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_.size();
}

bool OCPPServiceThreadV16::pause(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
    return !stop_;
}

void OCPPServiceThreadV16::serviceThreadCallback() {
    for (;;) {
        Entry entry;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !list_.empty(); });
            if (stop_)
                return;
            entry = std::move(list_.front());
            list_.pop_front();
        }
        // With the 10 ms wait below, queued entries run at least 110 ms apart.
        if (!pause(100))
            return;
        if (entry.task) {
            // Cast to unsigned, -1 becomes 4294967295 and fails the same test as 13.
            entry.task();
        } else if (static_cast<uint32_t>(entry.record.command) < SERVICE_THREAD_COMMAND_COUNT &&
                   runner_) {
            runner_(entry.record);
        }
        if (!pause(10))
            return;
    }
}
