// The service-thread commands: their posting, the operation each runs on the service
// thread, and the service-ready command.
#include <syslog.h>

#include <cstdio>

#include "chargepointlog.h"
#include "chargepointservice.h"
#include "deviceservicethread.h"
#include "ocppservicev16.h"
#include "postmessagev16.h"

namespace {

// Turns queued records into calls on the service thread. runServiceCommand closes the record's
// text fields, then picks the operation by command and passes it the fields that command uses,
// with integer flags turned into bool by comparison with 0. postChargeConfiguration is a posting
// side, handing a property to that thread instead of writing it directly. serviceReady opens the
// way for boot notifications, which postSendBootNotification drops until serviceReady_ is set.
timeval toTimeval(const ServiceThreadTime_v16& time) {
    timeval out{};
    out.tv_sec = time.tv_sec;
    out.tv_usec = time.tv_usec;
    return out;
}

// The record comes by value from any poster: its texts are read only up to their field.
template <size_t N>
void terminate(char (&text)[N]) {
    // N comes from the array itself, so the last byte is found without a separate size. A text
    // that fills its field completely loses its last character.
    text[N - 1] = '\0';
}

}  // namespace

void OCPPServiceV16::postChargeConfiguration(int table, int row, const char* value) {
    // Without postMessage_ the value is dropped, and the caller is not told.
    if (postMessage_)
        postMessage_->postChargeConfiguration(serviceThread_.get(), table, row, value);
}

void OCPPServiceV16::runServiceCommand(ServiceThreadData_v16& record) {
    // All five texts are closed before the switch, whatever the command, because the operations
    // read them up to the terminator. A new text field in the record needs the same step.
    terminate(record.location);
    terminate(record.propertyValue);
    terminate(record.sessionIdTag);
    terminate(record.reservationIdTag);
    terminate(record.reservationParentIdTag);
    switch (record.command) {
        case SERVICE_THREAD_SERVICE_READY:
            serviceReady();
            break;
        case SERVICE_THREAD_CHARGING_READY:
            chargingReady();
            break;
        case SERVICE_THREAD_TERMINATE_TRANSACTION:
            autoTerminateTransaction(record.connector, record.terminateReason);
            break;
        case SERVICE_THREAD_RESET:
            startResetProcess(static_cast<ResetType_v16>(record.resetType), record.resetFlag != 0);
            break;
        case SERVICE_THREAD_CHANGE_AVAILABILITY:
            updateChargeAvailable();
            break;
        case SERVICE_THREAD_RETRIEVE_FIRMWARE: {
            // The pointers point into this copy of the record, never null.
            timeval retrieveDate = toTimeval(record.retrieveDate);
            startRetrieveFirmware(record.location, &record.retries, &record.retryInterval,
                                  &retrieveDate, record.firmwareCounter, record.newJob != 0);
            break;
        }
        case SERVICE_THREAD_STORE_PROPERTY:
            updateChargeConfiguration(record.propertyTable, record.propertyKey,
                                      record.propertyValue);
            break;
        case SERVICE_THREAD_REMOTE_START:
            // Start and stop share the same session fields and differ only in the mode passed.
            startRemoteCharging(CHARGING_MODE_START, record.sessionConnector, record.sessionIdTag,
                                record.sessionReason);
            break;
        case SERVICE_THREAD_REMOTE_STOP:
            startRemoteCharging(CHARGING_MODE_STOP, record.sessionConnector, record.sessionIdTag,
                                record.sessionReason);
            break;
        case SERVICE_THREAD_CHARGING_RESPONSE:
            chargingResponse(static_cast<ChargingMode>(record.chargingMode),
                             record.responseConnector, record.responseFlag1 != 0,
                             record.responseFlag2 != 0);
            break;
        case SERVICE_THREAD_CONTROLBOARD_BOOT:
            recvControlBoardBoot();
            break;
        case SERVICE_THREAD_RESERVE_CONNECTOR:
            startReserveConnector(record.reservationConnector, record.reservationExpiry,
                                  record.reservationIdTag, record.reservationParentIdTag,
                                  record.reservationId);
            break;
        case SERVICE_THREAD_CANCEL_RESERVATION:
            cancelReservation(true);
            break;
        // An unknown command is ignored without a log entry.
        default:
            break;
    }
}

void OCPPServiceV16::serviceReady() {
    std::fputs(" > OCPPServiceV16::serviceReady() start\n", stderr);
    startWebPollingTimer(true);
    // The charger is told 1 or 0 according to present availability. Without service_ only this
    // step is skipped, and the service still becomes ready.
    if (service_)
        service_->setChargerReady(isChargeAvailable() ? 1 : 0);
    // Set only after the polling timer has been started and the charger informed, so code that
    // tests this flag finds both steps done.
    serviceReady_ = true;
    OCPPLogV16::postLog(6, 33, "OCPP service ready");
    PostChargePointLog(LOG_INFO, LOG_MODULE_SERVICE, "OCPP service ready");
    std::fputs(" > OCPPServiceV16::serviceReady() end\n", stderr);
}
