// The composite schedule of the installed profiles. Expected periods are worked out from the
// smart-charging rules: within a purpose the highest stack level in force wins, a TxProfile
// overrides the TxDefaultProfile, the ChargePointMaxProfile caps both, and after a schedule
// the charger's maximum applies; W and A convert with the period's phases at 240 V (nominal
// voltage 224 V or more) or 208 V.
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "charging_profile_fixture.h"

namespace {

// 2030-01-02T10:00:00Z, a Wednesday.
constexpr int64_t kNow = 1893578400;
constexpr int64_t kHour = H;
constexpr int64_t kDay = D;
// Shows up in the cases as 32.0 A, or as 32 * 240 * 3 = 23040.0 W on three phases.
constexpr double kChargerMax = 320.0;  // tenths of an ampere

// limit is text, compared as written, so 16.0 and 16.00 would differ. The pointer is not owned: it
// points to a literal or into the answer being described.
struct Want {
    int start;
    const char* limit;
    int phases;  // 0: not checked
};

// Turns a list into one line such as "0:16.0 3600:10.0 ", with "/3" after the limit when phases
// count. Comparing two such strings checks number, order, starts and limits at once, and a failure
// prints both schedules whole.
std::string describe(const std::vector<Want>& periods) {
    std::string text;
    for (const Want& w : periods) {
        char one[64];
        if (w.phases)
            std::snprintf(one, sizeof one, "%d:%s/%d ", w.start, w.limit, w.phases);
        else
            std::snprintf(one, sizeof one, "%d:%s ", w.start, w.limit);
        text += one;
    }
    return text;
}

// The periods of an answer in the form of the expected ones (phases shown where asked).
std::string describe(const GetCompositeScheduleConfStruct_v16& out, const std::vector<Want>& like) {
    std::vector<Want> got;
    // Stops at 32 even if periodCount claims more, so a wrong count cannot lead the loop further.
    for (int p = 0; p < out.periodCount && p < 32; ++p) {
        // Phases are shown only where the expected period at the same position asks for them.
        // Periods beyond the expected list are still added, without phases, so a surplus makes the
        // strings differ.
        const bool phases = p < static_cast<int>(like.size()) && like[p].phases != 0;
        // The entries point into out, which has to live until the text is built; the strings are
        // not copied here.
        got.push_back({out.period[p].startPeriod, out.period[p].limit,
                       phases ? out.period[p].numberPhases : 0});
    }
    return describe(got);
}

class CompositeSchedule : public StorageTest {
protected:
    // A fixture member, so it outlives the stores that the tests create as locals and that hold
    // its address.
    SilentTrace trace;

    // The defaults describe connector 1 with no unit given and no session; startCharging 0 means
    // no session.
    struct Request {
        int connector = 1;
        int duration = 0;
        int unit = -1;  // -1 not given, else cp__ChargingRateUnitType
        int64_t startCharging = 0;
    };

    // A store with the profiles installed; nothing else left from earlier cases.
    std::unique_ptr<CChargingProfileV16> storeWith(const std::vector<Plan>& profiles,
                                                   double volts = 230.0, int phases = 3) {
        // The default 230.0 V is at or above 224 V, so conversions use 240 V; a case that wants
        // 208 V passes 208.0.
        auto store =
            std::make_unique<CChargingProfileV16>(1, kOcppFolder, volts, phases, nullptr, &trace);
        // The cases of one test share a folder, and a new store starts with what the last one
        // saved there. Without this clear, profiles of the previous case would join the schedule.
        EXPECT_EQ(store->clearAllChargingProfile(), 1);
        for (const Plan& plan : profiles) {
            // Lives for one turn of the loop, so the schedule is asked for only after the received
            // message is gone.
            Received received(plan);
            // EXPECT and not ASSERT, because gtest's fatal checks need a function returning void.
            // The profile id in the message tells which of several installs failed.
            EXPECT_EQ(store->updateChargingProfile(plan.connector, received.get()),
                      OCPP_ERROR_v16::NONE)
                << "profile " << plan.fields.chargingProfileId;
        }
        return store;
    }

