// The connector status of the service: the status rules by operation state and flags, the
// OCPP mappings and vendor codes, MinimumStatusDuration, the application server's status
// message read from a real "/app-server-msq" in the test's IPC namespace, the
// notifications as the strict central system receives them, and changes from several
// threads at once. The client thread is held where the notifications are read from its
// queue.
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_server_message.h"
#include "app_server_queue.h"
#include "appservermessagev16.h"
#include "board_tools.h"
#include "central_system_fixture.h"
#include "chargepointmanager.h"
#include "client_thread_support.h"
#include "firmware_package.h"
#include "networkstatus.h"
#include "ocppclockv16.h"
#include "ocppclientthreadv16.h"
#include "service_fixture.h"
#include "threadpool.h"
#include "wait_until.h"
#include "websocketconnected.h"

namespace {

constexpr const char* kModuleLog = "/mnt/config/qv/log/corvexd.log";
constexpr const char* kOcppLog = "/mnt/config/ocpp/log/ocppd.log";
constexpr int kNone = -1;

int32_t int32At(const std::string& bytes, size_t offset) {
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

struct Notification {
    int connectorId;
    int status;
    int errorCode;
    std::string vendorErrorCode;
    bool operator==(const Notification& o) const {
        return connectorId == o.connectorId && status == o.status && errorCode == o.errorCode &&
               vendorErrorCode == o.vendorErrorCode;
    }
};

std::ostream& operator<<(std::ostream& out, const Notification& n) {
    return out << "{" << n.connectorId << "," << n.status << "," << n.errorCode << ",\""
               << n.vendorErrorCode << "\"}";
}

// A service whose notifications can be sent (registered, link up, WebSocket open) and stay
// in the held client thread's queue.
class ConnectorStatus : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        ASSERT_TRUE(appServer.open()) << std::strerror(errno);
        // As the daemon: one worker each for the log, statistics and settings loops.
        pool = threadpool_init(3);
        ASSERT_NE(pool, nullptr);
        // The fixed waits of a reset return at once; the grace of a reset may run a step.
        OCPPClockV16::setSleeper([this](int64_t) {
            std::function<void()> step;
            {
                std::lock_guard<std::mutex> lock(graceMutex);
                step.swap(duringGrace);
            }
            if (step)
                step();
        });
    }
    void TearDown() override {
        g_websocketConnected = false;
        endDecision();
        hold.reset();
        ServiceFixture::TearDown();
        OCPPClockV16::setSleeper(nullptr);
        if (pool)
            threadpool_free(pool, 1);
        pool = nullptr;
        OCPPClockV16::set(nullptr, nullptr);
    }

    void startSendable(bool withDevice = false) {
        // Closed first, so that the client thread does not try to send what it holds.
        g_websocketConnected = false;
        endDecision();
        hold.reset();
        service.reset();
        delete facade;
        facade = nullptr;
        device = nullptr;
        makeService(withDevice);
        hold = std::make_unique<ClientThreadHold>(service->clientThread());
        ASSERT_TRUE(hold->held());
        // The link comes up before the registration: nothing is notified by it.
        service->updateNetworkConnectStatus(NETWORK_UP);
        service->setRegistrationStatus(0);
        g_websocketConnected = true;
        taken = 0;
        appServer.drain();
    }
    // The notifications posted since the last call.
    std::vector<Notification> newNotifications() {
        std::vector<Notification> found;
        const std::vector<ClientThreadData_v16> pending = service->clientThread()->pending();
        size_t seen = 0;
        for (const ClientThreadData_v16& r : pending) {
            if (r.command != CLIENT_THREAD_STATUS_NOTIFICATION)
                continue;
            if (seen++ < taken)
                continue;
            const StatusNotificationReqStruct_v16& s = r.statusRequest;
            found.push_back({s.connectorId, s.status, s.errorCode,
                             std::string(s.vendorErrorCode,
                                         strnlen(s.vendorErrorCode, sizeof s.vendorErrorCode))});
        }
        taken = seen;
        return found;
    }
    // The OCPP status of every status message the application server received since the
    // last call, with its error code.
    std::vector<std::pair<int, int>> appServerStatuses() {
        std::vector<std::pair<int, int>> statuses;
        for (const std::string& m : appServer.drain()) {
            EXPECT_EQ(m.size(), sizeof(AppServerMessage));
            EXPECT_EQ(int32At(m, 0), STATUS_NOTIFICATION);
            statuses.emplace_back(int32At(m, 8), int32At(m, 12));
        }
        return statuses;
    }

    OCPPServiceStatus_v16 state() const { return service->getCurrentStatus(); }

