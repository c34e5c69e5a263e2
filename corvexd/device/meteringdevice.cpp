/*
 * Owns the implementation object of the outlet's meter and forwards calls to it through an atomic
 * pointer. That pointer stays null until startService has run, and for good when the outlet's
 * meter kind is not 2; the queries then answer an empty text or a zeroed value, and setEnabled
 * does nothing.
 */
#include "meteringdevice.h"

#include <cstring>

#include "metering.h"
#include "outletbuiltinmeteringimpl.h"

MeteringDevice::MeteringDevice(QuovantIndex index, QObject* parent)
    : QObject(parent), index_(index) {
    registerDeviceMetaTypes();
}

MeteringDevice::~MeteringDevice() {
    // The implementation deletes the meter before QObject deletes the other children.
    delete impl_.exchange(nullptr);
}

void MeteringDevice::startService() {
    // A repeated call must stop here, or initialize would build a second implementation and lose
    // the pointer to the first.
    if (impl_.load())
        return;
    initialize(index_);
    if (MeteringImplement* impl = impl_.load())
        impl->setEnabled(true);
}

void MeteringDevice::initialize(QuovantIndex index) {
    kind_ = Quovant[index].meter;
    if (kind_ != 2)
        return;
    auto* impl = new OutletBuiltinMeteringImpl;
    Metering* meter = impl->create(index, this);
    connect(meter, &Metering::stateChanged, this, &MeteringDevice::stateChanged);
    // The meter is published before the implementation, so a thread that sees impl_ set also finds
    // meter_ set.
    meter_.store(meter);
    impl_.store(impl);
}

void MeteringDevice::setEnabled(bool enabled) {
    if (MeteringImplement* impl = impl_.load())
        impl->setEnabled(enabled);
}

QString MeteringDevice::meterName() {
    MeteringImplement* impl = impl_.load();
    return impl ? impl->meterName() : QString();
}

QString MeteringDevice::meterSerialNumber() {
    MeteringImplement* impl = impl_.load();
    return impl ? impl->meterSerialNumber() : QString();
}

MeterValue MeteringDevice::meterValues(MeterMeasurementItem item) {
    if (MeteringImplement* impl = impl_.load())
        return impl->meterValues(item);
    MeterValue value;
    std::memset(&value, 0, sizeof value);
    return value;
}
