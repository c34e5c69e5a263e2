// Registration rules of the service object without a central system: how many boot attempts
// BootNotificationRetries allows, when the central system's time is taken, what the heartbeat
// interval does to its timer, and which link events start the boot attempts.
#include <sys/time.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "networkstatus.h"
#include "ocppclockv16.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "service_fixture.h"
#include "system_actions.h"

namespace {

class BootRules : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        setSystemActions(&actions);
        OCPPClockV16::set([] { return kNowMs; }, nullptr);
        makeService(false);
    }
    void TearDown() override {
        ServiceFixture::TearDown();
        OCPPClockV16::set(nullptr, nullptr);
        setSystemActions(nullptr);
        NetworkLinkData link{};
        setNetworkLinkData(link);
    }

    // The service's wall clock, far from the machine's.
    static constexpr int64_t kNowMs = 1600000000123;
    RecordingSystemActions actions;
};

// Attempts made in all before the retries run out (the first attempt included); 0 for
// "never stops", counted up to 20.
int attemptsAllowed(OCPPServiceV16& service) {
    int attempts = 1;
    while (service.reSendBootNotification()) {
        service.addBootAttempt();
        if (++attempts > 20)
            return 0;
    }
    return attempts;
}

TEST_F(BootRules, RetriesBoundTheAttempts) {
    const struct {
        const char* retries;
        int attempts;
    } cases[] = {{"3", 4}, {"1", 2}, {"0", 1}, {"-2", 1}, {"-1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retries);
        service = std::make_unique<OCPPServiceV16>(PROTOCOL_OCPP16J, 1, nullptr);
        store(kConfigurationTable, "BootNotificationRetries", c.retries);
        EXPECT_EQ(attemptsAllowed(*service), c.attempts);
    }
}

// The distance is measured on the service's clock, to the millisecond: 2000 ms off leaves
// the clock, 2001 ms off sets it.
TEST_F(BootRules, ClockIsSetOnlyBeyondTwoSeconds) {
    const struct {
        long long offsetMs;
        bool set;
    } cases[] = {{0, false},   {1000, false}, {2000, false}, {-2000, false},
                 {2001, true}, {-2001, true}, {3000, true},  {-3600000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offsetMs);
        const size_t before = actions.calls().size();
        const long long target = kNowMs + c.offsetMs;
        timeval t{};
        t.tv_sec = static_cast<time_t>(target / 1000);
        t.tv_usec = static_cast<suseconds_t>(target % 1000 * 1000);
        service->setLocalTime(t);
        const auto calls = actions.calls();
        ASSERT_EQ(calls.size(), before + (c.set ? 1 : 0));
        if (c.set) {
            EXPECT_EQ(calls.back().what, "setclock");
            EXPECT_EQ(calls.back().wall.tv_sec, t.tv_sec);
            EXPECT_EQ(calls.back().wall.tv_nsec, t.tv_usec * 1000L);
        }
    }
}

TEST_F(BootRules, HeartbeatIntervalRetimesOrStopsItsTimer) {
    store(kConfigurationTable, "HeartBeatInterval", "600");
    service->changeHeartbeatInterval(false);
    EXPECT_TRUE(service->isTimerActive(OCPPServiceV16::TIMER_HEARTBEAT));
    EXPECT_EQ(service->timerInterval(OCPPServiceV16::TIMER_HEARTBEAT), 600000);

    store(kConfigurationTable, "HeartBeatInterval", "0");
    service->changeHeartbeatInterval(false);
    EXPECT_FALSE(service->isTimerActive(OCPPServiceV16::TIMER_HEARTBEAT));

    store(kConfigurationTable, "SkipHeartBeat", "1");
    EXPECT_TRUE(service->skipSendHeartbeat());
    store(kConfigurationTable, "SkipHeartBeat", "0");
    EXPECT_FALSE(service->skipSendHeartbeat());
}

// A link-up event starts the boot attempts (first one after 5 s) and the WebSocket polling
// only while OCPP is in use; the application server alone uses neither.
TEST_F(BootRules, LinkUpStartsBootAttemptsOnlyWhenOcppIsInUse) {
    const struct {
        const char* remoteControlType;
        bool ocpp;
    } cases[] = {{"1", true}, {"3", true}, {"2", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remoteControlType);
        service = std::make_unique<OCPPServiceV16>(PROTOCOL_OCPP16J, 1, nullptr);
        store(kConfigurationTable, "RemoteControlType", c.remoteControlType);
        NetworkLinkData link{};
        link.linkup = 1;
        link.active_device = 1;
        setNetworkLinkData(link);
        service->networkStateChanged(NETWORK_UP);
        EXPECT_TRUE(service->isNetworkLinkup());
        EXPECT_EQ(service->isTimerActive(OCPPServiceV16::TIMER_BOOT_NOTIFICATION), c.ocpp);
        EXPECT_EQ(service->isTimerActive(OCPPServiceV16::TIMER_WEBSOCKET_STATE), c.ocpp);
        if (c.ocpp) {
            EXPECT_EQ(service->timerInterval(OCPPServiceV16::TIMER_BOOT_NOTIFICATION), 5000);
            // Not accepted yet: no heartbeats.
            EXPECT_FALSE(service->isTimerActive(OCPPServiceV16::TIMER_HEARTBEAT));
            // The link goes: the attempts stop, the registration stays as it was.
            link.linkup = 0;
            link.active_device = 0;
            setNetworkLinkData(link);
            service->networkStateChanged(NETWORK_DOWN);
            EXPECT_FALSE(service->isTimerActive(OCPPServiceV16::TIMER_BOOT_NOTIFICATION));
            EXPECT_EQ(service->getRegistrationStatus(), 3);
        }
    }
}

}  // namespace
