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

#include "cchargingprofilev16.h"
#include "storage_fixture.h"

namespace {

// 2030-01-02T10:00:00Z, a Wednesday.
constexpr int64_t kNow = 1893578400;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;
constexpr double kChargerMax = 320.0;  // tenths of an ampere
constexpr int kAbsent = INT_MIN;

class SilentTrace : public ChargingProfileTrace {
public:
    bool wanted() override { return false; }
    void line(const char*) override {}
    void skipped() override {}
};

struct PeriodSpec {
    int start;
    const char* limit;
    int phases;  // 0: not given
};

// A profile as the central system sends it; the setters read like the profile.
struct ProfileSpec {
    int connector = 0;
    int id = 1;
    cp__ChargingProfilePurposeType purpose = ChargingProfilePurposeType_TxDefaultProfile;
    int stackLevel = 0;
    int kind = ChargingProfileKind_Absolute;
    int recurrency = kAbsent;
    int64_t start = kNow;  // 0: not given
    int duration = kAbsent;
    int64_t validFrom = 0;
    int64_t validTo = 0;
    cp__ChargingRateUnitType unit = ChargingRateUnitType_A;
    std::vector<PeriodSpec> periods;

    ProfileSpec& on(int c) {
        connector = c;
        return *this;
    }
    ProfileSpec& level(int l) {
        stackLevel = l;
        return *this;
    }
    ProfileSpec& from(int64_t s) {
        start = s;
        return *this;
    }
    ProfileSpec& lasting(int d) {
        duration = d;
        return *this;
    }
    ProfileSpec& relative() {
        kind = ChargingProfileKind_Relative;
        start = 0;
        return *this;
    }
    ProfileSpec& recurring(int r) {
        kind = ChargingProfileKind_Recurring;
        recurrency = r;
        return *this;
    }
    ProfileSpec& valid(int64_t f, int64_t t) {
        validFrom = f;
        validTo = t;
        return *this;
    }
    ProfileSpec& watts() {
        unit = ChargingRateUnitType_W;
        return *this;
    }
    ProfileSpec& with(std::vector<PeriodSpec> p) {
        periods = std::move(p);
        return *this;
    }
};

ProfileSpec maxProfile(int id) {
    ProfileSpec p;
    p.id = id;
    p.purpose = ChargingProfilePurposeType_ChargePointMaxProfile;
    return p;
}
ProfileSpec txProfile(int id) {
    ProfileSpec p;
    p.id = id;
    p.purpose = ChargingProfilePurposeType_TxProfile;
    return p;
}
ProfileSpec txDefault(int id) {
    ProfileSpec p;
    p.id = id;
    return p;
}

// The received record of a spec; owns everything the record points to.
class ProfileBuilder {
public:
    explicit ProfileBuilder(const ProfileSpec& spec) : spec_(spec) {
        profile_.chargingProfileId = spec.id;
        profile_.stackLevel = spec.stackLevel;
        profile_.chargingProfilePurpose = spec.purpose;
        profile_.chargingProfileKind = spec.kind;
        if (spec.recurrency != kAbsent) {
            recurrency_ = spec.recurrency;
            profile_.recurrencyKind = &recurrency_;
        }
        if (spec.validFrom) {
            validFrom_.tv_sec = spec.validFrom;
            profile_.validFrom = &validFrom_;
        }
        if (spec.validTo) {
            validTo_.tv_sec = spec.validTo;
            profile_.validTo = &validTo_;
        }
        if (spec.duration != kAbsent) {
            duration_ = spec.duration;
            schedule_.duration = &duration_;
        }
        if (spec.start) {
            start_.tv_sec = spec.start;
            schedule_.startSchedule = &start_;
        }
        schedule_.chargingRateUnit = spec.unit;
        limits_.reserve(spec.periods.size());
        phases_.reserve(spec.periods.size());
        for (const PeriodSpec& p : spec.periods) {
            limits_.emplace_back(p.limit);
            phases_.push_back(p.phases);
        }
        for (size_t i = 0; i < spec.periods.size(); ++i) {
            cp__ChargingSchedulePeriod period;
            period.startPeriod = spec.periods[i].start;
            period.limit = &limits_[i][0];
            period.numberPhases = phases_[i] ? &phases_[i] : nullptr;
            periods_.push_back(period);
        }
        schedule_.chargingSchedulePeriodCount = static_cast<int32_t>(periods_.size());
        schedule_.chargingSchedulePeriod = periods_.data();
        profile_.chargingSchedule = &schedule_;
    }
    ProfileBuilder(const ProfileBuilder&) = delete;
    ProfileBuilder& operator=(const ProfileBuilder&) = delete;

