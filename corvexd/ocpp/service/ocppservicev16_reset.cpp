// Reset, availability, unlock, trigger message and the engineering commands. A reset never
// cuts a session: a running one is stopped first and the reset waits for the stop's answer;
// a change to Inoperative during a session waits until the session is over.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chargepointservice.h"
#include "ocppclockv16.h"
#include "ocppservicev16.h"
#include "postmessagev16.h"

namespace {

// Carries out resets and availability changes, answers message triggers and runs test commands. A
// reset passes from setReset over the service thread to startResetProcess, which runs it at once
// from idle or leaves a pending flag for the end of the session. A hard reset is a series of
// attempts linked by a timer and by rebootFailed; a soft reset only registers the station anew.
// Availability is first held and posted by setChargeAvailable, then stored and passed to the board
// by updateChargeAvailable. status_ decides what is refused, and sessionMutex_ keeps a reset and a
// session start apart.
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
// The grace before any reset, the soft reset's time out of service, the hard reset's retry.
constexpr int64_t kResetGraceMs = 5000;
constexpr int64_t kSoftResetOutOfServiceMs = 5000;
constexpr int kHardResetRetryMs = 8000;

}  // namespace

// One read of the state serves both tests. A running session is no reason to refuse here: setReset
// leaves it to startResetProcess, and setTriggerMessage handles it itself.
OCPP_ERROR_v16 OCPPServiceV16::resetOrUpdateRefusal() const {
    const OCPPServiceStatus_v16 state = status_;
    if (state == RESET_v16)
        return OCPP_ERROR_v16::REBOOTREQUIRED;
    if (state == UPDATE_FIRMWARE_v16)
        return OCPP_ERROR_v16::BUSYUPDATEFIRMWARE;
    return OCPP_ERROR_v16::NONE;
}

OCPP_ERROR_v16 OCPPServiceV16::setReset(bool hard, bool needReboot) {
    if (const OCPP_ERROR_v16 busy = resetOrUpdateRefusal(); busy != OCPP_ERROR_v16::NONE)
        return busy;
    if (!postMessage_)
        return OCPP_ERROR_v16::NOTIMPLEMENTED;
    // NONE tells only that the message was posted. The reset itself runs later and can still be
    // put off by a session.
    return static_cast<OCPP_ERROR_v16>(postMessage_->postReset(
        serviceThread_.get(), hard ? RESET_TYPE_HARD : RESET_TYPE_SOFT, needReboot));
}

void OCPPServiceV16::startResetProcess(ResetType_v16 type, bool needReboot) {
    if (type != RESET_TYPE_SOFT && type != RESET_TYPE_HARD)
        return;
    const bool hard = type == RESET_TYPE_HARD;
    // The two kinds wait separately: running a soft reset clears only its own flag, and a hard
    // reset asked meanwhile stays pending.
    std::atomic<bool>& pending = hard ? hardResetPending_ : softResetPending_;
    OCPPServiceStatus_v16 state;
    {
        // Taken on from idle in one step with the state: no session starts from here on.
        std::lock_guard<std::mutex> lock(sessionMutex_);
        state = status_;
        if (state == IDLE_v16)
            resetRunning_ = true;
    }
    OCPPLogV16::postLog(7, LogEvent_Debug, "reset %d asked in state %d, need reboot %d",
                        static_cast<int>(type), static_cast<int>(state), needReboot ? 1 : 0);
    if (state == IDLE_v16) {
        startStartStopTransactionTimer(false);
        needReboot_ = needReboot;
        // A last chance for the queue before the unit goes down.
        postSendTransactionRelatedMessage();
        OCPPClockV16::sleepMs(kResetGraceMs);
        // Cleared before the reset runs; otherwise the same reset would be found pending and start
        // again as soon as resetRunning_ falls.
        pending = false;
        if (hard)
            hardReset();
        else
            softReset();
        // After a hard reset attempt status_ is RESET_v16 and keeps sessions out by itself. After
        // a soft reset or an ended series, sessions are allowed again.
        resetRunning_ = false;
        return;
    }
    // Only these two states have something to stop. In others, such as WAIT_STOP_CHARGE_v16 or
    // UPDATE_FIRMWARE_v16, the request is just remembered. The reason carries the kind of reset
    // into the stop.
    if ((state == WAIT_CONTROLBOARD_RESPONSE_v16 || state == CHARGING_v16) && postMessage_)
        postMessage_->postUnlockConnector(serviceThread_.get(), 1,
                                          hard ? Reason_HardReset : Reason_SoftReset);
    needReboot_ = needReboot;
    pending = true;
}

