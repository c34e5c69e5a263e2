/*
 * Keeps the latest readings of one meter and hands out copies of them. An update passes through
 * setMeterValues, which builds a whole new set without the lock and holds the mutex only to copy
 * it in. State, kind and the enabled flag are atomics outside that mutex, and switching or
 * resetting the meter is left to the derived class.
 */
#include "metering.h"

#include <cstring>

#include "qv_string.h"

Metering::Metering(QObject* parent) : QObject(parent) {
    registerDeviceMetaTypes();
}

QString Metering::meterName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return QString::fromLatin1(name_);
}

QString Metering::meterSerialNumber() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return QString::fromLatin1(serialNumber_);
}

MeterValue Metering::meterValues(MeterMeasurementItem item) const {
    MeterValue value;
    std::memset(&value, 0, sizeof value);
    if (item < 0 || item >= kItems)
        return value;
    std::lock_guard<std::mutex> lock(mutex_);
    return values_[item];
}

void Metering::setEnabled(bool enabled) {
    enabled_.store(enabled);
    applyEnabled(enabled);
}

void Metering::clearMeterValues() {
    resetValues();
}

void Metering::setType(MeterType type) {
    type_.store(type);
}

void Metering::setState(MeterState state) {
    state_.store(state);
}

void Metering::setName(const QString& name) {
    const QByteArray latin1 = name.left(25).toLatin1();
    std::lock_guard<std::mutex> lock(mutex_);
    qv_strlcpy(name_, latin1.constData(), sizeof name_);
}

void Metering::changeState(MeterState newState) {
    // The exchange yields the former state in one atomic step, so a repeated state emits nothing;
    // setState stores without a signal.
    if (state_.exchange(newState) != newState)
        emit stateChanged(newState);
}

void Metering::changeMeterValues(MeterValueList valuesList) {
    setMeterValues(valuesList);
}

void Metering::setMeterValues(const MeterValueList& valuesList) {
    MeterValue values[kItems];
    // The new set replaces all eight values, so an item absent from the list ends up with present
    // 0.
    std::memset(values, 0, sizeof values);
    for (const MeterValueEntry& entry : valuesList) {
        if (entry.item < 0 || entry.item >= kItems)
            continue;
        MeterValue& slot = values[entry.item];
        slot.present = entry.value.present;
        slot.unit = entry.value.unit;
        char text[129];
        // The incoming text may fill its 128 bytes without a zero; the extra byte gives the string
        // copy an end.
        std::memcpy(text, entry.value.value, 128);
        text[128] = '\0';
        qv_strlcpy(slot.value, text, sizeof slot.value);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(values_, values, sizeof values_);
}
