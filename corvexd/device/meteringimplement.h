// The interface through which MeteringDevice creates and drives one kind of meter.
#pragma once

#include <QString>

#include "devicetypes.h"
#include "qv_shm.h"

class Metering;
class QObject;

class MeteringImplement {
public:
    virtual ~MeteringImplement() = default;
    // Builds the meter on the first call (parent: the front), the same one later.
    virtual Metering* create(QuovantIndex index, QObject* parent) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void clearMeterValues() = 0;
    virtual QString meterName() = 0;
    virtual QString meterSerialNumber() = 0;
    virtual MeterValue meterValues(MeterMeasurementItem item) = 0;
};
