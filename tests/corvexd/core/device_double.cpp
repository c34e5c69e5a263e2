#include "device_double.h"

#include <cstring>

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
    log_.add(call + (onDevice ? "@device" : "@other"));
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
