// Boot notification, heartbeat and connection monitoring. Bodies are stand-ins until the
// block is built: no boot attempt, heartbeat or poll is made, the registration stays as
// it is.
#include "ocppservicev16.h"

void OCPPServiceV16::networkStateChanged(NetworkConnectionStatus) {}
void OCPPServiceV16::doBootNotification() {}
void OCPPServiceV16::postSendBootNotification(bool) {}
void OCPPServiceV16::startPeriodicProcessing() {}
void OCPPServiceV16::startHeartbeatTimer(bool) {}
void OCPPServiceV16::startWebSocketStateTimer(bool) {}

void OCPPServiceV16::timeoutBootNotification() {
    postSendBootNotification(false);
}
void OCPPServiceV16::startBootProcess() {}
void OCPPServiceV16::postSendHeartbeat() {}
void OCPPServiceV16::postGetWebSocketState() {}
void OCPPServiceV16::postCheckNetworkState() {}
