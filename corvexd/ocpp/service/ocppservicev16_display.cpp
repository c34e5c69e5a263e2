// The display texts and the session's costs. Bodies are stand-ins until the block is
// built: the display is not driven and no cost applies.
#include "ocppservicev16.h"

void OCPPServiceV16::ShowOLEDInfo() {}

int OCPPServiceV16::CheckDisplayCostAvailable() {
    return 0;
}
void OCPPServiceV16::OnShowOLEDInfoAvailable() {
    ShowOLEDInfo();
}
void OCPPServiceV16::OnOLEDShowChargingEnergyTimeout() {}
