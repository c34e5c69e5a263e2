// A list of jobs for one worker thread: appended from any thread, taken in order by the
// worker, which waits while the list is empty. stop() ends every wait; the flag it raises
// can be handed to the process runner so that a running child is ended too.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

template <class Job>
class JobQueue {
public:
    void append(const Job& job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(job);
        }
        wake_.notify_one();
    }

    // Waits for the first job and takes it; false once stopped.
    bool take(Job* job) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_)
            return false;
        *job = jobs_.front();
        jobs_.pop_front();
        return true;
    }

    // Waits for the time given; false once stopped.
    bool pause(std::chrono::milliseconds time) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, time, [this] { return stop_.load(); });
        return !stop_;
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
    }

    bool stopped() const { return stop_; }
    const std::atomic<bool>* stopFlag() const { return &stop_; }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::atomic<bool> stop_{false};
};