    // Asks at the fixed moment kNow, never at the clock's time, and checks what holds for any
    // accepted request; the caller is left with the periods. Tests that expect a refusal call the
    // store directly.
    static GetCompositeScheduleConfStruct_v16 ask(CChargingProfileV16& store, const Request& r) {
        GetCompositeScheduleConfStruct_v16 out{};
        timeval now{kNow, 0};
        // With unit -1 this value is never passed on: the call below hands over a null pointer
        // instead.
        cp__ChargingRateUnitType unit = static_cast<cp__ChargingRateUnitType>(r.unit);
        EXPECT_EQ(
            store.getCompositeSchedule(&now, r.connector, r.duration, r.unit < 0 ? nullptr : &unit,
                                       &out, kChargerMax, r.startCharging),
            OCPP_ERROR_v16::NONE);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.duration, r.duration);
        EXPECT_EQ(out.scheduleStart.tv_sec, kNow);
        // A request without a unit is answered in amperes.
        EXPECT_EQ(out.chargingRateUnit, r.unit < 0 ? ChargingRateUnitType_A : r.unit);
        // The answer was zeroed before the call, and these two fields are to stay empty: the start
        // is reported in scheduleStart alone.
        EXPECT_EQ(out.startSchedule.tv_sec, 0);
        EXPECT_STREQ(out.minChargingRate, "");
        EXPECT_LE(out.periodCount, 32);
        return out;
    }
};

// Filled by position, so the order of the fields matters. Those with defaults come last and most
// cases stop at want; a case that sets volts has to write startCharging before it, as in 0, 208.0,
// 1.
struct Case {
    const char* name;
    std::vector<Plan> profiles;
    int duration;
    int unit;  // -1: not given
    std::vector<Want> want;
    int64_t startCharging = 0;
    double volts = 230.0;
    int phases = 3;
    int connector = 1;
};

// A daily profile started on 2029-12-01 at 08:00, two hours before now.
constexpr int64_t kDailyAt0800 = kNow - 2 * kHour - 32 * kDay;
// A weekly profile started on Monday 2029-12-24 at 06:00; now is Wednesday 10:00.
constexpr int64_t kMondayAt0600 = kNow - (2 * kDay + 4 * kHour) - 7 * kDay;

