// Resets in process: the Reset request by operation state, the grace before a reset and the
// reset that follows (hard: handed to the device side, or retried as ResetRetries allows;
// soft: the outlet out of service, then a new registration), a reset asked during a session,
// the engineering commands of the web test program and the station's maximum power. The
// service's fixed waits go through a sleeper that records them and returns at once.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_server_message.h"
#include "coretypes.h"
#include "ocpplogv16.h"
#include "session_fixture.h"

using namespace session_test;

namespace {

constexpr const char* kWebAnswer = "/tmp/webreboot-resp";
constexpr const char* kOcppLog = "/mnt/config/ocpp/log/ocppd.log";
constexpr auto kOk = OCPP_ERROR_v16::NONE;
constexpr int kHardResetTimer = OCPPServiceV16::TIMER_HARD_RESET;
const char* const kStarted = "1|CARD-1|1234.5|0|3";
const std::vector<std::string> kNone;

// A wait of the service as recorded: "<ms> in state <operation state>".
std::string waited(int64_t ms, OCPPServiceStatus_v16 state) {
    return std::to_string(ms) + " in state " + std::to_string(static_cast<int>(state));
}
constexpr const char* kOutletOut = ", outlet out of service";
// The soft reset's time out of service, with the device side told.
const std::string kOutOfServiceWait = waited(5000, SOFT_RESET_NOTIFICATION_v16) + kOutletOut;

class Resets : public SessionFixture {
protected:
    void SetUp() override {
        OCPPClockV16::setSleeper([this](int64_t ms) { slept(ms); });
        SessionFixture::SetUp();
        watched_ = service.get();
        watchedDevice_ = device;
    }
    void TearDown() override {
        releaseWaits();
        watched_ = nullptr;
        watchedDevice_ = nullptr;
        SessionFixture::TearDown();
        OCPPClockV16::setSleeper(nullptr);
    }

    // A new service with the device double on a root of its own.
    void fresh(const std::function<void()>& configure = {}) {
        watched_ = nullptr;
        watchedDevice_ = nullptr;
        startService(configure);
        watched_ = service.get();
        watchedDevice_ = device;
        forgetWaits();
        outletSeen_ = 0;
        markDevice();
    }
    // A new service whose device side cannot be asked (no facade), on a root of its own.
    void freshWithoutDevice(const std::function<void()>& configure = {}) {
        watched_ = nullptr;
        watchedDevice_ = nullptr;
        service.reset();
        delete facade;
        facade = nullptr;
        device = nullptr;
        caseRoot_.reset();
        caseRoot_ = std::make_unique<SandboxRoot>();
        makeService(false);
        if (configure)
            configure();
        watched_ = service.get();
        forgetWaits();
    }

    void slept(int64_t ms) {
        OCPPServiceV16* s = watched_;
        const OCPPServiceStatus_v16 now = s ? s->getCurrentStatus() : IDLE_v16;
        std::string entry = waited(ms, now);
        // While the soft reset keeps the outlet out of service, the device side knows it.
        if (DeviceDouble* d = watchedDevice_; d && now == SOFT_RESET_NOTIFICATION_v16) {
            const size_t from = deviceMark_;
            const bool told = waitUntil(
                [&] {
                    const std::vector<std::string> calls = d->calls();
                    return std::find(calls.begin() + std::min(from, calls.size()), calls.end(),
                                     "setChargerReady(0)@device") != calls.end();
                },
                10000);
            entry += told ? kOutletOut : ", outlet still in service";
        }
        std::shared_ptr<Gate> hold;
        {
            std::lock_guard<std::mutex> lock(waitsMutex_);
            waits_.push_back(entry);
            threads_.push_back(std::this_thread::get_id());
            hold = hold_;
        }
        if (hold)
            hold->pass();
    }
    std::vector<std::string> waits() {
        std::lock_guard<std::mutex> lock(waitsMutex_);
        return waits_;
    }
    std::thread::id waitThread(size_t i) {
        std::lock_guard<std::mutex> lock(waitsMutex_);
        return i < threads_.size() ? threads_[i] : std::thread::id();
    }
    void forgetWaits() {
        std::lock_guard<std::mutex> lock(waitsMutex_);
        waits_.clear();
        threads_.clear();
    }
    // Holds every later wait of the service at a closed gate.
    std::shared_ptr<Gate> holdWaits() {
        auto gate = std::make_shared<Gate>();
        gate->setOpen(false);
        std::lock_guard<std::mutex> lock(waitsMutex_);
        hold_ = gate;
        return gate;
    }
    void releaseWaits() {
        std::shared_ptr<Gate> hold;
        {
            std::lock_guard<std::mutex> lock(waitsMutex_);
            hold.swap(hold_);
        }
        if (hold)
            hold->setOpen(true);
    }

