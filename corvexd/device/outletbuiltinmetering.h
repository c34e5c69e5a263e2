// The control board's built-in meter: a Metering fed by its polling part.
// Lives on the meter thread.
#pragma once

#include "metering.h"
#include "qv_shm.h"

class OutletBuiltinMeteringPrivate;

class OutletBuiltinMetering : public Metering {
    Q_OBJECT
public:
    OutletBuiltinMetering(QuovantIndex index, QObject* parent);

    OutletBuiltinMeteringPrivate* privatePart() const { return d_; }

protected:
    void applyEnabled(bool enabled) override;
    void resetValues() override;

private:
    void initialize();

    OutletBuiltinMeteringPrivate* d_;  // child of this object
};