// Starts in want count seconds from kNow, not from the profile's own start. A profile begun an
// hour ago with a period at 7200 gives one at 3600. In a session begun 300 s ago, relative periods
// at 600 and 1200 move to 300 and 900.
TEST_F(CompositeSchedule, FollowsTheStackingRules) {
    // Numbers behind some cases: 3680 W on one phase at 208 V is 17.69, written 17.7 A; 11040 W on
    // three phases at 240 V is 11040 / 720 = 15.33, written 15.3 A; 16 A on three phases is 16 *
    // 720 = 11520 W. From 10:00 to tomorrow's 08:00 recurrence are 22 hours, 79200 s, and to
    // tomorrow 06:00 are 20 hours, 72000 s. A closing 32.0 is the charger's maximum after the last
    // schedule; with no profile in force at all the answer has no periods.
    const Case cases[] = {
        {"no profile", {}, 3600, A, {}},
        {"a period that has begun holds from now; the profile runs a week from its start",
         {txDefault(1, 0).startsAt(kNow - kHour).at(0, "16.0").at(7200, "10.0")},
         86400,
         A,
         {{0, "16.0", 0}, {3600, "10.0", 0}}},
        {"neighbours with equal limits are one period; the charger maximum after the profile",
         {txDefault(1, 0)
              .startsAt(kNow)
              .lasts(7200)
              .at(0, "16.0")
              .at(1800, "16.0")
              .at(3600, "10.0")},
         10800,
         A,
         {{0, "16.0", 0}, {3600, "10.0", 0}, {7200, "32.0", 0}}},
        {"W as A at 208 V on one phase",
         {txDefault(1, 0).startsAt(kNow).inWatts().lasts(86400).at(0, "3680.0", 1)},
         3600,
         A,
         {{0, "17.7", 0}},
         0,
         208.0,
         1},
        {"the higher stack level first, the lower one's period in force at its end",
         {txDefault(1, 2).startsAt(kNow).lasts(1800).at(0, "10.0"),
          txDefault(2, 1).startsAt(kNow).lasts(86400).at(0, "16.0").at(900, "20.0")},
         3600,
         A,
         {{0, "10.0", 0}, {1800, "20.0", 0}}},
        {"TxProfile over TxDefaultProfile, then the TxDefaultProfile period in force",
         {tx(1, 0).startsAt(kNow).lasts(3600).at(0, "10.0"),
          txDefault(2, 0).startsAt(kNow).at(0, "16.0").at(1800, "20.0")},
         7200,
         A,
         {{0, "10.0", 0}, {3600, "20.0", 0}}},
        {"ChargePointMaxProfile caps a higher TxProfile",
         {maxProfile(1, 0).startsAt(kNow).at(0, "10.0"), tx(2, 0).startsAt(kNow).at(0, "16.0")},
         3600,
         A,
         {{0, "10.0", 0}}},
        {"a TxProfile under the ChargePointMaxProfile keeps its own limit",
         {maxProfile(1, 0).startsAt(kNow).at(0, "16.0"), tx(2, 0).startsAt(kNow).at(0, "10.0")},
         3600,
         A,
         {{0, "10.0", 0}}},
        {"relative without a session: from now",
         {tx(1, 0).relative().lasts(1200).at(0, "8.0").at(600, "12.0")},
         1800,
         A,
         {{0, "8.0", 0}, {600, "12.0", 0}, {1200, "32.0", 0}}},
        {"relative within a session: from its start",
         {tx(1, 0).relative().lasts(1200).at(0, "8.0").at(600, "12.0")},
         1800,
         A,
         {{0, "8.0", 0}, {300, "12.0", 0}, {900, "32.0", 0}},
         kNow - 300},
        {"validTo before now: left out",
         {txDefault(1, 0).startsAt(kNow).until(kNow - 60).at(0, "10.0")},
         3600,
         A,
         {}},
        {"validTo at now: left out",
         {txDefault(1, 0).startsAt(kNow).until(kNow).at(0, "10.0")},
         3600,
         A,
         {}},
        {"validFrom after now: left out",
         {txDefault(1, 0).startsAt(kNow).from(kNow + 60).at(0, "10.0")},
         3600,
         A,
         {}},
        {"valid at the request: taken",
         {txDefault(1, 0).startsAt(kNow).from(kNow - 60).until(kNow + kDay).at(0, "10.0")},
         3600,
         A,
         {{0, "10.0", 0}}},
        {"a profile whose duration has run out: left out",
         {txDefault(1, 0).startsAt(kNow - 7200).lasts(3600).at(0, "10.0")},
         3600,
         A,
         {}},
        {"cut at the requested duration",
         {txDefault(1, 0).startsAt(kNow).at(0, "16.0").at(3600, "10.0")},
         1800,
         A,
         {{0, "16.0", 0}}},
        {"a period starting exactly at the requested duration stays",
         {txDefault(1, 0).startsAt(kNow).at(0, "16.0").at(3600, "10.0")},
         3600,
         A,
         {{0, "16.0", 0}, {3600, "10.0", 0}}},
        {"three purposes: TxProfile, then TxDefaultProfile, all under the maximum",
         {maxProfile(1, 0).startsAt(kNow).at(0, "20.0"),
          txDefault(2, 0).startsAt(kNow).at(0, "16.0").at(7200, "24.0"),
          tx(3, 0).startsAt(kNow).lasts(3600).at(0, "10.0")},
         10800,
         A,
         {{0, "10.0", 0}, {3600, "16.0", 0}, {7200, "20.0", 0}}},
        {"the maximum alone once the TxProfile has ended",
         {maxProfile(1, 0).startsAt(kNow).at(0, "20.0"),
          tx(2, 0).startsAt(kNow).lasts(3600).at(0, "10.0")},
         7200,
         A,
         {{0, "10.0", 0}, {3600, "20.0", 0}}},
        {"a TxDefaultProfile ending within the TxProfile adds nothing after it",
         {tx(1, 0).startsAt(kNow).lasts(7200).at(0, "10.0"),
          txDefault(2, 0).startsAt(kNow).lasts(3600).at(0, "16.0")},
         10800,
         A,
         {{0, "10.0", 0}, {7200, "32.0", 0}}},
        {"a maximum ending within the TxDefaultProfile caps it until then",
         {maxProfile(1, 0).startsAt(kNow).lasts(3600).at(0, "10.0"),
          txDefault(2, 0).startsAt(kNow).at(0, "16.0")},
         7200,
         A,
         {{0, "10.0", 0}, {3600, "16.0", 0}}},
        {"the maximum's periods within a TxDefaultProfile",
         {maxProfile(1, 0).startsAt(kNow).at(0, "32.0").at(1800, "12.0").at(5400, "32.0"),
          txDefault(2, 0).startsAt(kNow).at(0, "16.0").at(3600, "10.0")},
         7200,
         A,
         {{0, "16.0", 0}, {1800, "12.0", 0}, {3600, "10.0", 0}}},
        // The station's rule: an absolute schedule without a start runs from the start of
        // the session.
        {"absolute without a start: from the session's start",
         {txDefault(1, 0).at(0, "10.0").at(1200, "16.0")},
         3600,
         A,
         {{0, "10.0", 0}, {600, "16.0", 0}},
         kNow - 600},
        {"a profile for another connector does not count",
         {txDefault(1, 1).on(2).startsAt(kNow).at(0, "10.0"),
          txDefault(2, 0).on(0).startsAt(kNow).at(0, "16.0")},
         3600,
         A,
         {{0, "16.0", 0}}},
        {"a profile for the asked connector counts",
         {txDefault(1, 1).on(2).startsAt(kNow).at(0, "10.0"),
          txDefault(2, 0).on(0).startsAt(kNow).at(0, "16.0")},
         3600,
         A,
         {{0, "10.0", 0}},
         0,
         230.0,
         3,
         2},

        // Units: 240 V.
        {"A as W, three phases",
         {txDefault(1, 0).startsAt(kNow).at(0, "16.0", 3)},
         3600,
         W,
         {{0, "11520.0", 3}}},
        {"A as W, one phase",
         {txDefault(1, 0).startsAt(kNow).at(0, "16.0", 1)},
         3600,
         W,
         {{0, "3840.0", 1}}},
        {"W as A, three phases",
         {txDefault(1, 0).startsAt(kNow).inWatts().at(0, "11040.0", 3)},
         3600,
         A,
         {{0, "15.3", 3}}},
        {"W as A, one phase",
         {txDefault(1, 0).startsAt(kNow).inWatts().at(0, "3840.0", 1)},
         3600,
         A,
         {{0, "16.0", 1}}},
        {"no unit asked: A",
         {txDefault(1, 0).startsAt(kNow).inWatts().at(0, "11040.0", 3)},
         3600,
         -1,
         {{0, "15.3", 0}}},
        {"W kept as written for W",
         {txDefault(1, 0).startsAt(kNow).inWatts().at(0, "11040.0", 3)},
         3600,
         W,
         {{0, "11040.0", 3}}},
        {"no phases given: the store's three",
         {txDefault(1, 0).startsAt(kNow).at(0, "16.0")},
         3600,
         W,
         {{0, "11520.0", 3}}},
        {"no phases given: the store's one",
         {txDefault(1, 0).startsAt(kNow).at(0, "16.0")},
         3600,
         W,
         {{0, "3840.0", 1}},
         0,
         230.0,
         1},
        {"a maximum in W over a default in A, asked in A",
         {maxProfile(1, 0).startsAt(kNow).inWatts().at(0, "7200.0", 3),
          txDefault(2, 0).startsAt(kNow).at(0, "16.0", 3)},
         3600,
         A,
         {{0, "10.0", 0}}},
        {"a maximum in W over a default in A, asked in W",
         {maxProfile(1, 0).startsAt(kNow).inWatts().at(0, "7200.0", 3),
          txDefault(2, 0).startsAt(kNow).at(0, "16.0", 3)},
         3600,
         W,
         {{0, "7200.0", 0}}},
        {"a high maximum in W leaves the default in A",
         {maxProfile(1, 0).startsAt(kNow).inWatts().at(0, "22080.0", 3),
          txDefault(2, 0).startsAt(kNow).at(0, "16.0", 3)},
         3600,
         W,
         {{0, "11520.0", 0}}},
        {"the charger maximum after the schedule, in W with the store's phases",
         {txDefault(1, 0).startsAt(kNow).lasts(3600).at(0, "16.0", 3)},
         7200,
         W,
         {{0, "11520.0", 3}, {3600, "23040.0", 3}}},

        // Recurrence. The station anchors a recurring profile at its time of day (Daily)
        // or its time of the week (Weekly, weeks counted from Thursday 00:00 UTC) in the
        // current day or week, and after the current recurrence goes on with its first
        // period.
        {"daily: today's recurrence began at 08:00, tomorrow's begins at 08:00",
         {txDefault(1, 0).daily(kDailyAt0800).at(0, "10.0").at(3600, "16.0")},
         80000,
         A,
         {{0, "16.0", 0}, {79200, "10.0", 0}}},
        {"daily: today's recurrence at 11:00 still ahead, a lower profile until then",
         {txDefault(1, 1).daily(kDailyAt0800 + 3 * kHour).at(0, "10.0").at(3600, "16.0"),
          txDefault(2, 0).startsAt(kNow).at(0, "20.0")},
         10800,
         A,
         {{0, "20.0", 0}, {3600, "10.0", 0}, {7200, "16.0", 0}}},
        {"weekly: Tuesday's period holds on Wednesday",
         {txDefault(1, 0).weekly(kMondayAt0600).at(0, "20.0").at(86400, "12.0")},
         86400,
         A,
         {{0, "12.0", 0}}},
        {"weekly: begun this morning at 06:00, its second day from tomorrow 06:00",
         {txDefault(1, 0).weekly(kMondayAt0600 + 2 * kDay).at(0, "20.0").at(86400, "12.0")},
         86400,
         A,
         {{0, "20.0", 0}, {72000, "12.0", 0}}},
        {"a recurring profile in W goes on in amperes",
         {txDefault(1, 0).daily(kDailyAt0800).inWatts().at(0, "7200.0", 3).at(3600, "11040.0", 3)},
         80000,
         A,
         {{0, "15.3", 0}, {79200, "10.0", 0}}},
        {"a recurring profile in W goes on in W",
         {txDefault(1, 0).daily(kDailyAt0800).inWatts().at(0, "7200.0", 3).at(3600, "11040.0", 3)},
         80000,
         W,
         {{0, "11040.0", 3}, {79200, "7200.0", 3}}},

        // Stacking over time.
        {"a higher profile starting later: the lower one before and after it",
         {txDefault(1, 5).startsAt(kNow + kHour).lasts(3600).at(0, "8.0"),
          txDefault(2, 1).startsAt(kNow).at(0, "16.0")},
         10800,
         A,
         {{0, "16.0", 0}, {3600, "8.0", 0}, {7200, "16.0", 0}}},
        {"a lower profile ending within a higher one adds nothing",
         {txDefault(1, 3).startsAt(kNow).lasts(7200).at(0, "10.0"),
          txDefault(2, 2).startsAt(kNow).lasts(3600).at(0, "20.0"),
          txDefault(3, 1).startsAt(kNow).at(0, "16.0")},
         10800,
         A,
         {{0, "10.0", 0}, {7200, "16.0", 0}}},
        {"a middle profile starting later shows over the lowest one",
         {txDefault(1, 3).startsAt(kNow).lasts(3600).at(0, "10.0"),
          txDefault(2, 2).startsAt(kNow + 5400).lasts(3600).at(0, "20.0"),
          txDefault(3, 1).startsAt(kNow).at(0, "16.0")},
         10800,
         A,
         {{0, "10.0", 0}, {3600, "16.0", 0}, {5400, "20.0", 0}, {9000, "16.0", 0}}},
        // The station's rule: a profile that begins after the stacked ones have ended, with
        // none in between, is left out of the purpose's schedule.
        {"a profile starting after a gap adds nothing",
         {txDefault(1, 3).startsAt(kNow).lasts(3600).at(0, "10.0"),
          txDefault(2, 2).startsAt(kNow + 5400).lasts(3600).at(0, "20.0")},
         10800,
         A,
         {{0, "10.0", 0}, {3600, "32.0", 0}}},
    };
    // Each case gets a store of its own voltage and phases. The checks are non-fatal, so one
    // failing case does not hide those after it, and the trace names the case at fault.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = storeWith(c.profiles, c.volts, c.phases);
        Request r;
        r.connector = c.connector;
        r.duration = c.duration;
        r.unit = c.unit;
        r.startCharging = c.startCharging;
        const GetCompositeScheduleConfStruct_v16 out = ask(*store, r);
        // The expected list is passed twice: once as the pattern for which phases to show, once as
        // the text to match.
        EXPECT_EQ(describe(out, c.want), describe(c.want));
    }
}

