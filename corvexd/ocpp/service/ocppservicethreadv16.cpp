#include "ocppservicethreadv16.h"

#include <chrono>

OCPPServiceThreadV16::OCPPServiceThreadV16(Runner runner) : runner_(std::move(runner)) {
    thread_ = std::thread([this] { serviceThreadCallback(); });
}

OCPPServiceThreadV16::~OCPPServiceThreadV16() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void OCPPServiceThreadV16::enqueue(const ServiceThreadData_v16& record) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        list_.push_back(record);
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
        ServiceThreadData_v16 record;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !list_.empty(); });
            if (stop_)
                return;
            record = list_.front();
            list_.pop_front();
        }
        if (!pause(100))
            return;
        if (static_cast<uint32_t>(record.command) < SERVICE_THREAD_COMMAND_COUNT && runner_) {
            runner_(record);
        }
        if (!pause(10))
            return;
    }
}
