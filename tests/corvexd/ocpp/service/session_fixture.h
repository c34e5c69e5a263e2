// A service with a device double, a clock the test sets and the transaction queue's real
// file, for driving charging sessions in process: requests as the card reader, the central
// system or the device side make them, the device side's answers, and what they leave
// behind (bookings, value files, the dying-gasp file, the device calls).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chargepointmanager.h"
#include "client_thread_support.h"
#include "databasetransactionlistv16.h"
#include "deviceservicethread.h"
#include "ocppclockv16.h"
#include "qt_test_app.h"
#include "qv_root.h"
#include "sandbox.h"
#include "service_fixture.h"
#include "system_actions.h"
#include "threadpool.h"
#include "wait_until.h"

namespace session_test {

constexpr const char* kTransactionFile =
    "/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3";
constexpr const char* kTotalCharging = "/mnt/config/qv/etc/totalcharging";
constexpr const char* kTotalMeter = "/mnt/config/qv/etc/totalmeter";
constexpr const char* kDyingGasp = "/mnt/config/ocpp/tmp/check_dying_gasp";
constexpr int64_t kWallMs = 1767225600000;  // 2026-01-01T00:00:00Z
constexpr const char* kWallText = "2026-01-01T00:00:00.000Z";
constexpr int64_t kMonotonicMs = 50000000;
constexpr int kWaitMs = 30000;

// "operation|idTag|meterValue|transactionID|stopReason" of each queued StartTransaction (1)
// and StopTransaction (0), oldest first.
inline std::vector<std::string> bookings() {
    return query(kTransactionFile,
                 "SELECT operation, idTag, meterValue, transactionID, stopReason "
                 "FROM transaction_list WHERE operation IN (0, 1) ORDER BY seqNo");
}

}  // namespace session_test

class SessionFixture : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        wallMs_ = session_test::kWallMs;
        monotonicMs_ = session_test::kMonotonicMs;
        OCPPClockV16::set([this] { return wallNow(); }, [this] { return monotonicMs_.load(); });
        setSystemActions(&actions);
        // The statistics writer of the queue's counts runs on the pool, as in the daemon.
        pool = threadpool_init(3);
        ASSERT_NE(pool, nullptr);
        startService();
    }
    void TearDown() override {
        ServiceFixture::TearDown();
        caseRoot_.reset();
        if (pool)
            threadpool_free(pool, 1);
        pool = nullptr;
        setSystemActions(nullptr);
        OCPPClockV16::set(nullptr, nullptr);
    }

    // A new service and device double on a root of their own (the files and databases of
    // an earlier one are gone); configure stores what the case needs before the connector
    // reports Available with no error.
    void startService(const std::function<void()>& configure = {}) {
        service.reset();
        delete facade;
        facade = nullptr;
        device = nullptr;
        fencedCalls_ = seenCalls_ = 0;
        caseRoot_.reset();
        caseRoot_ = std::make_unique<SandboxRoot>();
        makeService(true);
        // Any card starts and stops a session without asking anyone.
        set(kConfigurationTable, "RemoteControlType", "0");
        if (configure)
            configure();
        connector(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR);
    }
    // The device side reports the connector's status.
    void connector(ChargePointStatus status, ChargePointErrorCode error) {
        service->chargepointStatusChanged(status, error, 0);
    }
    // Stores a value and waits until the service holds it (some keys are stored by the
    // service thread).
    void set(int table, const char* name, const char* value) {
        store(table, name, value);
        ASSERT_TRUE(
            processEventsUntil([&] { return text(table, name) == value; }, session_test::kWaitMs))
            << name;
    }
    OCPPServiceStatus_v16 state() const { return service->getCurrentStatus(); }
    bool waitForState(OCPPServiceStatus_v16 expected) {
        return processEventsUntil([&] { return state() == expected; }, session_test::kWaitMs);
    }
    // Returns once the device double has run the calls queued to it before.
    void fenceDevice() {
        const int mark = ++fences_ % 250;
        facade->setBurnInMode(static_cast<quint8>(mark));
        const std::string call = "setBurnInMode(" + std::to_string(mark) + ")@device";
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::vector<std::string> calls = device->calls();
                return std::find(calls.begin() + fencedCalls_, calls.end(), call) != calls.end();
            },
            session_test::kWaitMs));
        fencedCalls_ = device->calls().size();
    }
    // The session calls of the device double (reader, charging mode, cancel) since the last
    // call of sessionCalls, in order.
    std::vector<std::string> sessionCalls() {
        return deviceCalls(seenCalls_,
                           {"setCardReaderEnabled", "setChargingMode", "setChargingCancel"});
    }
    // The device double's calls from number `seen` on whose names begin with one of
    // `names`, in order and without their thread, once the device has run what was queued
    // before; `seen` moves past every call.
    std::vector<std::string> deviceCalls(size_t& seen, std::initializer_list<const char*> names) {
        fenceDevice();
        const std::vector<std::string> calls = device->calls();
        std::vector<std::string> out;
        for (size_t i = seen; i < calls.size(); ++i) {
            const std::string& c = calls[i];
            for (const char* name : names) {
                if (c.rfind(name, 0) == 0) {
                    out.push_back(c.substr(0, c.find('@')));
                    break;
                }
            }
        }
        seen = calls.size();
        return out;
    }
    void forgetSessionCalls() { sessionCalls(); }

    // --- Steps of a session, each checked.
    // A card presented in idle state: the start goes to the board, which has not answered.
    void cardStart(const char* idTag = "CARD-1") {
        ASSERT_EQ(service->startChargingProcess(false, 1, idTag, 3), OCPP_ERROR_v16::NONE);
        ASSERT_EQ(state(), WAIT_CONTROLBOARD_RESPONSE_v16);
    }
    // The board confirms the start: the StartTransaction is booked on the service thread.
    void boardStarted() {
        service->chargingStarted();
        ASSERT_TRUE(waitForState(CHARGING_v16));
        fenceServiceThread();
    }
    void charging(const char* idTag = "CARD-1") {
        cardStart(idTag);
        boardStarted();
    }
    void boardStopped() {
        service->chargingStopped();
        ASSERT_TRUE(waitForState(IDLE_v16));
        fenceServiceThread();
    }

    // The root of the running service.
    const SandboxRoot& where() const { return caseRoot_ ? *caseRoot_ : root; }
    bool exists(const char* path) const { return where().exists(path); }
    std::string file(const char* path) const { return exists(path) ? where().readFile(path) : "-"; }

    // The service's wall clock; a case may hold a thread in it.
    virtual int64_t wallNow() { return wallMs_.load(); }

    std::atomic<int64_t> wallMs_{session_test::kWallMs};
    std::atomic<int64_t> monotonicMs_{session_test::kMonotonicMs};
    RecordingSystemActions actions;
    std::unique_ptr<SandboxRoot> caseRoot_;
    int fences_ = 0;
    size_t fencedCalls_ = 0;
    size_t seenCalls_ = 0;
};