    cp__ChargingProfile* get() { return &profile_; }

private:
    ProfileSpec spec_;
    cp__ChargingProfile profile_;
    cp__ChargingSchedule schedule_;
    std::vector<cp__ChargingSchedulePeriod> periods_;
    std::vector<std::string> limits_;
    std::vector<int> phases_;
    int recurrency_ = 0;
    int duration_ = 0;
    timeval validFrom_{};
    timeval validTo_{};
    timeval start_{};
};

struct Want {
    int start;
    const char* limit;
    int phases;  // 0: not checked
};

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
    for (int p = 0; p < out.periodCount && p < 32; ++p) {
        const bool phases = p < static_cast<int>(like.size()) && like[p].phases != 0;
        got.push_back({out.period[p].startPeriod, out.period[p].limit,
                       phases ? out.period[p].numberPhases : 0});
    }
    return describe(got);
}

class CompositeSchedule : public StorageTest {
protected:
    SilentTrace trace;

    struct Request {
        int connector = 1;
        int duration = 0;
        int unit = -1;  // -1 not given, else cp__ChargingRateUnitType
        int64_t startCharging = 0;
    };

    // A store with the profiles installed; nothing else left from earlier cases.
    std::unique_ptr<CChargingProfileV16> storeWith(const std::vector<ProfileSpec>& profiles,
                                                   double volts = 230.0, int phases = 3) {
        auto store =
            std::make_unique<CChargingProfileV16>(1, kOcppFolder, volts, phases, nullptr, &trace);
        EXPECT_EQ(store->clearAllChargingProfile(), 1);
        for (const ProfileSpec& spec : profiles) {
            ProfileBuilder builder(spec);
            EXPECT_EQ(store->updateChargingProfile(spec.connector, builder.get()),
                      OCPP_ERROR_v16::NONE)
                << "profile " << spec.id;
        }
        return store;
    }

    static GetCompositeScheduleConfStruct_v16 ask(CChargingProfileV16& store, const Request& r) {
        GetCompositeScheduleConfStruct_v16 out{};
        timeval now{kNow, 0};
        cp__ChargingRateUnitType unit = static_cast<cp__ChargingRateUnitType>(r.unit);
        EXPECT_EQ(
            store.getCompositeSchedule(&now, r.connector, r.duration, r.unit < 0 ? nullptr : &unit,
                                       &out, kChargerMax, r.startCharging),
            OCPP_ERROR_v16::NONE);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.duration, r.duration);
        EXPECT_EQ(out.scheduleStart.tv_sec, kNow);
        EXPECT_EQ(out.chargingRateUnit, r.unit < 0 ? ChargingRateUnitType_A : r.unit);
        EXPECT_EQ(out.startSchedule.tv_sec, 0);
        EXPECT_STREQ(out.minChargingRate, "");
        EXPECT_LE(out.periodCount, 32);
        return out;
    }
};