    // Brings a new sendable service to an operation state the way the station gets there:
    // a card whose Authorize waits unanswered (4), a card start the board has not answered
    // (5), the board's confirmation (6), a hard reset whose device request cannot be made
    // (7), a downloaded good package whose installation the device side has not ended (8).
    // The notifications on the way are taken.
    void reach(OCPPServiceStatus_v16 target) {
        const bool session =
            target == WAIT_CONTROLBOARD_RESPONSE_v16 || target == CHARGING_v16;
        const bool firmware = target == UPDATE_FIRMWARE_v16;
        startSendable(session || firmware);
        ASSERT_FALSE(HasFatalFailure());
        if (firmware) {
            layBoardTools(root);
            ASSERT_FALSE(HasFatalFailure());
            // Without an installer the facade never ends the installation by itself.
            facade->replaceFirmwareUpgrade(nullptr);
            buildFirmwarePackage(root, root.real("/mnt/config/ocpp/ftp/download/pkg.tgz"),
                                 goodFirmwareFiles());
            ASSERT_FALSE(HasFatalFailure());
        }
        // The property database outlives the service.
        store(kDynamicTable, "ReservationId", "");
        store(kDynamicTable, "ChargeAvailability", "1");
        store(kDynamicTable, "ScheduleRestoreDefaults", "");
        // Every card needs an Authorize, or none does.
        const char* control = target == WAIT_AUTHORIZATION_v16 ? "1" : "0";
        store(kConfigurationTable, "RemoteControlType", control);
        ASSERT_TRUE(waitForText(kConfigurationTable, "RemoteControlType", control));
        if (target == WAIT_AUTHORIZATION_v16)
            store(kConfigurationTable, "PDUTimeout", "60");
        if (target != IDLE_v16 && target != RESET_v16)
            service->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, 0);
        switch (target) {
            case WAIT_AUTHORIZATION_v16:
                deciding = std::thread([this] {
                    decided = service->startChargingProcess(false, 1, kCard, 3);
                });
                ASSERT_TRUE(processEventsUntil(
                    [&] { return state() == WAIT_AUTHORIZATION_v16 && authorizeSequence() != 0; },
                    kWaitMs));
                break;
            case WAIT_CONTROLBOARD_RESPONSE_v16:
            case CHARGING_v16:
                ASSERT_EQ(service->startChargingProcess(false, 1, kCard, 3), OCPP_ERROR_v16::NONE);
                ASSERT_EQ(state(), WAIT_CONTROLBOARD_RESPONSE_v16);
                if (target == CHARGING_v16) {
                    service->chargingStarted();
                    ASSERT_TRUE(processEventsUntil([&] { return state() == CHARGING_v16; }, kWaitMs));
                    fenceServiceThread();
                }
                break;
            case RESET_v16:
                service->hardReset();
                break;
            case UPDATE_FIRMWARE_v16:
                service->downloadTransferDone(0, QStringLiteral("pkg.tgz"));
                break;
            default:
                break;
        }
        ASSERT_EQ(state(), target);
        const std::vector<Notification> sent = newNotifications();
        reachedWith = sent.empty() ? kNone : sent.back().status;
    }
    // Ends what reach began, as the station does: the Authorize refused, the board giving
    // up the start, the session stopped by its card and the stop confirmed, the device side
    // ending the installation unsuccessfully without a reboot. A reset stays.
    void leave() {
        const OCPPServiceStatus_v16 now = state();
        if (now == WAIT_AUTHORIZATION_v16) {
            service->authorizationStateChanged(AUTHORIZATION_NOT_ACCEPTED_v16,
                                               authorizeSequence());
            deciding.join();
            EXPECT_EQ(decided, OCPP_ERROR_v16::AUTHORIZATION_FAILED);
        } else if (now == CHARGING_v16 || stopAsked) {
            if (now == CHARGING_v16) {
                ASSERT_EQ(service->startChargingProcess(false, 1, kCard, 3), OCPP_ERROR_v16::NONE);
            }
            ASSERT_EQ(state(), WAIT_CONTROLBOARD_RESPONSE_v16);
            service->chargingStopped();
            ASSERT_TRUE(processEventsUntil([&] { return state() != WAIT_CONTROLBOARD_RESPONSE_v16; },
                                           kWaitMs));
            fenceServiceThread();
        } else if (now == WAIT_CONTROLBOARD_RESPONSE_v16) {
            service->chargingCancelled(false);
            EXPECT_EQ(state(), IDLE_v16);
        } else if (now == UPDATE_FIRMWARE_v16) {
            service->firmwareUpdateFinished(false, false);
            EXPECT_EQ(state(), IDLE_v16);
        }
    }
    // A card left waiting for its Authorize (a case that failed on the way) is refused.
    void endDecision() {
        if (!deciding.joinable())
            return;
        service->authorizationStateChanged(AUTHORIZATION_NOT_ACCEPTED_v16, authorizeSequence());
        deciding.join();
    }
    // The number of the Authorize waiting in the held client thread's queue, 0 for none.
    quint32 authorizeSequence() {
        for (const ClientThreadData_v16& r : service->clientThread()->pending()) {
            if (r.command == CLIENT_THREAD_AUTHORIZE)
                return r.authorizeSequence;
        }
        return 0;
    }

    static constexpr const char* kCard = "CARD-1";
    static constexpr int kWaitMs = 30000;
    AppServerQueue appServer;
    std::unique_ptr<ClientThreadHold> hold;
    size_t taken = 0;
    std::mutex graceMutex;
    std::function<void()> duringGrace;  // run once by the next fixed wait, on its thread
    std::thread deciding;
    std::atomic<OCPP_ERROR_v16> decided{OCPP_ERROR_v16::NONE};
    bool stopAsked = false;
    int reachedWith = kNone;  // the status last notified on the way to the state
};

enum Setup : unsigned {
    kPlain = 0,
    kReserved = 1,       // the dynamic ReservationId holds a reservation
    kInoperative = 2,    // ChargeAvailability 0
    kHardReset = 4,      // a hard reset is pending
    kRestore = 8,        // ScheduleRestoreDefaults 1
    kUnregistered = 16,  // the registration is no longer Accepted
    kStopping = 32       // a card stopped the session: the stop waits for the board
};

struct RuleCase {
    const char* name;
    OCPPServiceStatus_v16 state;
    ChargePointStatus before;  // remembered and notified before the change
    ChargePointStatus status;
    ChargePointErrorCode errorCode;
    bool update, force, evaluate;
    unsigned setup;
    int notified;       // OCPP status of the notification, kNone for none
    int notifiedError;  // its OCPP error code
    int appServer;      // OCPP status of the application server's message, kNone for none
    int atWake;         // OCPP status reported once the service is woken idle (held back)
    int remembered;
};

