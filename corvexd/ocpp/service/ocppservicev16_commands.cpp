// The service-thread commands and the operations they run.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "chargepointlog.h"
#include "chargepointservice.h"
#include "ocppservicev16.h"
#include "postmessagev16.h"

void OCPPServiceV16::postServiceThread(const ServiceThreadData_v16& record) {
    if (serviceThread_)
        serviceThread_->enqueue(record);
}

void OCPPServiceV16::postChargeConfiguration(int table, int row, const char* value) {
    if (postMessage_)
        postMessage_->postChargeConfiguration(serviceThread_.get(), table, row, value);
}

void OCPPServiceV16::runServiceCommand(ServiceThreadData_v16& record) {
    switch (record.command) {
        case SERVICE_THREAD_SERVICE_READY:
            serviceReady();
            break;
        case SERVICE_THREAD_CHARGING_READY:
            chargingReady();
            break;
        case SERVICE_THREAD_STORE_PROPERTY:
            record.propertyValue[sizeof(record.propertyValue) - 1] = '\0';
            updateChargeConfiguration(record.propertyTable, record.propertyKey,
                                      record.propertyValue);
            break;
        default:
            // Sessions, resets, availability, firmware and reservations are not built yet.
            break;
    }
}

void OCPPServiceV16::serviceReady() {
    std::fputs(" > OCPPServiceV16::serviceReady() start\n", stderr);
    startWebPollingTimer(true);
    if (service_)
        service_->setChargerReady(isChargeAvailable() ? 1 : 0);
    serviceReady_ = true;
    OCPPLogV16::postLog(6, 33, "OCPP service ready");
    PostChargePointLog(LOG_INFO, LOG_MODULE_SERVICE, "OCPP service ready");
    std::fputs(" > OCPPServiceV16::serviceReady() end\n", stderr);
}

// Stand-in until power-loss recovery is built: the charger-ready report makes the service
// available.
void OCPPServiceV16::chargingReady() {
    serviceAvailable_ = true;
}

// Stand-in until the property appliers are built: the value is stored, nothing applied.
void OCPPServiceV16::updateChargeConfiguration(int table, int row, const char* value) {
    const OCPP_ERROR_v16 result =
        setPropertyInfo(static_cast<DataBasePropertyTable_v16>(table), row, value);
    OCPPLogV16::postLog(7, 33, "store property %d/%d: error=%d", table, row,
                        static_cast<int>(result));
}

// Stand-in until the local settings are built: nothing is restored.
void OCPPServiceV16::restoreDefaults(bool) {}
