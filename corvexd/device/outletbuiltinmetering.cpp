/*
 * Connects the polling part's state and value signals to the Metering base and passes enable and
 * reset requests down to that part, which the constructor creates first because both connections
 * need it.
 */
#include "outletbuiltinmetering.h"

#include "outletbuiltinmeteringprivate.h"

OutletBuiltinMetering::OutletBuiltinMetering(QuovantIndex index, QObject* parent)
    : Metering(parent), d_(new OutletBuiltinMeteringPrivate(index, this)) {
    connect(d_, &OutletBuiltinMeteringPrivate::stateChanged, this, &Metering::changeState);
    connect(d_, &OutletBuiltinMeteringPrivate::valueChanged, this, &Metering::changeMeterValues);
    initialize();
}

void OutletBuiltinMetering::initialize() {
    setName(QStringLiteral("Built-in meter"));
    setType(2);
    setState(UNKNOWN);
    setEnabled(false);
}

void OutletBuiltinMetering::applyEnabled(bool enabled) {
    d_->setEnabled(enabled);
}

void OutletBuiltinMetering::resetValues() {
    d_->resetValues();
}
