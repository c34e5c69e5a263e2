// Reset, availability, unlock, trigger message and the engineering commands. Bodies are
// stand-ins until the block is built: no reset runs, availability is not changed and no
// message is triggered. UnlockConnector is built: the station cannot unlock its connector.
#include <cstdio>

#include "ocppservicev16.h"

OCPP_ERROR_v16 OCPPServiceV16::setReset(bool, bool) {
    return standInRequestResult();
}
void OCPPServiceV16::softReset() {}
void OCPPServiceV16::startHardResetTimer(bool) {}
OCPP_ERROR_v16 OCPPServiceV16::setChargeAvailable(int, bool) {
    return standInRequestResult();
}
void OCPPServiceV16::updateChargeAvailable() {}
OCPP_ERROR_v16 OCPPServiceV16::setUnlockConnector(int connectorId) {
    std::fprintf(stderr, "in OCPPServiceV16::setUnlockConnector(%d)\n", connectorId);
    countHandlerCall();
    return OCPP_ERROR_v16::NOSERVICE;
}
OCPP_ERROR_v16 OCPPServiceV16::setTriggerMessage(int*, cp__MessageTrigger) {
    return standInRequestResult();
}
OCPP_ERROR_v16 OCPPServiceV16::TriggerMessageSend(int*, cp__MessageTrigger) {
    return OCPP_ERROR_v16::NOTIMPLEMENTED;
}
void OCPPServiceV16::recvEngineeringCommand(EngineeringCommandType) {}

void OCPPServiceV16::hardReset() {}
float OCPPServiceV16::getMaxSpeed() {
    return 0.0f;
}