constexpr auto U = true;
constexpr auto F = true;
constexpr auto E = true;
constexpr auto no = false;

TEST_F(ConnectorStatus, StatusRules) {
    const int NoError = ChargePointErrorCode_NoError;
    const RuleCase cases[] = {
        {"IdleChange", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_PREPARING, CHARGEPOINT_NO_ERROR,
         U, no, E, kPlain, ChargePointStatus_Preparing, NoError, ChargePointStatus_Preparing, kNone,
         CHARGEPOINT_PREPARING},
        {"IdleSameStatus", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_AVAILABLE,
         CHARGEPOINT_NO_ERROR, U, no, E, kPlain, kNone, 0, kNone, kNone, CHARGEPOINT_AVAILABLE},
        // A new error code is a change, but the status is the one last notified.
        {"IdleErrorOnly", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_AVAILABLE,
         CHARGEPOINT_OTHER_ERROR, U, no, E, kPlain, kNone, 0, ChargePointStatus_Available, kNone,
         CHARGEPOINT_AVAILABLE},
        {"ForcedLastNotified", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_AVAILABLE,
         CHARGEPOINT_NO_ERROR, no, F, no, kPlain, kNone, 0, kNone, kNone, CHARGEPOINT_AVAILABLE},
        {"ForcedRemembered", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_FINISHING,
         CHARGEPOINT_NO_ERROR, U, F, no, kPlain, ChargePointStatus_Finishing, NoError,
         ChargePointStatus_Finishing, kNone, CHARGEPOINT_FINISHING},
        {"NotEvaluatedNotForced", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_PREPARING,
         CHARGEPOINT_NO_ERROR, U, no, no, kPlain, kNone, 0, ChargePointStatus_Preparing, kNone,
         CHARGEPOINT_PREPARING},
        {"NotUpdated", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_PREPARING, CHARGEPOINT_NO_ERROR,
         no, no, E, kPlain, kNone, 0, ChargePointStatus_Available, kNone, CHARGEPOINT_AVAILABLE},
        {"ChargingHeldBack", CHARGING_v16, CHARGEPOINT_CHARGING, CHARGEPOINT_SUSPENDED_EV,
         CHARGEPOINT_NO_ERROR, U, no, E, kPlain, kNone, 0, ChargePointStatus_SuspendedEV,
         ChargePointStatus_SuspendedEV, CHARGEPOINT_SUSPENDED_EV},
        {"AuthorizationHeldBack", WAIT_AUTHORIZATION_v16, CHARGEPOINT_AVAILABLE,
         CHARGEPOINT_PREPARING, CHARGEPOINT_NO_ERROR, U, no, E, kPlain, kNone, 0,
         ChargePointStatus_Preparing, ChargePointStatus_Preparing, CHARGEPOINT_PREPARING},
        {"BoardPreparing", WAIT_CONTROLBOARD_RESPONSE_v16, CHARGEPOINT_AVAILABLE,
         CHARGEPOINT_PREPARING, CHARGEPOINT_NO_ERROR, U, no, E, kPlain, ChargePointStatus_Preparing,
         NoError, ChargePointStatus_Preparing, kNone, CHARGEPOINT_PREPARING},
        {"BoardChargingHeldBack", WAIT_CONTROLBOARD_RESPONSE_v16, CHARGEPOINT_PREPARING,
         CHARGEPOINT_CHARGING, CHARGEPOINT_NO_ERROR, U, no, E, kPlain, kNone, 0,
         ChargePointStatus_Charging, ChargePointStatus_Charging, CHARGEPOINT_CHARGING},
        {"BoardAvailableAfterSuspended", WAIT_CONTROLBOARD_RESPONSE_v16, CHARGEPOINT_SUSPENDED_EVSE,
         CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, U, no, E, kPlain, ChargePointStatus_Available,
         NoError, ChargePointStatus_Available, kNone, CHARGEPOINT_AVAILABLE},
        {"BoardAvailableHeldBack", WAIT_CONTROLBOARD_RESPONSE_v16, CHARGEPOINT_PREPARING,
         CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, U, no, E, kPlain, kNone, 0,
         ChargePointStatus_Available, ChargePointStatus_Available, CHARGEPOINT_AVAILABLE},
        {"BoardOtherStatus", WAIT_CONTROLBOARD_RESPONSE_v16, CHARGEPOINT_PREPARING,
         CHARGEPOINT_UNAVAILABLE, CHARGEPOINT_NO_ERROR, U, no, E, kPlain, kNone, 0,
         ChargePointStatus_Unavailable, kNone, CHARGEPOINT_UNAVAILABLE},
        {"FirmwareUpdateState", UPDATE_FIRMWARE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_PREPARING,
         CHARGEPOINT_NO_ERROR, U, no, E, kPlain, kNone, 0, ChargePointStatus_Preparing, kNone,
         CHARGEPOINT_PREPARING},
        // Ignored entirely, though remembered.
        {"FinishingToSuspendedEV", IDLE_v16, CHARGEPOINT_FINISHING, CHARGEPOINT_SUSPENDED_EV,
         CHARGEPOINT_POWER_METER_FAILURE, U, F, E, kPlain, kNone, 0, kNone, kNone,
         CHARGEPOINT_SUSPENDED_EV},
        {"FaultedWithoutCode", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_FAULTED,
         CHARGEPOINT_NO_ERROR, U, F, E, kPlain, kNone, 0, kNone, kNone, CHARGEPOINT_FAULTED},
        {"WarningIsFaulted", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_WARNING,
         CHARGEPOINT_HIGH_TEMPERATURE, U, no, E, kPlain, ChargePointStatus_Faulted,
         ChargePointErrorCode_HighTemperature, ChargePointStatus_Faulted, kNone,
         CHARGEPOINT_WARNING},
        {"ReservedWhileHeld", IDLE_v16, CHARGEPOINT_PREPARING, CHARGEPOINT_AVAILABLE,
         CHARGEPOINT_NO_ERROR, U, no, E, kReserved, ChargePointStatus_Reserved, NoError,
         ChargePointStatus_Reserved, kNone, CHARGEPOINT_RESERVED},
        {"ReservationKeepsPreparing", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_PREPARING,
         CHARGEPOINT_NO_ERROR, U, no, E, kReserved, ChargePointStatus_Preparing, NoError,
         ChargePointStatus_Preparing, kNone, CHARGEPOINT_PREPARING},
        {"ReservationFaulted", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_FAULTED,
         CHARGEPOINT_GROUND_FAILURE, U, no, E, kReserved, ChargePointStatus_Faulted,
         ChargePointErrorCode_GroundFailure, ChargePointStatus_Faulted, kNone, CHARGEPOINT_FAULTED},
        {"InoperativeIdle", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_PREPARING,
         CHARGEPOINT_NO_ERROR, U, no, E, kInoperative, ChargePointStatus_Unavailable, NoError,
         ChargePointStatus_Unavailable, kNone, CHARGEPOINT_UNAVAILABLE},
        // A start waiting for the board keeps its status; a stop does not.
        {"InoperativeStartWaiting", WAIT_CONTROLBOARD_RESPONSE_v16, CHARGEPOINT_PREPARING,
         CHARGEPOINT_SUSPENDED_EV, CHARGEPOINT_NO_ERROR, U, no, E, kInoperative,
         ChargePointStatus_SuspendedEV, NoError, ChargePointStatus_SuspendedEV, kNone,
         CHARGEPOINT_SUSPENDED_EV},
        {"InoperativeStopWaiting", WAIT_CONTROLBOARD_RESPONSE_v16, CHARGEPOINT_CHARGING,
         CHARGEPOINT_SUSPENDED_EV, CHARGEPOINT_NO_ERROR, U, no, E, kInoperative | kStopping,
         ChargePointStatus_Unavailable, NoError, ChargePointStatus_Unavailable, kNone,
         CHARGEPOINT_UNAVAILABLE},
        // Back to idle after the stop, the reset is pending through its grace.
        {"HardResetPending", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_PREPARING,
         CHARGEPOINT_NO_ERROR, U, no, E, kHardReset, ChargePointStatus_Unavailable, NoError,
         ChargePointStatus_Unavailable, kNone, CHARGEPOINT_NOT_READY},
        // A reset asked during a session waits for the session's stop; once the stop is
        // confirmed the reset runs and the connector is not ready.
        {"HardResetPendingStopping", WAIT_CONTROLBOARD_RESPONSE_v16, CHARGEPOINT_CHARGING, CHARGEPOINT_CHARGING,
         CHARGEPOINT_NO_ERROR, no, F, no, kHardReset, kNone, 0, kNone,
         ChargePointStatus_Unavailable, CHARGEPOINT_CHARGING},
        {"ResetState", RESET_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_AVAILABLE,
         CHARGEPOINT_NO_ERROR, no, no, no, kPlain, ChargePointStatus_Unavailable, NoError,
         ChargePointStatus_Unavailable, kNone, CHARGEPOINT_NOT_READY},
        {"RestoreScheduled", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_PREPARING,
         CHARGEPOINT_NO_ERROR, U, no, E, kRestore, ChargePointStatus_Unavailable, NoError,
         ChargePointStatus_Unavailable, kNone, CHARGEPOINT_NOT_READY},
        {"NotRegistered", IDLE_v16, CHARGEPOINT_AVAILABLE, CHARGEPOINT_PREPARING,
         CHARGEPOINT_NO_ERROR, U, F, E, kUnregistered, kNone, 0, ChargePointStatus_Preparing, kNone,
         CHARGEPOINT_PREPARING},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        stopAsked = false;
        // A reset is asked, or a stop made, during a session.
        reach((c.setup & (kHardReset | kStopping)) ? CHARGING_v16 : c.state);
        ASSERT_FALSE(HasFatalFailure());
        if (c.setup & kStopping) {
            ASSERT_EQ(service->startChargingProcess(false, 1, kCard, 3), OCPP_ERROR_v16::NONE);
            ASSERT_EQ(state(), WAIT_CONTROLBOARD_RESPONSE_v16);
            stopAsked = true;
        }
        service->setChargePointStatus(c.before, CHARGEPOINT_NO_ERROR, true, true, false);
        // Notified now, or already on the way here.
        const std::vector<Notification> before = newNotifications();
        ASSERT_LE(before.size(), 1u);
        ASSERT_EQ(service->getConnectorStatus(), c.before);
        if (before.empty()) {
            ASSERT_EQ(reachedWith, OCPPServiceV16::toChargePointStatusEnumType(c.before));
        } else {
            ASSERT_EQ(before[0], (Notification{1, OCPPServiceV16::toChargePointStatusEnumType(
                                                      c.before),
                                               6, ""}));
        }
        appServer.drain();
        if (c.setup & kReserved)
            store(kDynamicTable, "ReservationId", "7");
        if (c.setup & kInoperative)
            store(kDynamicTable, "ChargeAvailability", "0");
        if (c.setup & kRestore)
            store(kDynamicTable, "ScheduleRestoreDefaults", "1");
        if (c.setup & kUnregistered)
            service->setRegistrationStatus(1);

        const auto changeAndCheck = [&] {
            ASSERT_EQ(state(), c.state);
            service->setChargePointStatus(c.status, c.errorCode, c.update, c.force, c.evaluate);
            const std::vector<Notification> sent = newNotifications();
            if (c.notified == kNone) {
                EXPECT_EQ(sent, std::vector<Notification>{});
            } else {
                EXPECT_EQ(sent,
                          (std::vector<Notification>{{1, c.notified, c.notifiedError, ""}}));
            }
            const std::vector<std::pair<int, int>> told = appServerStatuses();
            if (c.appServer == kNone) {
                EXPECT_TRUE(told.empty());
            } else {
                ASSERT_EQ(told.size(), 1u);
                EXPECT_EQ(told[0].first, c.appServer);
                EXPECT_EQ(told[0].second,
                          OCPPServiceV16::toChargePointErrorCodeEnumType(c.errorCode));
            }
            EXPECT_EQ(service->getConnectorStatus(), c.remembered);
        };
        if (c.setup & kHardReset) {
            // The reset asks for the session's stop and waits for its confirmation.
            service->startResetProcess(RESET_TYPE_HARD, false);
            fenceServiceThread();
            ASSERT_TRUE(service->isHardResetPending());
            stopAsked = true;
        }
        if ((c.setup & kHardReset) && c.state == IDLE_v16) {
            std::atomic<bool> ran{false};
            {
                std::lock_guard<std::mutex> lock(graceMutex);
                duringGrace = [&] {
                    changeAndCheck();
                    ran = true;
                };
            }
            leave();
            EXPECT_TRUE(ran);
            EXPECT_EQ(state(), RESET_v16);
        } else {
            changeAndCheck();
            // A held-back change is reported once the service is back and woken idle.
            leave();
        }
        service->setRegistrationStatus(0);
        service->postSendTransactionRelatedMessage();
        const std::vector<Notification> woken = newNotifications();
        if (c.atWake == kNone) {
            EXPECT_EQ(woken, std::vector<Notification>{});
        } else {
            EXPECT_EQ(woken, (std::vector<Notification>{{1, c.atWake, NoError, ""}}));
        }
    }
}

