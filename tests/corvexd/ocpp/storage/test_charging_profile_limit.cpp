// The limit the installed charging profiles put on a connector at chosen moments.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "charging_profile_fixture.h"

namespace {

// Installs small sets of charging profiles and checks the limit the store derives from them at
// given moments. Cases that must not influence each other get a renewed store, while the
// recurrence tests run their steps over one store on purpose, so there the order of steps is part
// of the test. Out parameters start at marker values such as 42, which tells a written value from
// one left alone. Further tests cover a read in the middle of a change, the work spent on large
// stack levels and the order of the trace lines.
struct LimitCase {
    const char* name;
    std::vector<Plan> profiles;
    int64_t start;
    int64_t now;
    // With 0 no profile gives a limit: the limit then comes back as -1 and the unit is not
    // compared.
    int result;
    float limit;
    cp__ChargingRateUnitType unit;  // looked at with result 1
};

// The answer is the lower of two limits: the one from the Max profiles and the one from the Tx
// profiles, with TxDefault standing in when no Tx profile applies. Within a purpose the highest
// stack level with a period in force wins. Purpose goes before level: in TxOverTxDefault a Tx
// profile at level 0 gives 12 A although a TxDefault profile at level 5 says 8 A.
TEST_F(ChargingProfileLimit, CombinedLimitAtAMoment) {
    // Starts at 08:00 five days back. On the day of T0 it gives nothing at 07:00, since
    // yesterday's run is not carried over in a fresh store. At 09:00 exactly 3600 s have passed,
    // so the 20 A period already counts; at 10:30 the third one does.
    const Plan daily =
        tx(1, 0).daily(T0 - 5 * D + 8 * H).at(0, "10.0").at(H, "20.0").at(2 * H, "30.0");
    // Saturday 10:00, two weeks back.
    const Plan weekly =
        tx(1, 0).weekly(T0 - 12 * D + 10 * H).at(0, "10.0").at(D, "20.0").at(3 * D, "30.0");
    // Counted from the charging start. With a start at T0 + 1000, T0 + 2000 is 1000 s in and gives
    // 10 A, while T0 + 2900 is 1900 s in, past the 1800 s mark, and gives 20 A.
    const Plan relative = tx(1, 0).relative().at(0, "10.0").at(1800, "20.0");
    // Level 3 has no period before two hours have passed. At T0 + H the search therefore falls
    // through to level 1 and its 12 A; at T0 + 3 * H level 3 answers with 8 A, although level 1 is
    // still in force.
    const Plan levels31 = txDefault(1, 3).at(2 * H, "8.0");
    const Plan levels11 = txDefault(2, 1).at(0, "12.0");
    // The weekly profile's run near T0 begins on Saturday at T0 + 2 * D + 10 * H. It is 4 days and
    // 1 hour in at T0 + 6 * D + 11 * H, hence 30 A, but a day later a fresh store already looks to
    // the next Saturday and finds nothing. Profile id 999 at level 0 is special: after its
    // duration it keeps the connector at 0 A, where another id stops giving a limit. Watts are
    // turned into amperes only to compare; the winner is reported in its own unit.
    const LimitCase cases[] = {
        {"NoProfiles", {}, T0, T0 + H, 0, -1.0f, A},
        {"MaxAlone", {maxProfile(1, 0).at(0, "16.0")}, T0, T0 + H, 1, 16.0f, A},
        {"TxBelowMax",
         {maxProfile(1, 0).at(0, "16.0"), tx(2, 0).at(0, "10.0")},
         T0,
         T0 + H,
         1,
         10.0f,
         A},
        {"MaxBelowTx",
         {maxProfile(1, 0).at(0, "10.0"), tx(2, 0).at(0, "16.0")},
         T0,
         T0 + H,
         1,
         10.0f,
         A},
        {"TxOverTxDefault",
         {txDefault(1, 5).at(0, "8.0"), tx(2, 0).at(0, "12.0")},
         T0,
         T0 + H,
         1,
         12.0f,
         A},
        {"TxDefaultWithoutTx",
         {maxProfile(1, 0).at(0, "32.0"), txDefault(2, 0).at(0, "20.0")},
         T0,
         T0 + H,
         1,
         20.0f,
         A},
        {"HigherLevelNotStarted", {levels31, levels11}, T0, T0 + H, 1, 12.0f, A},
        {"HigherLevelStarted", {levels31, levels11}, T0, T0 + 3 * H, 1, 8.0f, A},
        {"MaxHigherLevelNotStarted",
         {maxProfile(1, 3).at(2 * H, "6.0"), maxProfile(2, 1).at(0, "10.0"),
          tx(3, 0).at(0, "16.0")},
         T0,
         T0 + H,
         1,
         10.0f,
         A},
        {"ValidToNowNotSelected",
         {tx(1, 2).until(T0 + H).at(0, "10.0"), tx(2, 1).at(0, "20.0")},
         T0,
         T0 + H,
         1,
         20.0f,
         A},
        {"ValidFromAheadNotSelected",
         {tx(1, 2).from(T0 + 2 * H).at(0, "10.0"), tx(2, 1).at(0, "20.0")},
         T0,
         T0 + H,
         1,
         20.0f,
         A},
        {"ExpiredProfile", {tx(1, 0).until(T0 + H / 2).at(0, "10.0")}, T0, T0 + H, 0, -1.0f, A},
        {"OtherConnector", {tx(1, 0).on(2).at(0, "10.0")}, T0, T0 + H, 0, -1.0f, A},
        {"NowBeforeStart", {tx(1, 0).at(0, "10.0")}, T0 + 2 * H, T0 + H, 0, -1.0f, A},
        {"MinChargingRateAboveLimit",
         {tx(1, 0).at(0, "6.0").minChargingRate("8.0")},
         T0,
         T0 + H,
         1,
         0.0f,
         A},
        {"MinChargingRateBelowLimit",
         {tx(1, 0).at(0, "10.0").minChargingRate("8.0")},
         T0,
         T0 + H,
         1,
         10.0f,
         A},
        {"NumberPhasesZero", {tx(1, 0).at(0, "16.0", 0)}, T0, T0 + H, 1, 0.0f, A},
        {"DurationRanOut",
         {tx(1, 0).startsAt(T0).lasts(1800).at(0, "16.0")},
         T0,
         T0 + H,
         0,
         -1.0f,
         A},
        {"DurationRanOutHeldAtZero",
         {tx(999, 0).startsAt(T0).lasts(1800).at(0, "16.0")},
         T0,
         T0 + H,
         1,
         0.0f,
         A},
        {"DurationRanOutHigherLevel",
         {tx(1, 2).lasts(1800).at(0, "10.0"), tx(2, 1).at(0, "20.0")},
         T0,
         T0 + H,
         1,
         20.0f,
         A},
        {"ExpiredMaxAlone", {maxProfile(1, 0).lasts(1800).at(0, "10.0")}, T0, T0 + H, 0, -1.0f, A},
        {"ExpiredMaxBesideTx",
         {maxProfile(1, 0).lasts(1800).at(0, "10.0"), tx(2, 0).at(0, "16.0")},
         T0,
         T0 + H,
         1,
         16.0f,
         A},
        {"DailyBeforeTodaysStart", {daily}, T0, T0 + 7 * H, 0, -1.0f, A},
        {"DailyAnHourAfterStart", {daily}, T0, T0 + 9 * H, 1, 20.0f, A},
        {"DailyLaterPeriod", {daily}, T0, T0 + 10 * H + 1800, 1, 30.0f, A},
        {"WeeklyBeforeThisWeeksStart", {weekly}, T0, T0 + D + 11 * H, 0, -1.0f, A},
        {"WeeklyFirstDay", {weekly}, T0, T0 + 2 * D + 11 * H, 1, 10.0f, A},
        {"WeeklySecondDay", {weekly}, T0, T0 + 3 * D + 11 * H, 1, 20.0f, A},
        {"WeeklyLastPeriodIntoNextWeek", {weekly}, T0, T0 + 6 * D + 11 * H, 1, 30.0f, A},
        {"WeeklyNextWeekNotStarted", {weekly}, T0, T0 + 7 * D + 11 * H, 0, -1.0f, A},
        {"RelativeFromStart", {relative}, T0 + 1000, T0 + 2000, 1, 10.0f, A},
        {"RelativeSecondPeriod", {relative}, T0 + 1000, T0 + 2900, 1, 20.0f, A},
        // 3680 W on one phase at 208 V is 17.7 A.
        {"WattMaxBelowAmpereTx",
         {maxProfile(1, 0).inWatts().at(0, "3680.0", 1), tx(2, 0).at(0, "32.0")},
         T0,
         T0 + H,
         1,
         3680.0f,
         W},
        // 7488 W on three phases at 208 V is 12 A.
        {"WattTxBelowAmpereMax",
         {maxProfile(1, 0).at(0, "16.0"), tx(2, 0).inWatts().at(0, "7488.0", 3)},
         T0,
         T0 + H,
         1,
         7488.0f,
         W},
        {"AmpereMaxBelowWattTx",
         {maxProfile(1, 0).at(0, "10.0"), tx(2, 0).inWatts().at(0, "7488.0", 3)},
         T0,
         T0 + H,
         1,
         10.0f,
         A},
        {"WattTxDefaultBelowAmpereMax",
         {maxProfile(1, 0).at(0, "32.0"), txDefault(2, 0).inWatts().at(0, "3680.0", 1)},
         T0,
         T0 + H,
         1,
         3680.0f,
         W},
        // Without numberPhases the store's three phases convert: 12 A.
        {"WattMaxOnStorePhasesBelowTx",
         {maxProfile(1, 0).inWatts().at(0, "7488.0"), tx(2, 0).at(0, "16.0")},
         T0,
         T0 + H,
         1,
         7488.0f,
         W},
        {"WattMaxOnStorePhasesAboveTx",
         {maxProfile(1, 0).inWatts().at(0, "7488.0"), tx(2, 0).at(0, "10.0")},
         T0,
         T0 + H,
         1,
         10.0f,
         A},
        {"WattMaxBelowWattTx",
         {maxProfile(1, 0).inWatts().at(0, "7488.0", 3), tx(2, 0).inWatts().at(0, "11000.0", 3)},
         T0,
         T0 + H,
         1,
         7488.0f,
         W},
    };
    // Result 0 must come with -1 and not with the 42 put in beforehand: the store writes -1 when
    // it has looked and found nothing, which sets this apart from the untouched value of a busy
    // store.
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A recurrence anchor saved by the daily or weekly case before would otherwise decide the
        // next one.
        renewStore();
        install(c.profiles);
        float limit = 42.0f;
        cp__ChargingRateUnitType unit = kUnset;
        EXPECT_EQ(store->getLimitValue(1, c.start, c.now, limit, unit, false), c.result);
        EXPECT_FLOAT_EQ(limit, c.limit);
        if (c.result == 1) {
            EXPECT_EQ(unit, c.unit);
        }
    }
}

