/*
 * Holds at most one meter behind an atomic pointer: create() makes it on the first call, and the
 * other methods forward to it. While none exists, setters do nothing and getters answer with an
 * empty name or a zeroed value.
 */
#include "outletbuiltinmeteringimpl.h"

#include <cstring>

#include "outletbuiltinmetering.h"

OutletBuiltinMeteringImpl::~OutletBuiltinMeteringImpl() {
    delete meter_.load();
}

Metering* OutletBuiltinMeteringImpl::create(QuovantIndex index, QObject* parent) {
    // The test and the store are separate steps, so calls to create() must not overlap. A later
    // call returns the existing meter and ignores its arguments.
    if (!meter_.load())
        meter_.store(new OutletBuiltinMetering(index, parent));
    return meter_.load();
}

void OutletBuiltinMeteringImpl::setEnabled(bool enabled) {
    if (OutletBuiltinMetering* meter = meter_.load())
        meter->setEnabled(enabled);
}

void OutletBuiltinMeteringImpl::clearMeterValues() {
    if (OutletBuiltinMetering* meter = meter_.load())
        meter->clearMeterValues();
}

QString OutletBuiltinMeteringImpl::meterName() {
    OutletBuiltinMetering* meter = meter_.load();
    return meter ? meter->meterName() : QString();
}

QString OutletBuiltinMeteringImpl::meterSerialNumber() {
    OutletBuiltinMetering* meter = meter_.load();
    return meter ? meter->meterSerialNumber() : QString();
}

MeterValue OutletBuiltinMeteringImpl::meterValues(MeterMeasurementItem item) {
    if (OutletBuiltinMetering* meter = meter_.load())
        return meter->meterValues(item);
    MeterValue value;
    std::memset(&value, 0, sizeof value);
    return value;
}
