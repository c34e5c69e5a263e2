// The display texts, the price texts and the session's costs. Bodies are stand-ins until
// the block is built: the display is not driven, every price text is refused and no cost
// applies.
#include "ocppservicev16.h"

void OCPPServiceV16::ShowOLEDInfo() {}
OCPP_ERROR_v16 OCPPServiceV16::parserDefaultPrice(const char*) {
    return OCPP_ERROR_v16::INVALIDDATA;
}
OCPP_ERROR_v16 OCPPServiceV16::parserSetUserPrice(const char*, Cost_list_v16*) {
    return OCPP_ERROR_v16::INVALIDDATA;
}
OCPP_ERROR_v16 OCPPServiceV16::parserCost(const char*, Cost_list_v16*) {
    return OCPP_ERROR_v16::INVALIDDATA;
}
bool OCPPServiceV16::isCostEnabled() {
    return false;
}

int OCPPServiceV16::CheckDisplayCostAvailable() {
    return 0;
}
void OCPPServiceV16::OnShowOLEDInfoAvailable() {
    ShowOLEDInfo();
}
void OCPPServiceV16::OnOLEDShowChargingEnergyTimeout() {}