// A second operation on the store while a change is under way gets the busy answer.
TEST_F(CompositeSchedule, BusyStoreAnswersRejectedWithoutPeriods) {
    // Built here and not by storeWith, since the callback has to ask this very store in the middle
    // of its own update.
    CChargingProfileV16 store(1, kOcppFolder, 230.0, 3, nullptr, &trace);
    ASSERT_EQ(store.clearAllChargingProfile(), 1);
    GetCompositeScheduleConfStruct_v16 during{};
    // 7 and 5 are values the busy answer must not leave behind: finding 1 and 0 afterwards shows
    // that both fields were written by the call.
    during.status = 7;
    during.periodCount = 5;
    OCPP_ERROR_v16 result = OCPP_ERROR_v16::NONE;
    bool asked = false;
    // Runs inside the store's update, on the same thread, whenever the store reaches a trace
    // point. It is set after the clear above, so the first point it sees belongs to the install.
    trace.onPoint = [&] {
        if (asked)
            return;
        // Set before the query, which may reach a trace point itself; the callback then returns at
        // once instead of asking again without end.
        asked = true;
        timeval now{kNow, 0};
        result = store.getCompositeSchedule(&now, 1, 3600, nullptr, &during, kChargerMax, 0);
    };
    Received first(txDefault(1, 0).startsAt(kNow).at(0, "16.0"));
    // The install must succeed although a query came in halfway.
    ASSERT_EQ(store.updateChargingProfile(1, first.get()), OCPP_ERROR_v16::NONE);
    // The callback refers to locals that are destroyed before the store and the trace, so it is
    // taken out as soon as it has served.
    trace.onPoint = nullptr;
    ASSERT_TRUE(asked);  // asked while the profile was being installed
    EXPECT_EQ(result, OCPP_ERROR_v16::BUSY);
    EXPECT_EQ(during.status, 1);
    EXPECT_EQ(during.periodCount, 0);

    // Not busy any more: the installed profile.
    GetCompositeScheduleConfStruct_v16 out{};
    timeval now{kNow, 0};
    // The same request as the refused one, so the only difference is that no change is under way.
    ASSERT_EQ(store.getCompositeSchedule(&now, 1, 3600, nullptr, &out, kChargerMax, 0),
              OCPP_ERROR_v16::NONE);
    ASSERT_EQ(out.periodCount, 1);
    EXPECT_STREQ(out.period[0].limit, "16.0");
}

