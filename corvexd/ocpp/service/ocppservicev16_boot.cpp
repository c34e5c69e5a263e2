// Registration with the central system, the boot process, heartbeats, and the watch on the
// network link and the WebSocket (the clock and the retry rule, which the client thread
// reaches, are in ocppservicev16_clientside.cpp). The timers belong to the service's thread; the client thread's
// requests to start, stop or re-time them reach that thread queued.
#include <QCoreApplication>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "chargepointservice.h"
#include "networkstatus.h"
#include "ocppclientthreadv16.h"
#include "ocppservicev16.h"
#include "postmessagev16.h"
#include "qv_string.h"
#include "websocketconnected.h"

namespace {
// Drives registration and link supervision from the service's state. A change of network link
// refreshes the client's connection data, then registrationStatus_ decides what follows: while it
// is non-zero the boot notification timer follows the link, and once it is 0 the heartbeat and
// transaction timers do. postSendBootNotification gathers station and link data into one request
// for the client thread. startBootProcess restores the connector's state and resumes interrupted
// work, unless a reset is pending, which it completes instead.
constexpr int kParameter = DATABASE_PROPERTY_TABLE_PARAMETER;
constexpr int kStatic = DATABASE_PROPERTY_TABLE_STATIC;
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;

}  // namespace

// OCPP runs when RemoteControlType is 1 (application server and OCPP) or 3 (OCPP only).
bool OCPPServiceV16::isOcppInUse() const {
    // Clearing the bit worth 2 folds both accepted values into one test: 1 stays 1 and 3 becomes
    // 1, while 0 and 2 give 0. Higher bits are kept, so 5 is refused.
    return (configuration_->integer(kConfiguration, "RemoteControlType") & ~2LL) == 1;
}

// Runs for a lost link as well as a new one: with the link down, the two calls under isOcppInUse()
// stop timers instead of starting them.
void OCPPServiceV16::networkStateChanged(NetworkConnectionStatus status) {
    std::fprintf(stderr, " > OCPPServiceV16::networkStateChanged(%d) start\n", status);
    updateNetworkConnectStatus(status);
    if (isOcppInUse()) {
        doBootNotification();
        startPeriodicProcessing();
        if (status == NETWORK_UP)
            startWebSocketStateTimer(true);
    }
    CheckDisplayCostAvailable();
    const int row = propertyDb_->name2key(kStatic, "ChargePointSerialNumber");
    postChargeConfiguration(kStatic, row, configuration_->text(kStatic, row).c_str());
}

void OCPPServiceV16::updateNetworkConnectStatus(NetworkConnectionStatus status) {
    networkStatus_ = status;
    // setSoapHeader skips null arguments, so the first call can post only the address and the
    // second only the identity. An empty setting posts nothing.
    setSoapHeader(configuration_->text(kConfiguration, "CentralSystemURL").c_str(), nullptr,
                  nullptr);
    setSoapHeader(nullptr, nullptr, configuration_->text(kConfiguration, "ChargePointId").c_str());
    getIPAddress();
    updateStatisticCounters(DATABASE_STATISTICS_KEY_NETCONNECTION, -1, status);
    printLogEvent(4, status, 0, 0, nullptr, nullptr);
    if (status == NETWORK_UP) {
        setChargePointStatus(kRememberedStatus, kRememberedError, false, true, false);
    } else {
        ShowOLEDInfo();
    }
    postMessage_->postNetworkStatusChanged(clientThread(), status);
}

void OCPPServiceV16::doBootNotification() {
    const bool up = isNetworkLinkup();
    // While bootPending_ is set, the ordinary path below is not reached. A lost link leaves the
    // flag set; the first call that finds the link up uses it up and starts the timer with 5000
    // ms.
    if (bootPending_) {
        if (up) {
            setTimerRunning(TIMER_BOOT_NOTIFICATION, true, 5000);
            bootPending_ = false;
        }
        return;
    }
    // Status 0 needs no boot notification, so the timer is left as it is. Otherwise it runs with
    // the link up and stops with it down.
    if (registrationStatus_ != 0)
        startBootNotificationTimer(up);
}

void OCPPServiceV16::timeoutBootNotification() {
    postSendBootNotification(false);
}

void OCPPServiceV16::postSendBootNotification(bool force) {
    // Events already queued for this thread are handled first, so the checks below see their
    // effects. Handlers can therefore run inside this call, and state read before it may be out of
    // date afterwards.
    QCoreApplication::processEvents();
    // A request stopped here is dropped, not kept for later, and force does not bypass the test.
    // After a cold-load resume, only a station in CHARGING_v16 still sends.
    if (!g_websocketConnected || !serviceReady_ ||
        (resumedAfterColdLoad_ && status_ != CHARGING_v16)) {
        return;
    }
    BootNotificationReqStruct_v16 request;
    // Zeroing the structure first keeps any field not filled below empty instead of holding stack
    // bytes.
    std::memset(&request, 0, sizeof(request));
    // The limit is the smaller of the field's size and most + 1, the extra byte being for the
    // terminator. With most at 20, a 51-byte field gets a limit of 21, and a 16-byte field gets
    // 16.
    const auto copy = [](char* field, size_t size, size_t most, const std::string& text) {
        qv_strlcpy_utf8(field, text.c_str(), std::min(size, most + 1));
    };
    copy(request.chargePointModel, sizeof(request.chargePointModel), 20,
         configuration_->text(kStatic, "ChargePointModel"));
    copy(request.chargePointSerialNumber, sizeof(request.chargePointSerialNumber), 25,
         configuration_->text(kStatic, "ChargePointSerialNumber"));
    copy(request.chargePointVendor, sizeof(request.chargePointVendor), 20,
         configuration_->text(kStatic, "ChargePointVendor"));
    copy(request.firmwareVersion, sizeof(request.firmwareVersion), 50,
         configuration_->text(kStatic, "FirmwareVersion"));
    // The link data is fetched once, so iccid and imsi come from the same reading.
    const NetworkLinkData link = networkLinkData();
    copy(request.iccid, sizeof(request.iccid), 20, qv_field_text(link.iccid));
    copy(request.imsi, sizeof(request.imsi), 15, qv_field_text(link.imsi));
    copy(request.meterType, sizeof(request.meterType), 25,
         configuration_->text(kParameter, "MeterType"));
    postMessage_->postSendBootNotification(clientThread(), request, force);
}