struct Case {
    const char* name;
    std::vector<ProfileSpec> profiles;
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

TEST_F(CompositeSchedule, FollowsTheStackingRules) {
    const int W = ChargingRateUnitType_W;
    const int A = ChargingRateUnitType_A;
    const Case cases[] = {
        {"no profile", {}, 3600, A, {}},
        {"a period that has begun holds from now; the profile runs a week from its start",
         {txDefault(1).from(kNow - kHour).with({{0, "16.0", 0}, {7200, "10.0", 0}})},
         86400,
         A,
         {{0, "16.0", 0}, {3600, "10.0", 0}}},
        {"neighbours with equal limits are one period; the charger maximum after the profile",
         {txDefault(1).lasting(7200).with({{0, "16.0", 0}, {1800, "16.0", 0}, {3600, "10.0", 0}})},
         10800,
         A,
         {{0, "16.0", 0}, {3600, "10.0", 0}, {7200, "32.0", 0}}},
        {"W as A at 208 V on one phase",
         {txDefault(1).watts().lasting(86400).with({{0, "3680.0", 1}})},
         3600,
         A,
         {{0, "17.7", 0}},
         0,
         208.0,
         1},
        {"the higher stack level first, the lower one's period in force at its end",
         {txDefault(1).level(2).lasting(1800).with({{0, "10.0", 0}}),
          txDefault(2).level(1).lasting(86400).with({{0, "16.0", 0}, {900, "20.0", 0}})},
         3600,
         A,
         {{0, "10.0", 0}, {1800, "20.0", 0}}},
        {"TxProfile over TxDefaultProfile, then the TxDefaultProfile period in force",
         {txProfile(1).lasting(3600).with({{0, "10.0", 0}}),
          txDefault(2).with({{0, "16.0", 0}, {1800, "20.0", 0}})},
         7200,
         A,
         {{0, "10.0", 0}, {3600, "20.0", 0}}},
        {"ChargePointMaxProfile caps a higher TxProfile",
         {maxProfile(1).with({{0, "10.0", 0}}), txProfile(2).with({{0, "16.0", 0}})},
         3600,
         A,
         {{0, "10.0", 0}}},
        {"a TxProfile under the ChargePointMaxProfile keeps its own limit",
         {maxProfile(1).with({{0, "16.0", 0}}), txProfile(2).with({{0, "10.0", 0}})},
         3600,
         A,
         {{0, "10.0", 0}}},
        {"relative without a session: from now",
         {txProfile(1).relative().lasting(1200).with({{0, "8.0", 0}, {600, "12.0", 0}})},
         1800,
         A,
         {{0, "8.0", 0}, {600, "12.0", 0}, {1200, "32.0", 0}}},
        {"relative within a session: from its start",
         {txProfile(1).relative().lasting(1200).with({{0, "8.0", 0}, {600, "12.0", 0}})},
         1800,
         A,
         {{0, "8.0", 0}, {300, "12.0", 0}, {900, "32.0", 0}},
         kNow - 300},
        {"validTo before now: left out",
         {txDefault(1).valid(0, kNow - 60).with({{0, "10.0", 0}})},
         3600,
         A,
         {}},
        {"validTo at now: left out",
         {txDefault(1).valid(0, kNow).with({{0, "10.0", 0}})},
         3600,
         A,
         {}},
        {"validFrom after now: left out",
         {txDefault(1).valid(kNow + 60, 0).with({{0, "10.0", 0}})},
         3600,
         A,
         {}},
        {"valid at the request: taken",
         {txDefault(1).valid(kNow - 60, kNow + kDay).with({{0, "10.0", 0}})},
         3600,
         A,
         {{0, "10.0", 0}}},
        {"a profile whose duration has run out: left out",
         {txDefault(1).from(kNow - 7200).lasting(3600).with({{0, "10.0", 0}})},
         3600,
         A,
         {}},
        {"cut at the requested duration",
         {txDefault(1).with({{0, "16.0", 0}, {3600, "10.0", 0}})},
         1800,
         A,
         {{0, "16.0", 0}}},
        {"a period starting exactly at the requested duration stays",
         {txDefault(1).with({{0, "16.0", 0}, {3600, "10.0", 0}})},
         3600,
         A,
         {{0, "16.0", 0}, {3600, "10.0", 0}}},
        {"three purposes: TxProfile, then TxDefaultProfile, all under the maximum",
         {maxProfile(1).with({{0, "20.0", 0}}),
          txDefault(2).with({{0, "16.0", 0}, {7200, "24.0", 0}}),
          txProfile(3).lasting(3600).with({{0, "10.0", 0}})},
         10800,
         A,
         {{0, "10.0", 0}, {3600, "16.0", 0}, {7200, "20.0", 0}}},
        {"a profile for another connector does not count",
         {txDefault(1).on(2).level(1).with({{0, "10.0", 0}}),
          txDefault(2).on(0).level(0).with({{0, "16.0", 0}})},
         3600,
         A,
         {{0, "16.0", 0}}},
        {"a profile for the asked connector counts",
         {txDefault(1).on(2).level(1).with({{0, "10.0", 0}}),
          txDefault(2).on(0).level(0).with({{0, "16.0", 0}})},
         3600,
         A,
         {{0, "10.0", 0}},
         0,
         230.0,
         3,
         2},

        // Units: 240 V.
        {"A as W, three phases",
         {txDefault(1).with({{0, "16.0", 3}})},
         3600,
         W,
         {{0, "11520.0", 3}}},
        {"A as W, one phase", {txDefault(1).with({{0, "16.0", 1}})}, 3600, W, {{0, "3840.0", 1}}},
        {"W as A, three phases",
         {txDefault(1).watts().with({{0, "11040.0", 3}})},
         3600,
         A,
         {{0, "15.3", 3}}},
        {"W as A, one phase",
         {txDefault(1).watts().with({{0, "3840.0", 1}})},
         3600,
         A,
         {{0, "16.0", 1}}},
        {"no unit asked: A",
         {txDefault(1).watts().with({{0, "11040.0", 3}})},
         3600,
         -1,
         {{0, "15.3", 0}}},
        {"W kept as written for W",
         {txDefault(1).watts().with({{0, "11040.0", 3}})},
         3600,
         W,
         {{0, "11040.0", 3}}},
        {"no phases given: the store's three",
         {txDefault(1).with({{0, "16.0", 0}})},
         3600,
         W,
         {{0, "11520.0", 3}}},
        {"no phases given: the store's one",
         {txDefault(1).with({{0, "16.0", 0}})},
         3600,
         W,
         {{0, "3840.0", 1}},
         0,
         230.0,
         1},
        {"a maximum in W over a default in A, asked in A",
         {maxProfile(1).watts().with({{0, "7200.0", 3}}), txDefault(2).with({{0, "16.0", 3}})},
         3600,
         A,
         {{0, "10.0", 0}}},
        {"a maximum in W over a default in A, asked in W",
         {maxProfile(1).watts().with({{0, "7200.0", 3}}), txDefault(2).with({{0, "16.0", 3}})},
         3600,
         W,
         {{0, "7200.0", 0}}},
        {"a high maximum in W leaves the default in A",
         {maxProfile(1).watts().with({{0, "22080.0", 3}}), txDefault(2).with({{0, "16.0", 3}})},
         3600,
         W,
         {{0, "11520.0", 0}}},
        {"the charger maximum after the schedule, in W with the store's phases",
         {txDefault(1).lasting(3600).with({{0, "16.0", 3}})},
         7200,
         W,
         {{0, "11520.0", 3}, {3600, "23040.0", 3}}},

        // Recurrence. The station anchors a recurring profile at its time of day (Daily)
        // or its time of the week (Weekly, weeks counted from Thursday 00:00 UTC) in the
        // current day or week, and after the current recurrence goes on with its first
        // period.
        {"daily: today's recurrence began at 08:00, tomorrow's begins at 08:00",
         {txDefault(1)
              .recurring(RecurrencyKind_Daily)
              .from(kDailyAt0800)
              .with({{0, "10.0", 0}, {3600, "16.0", 0}})},
         80000,
         A,
         {{0, "16.0", 0}, {79200, "10.0", 0}}},
        {"daily: today's recurrence at 11:00 still ahead, a lower profile until then",
         {txDefault(1)
              .level(1)
              .recurring(RecurrencyKind_Daily)
              .from(kDailyAt0800 + 3 * kHour)
              .with({{0, "10.0", 0}, {3600, "16.0", 0}}),
          txDefault(2).level(0).with({{0, "20.0", 0}})},
         10800,
         A,
         {{0, "20.0", 0}, {3600, "10.0", 0}, {7200, "16.0", 0}}},
        {"weekly: Tuesday's period holds on Wednesday",
         {txDefault(1)
              .recurring(RecurrencyKind_Weekly)
              .from(kMondayAt0600)
              .with({{0, "20.0", 0}, {86400, "12.0", 0}})},
         86400,
         A,
         {{0, "12.0", 0}}},
        {"weekly: begun this morning at 06:00, its second day from tomorrow 06:00",
         {txDefault(1)
              .recurring(RecurrencyKind_Weekly)
              .from(kMondayAt0600 + 2 * kDay)
              .with({{0, "20.0", 0}, {86400, "12.0", 0}})},
         86400,
         A,
         {{0, "20.0", 0}, {72000, "12.0", 0}}},
        {"a recurring profile in W goes on in amperes",
         {txDefault(1)
              .recurring(RecurrencyKind_Daily)
              .from(kDailyAt0800)
              .watts()
              .with({{0, "7200.0", 3}, {3600, "11040.0", 3}})},
         80000,
         A,
         {{0, "15.3", 0}, {79200, "10.0", 0}}},
        {"a recurring profile in W goes on in W",
         {txDefault(1)
              .recurring(RecurrencyKind_Daily)
              .from(kDailyAt0800)
              .watts()
              .with({{0, "7200.0", 3}, {3600, "11040.0", 3}})},
         80000,
         W,
         {{0, "11040.0", 3}, {79200, "7200.0", 3}}},

        // Stacking over time.
        {"a higher profile starting later: the lower one before and after it",
         {txDefault(1).level(5).from(kNow + kHour).lasting(3600).with({{0, "8.0", 0}}),
          txDefault(2).level(1).with({{0, "16.0", 0}})},
         10800,
         A,
         {{0, "16.0", 0}, {3600, "8.0", 0}, {7200, "16.0", 0}}},
        {"a lower profile ending within a higher one adds nothing",
         {txDefault(1).level(3).lasting(7200).with({{0, "10.0", 0}}),
          txDefault(2).level(2).lasting(3600).with({{0, "20.0", 0}}),
          txDefault(3).level(1).with({{0, "16.0", 0}})},
         10800,
         A,
         {{0, "10.0", 0}, {7200, "16.0", 0}}},
        {"a middle profile starting later shows over the lowest one",
         {txDefault(1).level(3).lasting(3600).with({{0, "10.0", 0}}),
          txDefault(2).level(2).from(kNow + 5400).lasting(3600).with({{0, "20.0", 0}}),
          txDefault(3).level(1).with({{0, "16.0", 0}})},
         10800,
         A,
         {{0, "10.0", 0}, {3600, "16.0", 0}, {5400, "20.0", 0}, {9000, "16.0", 0}}},
        // The station's rule: a profile that begins after the stacked ones have ended, with
        // none in between, is left out of the purpose's schedule.
        {"a profile starting after a gap adds nothing",
         {txDefault(1).level(3).lasting(3600).with({{0, "10.0", 0}}),
          txDefault(2).level(2).from(kNow + 5400).lasting(3600).with({{0, "20.0", 0}})},
         10800,
         A,
         {{0, "10.0", 0}, {3600, "32.0", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = storeWith(c.profiles, c.volts, c.phases);
        Request r;
        r.connector = c.connector;
        r.duration = c.duration;
        r.unit = c.unit;
        r.startCharging = c.startCharging;
        const GetCompositeScheduleConfStruct_v16 out = ask(*store, r);
        EXPECT_EQ(describe(out, c.want), describe(c.want));
    }
}

// A second operation on the store while a change is under way gets the busy answer.
class ReentrantTrace : public ChargingProfileTrace {
public:
    CChargingProfileV16* store = nullptr;
    OCPP_ERROR_v16 result = OCPP_ERROR_v16::NONE;
    GetCompositeScheduleConfStruct_v16 out{};
    bool asked = false;

    bool wanted() override {
        if (store && !asked) {
            asked = true;
            timeval now{kNow, 0};
            out.status = 7;
            out.periodCount = 5;
            result = store->getCompositeSchedule(&now, 1, 3600, nullptr, &out, kChargerMax, 0);
        }
        return false;
    }
    void line(const char*) override {}
    void skipped() override {}
};

TEST_F(CompositeSchedule, BusyStoreAnswersRejectedWithoutPeriods) {
    ReentrantTrace trace;
    CChargingProfileV16 store(1, kOcppFolder, 230.0, 3, nullptr, &trace);
    ASSERT_EQ(store.clearAllChargingProfile(), 1);
    trace.store = &store;
    ProfileBuilder first(txDefault(1).with({{0, "16.0", 0}}));
    ASSERT_EQ(store.updateChargingProfile(1, first.get()), OCPP_ERROR_v16::NONE);
    ASSERT_TRUE(trace.asked);  // asked while the first profile was being installed
    EXPECT_EQ(trace.result, OCPP_ERROR_v16::BUSY);
    EXPECT_EQ(trace.out.status, 1);
    EXPECT_EQ(trace.out.periodCount, 0);

    // Not busy any more: the installed profile.
    trace.store = nullptr;
    GetCompositeScheduleConfStruct_v16 out{};
    timeval now{kNow, 0};
    ASSERT_EQ(store.getCompositeSchedule(&now, 1, 3600, nullptr, &out, kChargerMax, 0),
              OCPP_ERROR_v16::NONE);
    ASSERT_EQ(out.periodCount, 1);
    EXPECT_STREQ(out.period[0].limit, "16.0");
}

TEST_F(CompositeSchedule, CombineGivesWhatGoesOnAfterTheSchedule) {
    auto store = storeWith({maxProfile(1).with({{0, "16.0", 0}}),
                            txDefault(2)
                                .recurring(RecurrencyKind_Daily)
                                .from(kDailyAt0800)
                                .watts()
                                .with({{0, "7200.0", 3}, {3600, "11040.0", 3}})});
    cp__ChargingRateUnitType amperes = ChargingRateUnitType_A;
    cp__ChargingRateUnitType watts = ChargingRateUnitType_W;
    charging_schedule_v16 out;
    // Not a purpose.
    EXPECT_EQ(store->combineProfiles(4, 3600, 1, kNow, &out, &amperes, 0), -1.0);
    // TxProfile: none installed.
    EXPECT_EQ(store->combineProfiles(2, 3600, 1, kNow, &out, &amperes, 0), -10.0);
    EXPECT_EQ(out.sizechargingSchedulePeriod, 0);
    // Not recurring: nothing goes on.
    EXPECT_EQ(store->combineProfiles(1, 3600, 1, kNow, &out, &amperes, 0), -10.0);
    ASSERT_EQ(out.sizechargingSchedulePeriod, 1);
    // Recurring, the request reaching into tomorrow's recurrence: its first period, 7200 W
    // on three phases, in tenths of an ampere whatever unit was asked.
    for (cp__ChargingRateUnitType* unit : {&amperes, &watts}) {
        SCOPED_TRACE(*unit);
        EXPECT_NEAR(store->combineProfiles(3, 80000, 1, kNow, &out, unit, 0), 100.0, 1e-9);
        EXPECT_EQ(out.duration, 79200);
    }
    // Within today's recurrence: its last period, 11040 W.
    EXPECT_NEAR(store->combineProfiles(3, 3600, 1, kNow, &out, &amperes, 0), 11040.0 / 720.0 * 10.0,
                1e-9);
}

// The limit of a plain list of periods at t (the last begun).
double limitAt(const std::vector<PeriodSpec>& periods, int t) {
    double limit = -1.0;
    for (const PeriodSpec& p : periods)
        if (p.start <= t)
            limit = std::strtod(p.limit, nullptr);
    return limit;
}

TEST_F(CompositeSchedule, MergeKeepsTheFirst32Periods) {
    // Two profiles of 32 periods whose changes interleave: 64 changes in the merge.
    static const char* const maxLimits[] = {"20.0", "24.0"};
    static const char* const txLimits[] = {"22.0", "18.0"};
    std::vector<PeriodSpec> maxPeriods, txPeriods;
    for (int k = 0; k < 32; ++k) {
        maxPeriods.push_back({200 * k, maxLimits[k % 2], 0});
        txPeriods.push_back({200 * k + 100, txLimits[k % 2], 0});
    }
    txPeriods[0].start = 0;
    auto store = storeWith({maxProfile(1).with(maxPeriods), txDefault(2).with(txPeriods)});
    Request r;
    r.duration = 86400;
    r.unit = ChargingRateUnitType_A;
    const GetCompositeScheduleConfStruct_v16 out = ask(*store, r);
    ASSERT_EQ(out.periodCount, 32);
    EXPECT_EQ(out.period[0].startPeriod, 0);
    for (int p = 0; p < 32; ++p) {
        SCOPED_TRACE(p);
        const int t = out.period[p].startPeriod;
        if (p > 0) {
            EXPECT_GT(t, out.period[p - 1].startPeriod);
        }
        const double want = std::min(limitAt(maxPeriods, t), limitAt(txPeriods, t));
        EXPECT_DOUBLE_EQ(std::strtod(out.period[p].limit, nullptr), want);
    }
}

TEST_F(CompositeSchedule, RecurrenceUnrollEnds) {
    // Periods every minute; the duration as given (-5 counts as none).
    std::vector<PeriodSpec> periods;
    for (int k = 0; k < 32; ++k)
        periods.push_back({60 * k, k % 2 ? "10.0" : "16.0", 0});
    const int durations[] = {-5, 1, 2, 60, 1 << 30, INT_MAX};
    for (int d : durations) {
        SCOPED_TRACE(d);
        for (int r : {RecurrencyKind_Daily, RecurrencyKind_Weekly}) {
            auto store =
                storeWith({txDefault(1).recurring(r).from(kDailyAt0800).lasting(d).with(periods)});
            Request req;
            req.duration = 86400;
            ask(*store, req);
        }
    }
}

TEST_F(CompositeSchedule, ThirtyRecurringProfilesOf32Periods) {
    const cp__ChargingProfilePurposeType purposes[] = {
        ChargingProfilePurposeType_ChargePointMaxProfile,
        ChargingProfilePurposeType_TxDefaultProfile, ChargingProfilePurposeType_TxProfile};
    const int durations[] = {-5, 1, 1 << 30, 7, 0};
    std::vector<ProfileSpec> profiles;
    int id = 1;
    for (cp__ChargingProfilePurposeType purpose : purposes)
        for (int level = 0; level < 10; ++level) {
            std::vector<PeriodSpec> periods;
            for (int k = 0; k < 32; ++k)
                periods.push_back({k * (level + 1), (k + level) % 2 ? "10.0" : "16.0", 0});
            ProfileSpec p = txDefault(id);
            p.purpose = purpose;
            p.stackLevel = level;
            p.recurring(level % 2 ? RecurrencyKind_Weekly : RecurrencyKind_Daily)
                .from(kDailyAt0800 + 97 * id)
                .lasting(durations[id % 5])
                .with(periods);
            profiles.push_back(p);
            ++id;
        }
    auto store = storeWith(profiles);
    for (int unit : {-1, static_cast<int>(ChargingRateUnitType_W)}) {
        Request r;
        r.duration = 7 * 86400;
        r.unit = unit;
        r.startCharging = kNow - 100;
        ask(*store, r);
    }
}

}  // namespace