// For a reset asked during a start that is then refused: no session follows whose end would pick
// it up. resetRunning_ is tested as well because status_ is still idle during the grace, and a
// second reset must not begin then.
void OCPPServiceV16::runResetAskedWhileBusy() {
    if (!resetRunning_ && status_ == IDLE_v16 && (softResetPending_ || hardResetPending_))
        startPendingOperations(1);
}

// One attempt of a series. Each further call either makes the next attempt or, with the attempts
// used up, closes the series and returns the unit to idle.
void OCPPServiceV16::hardReset() {
    const long long retries = configuration_->integer(kConfiguration, "ResetRetries");
    const long long counter = hardResetAttempts_;
    bool allowed;
    // The counter holds the attempts already made. With ResetRetries 3 the values 0 to 3 pass,
    // which is one attempt and three retries, and the fifth call finds 4 and ends the series. 0 or
    // anything below -1 gives a single attempt, -1 has no end.
    if (retries == 0 || retries < -1)
        allowed = counter == 0;
    else
        allowed = retries == -1 || counter <= retries;
    if (!allowed) {
        startHardResetTimer(false);
        if (postMessage_)
            postMessage_->postResetResultToWeb(false);
        // The series is over and the unit runs on: the next series has its attempts, and
        // the connector is back with the device side's last report.
        hardResetAttempts_ = 0;
        status_ = IDLE_v16;
        displayRestarting_ = false;
        {
            // Read under the lock: a report made meanwhile is not lost. Without any report
            // the connector is as it was before the series. The display follows.
            std::lock_guard<std::recursive_mutex> lock(statusMutex_);
            const bool reported = deviceStatus_ >= 0;
            const int status = reported ? deviceStatus_ : statusBeforeReset_;
            const int errorCode = reported ? deviceErrorCode_ : errorBeforeReset_;
            bool refresh = false;
            // A negative status means there is neither a report nor a saved value, and the
            // connector is then left as it is. A negative error code is passed on as 0.
            if (status >= 0)
                changeChargePointStatus(static_cast<ChargePointStatus>(status),
                                        static_cast<ChargePointErrorCode>(std::max(errorCode, 0)),
                                        true, true, false, &refresh);
        }
        ShowOLEDInfo();
        return;
    }
    // Set before the device side is asked: rebootFailed ignores a report in any other state, and
    // further resets and triggers are refused from here on.
    status_ = RESET_v16;
    ShowOLEDInfo();
    // Gives a running replay of transactions at most five pauses of 1 ms to finish, then goes on
    // regardless.
    for (int i = 0; i < 5 && transactionReplaying_; ++i)
        OCPPClockV16::sleepMs(1);
    costDisplayState_ = 0;
    // Only the first attempt saves the connector's state, and it does so before the status call
    // below. A retry would overwrite what is needed to restore the connector when the series
    // fails.
    if (counter == 0) {
        {
            std::lock_guard<std::recursive_mutex> lock(statusMutex_);
            statusBeforeReset_ = connectorStatus_;
            errorBeforeReset_ = connectorErrorCode_;
        }
        setChargePointStatus(kRememberedStatus, kRememberedError, true, false, false);
    }
    // Counted before the device side is asked, so that a failure reported at once is logged by
    // rebootFailed under this attempt's number.
    const long long attempt = ++hardResetAttempts_;
    // Stopped before the device side is asked: a failed reboot it reports starts it again.
    startHardResetTimer(false);
    // Without a device side the attempt counts as failed, and the timer is armed for the next one.
    const bool asked = service_ && service_->setReset();
    if (asked) {
        // Handed on: the unit restarts, or the device side reports that it did not.
        if (postMessage_)
            postMessage_->postResetResultToWeb(true);
    } else {
        startHardResetTimer(true);
    }
    logHardResetAttempt(asked, retries, attempt);
}