TEST_F(ConnectorStatus, MappingsAndVendorCodes) {
    const struct {
        int internal;
        int status;
    } statuses[] = {
        {-1, ChargePointStatus_Unavailable},  {0, ChargePointStatus_Unavailable},
        {1, ChargePointStatus_Available},     {2, ChargePointStatus_Preparing},
        {3, ChargePointStatus_Charging},      {4, ChargePointStatus_SuspendedEV},
        {5, ChargePointStatus_SuspendedEVSE}, {6, ChargePointStatus_Finishing},
        {7, ChargePointStatus_Faulted},       {8, ChargePointStatus_Faulted},
        {9, ChargePointStatus_Reserved},      {10, ChargePointStatus_Unavailable},
        {11, ChargePointStatus_Unavailable},
    };
    for (const auto& c : statuses) {
        EXPECT_EQ(OCPPServiceV16::toChargePointStatusEnumType(c.internal), c.status) << c.internal;
    }
    const struct {
        int internal;
        int errorCode;
    } errors[] = {
        {-1, ChargePointErrorCode_OtherError},
        {0, ChargePointErrorCode_NoError},
        {1, ChargePointErrorCode_GroundFailure},
        {2, ChargePointErrorCode_GroundFailure},
        {3, ChargePointErrorCode_PowerSwitchFailure},
        {4, ChargePointErrorCode_PowerMeterFailure},
        {5, ChargePointErrorCode_ReaderFailure},
        {6, ChargePointErrorCode_OtherError},
        {7, ChargePointErrorCode_OtherError},
        {8, ChargePointErrorCode_OtherError},
        {9, ChargePointErrorCode_ResetFailure},
        {10, ChargePointErrorCode_HighTemperature},
        {11, ChargePointErrorCode_OtherError},
        {12, ChargePointErrorCode_OverVoltage},
        {13, ChargePointErrorCode_UnderVoltage},
        {14, ChargePointErrorCode_EVCommunicationError},
        {15, ChargePointErrorCode_OtherError},
        {16, ChargePointErrorCode_OtherError},
        {17, ChargePointErrorCode_WeakSignal},
        {18, ChargePointErrorCode_OtherError},
        {19, ChargePointErrorCode_LocalListConflict},
        {20, ChargePointErrorCode_OverCurrentFailure},
        {21, ChargePointErrorCode_OtherError},
    };
    for (const auto& c : errors) {
        EXPECT_EQ(OCPPServiceV16::toChargePointErrorCodeEnumType(c.internal), c.errorCode)
            << c.internal;
    }
    const struct {
        int errorCode;
        unsigned long long faultWord;
        const char* text;
    } vendor[] = {
        {3, 0x1234, "0x000000001234"},
        {0, 0x1234, ""},
        {3, 0, ""},
        {18, 0x800000000000ULL, "0x800000000000"},
        // Wider than twelve digits: printed whole.
        {1, 0xFFFFFFFFFFFFFFFFULL, "0xffffffffffffffff"},
    };
    for (const auto& c : vendor) {
        EXPECT_EQ(OCPPServiceV16::ToVendorErrorCode(c.errorCode, c.faultWord), c.text)
            << c.errorCode << " " << c.faultWord;
    }

    // The held text of the connector.
    makeService(false);
    service->updateConnectorStatus(CHARGEPOINT_WARNING, CHARGEPOINT_CONTROL_PILOT_FAULT);
    EXPECT_TRUE(
        waitForText(kDynamicTable, "chargerStatus",
                    "ChargePointStatus: Faulted, ChargePointErrorCode: EVCommunicationError"));
    service->updateConnectorStatus(12, 21);
    EXPECT_TRUE(waitForText(kDynamicTable, "chargerStatus",
                            "ChargePointStatus: Unavailable, ChargePointErrorCode: OtherError"));
}