    // The outlet and reset calls of the device double since the last look, in order.
    void markDevice() { outletCalls(); }
    std::vector<std::string> outletCalls() {
        std::vector<std::string> out =
            deviceCalls(outletSeen_, {"setChargeAvailability", "setChargerReady", "setReset"});
        deviceMark_ = outletSeen_;
        return out;
    }

    bool logHas(const std::string& text) {
        return waitUntil([&] { return file(kOcppLog).find(text) != std::string::npos; }, kWaitMs,
                         5);
    }
    // The OCPP log once every line posted before has been written.
    std::string loggedSoFar() {
        const std::string mark = "log fence " + std::to_string(++logFences_);
        EXPECT_EQ(OCPPLogV16::postLog(6, 33, "%s", mark.c_str()), 0);
        EXPECT_TRUE(logHas(mark));
        return file(kOcppLog);
    }
    bool timerActive(bool active) {
        return processEventsUntil([&] { return service->isTimerActive(kHardResetTimer) == active; },
                                  kWaitMs);
    }
    // The soft reset is over: a new registration is due and the service is idle again.
    bool softResetDone() {
        const bool done = processEventsUntil(
            [&] { return service->getRegistrationStatus() == 3 && state() == IDLE_v16; }, kWaitMs);
        fenceServiceThread();
        return done;
    }
    // Registered, after some boot attempts: a soft reset starts the registration afresh.
    void registered() {
        service->setRegistrationStatus(0);
        service->addBootAttempt();
        service->addBootAttempt();
    }

