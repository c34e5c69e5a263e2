// The current limit read on several threads while profiles are installed and cleared.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "charging_profile_fixture.h"

namespace {

// Three threads read the limit and a fourth keeps resetting the recurrence anchors while the main
// thread swaps the Tx profile between 10 A and 12 A and sometimes clears it. A read may give 10,
// 12 or, with only the Max profile left, 16; a busy store gives result 0 and leaves the 42.
// Anything else is a half-made change seen from outside and is counted as wrong.
TEST_F(ChargingProfileLimit, ReadersMeetChangesWithAWholeAnswer) {
    // The Tx profile recurs from 08:00 in both versions, so the anchors suit either.
    const Plan lower = tx(2, 0).daily(T0 - D + 8 * H).at(0, "10.0");
    const Plan higher = tx(2, 0).daily(T0 - D + 8 * H).at(0, "12.0");
    install({maxProfile(1, 0).at(0, "16.0"), lower});

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<int> answered{0};
    auto reader = [&] {
        while (!done) {
            float limit = 42.0f;
            cp__ChargingRateUnitType unit = A;
            const int result = store->getLimitValue(1, T0, T0 + 21 * H, limit, unit, false);
            if (result == 1)
                ++answered;
            const bool whole =
                result == 1 ? (limit == 10.0f || limit == 12.0f || limit == 16.0f) : limit == 42.0f;
            if (!whole)
                ++wrong;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back(reader);
    std::thread resetter([&] {
        while (!done)
            store->resetVars();
    });

    // The changes start once the readers answer.
    while (answered == 0)
        std::this_thread::yield();
    int id = 2;
    for (int round = 0; round < 300; ++round) {
        Received received(round % 2 ? lower : higher);
        store->updateChargingProfile(1, received.get());
        // Clears id 2 only, so the Max profile always remains to give 16 A.
        if (round % 7 == 0)
            store->clearChargingProfile(&id, nullptr, nullptr, nullptr);
    }
    done = true;
    for (auto& t : readers)
        t.join();
    resetter.join();
    EXPECT_EQ(wrong, 0);

    float limit = -1.0f;
    cp__ChargingRateUnitType unit = A;
    // The last round, 299, is odd and installs the 10 A version, and as 299 % 7 is 5 no clear
    // follows.
    EXPECT_EQ(store->getLimitValue(1, T0, T0 + 21 * H, limit, unit, false), 1);
    EXPECT_FLOAT_EQ(limit, 10.0f);
}

}  // namespace