// The device side's reports: the fault word is kept with every report; a report is taken
// when it differs, unless the connector is not ready.
TEST_F(ConnectorStatus, DeviceReports) {
    startSendable();
    ASSERT_FALSE(HasFatalFailure());
    service->chargepointStatusChanged(CHARGEPOINT_FAULTED, CHARGEPOINT_POWER_SWITCH_FAILURE,
                                      0x1234);
    EXPECT_EQ(
        newNotifications(),
        (std::vector<Notification>{{1, ChargePointStatus_Faulted,
                                    ChargePointErrorCode_PowerSwitchFailure, "0x000000001234"}}));
    // The same status and code again: nothing, though the word is kept.
    service->chargepointStatusChanged(CHARGEPOINT_FAULTED, CHARGEPOINT_POWER_SWITCH_FAILURE, 0x1);
    EXPECT_EQ(newNotifications(), std::vector<Notification>{});
    EXPECT_EQ(service->getFaultWord(), 0x1u);

    // A local list conflict is notified once, on connector 0, then cleared.
    service->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_LOCAL_LIST_CONFLICT,
                                      0xabc);
    EXPECT_EQ(
        newNotifications(),
        (std::vector<Notification>{{0, ChargePointStatus_Available,
                                    ChargePointErrorCode_LocalListConflict, "0x000000000abc"}}));
    EXPECT_EQ(service->getConnectorErrorCode(), CHARGEPOINT_NO_ERROR);
    service->chargepointStatusChanged(CHARGEPOINT_PREPARING, CHARGEPOINT_NO_ERROR, 0xabc);
    EXPECT_EQ(newNotifications(), (std::vector<Notification>{{1, ChargePointStatus_Preparing,
                                                              ChargePointErrorCode_NoError, ""}}));

    // Not ready (a reset) blocks the device side's reports: a hard reset that cannot ask
    // the device side.
    store(kConfigurationTable, "ResetRetries", "0");
    service->hardReset();
    ASSERT_EQ(service->getCurrentStatus(), RESET_v16);
    ASSERT_EQ(service->getConnectorStatus(), CHARGEPOINT_NOT_READY);
    EXPECT_EQ(newNotifications(), (std::vector<Notification>{{1, ChargePointStatus_Unavailable,
                                                              ChargePointErrorCode_NoError, ""}}));
    service->chargepointStatusChanged(CHARGEPOINT_CHARGING, CHARGEPOINT_NO_ERROR, 0);
    EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_NOT_READY);
    EXPECT_EQ(newNotifications(), std::vector<Notification>{});
    // Its one attempt used up, the station is back with what the device side reported last.
    service->hardReset();
    ASSERT_EQ(service->getCurrentStatus(), IDLE_v16);
    EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_CHARGING);
    EXPECT_EQ(newNotifications(), (std::vector<Notification>{{1, ChargePointStatus_Charging,
                                                              ChargePointErrorCode_NoError, ""}}));
    service->chargepointStatusChanged(CHARGEPOINT_SUSPENDED_EV, CHARGEPOINT_NO_ERROR, 0);
    EXPECT_EQ(newNotifications(), (std::vector<Notification>{{1, ChargePointStatus_SuspendedEV,
                                                              ChargePointErrorCode_NoError, ""}}));
}