// The device side took the reset but the unit did not go down. The attempt was already counted by
// hardReset, so only the timer is armed, and the limit of retries still holds.
void OCPPServiceV16::rebootFailed() {
    // Only a hard reset waits for the unit to go down.
    if (status_ != RESET_v16)
        return;
    startHardResetTimer(true);
    logHardResetAttempt(false, configuration_->integer(kConfiguration, "ResetRetries"),
                        hardResetAttempts_);
}

void OCPPServiceV16::logHardResetAttempt(bool asked, long long retries, long long attempt) {
    char text[128];
    // A first attempt with three retries reads "Do hard reset, retries=3, counter=1".
    std::snprintf(text, sizeof text, "%s hard reset, %s=%d, %s=%lld", asked ? "Do" : "Failed to",
                  "retries", static_cast<int>(retries), "counter", attempt);
    if (OCPPLogV16* log = ocppLog())
        log->centralsystem_service_log(CentralSystemOperation_Reset, CentralSystemLogFormat_Status,
                                       text, nullptr, nullptr);
}

void OCPPServiceV16::startHardResetTimer(bool on) {
    setTimerRunning(TIMER_HARD_RESET, on, kHardResetRetryMs);
}

// The program keeps running: registration starts over and a BootNotification is sent. With
// NotificationAfterSoftReset at 1 the outlet also goes out of service for five seconds; otherwise
// the board is not touched.
void OCPPServiceV16::softReset() {
    if (configuration_->integer(kConfiguration, "NotificationAfterSoftReset") == 1) {
        status_ = SOFT_RESET_NOTIFICATION_v16;
        costDisplayState_ = 0;
        ShowOLEDInfo();
        if (service_) {
            service_->setChargeAvailability(0);
            service_->setChargerReady(0);
        }
        // Blocks the calling thread. status_ is SOFT_RESET_NOTIFICATION_v16 during the wait, so
        // startChargingProcess answers BUSY.
        OCPPClockV16::sleepMs(kSoftResetOutOfServiceMs);
        registrationStatus_ = 3;
        bootAttempts_ = 1;
        lastNotifiedStatus_ = -1;
        connectorStatus_ = CHARGEPOINT_AVAILABLE;
        status_ = IDLE_v16;
        ShowOLEDInfo();
        // Back to the availability in force: an inoperative outlet stays out of service.
        const quint8 available = isChargeAvailable() ? 1 : 0;
        if (service_) {
            service_->setChargeAvailability(available);
            service_->setChargerReady(available);
        }
    } else {
        registrationStatus_ = 3;
        bootAttempts_ = 1;
        lastNotifiedStatus_ = -1;
        int finishing = CHARGEPOINT_FINISHING;
        // Changes FINISHING to PREPARING and nothing else: a fault reported at the same moment
        // stays in place. The local is not const because a failed exchange writes the status it
        // found into it.
        connectorStatus_.compare_exchange_strong(finishing, CHARGEPOINT_PREPARING);
    }
    displayRestarting_ = false;
    // The first attempt comes as after a start, not a BootNotificationInterval later: the
    // station is unregistered until it is answered.
    bootPending_ = true;
    doBootNotification();
}

// ---- Availability ----

