// Power-loss recovery and cold-load pickup. Built: the charger-ready report that makes the
// service available. The rest are stand-ins until the block is built: nothing is recovered.
#include <sys/time.h>

#include <cstdio>

#include "ocppservicev16.h"

// From here on cards are taken and load management may run.
void OCPPServiceV16::chargingReady() {
    std::fputs(" > OCPPServiceV16::chargingReady()\n", stderr);
    serviceAvailable_ = true;
    timeval now{};
    gettimeofday(&now, nullptr);
    getMeasureValues(&now, ReadingContext_TransactionBegin);
    checkDyingGasp();
}
void OCPPServiceV16::updateChargingTimestamp(timeval*) {}
void OCPPServiceV16::checkDyingGasp() {}
void OCPPServiceV16::startColdLoadPickupTimer(bool, int) {}

void OCPPServiceV16::OnColdLoadPickupDelayTimeout() {}