// A change inside MinimumStatusDuration is not notified at once; once the duration has run
// out, what still holds is notified, unless the central system has it already.
TEST_F(ConnectorStatus, MinimumStatusDuration) {
    makeService(false);
    store(kConfigurationTable, "MinimumStatusDuration", "2");
    startSendable();
    ASSERT_FALSE(HasFatalFailure());
    const auto status = [](int s) { return Notification{1, s, ChargePointErrorCode_NoError, ""}; };

    // The duration runs from the first change: this one follows later.
    service->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, 0);
    EXPECT_EQ(newNotifications(), std::vector<Notification>{});
    std::vector<Notification> sent;
    // Collects the notifications until one comes or the time is up.
    const auto awaitSent = [&](int timeoutMs) {
        return processEventsUntil(
            [&] {
                for (const Notification& n : newNotifications())
                    sent.push_back(n);
                return !sent.empty();
            },
            timeoutMs);
    };
    ASSERT_TRUE(awaitSent(20000));
    EXPECT_EQ(sent, std::vector<Notification>{status(ChargePointStatus_Available)});

    // Charging inside the duration replaces Preparing, and goes out once it has run out.
    service->chargepointStatusChanged(CHARGEPOINT_PREPARING, CHARGEPOINT_NO_ERROR, 0);
    service->chargepointStatusChanged(CHARGEPOINT_CHARGING, CHARGEPOINT_NO_ERROR, 0);
    EXPECT_EQ(newNotifications(), std::vector<Notification>{});
    sent.clear();
    ASSERT_TRUE(awaitSent(20000));
    EXPECT_EQ(sent, std::vector<Notification>{status(ChargePointStatus_Charging)});

    // SuspendedEV and back to Charging inside the duration: the central system has Charging
    // and hears of neither.
    service->chargepointStatusChanged(CHARGEPOINT_SUSPENDED_EV, CHARGEPOINT_NO_ERROR, 0);
    service->chargepointStatusChanged(CHARGEPOINT_CHARGING, CHARGEPOINT_NO_ERROR, 0);
    sent.clear();
    // Nothing may follow: the timer has run out well before this wait ends.
    EXPECT_FALSE(awaitSent(4500));
    // Past the duration a change goes out at once.
    service->chargepointStatusChanged(CHARGEPOINT_FINISHING, CHARGEPOINT_NO_ERROR, 0);
    for (const Notification& n : newNotifications())
        sent.push_back(n);
    EXPECT_EQ(sent, std::vector<Notification>{status(ChargePointStatus_Finishing)});
}