OCPP_ERROR_v16 OCPPServiceV16::setChargeAvailable(int connectorId, bool operative) {
    if (connectorId != 0 && connectorId != 1)
        return OCPP_ERROR_v16::INVALIDCONNECTORID;
    OCPP_ERROR_v16 result = OCPP_ERROR_v16::NONE;
    bool scheduled = false;
    // A pending change is enough to go on even if the availability already matches: the new
    // request has to be able to withdraw it.
    if (isChargeAvailable() != operative || availabilityPending_) {
        // Held before the message is posted, because updateChargeAvailable takes no argument and
        // reads the value back from the configuration.
        configuration_->hold(kDynamic, propertyDb_->name2key(kDynamic, "ChargeAvailability"),
                             operative ? "1" : "0");
        // Inoperative during a session sets the pending flag and answers BUSY, with
        // ScheduleChangeAvailability at "1". Operative before the session ends clears the flag,
        // answers NONE and writes "0".
        if (status_ == CHARGING_v16) {
            availabilityPending_ = !operative;
            scheduled = !operative;
            result = operative ? OCPP_ERROR_v16::NONE : OCPP_ERROR_v16::BUSY;
        } else {
            availabilityPending_ = false;
            const int posted =
                postMessage_ ? postMessage_->postChangeAvailability(serviceThread_.get()) : 0;
            if (serviceAvailable_ && service_)
                service_->setChargerReady(operative ? 1 : 0);
            scheduled = posted == static_cast<int>(OCPP_ERROR_v16::BUSY);
            result = static_cast<OCPP_ERROR_v16>(posted);
        }
    }
    // Written even if nothing changed, so a "1" left by an earlier request does not outlive its
    // change.
    postChargeConfiguration(kDynamic, propertyDb_->name2key(kDynamic, "ScheduleChangeAvailability"),
                            scheduled ? "1" : "0");
    return result;
}

// Makes the held value lasting, then tells the board; if it cannot be stored, the board keeps its
// present state. Going out of service also ends a reservation. Coming back sets only the
// availability here: setChargeAvailable gives the ready signal, and only while serviceAvailable_
// is set.
void OCPPServiceV16::updateChargeAvailable() {
    const std::string value = configuration_->text(kDynamic, "ChargeAvailability");
    if (storeChargeConfiguration(kDynamic, propertyDb_->name2key(kDynamic, "ChargeAvailability"),
                                 value.c_str()) != OCPP_ERROR_v16::NONE)
        return;
    if (!isChargeAvailable()) {
        cancelReservation(false);
        if (service_) {
            service_->setChargeAvailability(0);
            service_->setChargerReady(0);
        }
    } else if (service_) {
        service_->setChargeAvailability(1);
    }
}

// ---- Unlock, trigger message ----

OCPP_ERROR_v16 OCPPServiceV16::setUnlockConnector(int connectorId) {
    // Each connector number gets the same answer. The stop that a reset needs takes another way,
    // through postUnlockConnector.
    std::fprintf(stderr, "in OCPPServiceV16::setUnlockConnector(%d)\n", connectorId);
    return OCPP_ERROR_v16::NOSERVICE;
}

OCPP_ERROR_v16 OCPPServiceV16::setTriggerMessage(int* connectorId, cp__MessageTrigger trigger) {
    // A missing connector is accepted and treated as connector 1; an explicit 0 is refused.
    if (connectorId && *connectorId != 1)
        return OCPP_ERROR_v16::INVALIDCONNECTORID;
    if (const OCPP_ERROR_v16 busy = resetOrUpdateRefusal(); busy != OCPP_ERROR_v16::NONE)
        return busy;
    // Taken before sending, since it decides how a failure is told: from idle the exact error is
    // returned, in any other state it becomes BUSY.
    const OCPPServiceStatus_v16 state = status_;
    const OCPP_ERROR_v16 sent = TriggerMessageSend(connectorId, trigger);
    if (state == IDLE_v16)
        return sent;
    return sent == OCPP_ERROR_v16::NONE ? OCPP_ERROR_v16::NONE : OCPP_ERROR_v16::BUSY;
}

