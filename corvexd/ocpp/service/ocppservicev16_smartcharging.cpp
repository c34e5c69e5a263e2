// Current limits, the smart-charging requests and local load management. Bodies are
// stand-ins until the block is built: no limit is computed or handed to the control board,
// load management sees a station that needs and draws nothing, with an empty identity.
#include "ocppservicev16.h"

OCPP_ERROR_v16 OCPPServiceV16::setSetChargingProfile(int, cp__ChargingProfile* profile) {
    return profile ? standInRequestResult() : OCPP_ERROR_v16::INVALIDDATA;
}
OCPP_ERROR_v16 OCPPServiceV16::setClearChargingProfile(int*, int*, cp__ChargingProfilePurposeType*,
                                                       int*) {
    return standInRequestResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setGetCompositeSchedule(int, int, cp__ChargingRateUnitType*,
                                                       GetCompositeScheduleConfStruct_v16*) {
    return standInRequestResult();
}
void OCPPServiceV16::recvCGIClearChargingProfile() {}
double OCPPServiceV16::getMinAmperageSetting() {
    return 0.0;
}
void OCPPServiceV16::updateChargingProfileLimit(timeval*) {}
int OCPPServiceV16::getNeedMaxAmp() {
    return 0;
}
int OCPPServiceV16::getCurrentAmp() {
    return 0;
}
int OCPPServiceV16::getRealAmp(int) {
    return 0;
}
const char* OCPPServiceV16::getLogicalID() {
    return "";
}
int OCPPServiceV16::getConnectorPhaseRotation() {
    return 0;
}
void OCPPServiceV16::setLLMMaxAmp(int) {}
void OCPPServiceV16::updateFallbackAmpfromMaster(int) {}
bool OCPPServiceV16::isLLMAllowCharging() {
    return false;
}
void OCPPServiceV16::LLMConnectionStateChanged(ChargePointLLMConnectionStatus) {}
