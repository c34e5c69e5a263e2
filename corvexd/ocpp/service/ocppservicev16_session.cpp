// Charging sessions: start, stop and cancel requests, the device side's answers and the
// session monitor. Bodies are stand-ins until the block is built: every request is
// refused as unavailable, nothing is handed to the device side, the charging state is
// only noted in the module log.
#include "ocppservicev16.h"
#include "postmessagev16.h"

namespace {
constexpr OCPP_ERROR_v16 kUnavailable = OCPP_ERROR_v16::CHARGING_UNAVAILABLE;
}  // namespace

OCPP_ERROR_v16 OCPPServiceV16::startChargingProcess(bool, int, const char*, int) {
    return kUnavailable;
}
OCPP_ERROR_v16 OCPPServiceV16::setStartStopCharging(ChargingMode, bool, int, const char*, int) {
    return kUnavailable;
}
OCPP_ERROR_v16 OCPPServiceV16::sendChargingRequest(ChargingMode, int, const char*, int) {
    return kUnavailable;
}
void OCPPServiceV16::setChargingMode(ChargingMode, int, const char*, int) {}
OCPP_ERROR_v16 OCPPServiceV16::startRemoteCharging(ChargingMode, int, const char*, int) {
    return kUnavailable;
}
OCPP_ERROR_v16 OCPPServiceV16::setRemoteStartTransaction(int*, char*, cp__ChargingProfile*) {
    return standInRequestResult();
}
OCPP_ERROR_v16 OCPPServiceV16::setRemoteStopTransaction(int) {
    return standInRequestResult();
}
void OCPPServiceV16::autoTerminateTransaction(int, int) {}
void OCPPServiceV16::terminateChargingSession(int) {}
void OCPPServiceV16::requestPluginCharging() {}
void OCPPServiceV16::chargingStarted() {}
void OCPPServiceV16::chargingStopped() {}
void OCPPServiceV16::chargingCancelled(bool) {}
void OCPPServiceV16::recvChargerReadySignal() {
    postMessage_->postChargingReady(serviceThread_.get());
}
void OCPPServiceV16::controlboardResistanceCodeChanged(unsigned char) {}
void OCPPServiceV16::chargingStateChanged(unsigned int state) {
    logStandIn("chargingStateChanged(%u)", state);
}
void OCPPServiceV16::chargingResponse(ChargingMode, int, bool, bool) {}
void OCPPServiceV16::startChargingMonitorTimer(bool) {}
void OCPPServiceV16::checkChargingCurrentStatus(timeval*) {}
void OCPPServiceV16::startIdleMonitorTimer(bool) {}
void OCPPServiceV16::startIdleAfterChargingTimer(bool) {}
void OCPPServiceV16::updateStartChargingTimestamp(bool, timeval*, bool) {}

void OCPPServiceV16::chargingSessionMonitor() {}
void OCPPServiceV16::idleMonitor() {
    startPendingOperations(1);
}
void OCPPServiceV16::idleAfterChargingTimeout() {
    ShowOLEDInfo();
}