    std::atomic<OCPPServiceV16*> watched_{nullptr};
    std::atomic<DeviceDouble*> watchedDevice_{nullptr};
    std::atomic<size_t> deviceMark_{0};
    std::mutex waitsMutex_;
    std::vector<std::string> waits_;
    std::vector<std::thread::id> threads_;
    std::shared_ptr<Gate> hold_;
    size_t outletSeen_ = 0;
    int logFences_ = 0;
};

// A Reset is answered at once and carried out on the service thread; a second Reset while
// the first runs is refused.
TEST_F(Resets, RequestByOperationState) {
    const struct {
        const char* name;
        bool hard;
        bool needReboot;
    } asks[] = {{"Hard", true, false}, {"HardNeedingReboot", true, true}, {"Soft", false, false}};
    for (const auto& c : asks) {
        SCOPED_TRACE(std::string("Idle") + c.name);
        fresh();
        registered();
        const std::shared_ptr<Gate> gate = holdWaits();
        EXPECT_EQ(service->setReset(c.hard, c.needReboot), kOk);
        ASSERT_TRUE(gate->waitArrived(1, kWaitMs));
        // The grace runs on another thread while the request is already answered.
        EXPECT_NE(waitThread(0), std::this_thread::get_id());
        EXPECT_EQ(waits(), std::vector<std::string>{waited(5000, IDLE_v16)});
        EXPECT_EQ(state(), IDLE_v16);
        EXPECT_EQ(service->isNeedReboot(), c.needReboot);
        releaseWaits();
        if (c.hard) {
            EXPECT_TRUE(waitForState(RESET_v16));
            fenceServiceThread();
        } else {
            EXPECT_TRUE(softResetDone());
        }
        EXPECT_EQ(waitThread(0), waitThread(waits().size() - 1));
    }
    // State 7: a hard reset the device side could not take is running.
    for (const auto& c : asks) {
        SCOPED_TRACE(std::string("Resetting") + c.name);
        freshWithoutDevice();
        ASSERT_EQ(service->setReset(true, false), kOk);
        ASSERT_TRUE(waitForState(RESET_v16));
        ASSERT_TRUE(timerActive(true));
        fenceServiceThread();
        forgetWaits();
        EXPECT_EQ(service->setReset(c.hard, c.needReboot), OCPP_ERROR_v16::REBOOTREQUIRED);
        EXPECT_FALSE(service->isNeedReboot());
        EXPECT_FALSE(service->isHardResetPending());
        EXPECT_FALSE(service->isSoftResetPending());
        EXPECT_EQ(waits(), kNone);
        EXPECT_EQ(state(), RESET_v16);
    }
}

// From idle: the grace, then the hard reset handed to the device side.
TEST_F(Resets, HardResetFromIdleIsHandedToTheDeviceSide) {
    fresh();
    ASSERT_EQ(service->getConnectorStatus(), CHARGEPOINT_AVAILABLE);
    service->startResetProcess(RESET_TYPE_HARD, true);
    EXPECT_EQ(waits(), std::vector<std::string>{waited(5000, IDLE_v16)});
    EXPECT_EQ(state(), RESET_v16);
    EXPECT_TRUE(service->isNeedReboot());
    EXPECT_FALSE(service->isHardResetPending());
    EXPECT_EQ(outletCalls(), std::vector<std::string>{"setReset"});
    EXPECT_EQ(file(kWebAnswer), "SUCCESS\n");
    // The status reported at the first attempt: the station is not ready while it restarts.
    EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_NOT_READY);
    EXPECT_FALSE(service->isTimerActive(kHardResetTimer));
}

// An attempt the device side takes ends the retries that earlier attempts started.
TEST_F(Resets, HandedOnHardResetStopsTheRetries) {
    fresh();
    service->startHardResetTimer(true);
    ASSERT_TRUE(service->isTimerActive(kHardResetTimer));
    service->hardReset();
    EXPECT_FALSE(service->isTimerActive(kHardResetTimer));
    EXPECT_EQ(state(), RESET_v16);
    EXPECT_EQ(outletCalls(), std::vector<std::string>{"setReset"});
    EXPECT_EQ(file(kWebAnswer), "SUCCESS\n");
}

// A device side that cannot be asked: the retry timer's attempts, as ResetRetries allows,
// then "FAILED" for the web interface and the service back to idle.
TEST_F(Resets, HardResetAttemptsByResetRetries) {
    const struct {
        const char* retries;
        int attempts;  // in all; 0 without limit
    } cases[] = {{"0", 1}, {"-2", 1}, {"2", 3}, {"-1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retries);
        freshWithoutDevice([&] { store(kConfigurationTable, "ResetRetries", c.retries); });
        const std::string failed =
            std::string("STATUS (Failed to hard reset, retries=") + c.retries + ", counter=";
        ASSERT_EQ(service->setReset(true, false), kOk);
        ASSERT_TRUE(waitForState(RESET_v16));
        ASSERT_TRUE(timerActive(true));
        fenceServiceThread();
        EXPECT_TRUE(logHas(failed + "1)"));
        EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_NOT_READY);
        // The later attempts, as the retry timer makes them.
        const int made = c.attempts ? c.attempts : 6;
        for (int attempt = 2; attempt <= made; ++attempt) {
            SCOPED_TRACE(attempt);
            service->hardReset();
            EXPECT_EQ(state(), RESET_v16);
            EXPECT_TRUE(service->isTimerActive(kHardResetTimer));
            EXPECT_TRUE(logHas(failed + std::to_string(attempt) + ")"));
            EXPECT_FALSE(exists(kWebAnswer));
        }
        if (c.attempts == 0)
            continue;
        service->hardReset();
        EXPECT_EQ(file(kWebAnswer), "FAILED\n");
        EXPECT_EQ(state(), IDLE_v16);
        EXPECT_FALSE(service->isTimerActive(kHardResetTimer));
        const std::string log = loggedSoFar();
        EXPECT_EQ(log.find(failed + std::to_string(made + 1) + ")"), std::string::npos);
        EXPECT_EQ(waits(), std::vector<std::string>{waited(5000, IDLE_v16)});
    }
}

