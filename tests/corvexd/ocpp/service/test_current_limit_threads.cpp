// The current limit entered from three threads at once: the session monitor recomputing the
// profile limit, the load manager setting allotments and the request side installing
// profiles. Once they stop, the last current handed to the device is the lowest of the
// limits then in force, whatever the order in which their computations crossed.
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "charging_profile_builder.h"
#include "networkstatus.h"
#include "ocppclockv16.h"
#include "service_fixture.h"
#include "wait_until.h"

namespace {

// The charger's rating: MaxAmperageConnector, HW and FW settings all "32.0".
constexpr int kRating = 320;

struct LimitRace {
    friend void PrintTo(const LimitRace& c, std::ostream* out) { *out << c.name; }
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
        ProfileFields fields;
        fields.chargingProfileId = 7;
        fields.purpose = kTxDefaultPurpose;
        timeval start{};
        start.tv_sec = OCPPClockV16::wallMs() / 1000 - 3600;
        fields.startSchedule = start;
        fields.periods = {PeriodFields{0, limit, std::nullopt}};
        return service->setSetChargingProfile(1, fields.build());
    }

    // The last current the device was handed, once every queued call has reached it: a
    // queued call of the test's own comes after them.
    int lastOffered() {
        const auto markers = [&] {
            const auto calls = device->calls();
            return std::count(calls.begin(), calls.end(), "checkPilotSignal@device");
        };
        const auto before = markers();
        facade->checkPilotSignal();
        if (!waitUntil([&] { return markers() > before; }, 10000))
            return -2;
        int offered = -1;
        for (const std::string& call : device->calls())
            if (call.rfind("setCurrentCapacity(", 0) == 0)
                offered = std::stoi(call.substr(19));
        return offered;
    }
};

TEST_P(CurrentLimitThreads, LastOfferIsTheLowestLimitInForce) {
    const LimitRace& c = GetParam();
    // Each stop of the three is one chance for a stale computation to be handed over last.
    constexpr int kStops = 20;
    constexpr int kAllotRounds = 10;  // of the allotment list, while the monitor runs

    for (int stop = 0; stop < kStops; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop));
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
            }
        });
        // All profiles on the first stop, the last one again on the others.
        std::thread requests([&] {
            for (size_t i = stop == 0 ? 0 : c.profiles.size() - 1; i < c.profiles.size(); ++i)
                if (installProfile(c.profiles[i]) != OCPP_ERROR_v16::NONE)
                    ++rejected;
            profilesDone = true;
        });
        // Allotments cross the monitor's rounds before and after the last profile.
        std::thread loadManager([&] {
            size_t i = 0;
            while (!profilesDone || ticksAfterProfiles == 0)
                service->setLLMMaxAmp(c.allotments[i++ % (c.allotments.size() - 1)]);
            for (int round = 0; round < kAllotRounds; ++round)
                for (int a : c.allotments)
                    service->setLLMMaxAmp(a);
            allotmentsDone = true;
        });
        requests.join();
        loadManager.join();
        monitor.join();

        ASSERT_EQ(rejected, 0);
        ASSERT_EQ(lastOffered(), c.offered);
    }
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
