// The current limit entered from three threads at once: the session monitor recomputing the
// profile limit, the load manager setting allotments and the request side installing
// profiles. Once they stop, the last current handed to the device is the lowest of the
// limits then in force, whatever the order in which their computations crossed.
#include <sys/time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "charging_profile_builder.h"
#include "networkstatus.h"
#include "ocppclockv16.h"
#include "service_fixture.h"

namespace {

// The charger's rating: MaxAmperageConnector, HW and FW settings all "32.0".
constexpr int kRating = 320;

struct LimitRace {
    const char* name;
    std::vector<int> allotments;        // 0.1 A, the last one stays
    std::vector<const char*> profiles;  // A, the last one stays
    int offered;                        // 0.1 A once the threads stop
};

class CurrentLimitThreads : public ServiceFixture, public ::testing::WithParamInterface<LimitRace> {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        NetworkLinkData link{};
        link.llm_enable = 1;
        setNetworkLinkData(link);
        makeService(true);
    }
    void TearDown() override {
        ServiceFixture::TearDown();
        setNetworkLinkData(NetworkLinkData{});
    }

    // A default profile on the connector with one period of `limit` amperes, started an
    // hour ago; the same id each time, so each replaces the one before.
    OCPP_ERROR_v16 installProfile(const char* limit) {
        ProfileSpec spec;
        spec.chargingProfileId = 7;
        spec.purpose = kTxDefaultPurpose;
        timeval start{};
        start.tv_sec = OCPPClockV16::wallMs() / 1000 - 3600;
        spec.startSchedule = start;
        spec.periods = {PeriodSpec{0, limit, std::nullopt}};
        return service->setSetChargingProfile(1, spec.build());
    }

    // The last current the device was handed, once every queued call has reached it.
    int lastOffered() {
        facade->getTemperature();  // a direct call: runs after the queued ones
        int offered = -1;
        for (const std::string& call : device->calls())
            if (call.rfind("setCurrentCapacity(", 0) == 0)
                offered = std::stoi(call.substr(19));
        return offered;
    }
};

TEST_P(CurrentLimitThreads, LastOfferIsTheLowestLimitInForce) {
    const LimitRace& c = GetParam();
    constexpr int kAllotRounds = 400;  // of the allotment list, while the monitor runs

    std::atomic<bool> profilesDone{false};
    std::atomic<bool> allotmentsDone{false};
    std::atomic<int> ticksAfterProfiles{0};
    std::atomic<int> rejected{0};

    // The monitor runs until the allotments stop; at least one of its rounds follows the
    // last profile, as the next second of a running session would.
    std::thread monitor([&] {
        while (!allotmentsDone) {
            const bool afterProfiles = profilesDone;
            service->updateChargingProfileLimit(nullptr);
            if (afterProfiles)
                ++ticksAfterProfiles;
            std::this_thread::yield();
        }
    });
    std::thread requests([&] {
        for (const char* limit : c.profiles)
            if (installProfile(limit) != OCPP_ERROR_v16::NONE)
                ++rejected;
        profilesDone = true;
    });
    // Allotments cross the monitor's rounds both before and after the last profile.
    std::thread loadManager([&] {
        size_t i = 0;
        while (!profilesDone || ticksAfterProfiles == 0) {
            service->setLLMMaxAmp(c.allotments[i++ % (c.allotments.size() - 1)]);
            std::this_thread::yield();
        }
        for (int round = 0; round < kAllotRounds; ++round)
            for (int a : c.allotments)
                service->setLLMMaxAmp(a);
        allotmentsDone = true;
    });
    requests.join();
    loadManager.join();
    monitor.join();

    EXPECT_EQ(rejected, 0);
    EXPECT_EQ(lastOffered(), c.offered);
    EXPECT_EQ(service->getCurrentAmp(), 0);  // no session: nothing offered to the master
}

// Limits before the last ones alternate far above and below it, so that a stale
// computation handed over last shows.
INSTANTIATE_TEST_SUITE_P(
    Limits, CurrentLimitThreads,
    ::testing::Values(
        LimitRace{"AllotmentLowest", {250, 30, 310, 60, 120}, {"6.0", "31.0", "10.0", "14.0"}, 120},
        LimitRace{"ProfileLowest", {40, 300, 70, 200}, {"30.0", "6.0", "25.0", "9.0"}, 90},
        LimitRace{"RatingLowest", {100, 0, 60, 500}, {"6.0", "40.0"}, kRating},
        LimitRace{"NothingAllotted", {320, 160, 0}, {"6.0", "16.0"}, 0}),
    [](const ::testing::TestParamInfo<LimitRace>& info) { return info.param.name; });

}  // namespace
