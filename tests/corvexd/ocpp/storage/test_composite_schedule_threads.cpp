// The composite schedule asked on other threads while profiles are installed and cleared:
// each answer is busy, or the schedule of one whole state of the store.
#include <sys/time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "charging_profile_fixture.h"

namespace {

constexpr int64_t kNow = 1893578400;  // 2030-01-02T10:00:00Z

// Each period is written as "start:limit " with a space after it, so periods at 0 and 1800 give
// "0:20.0 1800:12.0 " and a schedule without periods gives "". The bound of 32 holds whatever
// periodCount says.
std::string periodsOf(const GetCompositeScheduleConfStruct_v16& out) {
    std::string text;
    for (int p = 0; p < out.periodCount && p < 32; ++p)
        text += std::to_string(out.period[p].startPeriod) + ":" + out.period[p].limit + " ";
    return text;
}

TEST_F(StorageTest, CompositeSeesOneWholeStateOfTheStore) {
    SilentTrace trace;
    CChargingProfileV16 store(1, kOcppFolder, 230.0, 3, nullptr, &trace);
    ASSERT_EQ(store.clearAllChargingProfile(), 1);
    // The states the writer moves through, and their schedules over the hour.
    Received one(txDefault(1, 0).startsAt(kNow).at(0, "10.0"));
    Received two(txDefault(1, 0).startsAt(kNow).at(0, "20.0").at(1800, "12.0"));
    // Compared as whole strings with periodsOf(), so the trailing spaces matter.
    const std::vector<std::string> states = {"", "0:10.0 ", "0:20.0 1800:12.0 "};

    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    // A plain string shared by both readers: the one that takes odd from 0 to 1 writes it, and the
    // main thread reads it after the joins.
    std::string firstOdd;
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (!done) {
                GetCompositeScheduleConfStruct_v16 out{};
                timeval now{kNow, 0};
                const OCPP_ERROR_v16 result =
                    store.getCompositeSchedule(&now, 1, 3600, nullptr, &out, 320.0, 0);
                const std::string got = periodsOf(out);
                bool fine = false;
                // out starts zeroed, so status 1 shows that the busy answer was filled in by the
                // call.
                if (result == OCPP_ERROR_v16::BUSY) {
                    fine = out.status == 1 && out.periodCount == 0;
                } else if (result == OCPP_ERROR_v16::NONE && out.status == 0) {
                    for (const std::string& s : states)
                        fine = fine || got == s;
                }
                if (!fine && odd++ == 0)
                    firstOdd = got;
            }
        });
    // Refusals are counted, not asserted: an ASSERT would return with the readers still joinable,
    // and destroying them would end the program.
    int refused = 0;
    for (int i = 0; i < 150; ++i) {
        refused += store.updateChargingProfile(1, one.get()) != OCPP_ERROR_v16::NONE;
        refused += store.updateChargingProfile(1, two.get()) != OCPP_ERROR_v16::NONE;
        // Clears at i = 0, 10, up to 140, which brings the empty state back 15 times.
        if (i % 10 == 0)
            refused += store.clearAllChargingProfile() != 1;
    }
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(odd, 0) << "first odd answer: " << firstOdd;

    // The last state, once nothing changes any more.
    GetCompositeScheduleConfStruct_v16 out{};
    timeval now{kNow, 0};
    // The last pass has i = 149 and does not clear, so the second profile is still installed.
    ASSERT_EQ(store.getCompositeSchedule(&now, 1, 3600, nullptr, &out, 320.0, 0),
              OCPP_ERROR_v16::NONE);
    EXPECT_EQ(periodsOf(out), states[2]);
}

}  // namespace
