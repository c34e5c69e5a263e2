// Charging profiles for the store tests: a received profile as the codec hands it over
// (pointer members), built from plain values that the builder owns; a silent trace; and a
// field-by-field comparison of slot records.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cchargingprofilev16.h"
#include "ocpppayload_v16.h"

// A test sets plain members of ProfileFields and calls build(), which copies them into private
// containers and returns a record whose pointers lead into those copies. Changing a member
// afterwards has no effect on the record until build() runs again, and that run invalidates the
// pointers given out before. SilentTrace stands in for the trace and lets a test run its own code
// at a chosen point. The expectSame functions compare two slot records and go on after most
// mismatches, so one run shows several differing fields.
constexpr const char* kChargingProfileFile =
    "/mnt/config/ocpp/database/ocpp16-charging-profile.sqlite3";

// The ChargePointMaxProfile purpose, not an upper bound of the enum. These are plain ints, like
// ProfileFields::purpose, which build() casts.
constexpr int kMaxPurpose = ChargingProfilePurposeType_ChargePointMaxProfile;
constexpr int kTxDefaultPurpose = ChargingProfilePurposeType_TxDefaultProfile;
constexpr int kTxPurpose = ChargingProfilePurposeType_TxProfile;

// The trace of the tests: nothing printed, no pause. Counts the points; onPoint (set while
// no other thread runs) is called at each.
class SilentTrace : public ChargingProfileTrace {
public:
    bool wanted() override { return false; }
    void line(const char*) override {}
    void skipped() override {
        // Counted before the callback, so onPoint already sees its own point: 1 at the first call.
        ++points;
        if (onPoint)
            onPoint();
    }
    // Atomic, so points reached on several threads are all counted; onPoint has no such
    // protection.
    std::atomic<int> points{0};
    std::function<void()> onPoint;
};

struct PeriodFields {
    int startPeriod = 0;
    // Text, because the codec's record holds the limit as a character pointer.
    std::string limit = "16.0";
    std::optional<int> numberPhases;
};

// Plain values of a received profile; build() gives the codec's record pointing into this
// object, valid until the builder changes or goes.
struct ProfileFields {
    int chargingProfileId = 1;
    // An empty optional here or below becomes a null pointer in the record, which is how an absent
    // field is told from a zero one.
    std::optional<int> transactionId;
    int stackLevel = 0;
    int purpose = kTxDefaultPurpose;
    int kind = ChargingProfileKind_Absolute;
    std::optional<int> recurrencyKind;
    std::optional<timeval> validFrom;
    std::optional<timeval> validTo;
    std::optional<int> duration;
    std::optional<timeval> startSchedule;
    int unit = ChargingRateUnitType_A;
    std::vector<PeriodFields> periods = {PeriodFields{}};
    std::optional<std::string> minChargingRate;

    // Copying a ProfileFields also copies the pointers inside its built record, which still lead
    // into the source object; call build() on the copy before using its record.
    cp__ChargingProfile* build() {
        texts_.clear();
        ints_.clear();
        times_.clear();
        // Sized once, before data() is taken below; the loop then fills the elements in place, so
        // the record's pointer stays good.
        periods_.assign(periods.size(), cp__ChargingSchedulePeriod{});
        profile_ = cp__ChargingProfile{};
        schedule_ = cp__ChargingSchedule{};
        profile_.chargingProfileId = chargingProfileId;
        profile_.transactionId = own(transactionId);
        profile_.stackLevel = stackLevel;
        profile_.chargingProfilePurpose = static_cast<cp__ChargingProfilePurposeType>(purpose);
        profile_.chargingProfileKind = kind;
        profile_.recurrencyKind = own(recurrencyKind);
        profile_.validFrom = own(validFrom);
        profile_.validTo = own(validTo);
        schedule_.duration = own(duration);
        schedule_.startSchedule = own(startSchedule);
        schedule_.chargingRateUnit = static_cast<cp__ChargingRateUnitType>(unit);
        schedule_.chargingSchedulePeriodCount = static_cast<int32_t>(periods.size());
        // No periods gives a count of 0 with a null pointer.
        schedule_.chargingSchedulePeriod = periods_.empty() ? nullptr : periods_.data();
        for (size_t i = 0; i < periods.size(); ++i) {
            periods_[i].startPeriod = periods[i].startPeriod;
            // The optional is a temporary, but own() stores a copy in texts_ and returns a pointer
            // to that. A limit is therefore never null; an empty one is an empty string.
            periods_[i].limit = own(std::optional<std::string>(periods[i].limit));
            periods_[i].numberPhases = own(periods[i].numberPhases);
        }
        schedule_.minChargingRate = own(minChargingRate);
        profile_.chargingSchedule = &schedule_;
        return &profile_;
    }

private:
    // Deques keep their elements in place as they grow.
    int* own(const std::optional<int>& v) { return v ? &ints_.emplace_back(*v) : nullptr; }
    timeval* own(const std::optional<timeval>& v) { return v ? &times_.emplace_back(*v) : nullptr; }
    char* own(const std::optional<std::string>& v) {
        // A short string may keep its characters inside the string object itself, so the object
        // must not move while the record is in use.
        return v ? texts_.emplace_back(*v).data() : nullptr;
    }

