// The service object: start values, the start of the service, and a clean teardown.
#include <dirent.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cchargingprofilev16.h"
#include "chargepointmanager.h"
#include "chargepointservice.h"
#include "databasetransactionlistv16.h"
#include "databasewhitelist.h"
#include "diagnosticsv16.h"
#include "ocppservicev16.h"
#include "protocolservice.h"
#include "qt_test_app.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "threadpool.h"
#include "transfermanagerv16.h"
#include "wait_until.h"

namespace {

constexpr int kParameter = DATABASE_PROPERTY_TABLE_PARAMETER;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;

int threadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

class ServiceLifecycle : public SandboxTest {
protected:
    std::unique_ptr<OCPPServiceV16> make() {
        return std::make_unique<OCPPServiceV16>(PROTOCOL_OCPP16J, 1, nullptr);
    }
};

// The first screen (the status label and the energy) starts the idle pages' timer.
TEST_F(ServiceLifecycle, StartsIdleWithTheNetworkAndIdlePageTimers) {
    auto service = make();
    EXPECT_EQ(service->getCurrentStatus(), IDLE_v16);
    EXPECT_EQ(service->getRegistrationStatus(), 3);
    EXPECT_FALSE(service->isServiceReady());
    EXPECT_FALSE(service->isServiceAvailable());
    EXPECT_FALSE(service->isNetworkLinkup());
    for (int t = 0; t < OCPPServiceV16::TIMER_COUNT; ++t) {
        EXPECT_EQ(service->isTimerActive(t), t == OCPPServiceV16::TIMER_NETWORK_STATE ||
                                                 t == OCPPServiceV16::TIMER_OLED_INFO)
            << t;
    }
    EXPECT_TRUE(root.exists("/mnt/config/ocpp/database/ocpp16-property.sqlite3"));
    for (const char* folder : {"/mnt/config/ocpp/log", "/mnt/config/ocpp/ftp/upload",
                               "/mnt/config/ocpp/ftp/download", "/mnt/config/ocpp/diagnostics",
                               "/mnt/config/ocpp/database/.bak", "/mnt/config/qv/security/.new"}) {
        EXPECT_TRUE(root.exists(folder)) << folder;
    }
    // Configuration loaded: the identity defaults to the serial number.
    EXPECT_EQ(
        service->configuration().text(kConfiguration, "ChargePointId"),
        service->configuration().text(DATABASE_PROPERTY_TABLE_STATIC, "ChargePointSerialNumber"));
    EXPECT_EQ(ocppStatusText_v16(WAIT_CONTROLBOARD_RESPONSE_v16),
              std::string("waiting for response from controlboard"));
    EXPECT_STREQ(ocppStatusText_v16(SOFT_RESET_NOTIFICATION_v16), "");
}

TEST_F(ServiceLifecycle, PredicatesReadTheConfiguration) {
    auto service = make();
    OCPPConfigurationV16& c = service->configuration();
    auto set = [&](const char* name, const char* value) {
        const int row = c.database()->name2key(kConfiguration, name);
        ASSERT_EQ(service->setPropertyInfo(DATABASE_PROPERTY_TABLE_CONFIGURATION, row, value),
                  OCPP_ERROR_v16::NONE)
            << name;
    };
    set("PlugAndChargeId", "1234567");
    set("StopTransactionOnEVSideDisconnect", "0");
    EXPECT_FALSE(service->isPluginCharging());
    EXPECT_FALSE(service->isAutoTerminateSession());
    set("PlugAndChargeId", "12345678");
    EXPECT_TRUE(service->isPluginCharging());
    EXPECT_TRUE(service->isAutoTerminateSession());
    set("ChargePointId", "");
    set("rfidAvailability", "0");
    EXPECT_FALSE(service->isCardReaderAvailable());
    set("MessageTransportLayer", "2");
    EXPECT_TRUE(service->isHttpSecure());
    set("ChargePointId", "CP-7");
    EXPECT_TRUE(service->isChargePointIdentityMatch("CP-7"));
    EXPECT_FALSE(service->isChargePointIdentityMatch("CP-70"));
    EXPECT_FALSE(service->isChargePointIdentityMatch(nullptr));
    service->setRestartCount(4);
    EXPECT_EQ(service->getRestartCount(), 4);
}

TEST_F(ServiceLifecycle, StartServiceStoresParametersAndBecomesReady) {
    auto service = make();
    service->startService();
    ASSERT_TRUE(processEventsUntil([&] { return service->isServiceReady(); }, 10000));
    OCPPConfigurationV16& c = service->configuration();
    ASSERT_TRUE(processEventsUntil([&] { return !c.text(kParameter, "LastBootTimestamp").empty(); },
                                   10000));
    EXPECT_EQ(c.text(kParameter, "ProtocolName"), "ocpp1.6J");
    EXPECT_EQ(c.text(kParameter, "ReaderType"), "Not Support");
    EXPECT_TRUE(service->isTimerActive(OCPPServiceV16::TIMER_WEB_POLLING));
}

// A starter called from another thread acts on the service's own thread.
TEST_F(ServiceLifecycle, TimersStartAndStopOnTheServiceThread) {
    auto service = make();
    std::thread([&] {
        service->setTimerRunning(OCPPServiceV16::TIMER_HEARTBEAT, true, 60000);
    }).join();
    ASSERT_TRUE(processEventsUntil(
        [&] { return service->isTimerActive(OCPPServiceV16::TIMER_HEARTBEAT); }, 5000));
    std::thread([&] { service->setTimerRunning(OCPPServiceV16::TIMER_HEARTBEAT, false); }).join();
    ASSERT_TRUE(processEventsUntil(
        [&] { return !service->isTimerActive(OCPPServiceV16::TIMER_HEARTBEAT); }, 5000));
}

// In a sandbox QV_TIME_SCALE divides the wait of every service timer; the period the
// service keeps and reports stays the one it was given.
TEST_F(ServiceLifecycle, TimeScaleShortensTheWaitNotThePeriod) {
    ScopedEnv scale("QV_TIME_SCALE", "60");
    auto service = make();
    service->setTimerRunning(OCPPServiceV16::TIMER_COLD_LOAD_PICKUP, true, 60000);
    EXPECT_EQ(service->timerInterval(OCPPServiceV16::TIMER_COLD_LOAD_PICKUP), 60000);
    ASSERT_TRUE(service->isTimerActive(OCPPServiceV16::TIMER_COLD_LOAD_PICKUP));
    // A single-shot timer is inactive once it has fired: 60 s become 1 s.
    EXPECT_TRUE(processEventsUntil(
        [&] { return !service->isTimerActive(OCPPServiceV16::TIMER_COLD_LOAD_PICKUP); }, 3000));
}

// The store is built while the device side does not exist yet, through the facade or
// without one: the voltage reads as 0 and the supply as single-phase.
TEST_F(ServiceLifecycle, ChargingProfileStoreIsBuiltFor208VoltsAndOnePhase) {
    {
        SCOPED_TRACE("without a facade");
        auto service = make();
        ASSERT_NE(service->chargingProfile(), nullptr);
        EXPECT_EQ(service->chargingProfile()->nominalVoltage(), 208.0);
        EXPECT_EQ(service->chargingProfile()->phases(), 1);
    }
    {
        SCOPED_TRACE("through the facade, before its device side");
        ChargePointService facade(PROTOCOL_OCPP16J, 1, nullptr);
        auto* service =
            qobject_cast<OCPPServiceV16*>(facade.protocolServiceObject()->serviceObject());
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->parent(), &facade);
        EXPECT_EQ(service->chargingProfile()->nominalVoltage(), 208.0);
        EXPECT_EQ(service->chargingProfile()->phases(), 1);
    }
}