OCPP_ERROR_v16 OCPPServiceV16::TriggerMessageSend(int*, cp__MessageTrigger trigger) {
    if (!postMessage_)
        return OCPP_ERROR_v16::NOTIMPLEMENTED;
    switch (trigger) {
        case MessageTrigger_BootNotification:
            postSendBootNotification(true);
            return OCPP_ERROR_v16::NONE;
        case MessageTrigger_DiagnosticsStatusNotification: {
            const int state = diagnosticsState_;
            const cs__DiagnosticsStatus status = state == 1   ? DiagnosticsStatus_Uploading
                                                 : state == 2 ? DiagnosticsStatus_Uploaded
                                                              : DiagnosticsStatus_Idle;
            return static_cast<OCPP_ERROR_v16>(
                postMessage_->postSendDiagnosticsStatusNotification(clientThread(), status));
        }
        // Idle can be a fixed answer because setTriggerMessage turns the request away while a
        // firmware update runs.
        case MessageTrigger_FirmwareStatusNotification:
            return static_cast<OCPP_ERROR_v16>(postMessage_->postSendFirmwareStatusNotification(
                clientThread(), FirmwareStatus_Idle));
        case MessageTrigger_Heartbeat:
            postMessage_->postHeartbeat(clientThread());
            return OCPP_ERROR_v16::NONE;
        case MessageTrigger_MeterValues: {
            // One time stamp serves both arguments. The result tells whether the sample was
            // booked; sending is only started afterwards and does not change it.
            timeval now = OCPPClockV16::wallTimeval();
            const OCPP_ERROR_v16 booked = bookSample(
                "Triggered", &now, &now, ReadingContext_SamplePeriodic, METER_SAMPLING_PERIODIC, 0);
            postSendTransactionRelatedMessage();
            return booked;
        }
        case MessageTrigger_StatusNotification: {
            const int status = connectorStatus_;
            const int errorCode = connectorErrorCode_;
            const std::string vendorErrorCode = ToVendorErrorCode(errorCode, faultWord_);
            return static_cast<OCPP_ERROR_v16>(postMessage_->postSendStatusNotification(
                clientThread(), 1, toChargePointErrorCodeEnumType(errorCode), "Message Trigger",
                toChargePointStatusEnumType(status), OCPPClockV16::wallTimeval(), nullptr,
                vendorErrorCode.empty() ? nullptr : vendorErrorCode.c_str()));
        }
        default:
            return OCPP_ERROR_v16::NONE;
    }
}

// ---- Engineering commands of the web test program ----

void OCPPServiceV16::recvEngineeringCommand(EngineeringCommandType command) {
    std::fprintf(stderr, "Receive an engineering command(%d) from web test.CGI.\n",
                 static_cast<int>(command));
    switch (static_cast<int>(command)) {
        case 0:
            cardreaderIdtagChanged(QString::fromLatin1(kEngineeringIdTag));
            break;
        case 1:
            // Without this test the command would start a session: from idle the same call means
            // start.
            if (status_ != IDLE_v16)
                startChargingProcess(false, 1, sessionIdTag().c_str(), Reason_Local);
            break;
        default:
            break;
    }
}

// The measured voltage only chooses between the nominal values, with 224 V as their midpoint. 230
// V counts as 240, and a capacity value of 320 gives 240 * 320 / 10000 = 7.68, rounded through the
// text to 7.7. At 215 V it would be 208, so 6.656 and 6.7. Without a device side the result is 0.
float OCPPServiceV16::getMaxSpeed() {
    if (!service_)
        return 0.0f;
    const double volts = service_->getRMSVoltage(1) >= 224.0 ? 240.0 : 208.0;
    char text[32];
    std::snprintf(text, sizeof text, "%3.1f", volts * service_->getMaxCurrentCapacity() / 10000.0);
    return std::strtof(text, nullptr);
}