TEST_F(CompositeSchedule, CombineGivesWhatGoesOnAfterTheSchedule) {
    // Two purposes with different ways of ending: the maximum does not recur, the default is
    // daily, with 7200 W in the first hour from 08:00 and 11040 W after it.
    auto store = storeWith(
        {maxProfile(1, 0).startsAt(kNow).at(0, "16.0"),
         txDefault(2, 0).daily(kDailyAt0800).inWatts().at(0, "7200.0", 3).at(3600, "11040.0", 3)});
    cp__ChargingRateUnitType amperes = ChargingRateUnitType_A;
    cp__ChargingRateUnitType watts = ChargingRateUnitType_W;
    // Not initialized here, so the counts and the duration checked below have to come from
    // combineProfiles. Its first argument picks the purpose: 1 the maximum, 2 the TxProfile, 3 the
    // default. It returns -1 for a number that is no purpose and -10 when no limit goes on.
    charging_schedule_v16 out;
    // Not a purpose.
    EXPECT_EQ(store->combineProfiles(4, 3600, 1, kNow, &out, &amperes, 0), -1.0);
    // TxProfile: none installed.
    EXPECT_EQ(store->combineProfiles(2, 3600, 1, kNow, &out, &amperes, 0), -10.0);
    // -10 comes back both for an empty purpose and for a schedule that does not recur; the period
    // count tells the two apart, 0 here and 1 for the maximum.
    EXPECT_EQ(out.sizechargingSchedulePeriod, 0);
    // Not recurring: nothing goes on.
    EXPECT_EQ(store->combineProfiles(1, 3600, 1, kNow, &out, &amperes, 0), -10.0);
    ASSERT_EQ(out.sizechargingSchedulePeriod, 1);
    // Recurring, the request reaching into tomorrow's recurrence: its first period, 7200 W
    // on three phases, in tenths of an ampere whatever unit was asked.
    for (cp__ChargingRateUnitType* unit : {&amperes, &watts}) {
        SCOPED_TRACE(*unit);
        // 7200 / (240 * 3) = 10 A, that is 100 tenths. The 80000 s asked for reach past 79200 s,
        // when tomorrow's recurrence begins, so its first period is the one that goes on.
        EXPECT_NEAR(store->combineProfiles(3, 80000, 1, kNow, &out, unit, 0), 100.0, 1e-9);
        // The schedule itself ends where today's recurrence does, at 79200 s, and not at the 80000
        // s requested.
        EXPECT_EQ(out.duration, 79200);
    }
    // Within today's recurrence: its last period, 11040 W.
    EXPECT_NEAR(store->combineProfiles(3, 3600, 1, kNow, &out, &amperes, 0), 11040.0 / 720.0 * 10.0,
                1e-9);
}