void OCPPServiceV16::changeBootNotificationInterval() {
    const int ms = configurationPeriodMs_v16(
        configuration_->integer(kConfiguration, "BootNotificationInterval"));
    // An unusable period leaves the timer untouched, unlike changeHeartbeatInterval, which stops
    // its timer in that case.
    if (ms < 1)
        return;
    restartTimer(TIMER_BOOT_NOTIFICATION, ms, true);
}

void OCPPServiceV16::startBootProcess() {
    websocketConnected_ = true;
    if (!softResetPending_ && !hardResetPending_) {
        // This comes before ReservationId is read, so the test below sees what the resume left of
        // the reservation.
        resumeReserveConnector();
        // A reservation that ended while the station was away leaves it Available.
        const bool reservationGone = configuration_->text(kDynamic, "ReservationId").empty();
        // The status change only reports through this flag that the display needs redrawing.
        // ShowOLEDInfo then runs after statusMutex_ is released, so drawing does not hold up other
        // users of the status.
        bool refresh = false;
        {
            std::lock_guard<std::recursive_mutex> lock(statusMutex_);
            // The correction is made on a local copy; connectorStatus_ itself is left to
            // changeChargePointStatus.
            int status = connectorStatus_;
            if (status == CHARGEPOINT_RESERVED && reservationGone)
                status = CHARGEPOINT_AVAILABLE;
            changeChargePointStatus(static_cast<ChargePointStatus>(status),
                                    static_cast<ChargePointErrorCode>(connectorErrorCode_.load()),
                                    true, true, false, &refresh);
        }
        if (refresh)
            ShowOLEDInfo();
        resumeUpdateFirmware();
        resumeGetDiagnostics();
        startPeriodicProcessing();
        startClockAlignedMeterValuesProcessing();
        if (connectorStatus_ == 10) {
            if (service_)
                service_->setChargerReady(0);
            chargingReady();
        }
        return;
    }
    setChargePointStatus(static_cast<ChargePointStatus>(0), static_cast<ChargePointErrorCode>(0),
                         false, true, false);
    // With both resets pending, the first argument is true, so the hard reset flag decides.
    setReset(hardResetPending_, false);
}

void OCPPServiceV16::startPeriodicProcessing() {
    if (registrationStatus_ != 0)
        return;
    // The link is read once so that both timers are switched by the same answer.
    const bool up = isNetworkLinkup();
    startHeartbeatTimer(up);
    startStartStopTransactionTimer(up);
}

// A heartbeat interval below one second means no heartbeat: a timer of 0 ms would fire
// without pause.
void OCPPServiceV16::startHeartbeatTimer(bool on) {
    if (!on) {
        setTimerRunning(TIMER_HEARTBEAT, false);
        return;
    }
    const int ms =
        configurationPeriodMs_v16(configuration_->integer(kConfiguration, "HeartBeatInterval"));
    // The link is tested again because on is only the caller's wish. If either test fails, a timer
    // that is already running keeps its old period; it is not stopped here.
    if (isNetworkLinkup() && ms >= 1)
        setTimerRunning(TIMER_HEARTBEAT, true, ms);
}

void OCPPServiceV16::changeHeartbeatInterval(bool force) {
    const int ms =
        configurationPeriodMs_v16(configuration_->integer(kConfiguration, "HeartBeatInterval"));
    if (ms < 1)
        setTimerRunning(TIMER_HEARTBEAT, false);
    else
        restartTimer(TIMER_HEARTBEAT, ms, !force);
}

void OCPPServiceV16::postSendHeartbeat() {
    postMessage_->postHeartbeat(clientThread());
}

void OCPPServiceV16::startWebSocketStateTimer(bool on) {
    // Only starting needs the link. A request to stop gets through in either state.
    if (on && !isNetworkLinkup())
        return;
    setTimerRunning(TIMER_WEBSOCKET_STATE, on, 5000);
}

void OCPPServiceV16::postGetWebSocketState() {
    // The link may have gone since the watch was started, so it is tested again for each query.
    if (isNetworkLinkup())
        postMessage_->postGetWebSocketState(clientThread());
}

void OCPPServiceV16::postCheckNetworkState() {
    postMessage_->postCheckNetworkState(clientThread(),
                                        static_cast<int>(rebootSettingTime_.load()));
}

void OCPPServiceV16::postCheckNetworkStateToClient(int rebootSettingTime) {
    postMessage_->postCheckNetworkState(clientThread(), rebootSettingTime);
}

void OCPPServiceV16::changeWebSocketPingInterval() {
    postMessage_->postSetPingInterval(
        clientThread(), configurationPeriodMs_v16(
                            configuration_->integer(kConfiguration, "WebSocketPingInterval")));
}

void OCPPServiceV16::changeWebSocketPDUTimeout() {
    postMessage_->postSetPDUTimeout(
        clientThread(),
        configurationPeriodMs_v16(configuration_->integer(kConfiguration, "PDUTimeout")));
}
