#include "device_double.h"

#include <chrono>
#include <cstring>
#include <thread>

DeviceDouble::DeviceDouble() {
    thread_.start();
    moveToThread(&thread_);
}

DeviceDouble::~DeviceDouble() {
    thread_.quit();
    thread_.wait();
}

void DeviceDouble::record(const std::string& call) {
    const bool onDevice = QThread::currentThread() == &thread_;
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call + (onDevice ? "@device" : "@other"));
}

std::vector<std::string> DeviceDouble::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

bool DeviceDouble::waitForCalls(size_t n, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (calls_.size() >= n) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

MeterValue DeviceDouble::getMeterValues(MeterMeasurementItem item) {
    record("getMeterValues", item);
    MeterValue value;
    std::memset(&value, 0, sizeof value);
    value.present = 1;
    value.unit = 0;
    std::strcpy(value.value, "1234.5");
    return value;
}