// A series that ends FAILED leaves the station as it was: the connector takes the device
// side's reports again, from the one last made, and the next hard reset has its attempts
// afresh.
TEST_F(Resets, FailedHardResetSeriesLeavesTheNextItsAttempts) {
    const struct {
        const char* retries;
        int attempts;
    } cases[] = {{"0", 1}, {"2", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retries);
        fresh([&] { store(kConfigurationTable, "ResetRetries", c.retries); });
        // The device side cannot be asked.
        fenceServiceThread();
        watchedDevice_ = nullptr;
        facade->replaceDeviceService(nullptr);
        device = nullptr;
        ASSERT_EQ(service->setReset(true, false), kOk);
        fenceServiceThread();
        ASSERT_EQ(state(), RESET_v16);
        ASSERT_EQ(service->getConnectorStatus(), CHARGEPOINT_NOT_READY);
        // Not taken while the station is not ready.
        connector(CHARGEPOINT_PREPARING, CHARGEPOINT_NO_ERROR);
        EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_NOT_READY);
        for (int attempt = 2; attempt <= c.attempts; ++attempt)
            service->hardReset();
        ASSERT_EQ(state(), RESET_v16);
        service->hardReset();
        ASSERT_EQ(file(kWebAnswer), "FAILED\n");
        ASSERT_EQ(state(), IDLE_v16);
        EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_PREPARING);
        connector(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR);
        EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_AVAILABLE);

        // The board is back: the next hard reset is handed to it at its first attempt.
        device = new DeviceDouble;
        facade->replaceDeviceService(device);
        watchedDevice_ = device;
        outletSeen_ = fencedCalls_ = seenCalls_ = 0;
        forgetWaits();
        ASSERT_EQ(service->setReset(true, false), kOk);
        fenceServiceThread();
        EXPECT_EQ(waits(), std::vector<std::string>{waited(5000, IDLE_v16)});
        EXPECT_EQ(state(), RESET_v16);
        EXPECT_EQ(outletCalls(), std::vector<std::string>{"setReset"});
        EXPECT_EQ(file(kWebAnswer), "SUCCESS\n");
        EXPECT_TRUE(
            logHas(std::string("STATUS (Do hard reset, retries=") + c.retries + ", counter=1)"));
        EXPECT_FALSE(service->isTimerActive(kHardResetTimer));
        EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_NOT_READY);
    }
}

// A series that fails before the device side has made any report gives the connector back
// as it was before the series, and takes the device side's first report.
TEST_F(Resets, FailedSeriesBeforeAnyDeviceReportKeepsTheStatusItHad) {
    freshWithoutDevice([&] { store(kConfigurationTable, "ResetRetries", "0"); });
    // As the boot sets it from the stored status.
    service->setChargePointStatus(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, true, false, false);
    ASSERT_EQ(service->getConnectorStatus(), CHARGEPOINT_AVAILABLE);
    ASSERT_EQ(service->setReset(true, false), kOk);
    ASSERT_TRUE(waitForState(RESET_v16));
    fenceServiceThread();
    ASSERT_EQ(service->getConnectorStatus(), CHARGEPOINT_NOT_READY);
    service->hardReset();
    ASSERT_EQ(file(kWebAnswer), "FAILED\n");
    ASSERT_EQ(state(), IDLE_v16);
    EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_AVAILABLE);
    EXPECT_EQ(service->getConnectorErrorCode(), CHARGEPOINT_NO_ERROR);
    connector(CHARGEPOINT_PREPARING, CHARGEPOINT_NO_ERROR);
    EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_PREPARING);
}