    cp__ChargingProfile profile_{};
    cp__ChargingSchedule schedule_{};
    std::vector<cp__ChargingSchedulePeriod> periods_;
    std::deque<std::string> texts_;
    std::deque<int> ints_;
    std::deque<timeval> times_;
};

// The parts are stored as given, without carrying: at(100, 500000) is 100.5 seconds.
inline timeval at(time_t seconds, suseconds_t micros = 0) {
    timeval t{};
    t.tv_sec = seconds;
    t.tv_usec = micros;
    return t;
}

inline void expectSameTime(const timeval& actual, const timeval& expected, const char* name) {
    EXPECT_EQ(actual.tv_sec, expected.tv_sec) << name;
    EXPECT_EQ(actual.tv_usec, expected.tv_usec) << name;
}

inline void expectSamePeriod(const charging_schedule_period_v16& actual,
                             const charging_schedule_period_v16& expected, int index) {
    EXPECT_EQ(actual.startPeriod, expected.startPeriod) << "period " << index;
    // Compares the text up to the terminator, so bytes left behind it do not matter.
    EXPECT_STREQ(actual.limit, expected.limit) << "period " << index;
    EXPECT_EQ(actual.numberPhases, expected.numberPhases) << "period " << index;
}

// Every field of two slot records; periods up to the expected count.
inline void expectSameProfile(const charging_profile_v16& actual,
                              const charging_profile_v16& expected) {
    const cs_charging_profiles_v16& a = actual.chargingProfiles;
    const cs_charging_profiles_v16& e = expected.chargingProfiles;
    EXPECT_EQ(actual.connectorId, expected.connectorId);
    EXPECT_EQ(a.chargingProfileId, e.chargingProfileId);
    EXPECT_EQ(a.transactionId, e.transactionId);
    EXPECT_EQ(a.stackLevel, e.stackLevel);
    EXPECT_EQ(a.chargingProfilePurpose, e.chargingProfilePurpose);
    EXPECT_EQ(a.chargingProfileKind, e.chargingProfileKind);
    EXPECT_EQ(a.recurrencyKind, e.recurrencyKind);
    expectSameTime(a.validFrom, e.validFrom, "validFrom");
    expectSameTime(a.validTo, e.validTo, "validTo");
    const charging_schedule_v16& as = a.chargingSchedule;
    const charging_schedule_v16& es = e.chargingSchedule;
    EXPECT_EQ(as.duration, es.duration);
    expectSameTime(as.startSchedule, es.startSchedule, "startSchedule");
    EXPECT_EQ(as.chargingRateUnit, es.chargingRateUnit);
    EXPECT_STREQ(as.minChargingRate, es.minChargingRate);
    // Differing counts end the comparison here, before periods without a counterpart are read; the
    // calling test itself continues.
    ASSERT_EQ(as.sizechargingSchedulePeriod, es.sizechargingSchedulePeriod);
    // The second bound keeps the index inside the record's array even if both counts agree on a
    // value above the maximum.
    for (int i = 0; i < es.sizechargingSchedulePeriod && i < MAX_SIZE_CHARGING_SCHEDULE_PERIOD; ++i)
        expectSamePeriod(as.chargingSchedulePeriod[i], es.chargingSchedulePeriod[i], i);
}
