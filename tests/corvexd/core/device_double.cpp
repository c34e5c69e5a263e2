/*
 * Runs the double on its own thread and tags each recorded call with where it ran.
 */
#include "device_double.h"

#include <cstdio>
#include <cstring>

DeviceDouble::DeviceDouble() {
    thread_.start();
    moveToThread(&thread_);
}

// The thread must have ended before its QThread member is destroyed; Qt aborts on destroying a
// running one.
DeviceDouble::~DeviceDouble() {
    thread_.quit();
    thread_.wait();
}

void DeviceDouble::record(const std::string& call) {
    const bool onDevice = QThread::currentThread() == &thread_;
    log_.add(call + (onDevice ? "@device" : "@other"));
}

void DeviceDouble::setMeterText(const std::string& text, bool present) {
    std::lock_guard<std::mutex> lock(meterMutex_);
    meterText_ = text;
    meterPresent_ = present;
}

MeterValue DeviceDouble::getMeterValues(MeterMeasurementItem item) {
    record("getMeterValues", item);
    MeterValue value;
    // Zeroing leaves an empty text when no value is present.
    std::memset(&value, 0, sizeof value);
    std::lock_guard<std::mutex> lock(meterMutex_);
    value.present = meterPresent_ ? 1 : 0;
    value.unit = 0;
    if (meterPresent_)
        std::snprintf(value.value, sizeof value.value, "%s", meterText_.c_str());
    return value;
}