// Every byte of the status message on the application server's queue.
TEST_F(ConnectorStatus, AppServerStatusMessage) {
    timeval time{1700000000, 123999};  // 2023-11-14T22:13:20.123Z
    ASSERT_EQ(sendStatusNotificationAppServerIpc(time, ChargePointStatus_Charging,
                                                 ChargePointErrorCode_HighTemperature),
              0);
    const std::vector<std::string> messages = appServer.drain();
    ASSERT_EQ(messages.size(), 1u);
    const std::string& m = messages[0];
    ASSERT_EQ(m.size(), 3216u);
    EXPECT_EQ(int32At(m, 0), 1);
    EXPECT_EQ(int32At(m, 4), 0);
    EXPECT_EQ(int32At(m, 8), 2);
    EXPECT_EQ(int32At(m, 12), 3);
    EXPECT_EQ(m.substr(16, 56), std::string(56, '\0'));
    EXPECT_EQ(int32At(m, 72), 1);
    EXPECT_EQ(m.substr(76, 25), std::string("2023-11-14T22:13:20.123Z") + '\0');
    EXPECT_EQ(m.substr(101), std::string(3216 - 101, '\0'));

    // Without the queue the message is lost and logged.
    mq_unlink(APP_SERVER_MSQ_NAME);
    EXPECT_EQ(sendStatusNotificationAppServerIpc(time, ChargePointStatus_Available,
                                                 ChargePointErrorCode_NoError),
              1);
    ASSERT_TRUE(root.exists(kModuleLog));
    EXPECT_NE(root.readFile(kModuleLog)
                  .find("Send IPC_APP_SERVER_MSQ failed in sendStatusNotificationAppServerIpc()"),
              std::string::npos);
}

// The service's status changes as the application server sees them: the remembered status
// and error code, not what was notified.
TEST_F(ConnectorStatus, AppServerIsToldTheRememberedStatus) {
    startSendable();
    ASSERT_FALSE(HasFatalFailure());
    store(kDynamicTable, "ReservationId", "3");
    service->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_WEAK_SIGNAL, 5);
    EXPECT_EQ(appServerStatuses(),
              (std::vector<std::pair<int, int>>{
                  {ChargePointStatus_Reserved, ChargePointErrorCode_WeakSignal}}));
    // Not told by a forced report of the remembered status.
    service->setChargePointStatus(static_cast<ChargePointStatus>(service->getConnectorStatus()),
                                  CHARGEPOINT_WEAK_SIGNAL, false, true, false);
    EXPECT_EQ(appServerStatuses(), (std::vector<std::pair<int, int>>{}));
}

// Several threads change the status at once: each change is one step, so no status is
// notified twice in a row and the remembered status is one that was given.
TEST_F(ConnectorStatus, ConcurrentChangesAreSerialised) {
    startSendable();
    ASSERT_FALSE(HasFatalFailure());
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            appServer.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const ChargePointStatus given[] = {CHARGEPOINT_AVAILABLE, CHARGEPOINT_PREPARING,
                                       CHARGEPOINT_CHARGING, CHARGEPOINT_SUSPENDED_EV,
                                       CHARGEPOINT_SUSPENDED_EVSE};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const ChargePointStatus s = given[(i + t) % 5];
                if (t % 2 == 0)
                    service->chargepointStatusChanged(s, CHARGEPOINT_NO_ERROR, i);
                else
                    service->setChargePointStatus(s, CHARGEPOINT_NO_ERROR, true, i % 3 == 0, true);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    stop = true;
    reader.join();

    const std::set<int> allowed(std::begin(given), std::end(given));
    EXPECT_EQ(allowed.count(service->getConnectorStatus()), 1u) << service->getConnectorStatus();
    const std::vector<Notification> sent = newNotifications();
    ASSERT_FALSE(sent.empty());
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_NE(sent[i].status, sent[i - 1].status) << "notification " << i;
}

// The link coming up reports the remembered status again while device reports from two
// threads change it: each report takes the status remembered as it runs, not one read
// before another change got the lock first. A stale one tells the application server of a
// change that did not happen (the same status twice in a row) and stores the old status as
// the connector's record. Each call waits until the queue is read, so no message is lost.
TEST_F(ConnectorStatus, RememberedStatusReportMeetsDeviceReports) {
    startSendable();
    ASSERT_FALSE(HasFatalFailure());
    service->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, 0);
    std::vector<std::pair<int, int>> told = appServerStatuses();
    ASSERT_EQ(told.size(), 1u);

    std::atomic<int> running{3};
    std::atomic<int> reports{0};
    const auto whenRead = [&] {
        return waitUntil([&] { return appServer.waiting() == 0; }, kWaitMs);
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (running > 1 && whenRead())
            service->updateNetworkConnectStatus(NETWORK_UP);
        --running;
    });
    for (const ChargePointStatus s : {CHARGEPOINT_PREPARING, CHARGEPOINT_SUSPENDED_EV}) {
        threads.emplace_back([&, s] {
            for (int i = 0; i < 60 && whenRead(); ++i) {
                service->chargepointStatusChanged(i % 2 == 0 ? s : CHARGEPOINT_AVAILABLE,
                                                  CHARGEPOINT_NO_ERROR, 0);
                ++reports;
            }
            --running;
        });
    }
    while (running > 0) {
        for (const auto& t : appServerStatuses())
            told.push_back(t);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& t : appServerStatuses())
        told.push_back(t);
    ASSERT_EQ(reports, 120);
    for (size_t i = 1; i < told.size(); ++i)
        EXPECT_NE(told[i], told[i - 1]) << "message " << i;
}

