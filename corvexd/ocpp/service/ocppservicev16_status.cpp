// Connector status and status notifications, and the control board's start-up. The status
// is changed on many threads (device service, service, main, client, request side);
// statusMutex_ makes each change one step. A notification dropped inside
// MinimumStatusDuration is sent by a single-shot timer on the service object's thread.
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "appservermessagev16.h"
#include "chargepointservice.h"
#include "ocppclockv16.h"
#include "ocppconfiguration_v16.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "postmessagev16.h"
#include "qv_time_scale.h"
#include "websocketconnected.h"

namespace {

constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
// Marks heldStatus_ as empty. It has to stay apart from the values that can be reported, among
// them the 0 that changeChargePointStatus uses for a connector that is not ready.
constexpr int kNoHeldStatus = -2;

// Indexed by the internal status - 1.
const cs__ChargePointStatus toChargePointStatusTable[10] = {
    ChargePointStatus_Available,   ChargePointStatus_Preparing,     ChargePointStatus_Charging,
    ChargePointStatus_SuspendedEV, ChargePointStatus_SuspendedEVSE, ChargePointStatus_Finishing,
    ChargePointStatus_Faulted,     ChargePointStatus_Faulted,       ChargePointStatus_Reserved,
    ChargePointStatus_Unavailable,
};

// Indexed by the internal error code.
const cs__ChargePointErrorCode toChargePointErrorCodeTable[21] = {
    ChargePointErrorCode_NoError,
    ChargePointErrorCode_GroundFailure,
    ChargePointErrorCode_GroundFailure,
    ChargePointErrorCode_PowerSwitchFailure,
    ChargePointErrorCode_PowerMeterFailure,
    ChargePointErrorCode_ReaderFailure,
    ChargePointErrorCode_OtherError,
    ChargePointErrorCode_OtherError,
    ChargePointErrorCode_OtherError,
    ChargePointErrorCode_ResetFailure,
    ChargePointErrorCode_HighTemperature,
    ChargePointErrorCode_OtherError,
    ChargePointErrorCode_OverVoltage,
    ChargePointErrorCode_UnderVoltage,
    ChargePointErrorCode_EVCommunicationError,
    ChargePointErrorCode_OtherError,
    ChargePointErrorCode_OtherError,
    ChargePointErrorCode_WeakSignal,
    ChargePointErrorCode_OtherError,
    ChargePointErrorCode_LocalListConflict,
    ChargePointErrorCode_OverCurrentFailure,
};

// The pointer looks into the string passed in and lasts no longer than that string.
// postStatusNotification hands over a temporary, which lives until the end of the whole call
// expression, so the result must not be kept in a variable there.
const char* orNull(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

}  // namespace

cs__ChargePointStatus OCPPServiceV16::toChargePointStatusEnumType(int status) {
    // Internal statuses start at 1: 1 gives Available, 10 gives Unavailable, and 7 and 8 both give
    // Faulted. The range check also catches the 0 reported for a connector that is not ready,
    // which therefore goes out as Unavailable.
    if (status < 1 || status > 10)
        return ChargePointStatus_Unavailable;
    return toChargePointStatusTable[status - 1];
}

cs__ChargePointErrorCode OCPPServiceV16::toChargePointErrorCodeEnumType(int errorCode) {
    // Codes 0 to 20 index the table directly; without the check another code would read outside
    // it.
    if (errorCode < 0 || errorCode > 20)
        return ChargePointErrorCode_OtherError;
    return toChargePointErrorCodeTable[errorCode];
}

std::string OCPPServiceV16::ToVendorErrorCode(int errorCode, unsigned long long faultWord) {
    if (errorCode == 0 || faultWord == 0)
        return std::string();
    // Room for 50 characters and the terminator. The word is padded to 12 hex digits, so 0x20
    // becomes 0x000000000020; a full 64-bit word needs 18 characters and still fits.
    char text[51];
    std::snprintf(text, sizeof text, "0x%012llx", faultWord);
    return text;
}

// Works from the values passed in and not from connectorStatus_, so the overrides made later in
// changeChargePointStatus do not show in the posted text.
void OCPPServiceV16::updateConnectorStatus(int status, int errorCode) {
    char statusText[64] = "";
    char errorText[64] = "";
    status_to_string_v16(OCPP_ChargePointStatus, toChargePointStatusEnumType(status), statusText,
                         sizeof statusText);
    status_to_string_v16(OCPP_ChargePointErrorCode, toChargePointErrorCodeEnumType(errorCode),
                         errorText, sizeof errorText);
    char text[192];
    std::snprintf(text, sizeof text, "ChargePointStatus: %s, ChargePointErrorCode: %s", statusText,
                  errorText);
    postChargeConfiguration(kDynamic, DYNAMIC_KEY_chargerStatus, text);
}

// Asked when a status changes and again when a held one falls due, since registration or the link
// can be lost in between.
bool OCPPServiceV16::isStatusNotificationSendable() {
    return isChargeBoxRegistered() && isNetworkLinkup() && g_websocketConnected;
}

OCPP_ERROR_v16 OCPPServiceV16::setChargePointStatus(ChargePointStatus status,
                                                    ChargePointErrorCode errorCode, bool update,
                                                    bool force, bool evaluate) {
    bool refresh = false;
    OCPP_ERROR_v16 result;
    {
        // The remembered values are put in under the same lock as the change; read earlier, they
        // could be out of date when they are used. The mutex is recursive, so a thread that
        // already holds it can enter again.
        std::lock_guard<std::recursive_mutex> lock(statusMutex_);
        if (status == kRememberedStatus)
            status = static_cast<ChargePointStatus>(connectorStatus_.load());
        if (errorCode == kRememberedError)
            errorCode = static_cast<ChargePointErrorCode>(connectorErrorCode_.load());
        result = changeChargePointStatus(status, errorCode, update, force, evaluate, &refresh);
    }
    // The display tool takes seconds: it runs once the change is made, not under the lock.
    if (refresh)
        ShowOLEDInfo();
    return result;
}

// Makes one change while the caller holds statusMutex_. The requested values are stored first if
// update is set; then availability, a reservation and a restart may override the connector status,
// in that order. What is left goes to the central system and the app server. refresh is set only
// at the end, so an early return leaves the display alone.
OCPP_ERROR_v16 OCPPServiceV16::changeChargePointStatus(ChargePointStatus status,
                                                       ChargePointErrorCode errorCode, bool update,
                                                       bool force, bool evaluate, bool* refresh) {
    // What runs under the lock only posts to queues.
    if (!statusTimer_.isValid())
        statusTimer_.start();
    updateConnectorStatus(status, errorCode);

    // Kept from before the store below, because the later comparisons ask what this call changes
    // and connectorStatus_ can no longer tell once it is overwritten.
    const int before = connectorStatus_;
    const int errorBefore = connectorErrorCode_;
    if (update && (status != before || errorCode != errorBefore)) {
        connectorStatus_ = status;
        connectorErrorCode_ = errorCode;
    }
    // With update set the new status is already stored here; the overrides, the notification and
    // the app server message are skipped.
    if (before == CHARGEPOINT_FINISHING && status == CHARGEPOINT_SUSPENDED_EV)
        return OCPP_ERROR_v16::NONE;

    const int state = status_;
    const bool differs = status != before;
    bool changed = false;
    // Decides whether a different status may be notified now or has to wait for the transaction
    // messages. With evaluate false, only force, a new error code or the move to not ready can
    // lead to a notification.
    if (evaluate) {
        switch (state) {
            case IDLE_v16:
                changed = differs;
                break;
            case WAIT_CONTROLBOARD_RESPONSE_v16:
                switch (status) {
                    case CHARGEPOINT_PREPARING:
                    case CHARGEPOINT_SUSPENDED_EV:
                    case CHARGEPOINT_SUSPENDED_EVSE:
                    case CHARGEPOINT_FINISHING:
                        changed = differs;
                        break;
                    // Available after a suspended status is a change to notify now. After other
                    // statuses it takes the same path as Charging and is held back.
                    case CHARGEPOINT_AVAILABLE:
                        if (before == CHARGEPOINT_SUSPENDED_EV ||
                            before == CHARGEPOINT_SUSPENDED_EVSE) {
                            changed = true;
                            break;
                        }
                        [[fallthrough]];
                    case CHARGEPOINT_CHARGING:
                        // The status is stored but its notification waits:
                        // postSendTransactionRelatedMessage posts the queued transaction messages
                        // first and then sends the remembered status with force.
                        if (differs)
                            statusHeldBack_ = true;
                        break;
                    default:
                        break;
                }
                break;
            case WAIT_AUTHORIZATION_v16:
            case CHARGING_v16:
                if (differs)
                    statusHeldBack_ = true;
                break;
            default:
                break;
        }
    }
    changed = changed || errorCode != errorBefore;

    // A session being started or running keeps its status while inoperative.
    const bool inSession = state == WAIT_CONTROLBOARD_RESPONSE_v16 || state == CHARGING_v16;
    // This override and the two below write connectorStatus_ even when update is false. The
    // exception for a session ends once chargingOperation_ is 2.
    if (!isChargeAvailable() && !(inSession && chargingOperation_ != 2))
        connectorStatus_ = CHARGEPOINT_UNAVAILABLE;

    // A fault cancels the reservation. Otherwise Reserved covers the status, except for Preparing
    // and Finishing and while the control board's answer is awaited. Standing after the
    // availability check, it wins where both apply.
    if (isReservationHeld()) {
        if (status == CHARGEPOINT_FAULTED)
            cancelReservation(false);
        else if (state != WAIT_CONTROLBOARD_RESPONSE_v16 && status != CHARGEPOINT_PREPARING &&
                 status != CHARGEPOINT_FINISHING)
            connectorStatus_ = CHARGEPOINT_RESERVED;
    }

    // Skipped once the connector is not ready, so further changes during a restart are not marked
    // as changed again here. The restore setting is looked up only when idle with no reset
    // pending, and a value of 1 then has the same effect as a reset.
    if (before != CHARGEPOINT_NOT_READY) {
        const bool resetPending = softResetPending_ || hardResetPending_;
        const bool idle = state == IDLE_v16;
        const bool resetting = state == RESET_v16 || state == SOFT_RESET_NOTIFICATION_v16;
        bool restoring = false;
        if (!resetPending && idle) {
            const std::string restore = configuration_->text(kDynamic, "ScheduleRestoreDefaults");
            restoring = !restore.empty() && configurationInteger_v16(restore) == 1;
        }
        if ((resetPending && (idle || resetting)) || (!resetPending && (resetting || restoring))) {
            connectorStatus_ = CHARGEPOINT_NOT_READY;
            displayRestarting_ = true;
            changed = true;
        }
    }

    const int report = status == CHARGEPOINT_NOT_READY ? 0 : connectorStatus_.load();
    OCPPLogV16::postLog(
        7, LogEvent_Debug,
        "(statusChanged, status=%d, error_code=%d, send=%d present=%d notificationStatus=%d)",
        report, connectorErrorCode_.load(), changed ? 1 : static_cast<int>(force),
        lastNotifiedStatus_.load(), report);
    // A fault is reported only together with an error code; without one nothing is sent and the
    // display is not refreshed.
    if (report == CHARGEPOINT_FAULTED && connectorErrorCode_ == 0)
        return OCPP_ERROR_v16::NONE;

    OCPP_ERROR_v16 result = OCPP_ERROR_v16::NONE;
    // Even force does not repeat the status last notified.
    if ((changed || force) && report != lastNotifiedStatus_ && isStatusNotificationSendable()) {
        // The timer runs from the last posted notification, or from the first change if there was
        // none, and counts in whole seconds. With a minimum of 5, a change after 4999 ms is held
        // and one after 5000 ms is sent; with 0 nothing is held.
        if (statusTimer_.elapsed() / 1000 < minimumStatusDuration_) {
            // Marked as notified although it is only held, so that the same status does not come
            // in here again. lastSentStatus_ is left alone and tells sendHeldStatus what was
            // really posted.
            lastNotifiedStatus_ = report;
            heldStatus_ = report;
            holdStatusUntilDurationEnds();
        } else {
            result = postStatusNotification(report);
        }
    }

    // The app server gets the status after the overrides, whatever the link to the central system
    // and the minimum duration say.
    if (differs || changed) {
        timeval time = OCPPClockV16::wallTimeval();
        sendStatusNotificationAppServerIpc(time, toChargePointStatusEnumType(connectorStatus_),
                                           toChargePointErrorCodeEnumType(connectorErrorCode_));
    }
    std::fprintf(stderr,
                 "OCPPServiceV16::setChargePointStatus() status=%d error_code=%d "
                 "(getCurrentStatus=%d) charge_point_status=%d\n",
                 static_cast<int>(status), static_cast<int>(errorCode), state,
                 connectorStatus_.load());
    *refresh = true;
    return result;
}

OCPP_ERROR_v16 OCPPServiceV16::postStatusNotification(int report) {
    cs__ChargePointStatus notified = toChargePointStatusEnumType(report);
    int remembered = report;
    // With availability set to 0 and the change still pending, Available goes out as Unavailable.
    // That is also what is remembered, so later comparisons use what the central system was told.
    if (report == CHARGEPOINT_AVAILABLE &&
        configuration_->integer(kDynamic, "ChargeAvailability") == 0 && availabilityPending_) {
        notified = ChargePointStatus_Unavailable;
        remembered = CHARGEPOINT_UNAVAILABLE;
    }
    const timeval time = OCPPClockV16::wallTimeval();
    const int errorCode = connectorErrorCode_;
    const unsigned long long faults = faultWord_;
    int posted = 0;
    // The list conflict belongs to the charge point as a whole, so it is sent for connector 0. The
    // code is cleared once posted, so that the next notification does not repeat it.
    if (errorCode == CHARGEPOINT_LOCAL_LIST_CONFLICT) {
        posted = postMessage_->postSendStatusNotification(
            clientThread(), 0, ChargePointErrorCode_LocalListConflict, nullptr, notified, time,
            nullptr, orNull(ToVendorErrorCode(errorCode, faults)));
        connectorErrorCode_ = CHARGEPOINT_NO_ERROR;
    } else {
        posted = postMessage_->postSendStatusNotification(
            clientThread(), 1, toChargePointErrorCodeEnumType(errorCode), nullptr, notified, time,
            nullptr, orNull(ToVendorErrorCode(errorCode, faults)));
    }
    // Starts a new minimum duration and discards a status still held, since this notification
    // replaces it. Callers hold statusMutex_, which keeps these fields in step.
    statusTimer_.restart();
    lastNotifiedStatus_ = remembered;
    lastSentStatus_ = remembered;
    heldStatus_ = kNoHeldStatus;
    return static_cast<OCPP_ERROR_v16>(posted);
}

void OCPPServiceV16::holdStatusUntilDurationEnds() {
    // With a minimum of 5 seconds and 1200 ms gone, 3800 ms are left. The lower bound covers a
    // duration that ran out since the caller checked it.
    const qint64 left = std::max<qint64>(
        0, static_cast<qint64>(minimumStatusDuration_) * 1000 - statusTimer_.elapsed());
    // A QTimer has to be started on the thread it lives in, so the lambda runs directly there or
    // is queued to it. heldStatusTimer_ is created and used only inside it.
    const auto arm = [this, left] {
        if (!heldStatusTimer_) {
            heldStatusTimer_ = new QTimer(this);
            heldStatusTimer_->setSingleShot(true);
            connect(heldStatusTimer_, &QTimer::timeout, this, [this] { sendHeldStatus(); });
        }
        // Starting a running timer sets it anew, so several held changes end in one shot that
        // sends the latest. QTimer takes an int, hence the cap.
        heldStatusTimer_->start(static_cast<int>(std::min<int64_t>(qv_scaled_ms(left), INT_MAX)));
    };
    if (QThread::currentThread() == thread())
        arm();
    else
        QMetaObject::invokeMethod(this, arm, Qt::QueuedConnection);
}

// If Available was sent and Preparing and then Available followed within the minimum duration, the
// held Available equals the last one sent and nothing goes out.
void OCPPServiceV16::sendHeldStatus() {
    std::lock_guard<std::recursive_mutex> lock(statusMutex_);
    const int held = heldStatus_;
    heldStatus_ = kNoHeldStatus;
    // A later notification replaced it, or the central system has it already.
    if (held == kNoHeldStatus || held != lastNotifiedStatus_ || held == lastSentStatus_)
        return;
    if (!isStatusNotificationSendable())
        return;
    postStatusNotification(held);
}

void OCPPServiceV16::chargepointStatusChanged(ChargePointStatus status,
                                              ChargePointErrorCode errorCode, quint64 faultWord) {
    bool refresh = false;
    {
        std::lock_guard<std::recursive_mutex> lock(statusMutex_);
        // Set before the change, so that a notification posted by this change carries the fault
        // word that came with it. The device's values are recorded even while the connector is not
        // ready, when its own status is left as it is.
        faultWord_ = faultWord;
        deviceStatus_ = status;
        deviceErrorCode_ = errorCode;
        const int remembered = connectorStatus_;
        if ((status != remembered || errorCode != connectorErrorCode_) &&
            remembered != CHARGEPOINT_NOT_READY)
            changeChargePointStatus(status, errorCode, true, false, true, &refresh);
    }
    if (refresh)
        ShowOLEDInfo();
}

void OCPPServiceV16::controlboardActiveChanged(unsigned short maxCurrent, QString version) {
    updateFirmwareVersion(version.toUtf8().constData());
    // Integer division: 320 is passed on as 32, and a remainder is dropped.
    updateMaxChargeCurrent(maxCurrent / 10);
    applyCurrentLimit(false);
    setVentilationArea();
    setEVConnectionTimeOut();
    setTemperatureLowThreshold();
    setTemperatureHighThreshold();
    setOverVoltageThreshold();
    setUnderVoltageThreshold();
    changeWebSocketPingInterval();
    changeWebSocketPDUTimeout();
    // Posted last, after the settings above have been applied.
    postMessage_->postControlBoardBoot(serviceThread_.get());
}

void OCPPServiceV16::recvControlBoardBoot() {
    OCPPLogV16::postLog(7, LogEvent_Debug, "(recvControlBoardBoot)");
    const int state = status_;
    // The pilot signal is checked again only for a session being started or running whose
    // chargingOperation_ is 1.
    if ((state == WAIT_CONTROLBOARD_RESPONSE_v16 || state == CHARGING_v16) &&
        chargingOperation_ == 1 && service_)
        service_->checkPilotSignal();
}
