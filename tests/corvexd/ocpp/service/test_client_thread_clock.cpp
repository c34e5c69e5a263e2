// The station's clock and the central system's Heartbeat answers: the service object with its
// real client thread and transport against an in-process server on 127.0.0.1 that answers
// what a strict central system never would. The server lives on the test's main thread,
// which serves it while it waits; the clock setting goes to the system-actions double.
#include <QJsonArray>
#include <QJsonObject>
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "chargepointmanager.h"
#include "client_thread_support.h"
#include "link_up.h"
#include "ocppclientthreadv16.h"
#include "ocppclockv16.h"
#include "ocppservicev16.h"
#include "postmessagev16.h"
#include "qt_test_app.h"
#include "raw_server.h"
#include "service_fixture.h"
#include "system_actions.h"
#include "threadpool.h"
#include "transporttiming.h"
#include "websocketconnected.h"

namespace {

constexpr time_t kServerTime = 1893553445;  // 2030-01-02T03:04:05Z

class ClientThreadClock : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        quickTransportWithLinkUp();
        transportTiming().connectWaitMs = 10000;
        OCPPClockV16::set([] { return int64_t{1700000000000}; }, [] { return int64_t{5000000}; });
        setSystemActions(&actions);
        // As the daemon: one worker each for the log, statistics and settings loops.
        pool = threadpool_init(3);
        ASSERT_NE(pool, nullptr);
        ASSERT_TRUE(server.listening());
        // Heartbeats get the current time of the moment; every other call an empty answer.
        server.onCall([this](QWebSocket* peer, const QJsonArray& call) {
            QJsonObject payload;
            if (call.at(2).toString() == "Heartbeat") {
                payload.insert("currentTime", QString::fromStdString(currentTime));
                ++heartbeats;
            }
            RawServer::send(peer, QJsonArray{3, call.at(1), payload});
        });

        makeService(false);
        service->setRegistrationStatus(0);
        thread = service->clientThread();
        store(kConfigurationTable, "CentralSystemURL",
              server.url().toString().toStdString().c_str());
        store(kConfigurationTable, "ChargePointId", "CP-CLOCK");
        service->updateNetworkConnectStatus(NETWORK_UP);
        ASSERT_TRUE(processEventsUntil([] { return g_websocketConnected == true; }, 20000));
    }
    void TearDown() override {
        ServiceFixture::TearDown();
        if (pool)
            threadpool_free(pool, 1);
        pool = nullptr;
        setSystemActions(nullptr);
        OCPPClockV16::set(nullptr, nullptr);
    }

    size_t clockSettings() const {
        size_t n = 0;
        for (const RecordingSystemActions::Call& c : actions.calls())
            n += c.what == "setclock";
        return n;
    }
    // Posts a Heartbeat answered with time and waits until the server has answered it.
    bool heartbeatAnsweredWith(const std::string& time) {
        currentTime = time;
        const int before = heartbeats;
        service->postMessage()->postHeartbeat(thread);
        return processEventsUntil([&] { return heartbeats > before; }, 20000);
    }

    RecordingSystemActions actions;
    RawServer server;
    std::string currentTime;  // main thread only, as the server
    int heartbeats = 0;
    OCPPClientThreadV16* thread = nullptr;
};

// An answer whose currentTime the date-time format refuses is a format error of the call: the
// clock stays. The client thread handles its commands in order, so once the valid answer that
// follows has set the clock, the refused ones have been handled without setting it.
TEST_F(ClientThreadClock, RefusedCurrentTimeNeverSetsTheClock) {
    for (const char* time :
         {"2030-02-30T00:00:00Z", "2030-01-02T03:04:05+99:99", "2030-01-02T03:04:05"}) {
        SCOPED_TRACE(time);
        ASSERT_TRUE(heartbeatAnsweredWith(time));
    }
    ASSERT_TRUE(heartbeatAnsweredWith("2030-01-02T03:04:05Z"));
    ASSERT_TRUE(processEventsUntil([&] { return clockSettings() > 0; }, 20000));
    ASSERT_EQ(clockSettings(), 1u);
    EXPECT_EQ(actions.calls().back().wall.tv_sec, kServerTime);
}

}  // namespace
