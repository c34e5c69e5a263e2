// Power-loss recovery and cold-load pickup. Bodies are stand-ins until the block is built:
// the charger-ready report makes the service available and nothing is recovered.
#include "ocppservicev16.h"

void OCPPServiceV16::chargingReady() {
    serviceAvailable_ = true;
}
void OCPPServiceV16::updateChargingTimestamp(timeval*) {}
void OCPPServiceV16::checkDyingGasp() {}
void OCPPServiceV16::startColdLoadPickupTimer(bool, int) {}

void OCPPServiceV16::OnColdLoadPickupDelayTimeout() {}
