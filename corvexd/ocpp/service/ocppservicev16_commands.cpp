// The service-thread commands and the operations they run.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "chargepointlog.h"
#include "chargepointservice.h"
#include "ocppservicev16.h"
#include "qv_string.h"

void OCPPServiceV16::postServiceThread(const ServiceThreadData_v16& record) {
    if (serviceThread_)
        serviceThread_->enqueue(record);
}

void OCPPServiceV16::postChargeConfiguration(int table, int row, const char* value) {
    ServiceThreadData_v16 record;
    std::memset(&record, 0, sizeof(record));
    record.command = SERVICE_THREAD_STORE_PROPERTY;
    record.propertyTable = table;
    record.propertyKey = row;
    qv_strlcpy(record.propertyValue, value ? value : "", sizeof(record.propertyValue));
    postServiceThread(record);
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

// Stand-in until the local settings are built: nothing is restored.
void OCPPServiceV16::restoreDefaults(bool) {}