// The limit of a profile's periods at t (the last begun).
double limitAt(const Plan& plan, int t) {
    // -1 is returned when no period has begun by t. The last match wins, so the periods must be
    // listed in rising order of start, as the test below adds them.
    double limit = -1.0;
    for (const PeriodFields& p : plan.fields.periods)
        if (p.startPeriod <= t)
            limit = std::strtod(p.limit.c_str(), nullptr);
    return limit;
}

TEST_F(CompositeSchedule, MergeKeepsTheFirst32Periods) {
    // Two profiles of 32 periods whose changes interleave: 64 changes in the merge.
    static const char* const maxLimits[] = {"20.0", "24.0"};
    static const char* const txLimits[] = {"22.0", "18.0"};
    // Kept as variables because they are used twice: installed in the store, and read by limitAt
    // to work out the expected limits.
    Plan max = maxProfile(1, 0).startsAt(kNow);
    Plan def = txDefault(2, 0).startsAt(kNow);
    for (int k = 0; k < 32; ++k) {
        // Maximum and default alternate so that the lower one keeps changing: 20 at 0, min(24, 22)
        // = 22 at 200, min(24, 18) = 18 at 300, still 18 at 400, then min(20, 22) = 20 at 500.
        // Even with equal neighbours joined this makes 48 periods, more than the 32 an answer
        // holds.
        max.at(200 * k, maxLimits[k % 2]);
        def.at(k == 0 ? 0 : 200 * k + 100, txLimits[k % 2]);
    }
    auto store = storeWith({max, def});
    Request r;
    // Far past the last change at 6300 s, so it is the number of periods, not the requested
    // duration, that cuts the schedule.
    r.duration = 86400;
    r.unit = ChargingRateUnitType_A;
    const GetCompositeScheduleConfStruct_v16 out = ask(*store, r);
    // Fatal, because the loop below reads 32 periods.
    ASSERT_EQ(out.periodCount, 32);
    EXPECT_EQ(out.period[0].startPeriod, 0);
    for (int p = 0; p < 32; ++p) {
        SCOPED_TRACE(p);
        const int t = out.period[p].startPeriod;
        // Starts must rise strictly; two periods at the same second would leave it open which one
        // holds.
        if (p > 0) {
            EXPECT_GT(t, out.period[p - 1].startPeriod);
        }
        // The maximum caps the default, so at any start the limit is the lower of the two.
        const double want = std::min(limitAt(max, t), limitAt(def, t));
        EXPECT_DOUBLE_EQ(std::strtod(out.period[p].limit, nullptr), want);
    }
}