// From the moment a reset is taken on no session starts: a card, the application server's
// remote start and the central system's RemoteStartTransaction in the grace are refused as
// busy, and the reset finds no session to cut.
TEST_F(Resets, NoSessionStartsInTheGrace) {
    enum class Source { Card, AppServer, CentralSystem };
    const struct {
        const char* name;
        bool hard;
        Source source;
    } cases[] = {
        {"CardHard", true, Source::Card},
        {"CardSoft", false, Source::Card},
        {"AppServerHard", true, Source::AppServer},
        {"AppServerSoft", false, Source::AppServer},
        {"CentralSystemHard", true, Source::CentralSystem},
        {"CentralSystemSoft", false, Source::CentralSystem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The application server in control; a card starts without an Authorize.
        fresh([&] {
            store(kConfigurationTable, "rfidAvailability", "1");
            store(kConfigurationTable, "RemoteControlType", "2");
        });
        service->recvChargerReadySignal();
        ASSERT_TRUE(processEventsUntil([&] { return service->isServiceAvailable(); }, kWaitMs));
        registered();
        fenceServiceThread();
        forgetSessionCalls();
        markDevice();

        const std::shared_ptr<Gate> gate = holdWaits();
        ASSERT_EQ(service->setReset(c.hard, false), kOk);
        ASSERT_TRUE(gate->waitArrived(1, kWaitMs));
        ASSERT_EQ(state(), IDLE_v16);
        switch (c.source) {
            case Source::Card:
                service->cardreaderIdtagChanged(QStringLiteral("CARD-1"));
                break;
            case Source::AppServer: {
                auto command = std::make_unique<APPServerToBOSCommandType>();
                std::memset(command.get(), 0, sizeof *command);
                command->command = REMOTE_START;
                std::strcpy(command->idTag, "APP-1");
                service->processAppServerMessage(command.get());
                break;
            }
            case Source::CentralSystem: {
                char idTag[] = "CS-1";
                EXPECT_EQ(service->setRemoteStartTransaction(nullptr, idTag, nullptr),
                          OCPP_ERROR_v16::BUSY);
                break;
            }
        }
        EXPECT_EQ(state(), IDLE_v16);
        releaseWaits();
        if (c.hard) {
            ASSERT_TRUE(waitForState(RESET_v16));
            fenceServiceThread();
            EXPECT_EQ(outletCalls(), std::vector<std::string>{"setReset"});
        } else {
            ASSERT_TRUE(softResetDone());
        }
        for (const std::string& call : sessionCalls())
            EXPECT_NE(call.rfind("setChargingMode", 0), 0u) << call;
        EXPECT_EQ(bookings(), kNone);
    }
}

// The soft reset from idle, by NotificationAfterSoftReset and the availability in force.
TEST_F(Resets, SoftResetFromIdle) {
    const std::vector<std::string> graceOnly = {waited(5000, IDLE_v16)};
    const std::vector<std::string> graceAndOut = {waited(5000, IDLE_v16), kOutOfServiceWait};
    const std::vector<std::string> outAndBack = {"setChargeAvailability(0)", "setChargerReady(0)",
                                                 "setChargeAvailability(1)", "setChargerReady(1)"};
    const std::vector<std::string> outAndOut = {"setChargeAvailability(0)", "setChargerReady(0)",
                                                "setChargeAvailability(0)", "setChargerReady(0)"};
    const struct {
        const char* name;
        const char* notification;
        const char* availability;
        ChargePointStatus remembered;
        std::vector<std::string> waits;
        std::vector<std::string> calls;
        ChargePointStatus after;
    } cases[] = {
        // clang-format off
        {"OutOfServiceAndBack", "1", "1", CHARGEPOINT_AVAILABLE, graceAndOut, outAndBack,
         CHARGEPOINT_AVAILABLE},
        {"FinishingForgotten", "1", "1", CHARGEPOINT_FINISHING, graceAndOut, outAndBack,
         CHARGEPOINT_AVAILABLE},
        // An inoperative outlet is not put back in service.
        {"InoperativeStaysOut", "1", "0", CHARGEPOINT_UNAVAILABLE, graceAndOut, outAndOut,
         CHARGEPOINT_AVAILABLE},
        {"WithoutNotificationFinishing", "0", "1", CHARGEPOINT_FINISHING, graceOnly, kNone,
         CHARGEPOINT_PREPARING},
        {"WithoutNotificationAvailable", "0", "1", CHARGEPOINT_AVAILABLE, graceOnly, kNone,
         CHARGEPOINT_AVAILABLE},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh([&] {
            store(kConfigurationTable, "NotificationAfterSoftReset", c.notification);
            store(kDynamicTable, "ChargeAvailability", c.availability);
        });
        if (c.remembered == CHARGEPOINT_FINISHING)
            connector(CHARGEPOINT_FINISHING, CHARGEPOINT_NO_ERROR);
        ASSERT_EQ(service->getConnectorStatus(), c.remembered);
        registered();
        markDevice();

        ASSERT_EQ(service->setReset(false, false), kOk);
        ASSERT_TRUE(softResetDone());
        EXPECT_EQ(waits(), c.waits);
        EXPECT_EQ(outletCalls(), c.calls);
        EXPECT_EQ(service->getConnectorStatus(), c.after);
        // A new registration: a BootNotification is due, its attempts counted afresh.
        EXPECT_EQ(service->getRegistrationStatus(), 3);
        EXPECT_EQ(service->getBootAttempts(), 1);
        EXPECT_FALSE(service->isSoftResetPending());
        EXPECT_FALSE(exists(kWebAnswer));
    }
}

// A reset during a session stops it (or cancels a start the board has not confirmed) with
// the reset as the reason, and runs once the board has answered.
TEST_F(Resets, ResetDuringASessionWaitsForItsEnd) {
    enum class From { WaitingForBoard, Charging };
    const struct {
        const char* name;
        From from;
        bool hard;
        std::vector<std::string> sessionCalls;
        OCPPServiceStatus_v16 afterRequest;
        std::vector<std::string> bookings;
    } cases[] = {
        // clang-format off
        {"HardWhileCharging", From::Charging, true,
         {"setCardReaderEnabled(0)", "setChargingMode(0,2)"}, WAIT_CONTROLBOARD_RESPONSE_v16,
         {kStarted, "0|CARD-1|1234.5|0|2"}},
        {"SoftWhileCharging", From::Charging, false,
         {"setCardReaderEnabled(0)", "setChargingMode(0,8)"}, WAIT_CONTROLBOARD_RESPONSE_v16,
         {kStarted, "0|CARD-1|1234.5|0|8"}},
        {"HardWhileWaitingForBoard", From::WaitingForBoard, true, {"setChargingCancel"},
         WAIT_CANCEL_CHARGE_v16, {}},
        {"SoftWhileWaitingForBoard", From::WaitingForBoard, false, {"setChargingCancel"},
         WAIT_CANCEL_CHARGE_v16, {}},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.from == From::Charging)
            charging();
        else
            cardStart();
        ASSERT_FALSE(HasFatalFailure());
        registered();
        forgetSessionCalls();
        markDevice();

        ASSERT_EQ(service->setReset(c.hard, false), kOk);
        const auto pending = [&] {
            return c.hard ? service->isHardResetPending() : service->isSoftResetPending();
        };
        ASSERT_TRUE(
            processEventsUntil([&] { return pending() && state() == c.afterRequest; }, kWaitMs));
        fenceServiceThread();
        EXPECT_EQ(sessionCalls(), c.sessionCalls);
        EXPECT_EQ(waits(), kNone);
        EXPECT_EQ(outletCalls(), kNone);
        EXPECT_EQ(state(), c.afterRequest);

        // The board's answer, from the device side's thread as the device service gives it.
        OCPPServiceV16* const s = service.get();
        const bool stopped = c.from == From::Charging;
        QMetaObject::invokeMethod(
            device,
            [s, stopped] {
                if (stopped)
                    s->chargingStopped();
                else
                    s->chargingCancelled(false);
            },
            Qt::QueuedConnection);
        if (c.hard) {
            ASSERT_TRUE(waitForState(RESET_v16));
            fenceServiceThread();
            EXPECT_EQ(waits(), std::vector<std::string>{waited(5000, IDLE_v16)});
            EXPECT_EQ(outletCalls(), std::vector<std::string>{"setReset"});
            EXPECT_EQ(service->getRegistrationStatus(), 0);
        } else {
            ASSERT_TRUE(softResetDone());
            EXPECT_EQ(waits(),
                      (std::vector<std::string>{waited(5000, IDLE_v16), kOutOfServiceWait}));
            EXPECT_EQ(outletCalls(),
                      (std::vector<std::string>{"setChargeAvailability(0)", "setChargerReady(0)",
                                                "setChargeAvailability(1)", "setChargerReady(1)"}));
            EXPECT_EQ(service->getBootAttempts(), 1);
        }
        EXPECT_FALSE(pending());
        EXPECT_EQ(bookings(), c.bookings);
        // The reset ran on the service thread, never on the device side's.
        const std::optional<std::thread::id> deviceThread =
            onClientThread<std::thread::id>(device, [] { return std::this_thread::get_id(); });
        ASSERT_TRUE(deviceThread.has_value());
        for (size_t i = 0; i < waits().size(); ++i) {
            EXPECT_NE(waitThread(i), *deviceThread);
            EXPECT_NE(waitThread(i), std::this_thread::get_id());
        }
    }
}

