// The implementation of MeteringImplement for the built-in meter; owns the meter.
#pragma once

#include <atomic>

#include "meteringimplement.h"

class OutletBuiltinMetering;

class OutletBuiltinMeteringImpl : public MeteringImplement {
public:
    ~OutletBuiltinMeteringImpl() override;

    Metering* create(QuovantIndex index, QObject* parent) override;
    void setEnabled(bool enabled) override;
    void clearMeterValues() override;
    QString meterName() override;
    QString meterSerialNumber() override;
    MeterValue meterValues(MeterMeasurementItem item) override;

private:
    // Null until create() stores the meter. Atomic, so another thread sees either null or the
    // constructed object; the forwarding methods use the same loaded copy that they tested.
    std::atomic<OutletBuiltinMetering*> meter_{nullptr};
};