// 32 periods a minute apart, alternating 16 A and 10 A.
Plan everyMinute(Plan plan, int step = 60) {
    // Takes the plan by value and gives back the filled copy, leaving the caller's as it was. The
    // last period starts at 31 * step, which is 1860 s with the default step.
    for (int k = 0; k < 32; ++k)
        plan.at(step * k, k % 2 ? "10.0" : "16.0");
    return plan;
}

// No periods are compared: the point is that each request comes back and passes the checks in ask.
// Durations of 1 or 2 s are far shorter than the 1860 s the periods span, and at the other end 1
// << 30 doubled no longer fits an int.
TEST_F(CompositeSchedule, RecurrenceUnrollEnds) {
    // The duration as given; -5 counts as none.
    const int durations[] = {-5, 1, 2, 60, 1 << 30, INT_MAX};
    for (int d : durations) {
        SCOPED_TRACE(d);
        for (bool weekly : {false, true}) {
            Plan plan = txDefault(1, 0);
            if (weekly)
                plan.weekly(kDailyAt0800);
            else
                plan.daily(kDailyAt0800);
            // storeWith clears the folder first, so each duration is tried with this one profile
            // alone, once daily and once weekly.
            auto store = storeWith({everyMinute(plan.lasts(d))});
            Request req;
            // A day from 10:00 reaches past the next daily start, 79200 s ahead, so the daily
            // profile has to be carried into another recurrence.
            req.duration = 86400;
            ask(*store, req);
        }
    }
}