// The select methods return a slot index, not a level or an id, and -1 when nothing fits. Their
// last argument is an exclusive upper bound on the level, with -1 for no bound; passing the level
// just tried is how a caller steps down to the next one.
TEST_F(ChargingProfileLimit, SelectionByLevelValidityAndConnector) {
    // Slots fill in the order of installation, each purpose from 0, so Tx ids 1 to 5 sit in slots
    // 0 to 4. For connector 1 at T0 + H, level 7 has not begun, level 6 ends at that very second
    // and level 5 belongs to connector 2. What remains is level 3 on connector 0, which counts for
    // every connector: slot 2.
    install({tx(1, 1), tx(2, 5).on(2), tx(3, 3).on(0), tx(4, 7).from(T0 + 2 * H),
             tx(5, 6).until(T0 + H), maxProfile(10, 2), maxProfile(11, 4).on(1),
             txDefault(20, 9).on(2), txDefault(21, 0)});
    using Select = int (CChargingProfileV16::*)(int, int64_t, int);
    const Select max = &CChargingProfileV16::selectMaxProfile;
    const Select def = &CChargingProfileV16::selectTxDefaultProfile;
    const Select txs = &CChargingProfileV16::selectTxProfile;
    const struct {
        const char* name;
        Select select;
        int connector;
        int64_t now;
        int below;
        int index;
    } cases[] = {
        {"TxHighestValid", txs, 1, T0 + H, -1, 2},
        {"TxBelowLevel", txs, 1, T0 + H, 3, 0},
        {"TxNothingBelow", txs, 1, T0 + H, 1, -1},
        {"TxOtherConnector", txs, 2, T0 + H, -1, 1},
        {"TxValidFromReached", txs, 1, T0 + 3 * H, -1, 3},
        {"TxBeforeValidTo", txs, 1, T0 + H / 2, -1, 4},
        {"MaxHighest", max, 1, T0 + H, -1, 1},
        {"MaxBelowLevel", max, 1, T0 + H, 4, 0},
        {"MaxNothingBelow", max, 1, T0 + H, 2, -1},
        {"MaxOtherConnector", max, 2, T0 + H, -1, 0},
        {"TxDefaultHighest", def, 2, T0 + H, -1, 0},
        {"TxDefaultOwnConnector", def, 1, T0 + H, -1, 1},
        {"TxDefaultNotForConnector", def, 2, T0 + H, 9, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A unique_ptr has no operator for member pointers, so the store is dereferenced first.
        EXPECT_EQ(((*store).*c.select)(c.connector, c.now, c.below), c.index);
    }
}

// Here one record is evaluated directly, without the selection by level and connector. The bounds
// differ from the selection: a moment equal to validTo still counts here, while the select methods
// already pass such a profile over.
TEST_F(ChargingProfileLimit, OneProfileOutsideTheSlots) {
    const struct {
        const char* name;
        Plan profile;
        int64_t start;
        int64_t now;
        int result;
        // An expired duration writes 0.0 even though the result is 0, so a caller must look at the
        // result before it uses the limit.
        float limit;  // 42 means untouched
    } cases[] = {
        {"InForce", tx(1, 0).at(0, "10.0").at(H, "20.0"), T0, T0 + H, 1, 20.0f},
        {"NowBeforeStart", tx(1, 0).at(0, "10.0"), T0 + H, T0, 0, 42.0f},
        {"BeforeValidFrom", tx(1, 0).from(T0 + 2 * H).at(0, "10.0"), T0, T0 + H, 0, 42.0f},
        {"AfterValidTo", tx(1, 0).until(T0 + H - 1).at(0, "10.0"), T0, T0 + H, 0, 42.0f},
        {"AtValidTo", tx(1, 0).until(T0 + H).at(0, "10.0"), T0, T0 + H, 1, 10.0f},
        // Its first recurrence starts tomorrow at 08:00.
        {"RecurringBeforeStartSchedule", tx(1, 0).daily(T0 + D + 8 * H).at(0, "10.0"), T0,
         T0 + 9 * H, 0, 42.0f},
        {"FirstPeriodAhead", tx(1, 0).at(1800, "10.0"), T0, T0 + 1000, 0, 42.0f},
        {"NoPeriods", tx(1, 0), T0, T0 + H, 0, 42.0f},
        {"DurationRanOut", tx(1, 0).lasts(1800).at(0, "10.0"), T0, T0 + H, 0, 0.0f},
        {"DurationLeft", tx(1, 0).lasts(2 * H).at(0, "10.0"), T0, T0 + H, 1, 10.0f},
        {"HeldAtZero", tx(999, 0).lasts(1800).at(0, "10.0"), T0, T0 + H, 1, 0.0f},
        {"HeldOnlyAtLevelZero", tx(999, 1).lasts(1800).at(0, "10.0"), T0, T0 + H, 0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renewStore();
        install({c.profile});
        // The evaluation takes a record of its own, not a slot index, so the test hands it a local
        // copy.
        cs_charging_profiles_v16 record = firstOf(kTx);
        float limit = 42.0f;
        EXPECT_EQ(store->getChargingProfileLimit(&record, c.start, c.now, limit, false), c.result);
        EXPECT_FLOAT_EQ(limit, c.limit);
    }
    float limit = 42.0f;
    // A null record gives result 0 and leaves the limit as it was.
    EXPECT_EQ(store->getChargingProfileLimit(nullptr, T0, T0 + H, limit, false), 0);
    EXPECT_FLOAT_EQ(limit, 42.0f);
}

// Each profile has its own saved start. At 09:00 the next day the Tx profile is still in the run
// that began at 20:00, thirteen hours in, so 16 A lies below the Max profile's 20 A. A start
// shared with the Max profile would put it one hour in and give 10 A. The steps need this order,
// because the second one relies on the start saved by the first.
TEST_F(ChargingProfileLimit, RecurringProfilesKeepTheirOwnAnchors) {
    // Daily from 08:00 and from 20:00, in different slots.
    install({maxProfile(1, 0).daily(T0 - 3 * D + 8 * H).at(0, "20.0"),
             tx(2, 0).daily(T0 - 3 * D + 20 * H).at(0, "10.0").at(2 * H, "16.0")});
    const struct {
        const char* name;
        int64_t now;
        float limit;
    } steps[] = {
        {"TxAnHourIn", T0 + 21 * H, 10.0f},
        {"TxThirteenHoursIn", T0 + D + 9 * H, 16.0f},
        {"BothNextDay", T0 + D + 21 * H, 10.0f},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        expectLimitAt(T0, s.now, s.limit);
    }
}

// All steps ask about 13:00. From a noon anchor that is one hour in, 10 A; from 06:00 it is seven
// hours in, past the six hour mark, 20 A. The second step passes 06:00 and still gets 10 A,
// because the saved noon anchor goes before the new charging start.
TEST_F(ChargingProfileLimit, RecurrenceAnchorStaysUntilReset) {
    // Without startSchedule the charging start gives the time of day.
    install({tx(1, 0).daily(0).at(0, "10.0").at(6 * H, "20.0")});
    enum Step { Evaluate, EvaluateAndReset, ResetVarsFirst };
    const struct {
        const char* name;
        Step step;
        int64_t start;
        float limit;
    } steps[] = {
        {"AnchoredAtNoon", Evaluate, T0 + 12 * H, 10.0f},
        {"AnchorKeptForOtherStart", Evaluate, T0 + 6 * H, 10.0f},
        {"AnchorUsedThenReset", EvaluateAndReset, T0 + 6 * H, 10.0f},
        {"AnchoredAfresh", Evaluate, T0 + 6 * H, 20.0f},
        {"AnchoredAfreshAfterResetVars", ResetVarsFirst, T0 + 12 * H, 10.0f},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.step == ResetVarsFirst)
            store->resetVars();
        // The last argument asks for a reset after the evaluation: this step still answers from
        // the old anchor, and the next one anchors anew.
        expectLimitAt(s.start, T0 + 13 * H, s.limit, s.step == EvaluateAndReset);
    }
}

// When a run's duration is over, a recurring profile begins again before the day is out. The new
// run does not start on the old one's end: at 09:30 a run from 09:00 would be 1800 s in and give
// 20 A, but 10 A is expected. The values fit a run counted from the evaluation that meets the end,
// so 10:00 is 1800 s in, and 10:45 lies beyond its hour and starts another.
TEST_F(ChargingProfileLimit, RecurringProfileRunsAgainAfterItsDuration) {
    install({tx(1, 0).daily(T0 - 2 * D + 8 * H).lasts(H).at(0, "10.0").at(1800, "20.0")});
    const struct {
        const char* name;
        int64_t now;
        float limit;
    } steps[] = {
        {"FirstPeriod", T0 + 8 * H + 600, 10.0f},
        {"SecondPeriod", T0 + 8 * H + 2400, 20.0f},
        {"RestartedAfterDuration", T0 + 9 * H + 1800, 10.0f},
        {"SecondPeriodOfRestart", T0 + 10 * H, 20.0f},
        {"RestartedAgain", T0 + 10 * H + 2700, 10.0f},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        expectLimitAt(T0, s.now, s.limit);
    }
}

// The text is replaced only when the profile's limit is lower. The profile is evaluated with a
// charging start of 0, so a relative one is far past its last period and gives 20 A, and one with
// a duration of an hour has long run out and changes nothing. A limit of 1e15 is lower than 9e20,
// but written out it has fifteen digits before the point and does not fit, so the old text stays.
TEST_F(ChargingProfileLimit, LimitTextLoweredToTheProfileAtTimeZero) {
    const Plan relative = tx(1, 0).relative().at(0, "10.0").at(1800, "20.0");
    const struct {
        const char* name;
        Plan profile;
        const char* before;
        const char* after;
    } cases[] = {
        {"Lowered", relative, "32.0", "20.0"},
        {"AlreadyLower", relative, "16.0", "16.0"},
        {"Equal", relative, "20.0", "20.0"},
        {"NoLimitInForce", tx(1, 0).relative().lasts(H).at(0, "10.0"), "32.0", "32.0"},
        {"LimitDoesNotFitTheText", tx(1, 0).relative().at(0, "1e15"), "9e20", "9e20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renewStore();
        install({c.profile});
        cs_charging_profiles_v16 record = firstOf(kTx);
        char text[CHARGING_PROFILE_TEXT_SIZE] = {};
        std::strcpy(text, c.before);
        store->checkAndUpdateLimit(&record, T0 + 2000, text);
        EXPECT_STREQ(text, c.after);
    }
    cs_charging_profiles_v16 record = firstOf(kTx);
    // A null text or record must be accepted without a crash; there is nothing to compare
    // afterwards.
    store->checkAndUpdateLimit(&record, T0, nullptr);
    store->checkAndUpdateLimit(nullptr, T0, nullptr);
}

// Both ways of evaluating use the same record but need different anchors. If the lowering saved
// its midnight anchor, the last evaluation at 14:00 would be fourteen hours in and give 20 A
// instead of the 10 A that follow from noon.
TEST_F(ChargingProfileLimit, LoweringLeavesTheRecurrenceAnchorsAlone) {
    install({tx(1, 0).daily(0).at(0, "10.0").at(6 * H, "20.0")});
    cs_charging_profiles_v16 record = firstOf(kTx);
    float limit = -1.0f;
    // Anchored at noon by the charging start.
    ASSERT_EQ(store->getChargingProfileLimit(&record, T0 + 12 * H, T0 + 13 * H, limit, false), 1);
    EXPECT_FLOAT_EQ(limit, 10.0f);
    // Anchored at midnight by time 0: thirteen hours in.
    char text[CHARGING_PROFILE_TEXT_SIZE] = "32.0";
    store->checkAndUpdateLimit(&record, T0 + 13 * H, text);
    EXPECT_STREQ(text, "20.0");
    ASSERT_EQ(store->getChargingProfileLimit(&record, T0 + 12 * H, T0 + 14 * H, limit, false), 1);
    EXPECT_FLOAT_EQ(limit, 10.0f);
}

// The reads run inside the change, on the same thread, through a hook in the trace. They must
// return at once, since waiting for the change to finish would never end.
TEST_F(ChargingProfileLimit, ReadersAnswerBusyDuringAChange) {
    install({tx(1, 0).at(0, "10.0")});
    bool looked = false;
    trace.onPoint = [&] {
        // Set before the reads, so that a trace point reached by one of them does not start the
        // whole block again.
        if (looked)
            return;
        looked = true;
        float limit = 42.0f;
        cp__ChargingRateUnitType unit = kUnset;
        EXPECT_EQ(store->getLimitValue(1, T0, T0 + H, limit, unit, false), 0);
        EXPECT_FLOAT_EQ(limit, 42.0f);
        EXPECT_EQ(unit, kUnset);
        EXPECT_EQ(store->selectTxProfile(1, T0 + H, -1), -1);
        EXPECT_EQ(store->selectTxDefaultProfile(1, T0 + H, -1), -1);
        EXPECT_EQ(store->selectMaxProfile(1, T0 + H, -1), -1);
    };
    // The store's trace point while it installs the periods.
    install({tx(2, 1).at(0, "12.0")});
    // The hook holds references to locals of this test, so it is taken out before they go.
    trace.onPoint = nullptr;
    EXPECT_TRUE(looked);
    float limit = -1.0f;
    cp__ChargingRateUnitType unit = A;
    EXPECT_EQ(store->getLimitValue(1, T0, T0 + H, limit, unit, false), 1);
    EXPECT_FLOAT_EQ(limit, 12.0f);
}

// The step down goes from one held level to the next and does not count through the numbers
// between. Trace points serve as the measure of work, so a level of two billion must pass as many
// of them as level 2.
TEST_F(ChargingProfileLimit, StackLevelNumbersAddNoWork) {
    // The higher level's period lies ahead, so the walk goes on to level 1.
    const int highLevels[] = {2, 2000000000};
    int points[2] = {};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(highLevels[i]);
        renewStore();
        install({maxProfile(1, highLevels[i]).at(2 * H, "6.0"), maxProfile(2, 1).at(0, "10.0"),
                 tx(3, highLevels[i]).at(2 * H, "6.0"), tx(4, 1).at(0, "16.0")});
        float limit = -1.0f;
        cp__ChargingRateUnitType unit = A;
        // Counted from here, to leave out the points passed while installing.
        trace.points = 0;
        EXPECT_EQ(store->getLimitValue(1, T0, T0 + H, limit, unit, false), 1);
        points[i] = trace.points;
        EXPECT_FLOAT_EQ(limit, 10.0f);
    }
    EXPECT_EQ(points[0], points[1]);
}

// Records the lines it is handed.
class RecordingTrace : public ChargingProfileTrace {
public:
    bool wanted() override { return true; }
    void line(const char* text) override { lines.emplace_back(text); }
    void skipped() override {}
    std::vector<std::string> lines;
};

TEST_F(ChargingProfileLimit, TraceLinesOfAnEvaluation) {
    RecordingTrace recording;
    // The old store goes first; plain assignment would build the new one while the old one still
    // exists over the same folder.
    store.reset();
    store = std::make_unique<CChargingProfileV16>(1, kOcppFolder, 208.0, 3, nullptr, &recording);
    install({tx(1, 0).daily(T0 - D + 8 * H).at(0, "10.0").at(H, "20.0").minChargingRate("8.0")});
    // Drops the lines written while building the store and installing.
    recording.lines.clear();
    float limit = -1.0f;
    cp__ChargingRateUnitType unit = A;
    ASSERT_EQ(store->getLimitValue(1, T0, T0 + 9 * H, limit, unit, false), 1);
    const std::string expected[] = {
        "[selectMaxProfile] got stackLevel=-1 index=-1",
        "[getLimitValue] bRet = 0 fLimit=-1.000000 nType=1",
        "[getChargingProfileLimit] recurrencyKind=Daily range=86400",
        "[getChargingProfileLimit] scheduleStartTimeSec=1767254400 startChargingTimeSec=1767225600 "
        "nowTimeSec=1767258000 start_time_saved=1767254400 end_time=1767340800",
        "[getChargingProfileLimit] check period: scheduleStartTimeSec=1767254400 "
        "startPeriod[1]=3600 "
        "sum=1767258000 nowTimeSec=1767258000 fLimit=20.000000",
        "[getChargingProfileLimit] (1) fLimit 20.000000",
        "[getLimitValue] *** fLimit=20.000000",
    };
    // In this order, among the lines with local times.
    size_t at = 0;
    // Walks the recorded lines once and moves on in the expected list at each match, so other
    // lines may stand between but the order must hold.
    for (const std::string& line : recording.lines)
        if (at < std::size(expected) && line == expected[at])
            ++at;
    // The count equals the number of lines found, which makes it the index of the first missing
    // one; the clamp keeps that index inside the array.
    EXPECT_EQ(at, std::size(expected))
        << "missing: " << expected[std::min(at, std::size(expected) - 1)];

    char text[CHARGING_PROFILE_TEXT_SIZE] = "32.0";
    cs_charging_profiles_v16 record = firstOf(kTx);
    recording.lines.clear();
    store->checkAndUpdateLimit(&record, T0 + 9 * H, text);
    ASSERT_FALSE(recording.lines.empty());
    EXPECT_EQ(recording.lines.back(),
              "[checkAndUpdateLimit] (before) szLimit=32.0 (after) szLimit=20.000000");
    // The store holds a pointer to the local trace, so it has to go before this function returns.
    store.reset();
}

}  // namespace
