// Charging sessions: start, stop and cancel requests, the device side's answers and the
// session monitor. Bodies are stand-ins until the block is built: every request is
// refused as unavailable, nothing is handed to the device side, the charging state is
// only noted in the module log. startChargingProcess, sendChargingRequest and
// autoTerminateTransaction record their calls (configStandInCalls); an authorized request
// is taken as sent.
#include <string>

#include "ocppservicev16.h"
#include "postmessagev16.h"

namespace {
constexpr OCPP_ERROR_v16 kUnavailable = OCPP_ERROR_v16::CHARGING_UNAVAILABLE;
}  // namespace

OCPP_ERROR_v16 OCPPServiceV16::startChargingProcess(bool remote, int connectorId, const char* idTag,
                                                    int stopReason) {
    recordStandIn("startChargingProcess(" + std::to_string(remote) + "," +
                  std::to_string(connectorId) + "," + (idTag ? idTag : "") + "," +
                  std::to_string(stopReason) + ")");
    return kUnavailable;
}
OCPP_ERROR_v16 OCPPServiceV16::setStartStopCharging(ChargingMode, bool, int, const char*, int) {
    return kUnavailable;
}
// Records the request and keeps its idTag as the session (start) or stop idTag; nothing
// reaches the device side.
OCPP_ERROR_v16 OCPPServiceV16::sendChargingRequest(ChargingMode mode, int connectorId,
                                                   const char* idTag, int stopReason) {
    recordStandIn("sendChargingRequest(" + std::to_string(mode) + "," +
                  std::to_string(connectorId) + "," + (idTag ? idTag : "") + "," +
                  std::to_string(stopReason) + ")");
    if (mode == 1)
        setSessionIdTag(idTag);
    else if (mode == 0)
        setStopIdTag(idTag);
    return OCPP_ERROR_v16::NONE;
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
void OCPPServiceV16::autoTerminateTransaction(int connectorId, int stopReason) {
    recordStandIn("autoTerminateTransaction(" + std::to_string(connectorId) + "," +
                  std::to_string(stopReason) + ")");
}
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