// The largest stack in these tests: three purposes with ten levels each, 960 periods in all, asked
// for over a week.
TEST_F(CompositeSchedule, ThirtyRecurringProfilesOf32Periods) {
    const int durations[] = {-5, 1, 1 << 30, 7, 0};
    std::vector<Plan> profiles;
    int id = 1;
    for (cp__ChargingProfilePurposeType purpose : {kMax, kTxDefault, kTx})
        for (int level = 0; level < 10; ++level) {
            // The id runs on across purposes, 1 to 30, while levels start again at 0 for each
            // purpose, so no profile replaces another.
            Plan plan(id, purpose, level, 0);
            // Even levels recur daily and odd ones weekly. The 97 * id seconds shift each start,
            // from 97 s for the first to 2910 s for the last, so recurrences do not all begin
            // together.
            if (level % 2)
                plan.weekly(kDailyAt0800 + 97 * id);
            else
                plan.daily(kDailyAt0800 + 97 * id);
            // Durations go round by id: 1 s for id 1, 1 << 30 for id 2, then 7, 0 and -5. The step
            // grows with the level, so the 32 periods span 31 s at level 0 and 310 s at level 9.
            profiles.push_back(everyMinute(plan.lasts(durations[id % 5]), level + 1));
            ++id;
        }
    auto store = storeWith(profiles);
    // Once without a unit, which is answered in amperes, and once in watts, so both forms of the
    // answer are built from the full store.
    for (int unit : {-1, static_cast<int>(ChargingRateUnitType_W)}) {
        Request r;
        r.duration = 7 * 86400;
        r.unit = unit;
        r.startCharging = kNow - 100;
        // The result is dropped: what counts is that ask returns and finds no more than 32
        // periods.
        ask(*store, r);
    }
}

}  // namespace