// Twenty services made and destroyed, some with commands still queued and refused jobs
// still to be reported, leave no thread.
TEST_F(ServiceLifecycle, TwentyServicesLeaveNothingBehind) {
    // As in the daemon, the log and statistics loops run on pool workers (counted among the
    // threads before the services): without them every line posted waits out the sender's
    // tries for a queue that nobody reads.
    pool = threadpool_init(3);
    ASSERT_NE(pool, nullptr);
    struct PoolEnd {
        ~PoolEnd() {
            threadpool_free(pool, 1);
            pool = nullptr;
        }
    } poolEnd;
    auto first = make();
    first.reset();
    // May still count a thread of the first service that is on its way out.
    const int threads = threadCount();
    for (int i = 0; i < 20; ++i) {
        auto service = make();
        ASSERT_NE(service->transactionList(), nullptr);
        ASSERT_NE(service->whitelist(), nullptr);
        ASSERT_NE(service->chargingProfile(), nullptr);
        if (i % 2) {
            service->startService();
            service->transferManager()->enqueue(TransferManagerV16::UPLOAD, {});
            service->transferManager()->enqueue(TransferManagerV16::DOWNLOAD, {});
            service->diagnostics()->enqueue({});
        }
    }
    // A thread that has been joined can still be listed for a moment while it exits.
    EXPECT_TRUE(waitUntil([&] { return threadCount() <= threads; }, 5000))
        << threadCount() << " threads instead of " << threads;
    EXPECT_TRUE(root.exists("/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3"));
    EXPECT_TRUE(root.exists("/mnt/config/ocpp/database/ocpp16-white-list.sqlite3"));
    // The reports of destroyed objects are dropped, not delivered.
    QCoreApplication::processEvents();
}

}  // namespace
