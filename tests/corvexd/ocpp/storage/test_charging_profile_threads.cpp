// Two threads change the charging-profile store while a third reads it: every answer is one
// the store may give, every slot read is free or one whole profile, and the file ends up
// holding what memory holds.
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cchargingprofilev16.h"
#include "charging_profile_builder.h"
#include "storage_fixture.h"

namespace {

// Updates of each writer that the store takes (answers other than busy).
constexpr int kTaken = 40;

// Every field of the profile of number n says n: a slot mixing two profiles shows.
ProfileFields numbered(int n) {
    // Shared by the writers, which send these profiles, and by tornIn, which rebuilds one from the
    // id it reads, so both sides follow any change here. For n = 7: purpose 1, three periods
    // starting at 700, 701 and 702, each with limit 13.0 and 2 phases.
    ProfileFields p;
    p.chargingProfileId = n;
    p.transactionId = n;
    p.stackLevel = n;
    p.purpose = n % 3;
    p.kind = n % 2 ? ChargingProfileKind_Relative : ChargingProfileKind_Absolute;
    p.recurrencyKind = n % 2;
    // At n = 80, the highest number used, the microseconds are 80000, still under a second. The
    // window from n to 4102444800 + n holds the moment 1767225600 that the reader asks about.
    p.validFrom = at(n, 1000 * n);
    p.validTo = at(4102444800 + n);
    p.duration = 1000 * n;
    p.startSchedule = at(n);
    p.unit = ChargingRateUnitType_A;
    p.periods.clear();
    for (int k = 0; k < 1 + n % 5; ++k)
        p.periods.push_back({100 * n + k, std::to_string(6 + n) + ".0", n % 3 + 1});
    p.minChargingRate = std::to_string(n) + ".0";
    return p;
}

// "" when the slot is free or the whole profile of one number; else what is wrong.
std::string tornIn(const charging_profile_v16& s) {
    const cs_charging_profiles_v16& p = s.chargingProfiles;
    const charging_schedule_v16& sc = p.chargingSchedule;
    // connectorId alone decides between free and used. A slot marked free must be zero in the
    // fields compared, or a half-done clear or install would go unseen.
    if (s.connectorId == -1) {
        charging_profile_v16 blank;
        // memset rather than an initializer, because the period array is compared byte by byte and
        // padding has to be zero as well.
        std::memset(&blank, 0, sizeof(blank));
        blank.connectorId = -1;
        const bool zero =
            p.chargingProfileId == 0 && p.transactionId == 0 && p.stackLevel == 0 &&
            p.chargingProfileKind == 0 && p.recurrencyKind == 0 && p.validFrom.tv_sec == 0 &&
            p.validTo.tv_sec == 0 && sc.duration == 0 && sc.startSchedule.tv_sec == 0 &&
            sc.sizechargingSchedulePeriod == 0 &&
            std::memcmp(sc.chargingSchedulePeriod,
                        blank.chargingProfiles.chargingSchedule.chargingSchedulePeriod,
                        sizeof(sc.chargingSchedulePeriod)) == 0 &&
            sc.minChargingRate[0] == '\0';
        return zero ? "" : "free slot with contents";
    }
    // The id is taken as given and the other fields are held against it: id 7 with stack level 8
    // is reported as mixed.
    const int n = p.chargingProfileId;
    if (n < 1)
        return "id " + std::to_string(n);
    // The period count is compared along with the fields, before the loop, which keeps k inside
    // expected.periods.
    ProfileFields expected = numbered(n);
    if (s.connectorId != n % 3 || p.transactionId != n || p.stackLevel != n ||
        p.chargingProfilePurpose != n % 3 || p.chargingProfileKind != expected.kind ||
        p.recurrencyKind != n % 2 || p.validFrom.tv_sec != n || p.validFrom.tv_usec != 1000 * n ||
        p.validTo.tv_sec != 4102444800 + n || sc.duration != 1000 * n ||
        sc.startSchedule.tv_sec != n || sc.chargingRateUnit != ChargingRateUnitType_A ||
        sc.minChargingRate != std::to_string(n) + ".0" ||
        sc.sizechargingSchedulePeriod != static_cast<int>(expected.periods.size()))
        return "profile " + std::to_string(n) + " mixed";
    for (int k = 0; k < sc.sizechargingSchedulePeriod; ++k) {
        const charging_schedule_period_v16& pe = sc.chargingSchedulePeriod[k];
        if (pe.startPeriod != 100 * n + k || pe.limit != expected.periods[k].limit ||
            pe.numberPhases != n % 3 + 1)
            return "period " + std::to_string(k) + " of profile " + std::to_string(n) + " mixed";
    }
    return "";
}

bool oneOf(int value, std::initializer_list<int> allowed) {
    for (int a : allowed)
        if (value == a)
            return true;
    return false;
}

TEST_F(StorageTest, ChargingProfileStoreChangedWhileRead) {
    SilentTrace trace;
    // The three threads share this store with no lock in the test, so keeping them apart is left
    // to the store. The trace is declared first and therefore outlives it.
    auto store = std::make_unique<CChargingProfileV16>(1, kOcppFolder, 230.0, 1, nullptr, &trace);
    std::atomic<int> writersLeft{2};
    std::atomic<int> badAnswers{0};
    std::atomic<int> tornSlots{0};
    std::atomic<int> badReads{0};
    std::string firstTorn;  // written by the reader only

    // The answer of one update, checked against those allowed.
    auto update = [&](ProfileFields p, std::initializer_list<int> allowed) {
        // Connector n % 3 is what tornIn expects to find in the slot. The failure is non-fatal, so
        // the writer runs on and still counts itself out of writersLeft, which the reader waits
        // for.
        const int answer =
            static_cast<int>(store->updateChargingProfile(p.chargingProfileId % 3, p.build()));
        if (!oneOf(answer, allowed)) {
            ++badAnswers;
            ADD_FAILURE() << "update of " << p.chargingProfileId << " answered " << answer;
        }
        return answer;
    };
    // 20 is the busy answer; 0 and 45 both count as taken.
    const std::initializer_list<int> kInstalled = {0, 20, 45};
    constexpr int kBusy = 20;

    // A busy answer comes back at once, a change takes a while: each writer goes on until
    // both have had their updates taken, so that their changes keep meeting.
    std::atomic<int> ready{0};
    std::atomic<int> installerTaken{0};
    std::atomic<int> clearerTaken{0};
    // Looks at both counters, so a writer that has reached 40 goes on while the other lags and may
    // end above 40.
    auto more = [&] { return installerTaken < kTaken || clearerTaken < kTaken; };
    auto startTogether = [&] {
        // Spins until both writers have arrived, so neither gets through its changes before the
        // other has started.
        ++ready;
        while (ready < 2)
            std::this_thread::yield();
    };
    auto count = [](std::atomic<int>& taken, int answer) {
        if (answer == kBusy)
            std::this_thread::yield();
        else
            ++taken;
    };
    std::thread installer([&] {
        startTogether();
        // 7 and 40 share no factor, so 40 turns visit ids 1 to 40 once each: 1, 8, 15, 22, 29, 36,
        // 3 and on. The clearer installs 41 to 80, so the two never send the same id.
        for (int i = 0; more(); ++i)
            count(installerTaken, update(numbered(1 + (i * 7) % 40), kInstalled));
        --writersLeft;
    });
    std::thread clearer([&] {
        startTogether();
        for (int i = 0; more(); ++i) {
            const int n = 41 + (i * 11) % 40;
            // Runs over 1 to 80, so clears also hit what the installer put in. As a profile's
            // stack level equals its number, the same value serves as level.
            int id = 1 + (i * 13) % 80;
            int level = id;
            auto purpose = static_cast<cp__ChargingProfilePurposeType>(i % 3);
            int answer = -1;
            // A cycle of six turns: two installs, one install that is every other time a refused
            // one, then three clears. Only the installs count towards kTaken.
            switch (i % 6) {
                case 0:
                case 1:
                    count(clearerTaken, update(numbered(n), kInstalled));
                    // Goes to the next turn of the for loop, past the check of clear answers
                    // below, where answer would still be -1.
                    continue;
                case 2: {
                    ProfileFields low = numbered(n);
                    // Holds for i = 2, 14, 26; then the first limit is 5.0 and the answer must be
                    // 15 or busy. At i = 8, 20 the profile stays whole and is an ordinary install.
                    if (i % 12 == 2)
                        low.periods[0].limit = "5.0";
                    count(clearerTaken,
                          update(low,
                                 i % 12 == 2 ? std::initializer_list<int>{15, kBusy} : kInstalled));
                    continue;
                }
                case 3:
                    answer = store->clearChargingProfile(&id, nullptr, nullptr, nullptr);
                    break;
                case 4:
                    answer = store->clearChargingProfile(nullptr, nullptr, &purpose, &level);
                    break;
                default:
                    // True for i = 5, 35, 65, one in five of the turns that get here; emptying the
                    // store more often would leave the reader little to look at.
                    answer = i % 30 == 5
                                 ? store->clearAllChargingProfile()
                                 : store->clearChargingProfile(nullptr, nullptr, nullptr, &level);
                    break;
            }
            // Clears have no busy answer of their own in this list: 20 would be a failure here.
            if (!oneOf(answer, {0, 1})) {
                ++badAnswers;
                ADD_FAILURE() << "clear answered " << answer;
            }
        }
        --writersLeft;
    });
    std::thread reader([&] {
        int round = 0;
        while (writersLeft > 0) {
            ++round;
            for (int p = 0; p < CChargingProfileV16::kPurposes; ++p) {
                for (int i = 0; i < CChargingProfileV16::kSlots; ++i) {
                    const std::string torn = tornIn(store->slot(p, i));
                    // The counter goes up only for a torn slot, and only the first one leaves its
                    // text.
                    if (!torn.empty() && tornSlots++ == 0)
                        firstTorn = torn;
                }
                const int index = store->checkStackLevelandPurposeExist(
                    1 + round % 80, static_cast<cp__ChargingProfilePurposeType>(p));
                // Only the range can be checked, since the writers may change the store between
                // any two calls: -1 or a slot index.
                if (index < -1 || index >= CChargingProfileV16::kSlots)
                    ++badReads;
            }
            const int selected = store->selectTxProfile(round % 3, 1767225600, -1);
            if (selected < -1 || selected >= CChargingProfileV16::kSlots)
                ++badReads;
            float limit = -1.0f;
            cp__ChargingRateUnitType unit = ChargingRateUnitType_A;
            const int limited =
                store->getLimitValue(round % 3, 1767225600, 1767225600, limit, unit, false);
            if (!oneOf(limited, {0, 1}))
                ++badReads;
        }
    });
    // All threads must be done before the plain string firstTorn is read and the store is
    // destroyed.
    installer.join();
    clearer.join();
    reader.join();

    EXPECT_EQ(badAnswers, 0);
    EXPECT_EQ(tornSlots, 0) << firstTorn;
    EXPECT_EQ(badReads, 0);

    // What the writers left: the invariants hold and a restart finds the same slots.
    std::set<int> ids;
    std::vector<charging_profile_v16> kept;
    for (int p = 0; p < CChargingProfileV16::kPurposes; ++p) {
        // Stack levels must be unique within one purpose, ids across the whole store; hence a new
        // set of levels for each purpose and one set of ids.
        std::set<int> levels;
        for (int i = 0; i < CChargingProfileV16::kSlots; ++i) {
            const charging_profile_v16 s = store->slot(p, i);
            kept.push_back(s);
            EXPECT_EQ(tornIn(s), "");
            // Free slots all carry id 0 and level 0 and would look like duplicates.
            if (s.connectorId == -1)
                continue;
            EXPECT_TRUE(levels.insert(s.chargingProfiles.stackLevel).second);
            EXPECT_TRUE(ids.insert(s.chargingProfiles.chargingProfileId).second);
        }
    }
    // The first store is gone before the second opens the same folder, so the slots found
    // afterwards can only come from what was saved. kept was filled in purpose and slot order,
    // which the index below relies on.
    store.reset();
    CChargingProfileV16 restarted(1, kOcppFolder, 230.0, 1, nullptr, &trace);
    for (int p = 0; p < CChargingProfileV16::kPurposes; ++p)
        for (int i = 0; i < CChargingProfileV16::kSlots; ++i) {
            SCOPED_TRACE("purpose " + std::to_string(p) + " slot " + std::to_string(i));
            expectSameProfile(restarted.slot(p, i), kept[p * CChargingProfileV16::kSlots + i]);
        }
}

}  // namespace