// The control board's start-up: its version and maximum current are stored, the board
// gets the configured thresholds, and the service thread's command follows; idle, the
// pilot signal is not checked again.
TEST_F(ConnectorStatus, ControlBoardStartUp) {
    makeService(true);
    service->controlboardActiveChanged(320, "2.07");
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return text(kStaticTable, "FirmwareVersion").find(" (BBOX: V2.07)") !=
                       std::string::npos &&
                   text(kParameterTable, "MaxAmperageHWSetting") == "32.0";
        },
        20000));
    EXPECT_TRUE(waitUntil(
        [&] {
            return root.exists(kOcppLog) &&
                   root.readFile(kOcppLog).find("(recvControlBoardBoot)") != std::string::npos;
        },
        20000, 10));
    // Calls reach the device in order: once the fence has, everything before it has.
    facade->setEvseEnable(1);
    std::vector<std::string> calls;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            calls = device->calls();
            return std::find(calls.begin(), calls.end(), "setEvseEnable(1)@device") != calls.end();
        },
        20000));
    for (const char* sent :
         {"setVentilation(", "setEVConnectionTimeOut(", "setUnderTemperatureLowBoardValue(",
          "setOverTemperatureHighBoardValue(", "setOverVoltageHighValue(",
          "setUnderVoltageLowValue("}) {
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const std::string& c) {
            return c.rfind(sent, 0) == 0;
        })) << sent;
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "checkPilotSignal@device"), 0);
}

// The time stamps of a status change come from the service's clock: the notification's
// and the application server's message, each the clock's time at its change.
TEST_F(ConnectorStatus, TimeStampsComeFromTheServiceClock) {
    static std::atomic<int64_t> wallMs{1930367167089};  // 2031-03-04T05:06:07.089Z
    OCPPClockV16::set([] { return wallMs.load(); }, nullptr);
    startSendable();
    ASSERT_FALSE(HasFatalFailure());
    service->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, 0);
    wallMs = 1930367228500;  // 2031-03-04T05:07:08.500Z
    service->chargepointStatusChanged(CHARGEPOINT_PREPARING, CHARGEPOINT_NO_ERROR, 0);

    std::vector<std::pair<int64_t, int64_t>> notified;
    for (const ClientThreadData_v16& r : service->clientThread()->pending()) {
        if (r.command == CLIENT_THREAD_STATUS_NOTIFICATION)
            notified.emplace_back(r.statusRequest.timestamp.tv_sec,
                                  r.statusRequest.timestamp.tv_usec);
    }
    EXPECT_EQ(notified, (std::vector<std::pair<int64_t, int64_t>>{{1930367167, 89000},
                                                                   {1930367228, 500000}}));
    std::vector<std::string> told;
    for (const std::string& m : appServer.drain())
        told.push_back(m.substr(76, 24));
    EXPECT_EQ(told, (std::vector<std::string>{"2031-03-04T05:06:07.089Z",
                                              "2031-03-04T05:07:08.500Z"}));
}

// The notifications as the strict central system receives them.
class ConnectorStatusEndToEnd : public CentralSystemServiceFixture {};

TEST_F(ConnectorStatusEndToEnd, NotificationsReachTheCentralSystem) {
    startConnected("CP-STATUS", [this] { service->setRegistrationStatus(0); });
    if (HasFatalFailure())
        return;
    const size_t before = server->calls("StatusNotification").size();

    service->chargepointStatusChanged(CHARGEPOINT_FAULTED, CHARGEPOINT_POWER_SWITCH_FAILURE,
                                      0x1234);
    service->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_LOCAL_LIST_CONFLICT, 0);
    service->chargepointStatusChanged(CHARGEPOINT_PREPARING, CHARGEPOINT_NO_ERROR, 0);
    ASSERT_TRUE(server->waitForCalls("StatusNotification", before + 3, 30000));
    const std::vector<QJsonObject> calls = server->calls("StatusNotification");
    ASSERT_EQ(calls.size(), before + 3);

    const struct {
        int connectorId;
        const char* status;
        const char* errorCode;
        const char* vendorErrorCode;  // null: absent
    } expected[] = {
        {1, "Faulted", "PowerSwitchFailure", "0x000000001234"},
        {0, "Available", "LocalListConflict", nullptr},
        {1, "Preparing", "NoError", nullptr},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject& call = calls[before + i];
        EXPECT_EQ(call.value("connectorId").toInt(-1), expected[i].connectorId);
        EXPECT_EQ(call.value("status").toString().toStdString(), expected[i].status);
        EXPECT_EQ(call.value("errorCode").toString().toStdString(), expected[i].errorCode);
        if (expected[i].vendorErrorCode) {
            EXPECT_EQ(call.value("vendorErrorCode").toString().toStdString(),
                      expected[i].vendorErrorCode);
        } else {
            EXPECT_FALSE(call.contains("vendorErrorCode"));
        }
        EXPECT_TRUE(call.value("timestamp").toString().endsWith("Z"));
        EXPECT_FALSE(call.contains("info"));
        EXPECT_FALSE(call.contains("vendorId"));
    }
}

}  // namespace