// The engineering commands of the web test program, with authorization needed for cards.
TEST_F(Resets, EngineeringCommands) {
    enum class From { Idle, EngineeringStart, Charging };
    // remoteControlType "1": cards need authorization; "0": any card starts at once.
    const auto ready = [&](From from, const char* remoteControlType) {
        fresh([&] {
            store(kConfigurationTable, "rfidAvailability", "1");
            // Offline, an unknown card is refused.
            store(kConfigurationTable, "AllowOfflineTxForUnknownId", "0");
        });
        service->recvChargerReadySignal();
        ASSERT_TRUE(processEventsUntil([&] { return service->isServiceAvailable(); }, kWaitMs));
        // The recovery the ready signal runs on the service thread takes no session meanwhile.
        fenceServiceThread();
        if (from == From::Charging)
            charging();
        set(kConfigurationTable, "RemoteControlType", remoteControlType);
        if (from == From::EngineeringStart) {
            service->recvEngineeringCommand(ENGINEERING_PRESENT_CARD);
            ASSERT_EQ(state(), WAIT_CONTROLBOARD_RESPONSE_v16);
        }
        fenceServiceThread();
        forgetSessionCalls();
    };

    // An ordinary card now needs an authorization that cannot be had offline.
    ready(From::Idle, "1");
    ASSERT_FALSE(HasFatalFailure());
    service->cardreaderIdtagChanged(QStringLiteral("CARD-9"));
    EXPECT_EQ(state(), IDLE_v16);
    for (const std::string& call : sessionCalls())
        EXPECT_NE(call.rfind("setChargingMode", 0), 0u) << call;

    const struct {
        const char* name;
        From from;
        const char* remoteControlType;
        int command;
        OCPPServiceStatus_v16 after;
        std::vector<std::string> calls;
        const char* idTag;  // of the session after the command; null: not looked at
    } cases[] = {
        // clang-format off
        {"PresentStartsWithoutAuthorization", From::Idle, "1", 0,
         WAIT_CONTROLBOARD_RESPONSE_v16, {"setChargingMode(1,3)", "setCardReaderEnabled(1)"},
         "Workshop.Outlet.Chip"},
        {"StopCancelsTheStartWaitingForTheBoard", From::EngineeringStart, "1", 1,
         WAIT_CANCEL_CHARGE_v16, {"setChargingCancel"}, nullptr},
        {"StopEndsTheSession", From::Charging, "1", 1, WAIT_CONTROLBOARD_RESPONSE_v16,
         {"setCardReaderEnabled(0)", "setChargingMode(0,3)"}, nullptr},
        // Where any start would go to the board at once.
        {"StopWhileIdleDoesNothing", From::Idle, "0", 1, IDLE_v16, {}, nullptr},
        {"OtherWhileIdleDoesNothing", From::Idle, "0", 2, IDLE_v16, {}, nullptr},
        {"OtherWhileChargingDoesNothing", From::Charging, "0", 7, CHARGING_v16, {}, "CARD-1"},
        {"NegativeWhileChargingDoesNothing", From::Charging, "0", -1, CHARGING_v16, {},
         "CARD-1"},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ready(c.from, c.remoteControlType);
        ASSERT_FALSE(HasFatalFailure());
        service->recvEngineeringCommand(static_cast<EngineeringCommandType>(c.command));
        fenceServiceThread();
        EXPECT_EQ(state(), c.after);
        EXPECT_EQ(sessionCalls(), c.calls);
        if (c.idTag) {
            EXPECT_EQ(service->sessionIdTag(), c.idTag);
        }
        if (c.from == From::Charging && c.after == WAIT_CONTROLBOARD_RESPONSE_v16) {
            boardStopped();
            EXPECT_EQ(bookings(), (std::vector<std::string>{kStarted, "0|CARD-1|1234.5|0|3"}));
        }
    }
}

