// The service object with its real client thread, posters and transport, connected to the
// ocpp-rpc central system in strict mode (a child process on 127.0.0.1). The OCPP log runs
// on a pool worker, as in the daemon, so that what is only logged can be read back.
// Tear-down fails the test on any strict-validation failure the central system reported.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "central_system.h"
#include "chargepointmanager.h"
#include "client_thread_support.h"
#include "link_up.h"
#include "networkstatus.h"
#include "ocppclientthreadv16.h"
#include "ocppclockv16.h"
#include "ocppservicev16.h"
#include "postmessagev16.h"
#include "qv_string.h"
#include "qt_test_app.h"
#include "service_fixture.h"
#include "threadpool.h"
#include "transporttiming.h"
#include "wait_until.h"
#include "websocketconnected.h"

// One reading of the energy register, periodic, at 1700000100 s: 1234.5 Wh.
inline MeterValueStruct_v16 energyReading() {
    MeterValueStruct_v16 value{};
    value.timestamp = {1700000100, 0};
    SampledValueStruct_v16& s = value.sampledValue[0];
    qv_copy_field(s.value, "1234.5");
    s.context = 4;    // Sample.Periodic
    s.format = 0;     // Raw
    s.measurand = 4;  // Energy.Active.Import.Register
    s.phase = -1;
    s.location = -1;
    s.unit = 0;  // Wh
    return value;
}

class CentralSystemServiceFixture : public ServiceFixture {
protected:
    // Starts the central system and the service, connected to it as identity; configure
    // stores what the test needs before the link comes up.
    void startConnected(const char* identity, const std::function<void()>& configure = {}) {
        quickTransportWithLinkUp();
        transportTiming().connectWaitMs = 10000;
        OCPPClientThreadV16::setRebootRequested(false);
        setSystemActions(&actions);
        // As the daemon: one worker each for the log, statistics and settings loops.
        pool = threadpool_init(3);
        ASSERT_NE(pool, nullptr);

        server = std::make_unique<CentralSystem>(root);
        ASSERT_TRUE(server->start());
        makeService(false);
        thread = service->clientThread();
        store(kConfigurationTable, "CentralSystemURL", server->url().c_str());
        store(kConfigurationTable, "ChargePointId", identity);
        if (configure)
            configure();
        service->updateNetworkConnectStatus(NETWORK_UP);
        ASSERT_TRUE(server->waitForEvents("connected", 1, 20000));
        ASSERT_TRUE(connected(true));
    }
    void TearDown() override {
        ServiceFixture::TearDown();
        if (server) {
            EXPECT_EQ(server->failures(), "");
            server.reset();
        }
        if (pool)
            threadpool_free(pool, 1);
        pool = nullptr;
        setSystemActions(nullptr);
        OCPPClockV16::set(nullptr, nullptr);
        OCPPClientThreadV16::setRebootRequested(false);
    }

    static bool connected(bool up, int timeoutMs = 20000) {
        return waitUntil([up] { return g_websocketConnected == up; }, timeoutMs, 5);
    }
    // Runs f on the client thread and waits for its result.
    template <class T>
    T run(std::function<T()> f) {
        const std::optional<T> result = onClientThread<T>(thread, std::move(f), 60000);
        EXPECT_TRUE(result.has_value());
        return result.value_or(T{});
    }

    HeldSystemActions actions;
    std::unique_ptr<CentralSystem> server;
    OCPPClientThreadV16* thread = nullptr;
};
