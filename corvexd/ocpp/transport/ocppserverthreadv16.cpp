#include "ocppserverthreadv16.h"

#include "chargepointcontrol.h"

OCPPServerThreadV16* OCPPServerThreadV16::getInstance() {
    static OCPPServerThreadV16* instance = new OCPPServerThreadV16;
    return instance;
}

void OCPPServerThreadV16::startThread(ChargePointControl* control) {
    control_ = control;
    if (control)
        control->setThreadStarted();
}