// A local list applied during the grace of a hard reset, while the web back end holds the
// list's file: the reset that follows meanwhile is still in force when the list is done, and
// a card presented then is refused.
TEST_F(Resets, ListAppliedDuringTheGraceLeavesTheReset) {
    fresh();
    const std::shared_ptr<Gate> gate = holdWaits();
    ASSERT_EQ(service->setReset(true, false), kOk);
    ASSERT_TRUE(gate->waitArrived(1, kWaitMs));

    sqlite3* web = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(qv_path("/mnt/config/ocpp/database/ocpp16-white-list.sqlite3").c_str(),
                        &web, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    sqlite3_busy_timeout(web, 10000);
    ASSERT_EQ(sqlite3_exec(web, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    cp__IdTagInfo info{};
    cp__AuthorizationData entry{};
    entry.idTag = const_cast<char*>("LISTED");
    entry.idTagInfo = &info;
    std::atomic<int> list{-1};
    std::thread central(
        [&] { list = static_cast<int>(service->setSendLocalList(1, 1, &entry, UpdateType_Full)); });
    const bool applying = waitForState(UPDATE_LOCAL_LIST_v16);
    releaseWaits();
    const bool reset = waitForState(RESET_v16);
    fenceServiceThread();
    EXPECT_EQ(sqlite3_exec(web, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(web);
    central.join();
    ASSERT_TRUE(applying);
    ASSERT_TRUE(reset);

    EXPECT_EQ(list, static_cast<int>(kOk));
    EXPECT_EQ(state(), RESET_v16);
    forgetSessionCalls();
    EXPECT_EQ(service->startChargingProcess(false, 1, "CARD-1", 3), OCPP_ERROR_v16::BUSY);
    EXPECT_EQ(state(), RESET_v16);
    EXPECT_EQ(sessionCalls(), kNone);
}

// The nominal voltage by the RMS voltage of phase 1, times the board's 32.0 A.
TEST_F(Resets, MaxSpeed) {
    const struct {
        double volts;
        float kW;
    } cases[] = {{230.25, 7.7f}, {224.0, 7.7f}, {223.99, 6.7f}, {0.0, 6.7f}, {250.0, 7.7f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volts);
        device->setRMSVoltage(c.volts);
        EXPECT_FLOAT_EQ(service->getMaxSpeed(), c.kW);
    }
    freshWithoutDevice();
    EXPECT_FLOAT_EQ(service->getMaxSpeed(), 0.0f);
}

}  // namespace
