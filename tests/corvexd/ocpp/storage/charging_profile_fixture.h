// Charging-profile store tests: profiles described in a few words and built as the codec
// hands them over, and a store on a sandbox folder whose trace points neither print nor
// pause.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cchargingprofilev16.h"
#include "storage_fixture.h"

// Thursday 2026-01-01 00:00:00 UTC: a day and an epoch-week boundary.
constexpr int64_t T0 = 1767225600;
constexpr int64_t H = 3600;
constexpr int64_t D = 86400;

constexpr auto kMax = ChargingProfilePurposeType_ChargePointMaxProfile;
constexpr auto kTxDefault = ChargingProfilePurposeType_TxDefaultProfile;
constexpr auto kTx = ChargingProfilePurposeType_TxProfile;
constexpr auto A = ChargingRateUnitType_A;
constexpr auto W = ChargingRateUnitType_W;
// A unit no answer carries: shows whether the call wrote the unit.
constexpr auto kUnset = static_cast<cp__ChargingRateUnitType>(9);

struct Period {
    int32_t start;
    std::string limit;
    int phases;  // -1: absent
};

// A profile as the central system would send it; absent fields stay absent.
struct Spec {
    Spec(int id_, cp__ChargingProfilePurposeType purpose_, int level_, int connector_)
        : id(id_), purpose(purpose_), level(level_), connector(connector_) {}

    int id;
    cp__ChargingProfilePurposeType purpose;
    int level;
    int connector;
    int kind = ChargingProfileKind_Absolute;
    int recurrency = RecurrencyKind_None;
    int64_t validFrom = 0;
    int64_t validTo = 0;
    int64_t startSchedule = 0;
    int duration = 0;
    cp__ChargingRateUnitType unit = A;
    std::vector<Period> periods;
    std::string minRate;

    Spec& at(int32_t start, const char* limit, int phases = -1) {
        periods.push_back({start, limit, phases});
        return *this;
    }
    Spec& inWatts() {
        unit = W;
        return *this;
    }
    Spec& startsAt(int64_t t) {
        startSchedule = t;
        return *this;
    }
    Spec& daily(int64_t start) {
        kind = ChargingProfileKind_Recurring;
        recurrency = RecurrencyKind_Daily;
        return startsAt(start);
    }
    Spec& weekly(int64_t start) {
        kind = ChargingProfileKind_Recurring;
        recurrency = RecurrencyKind_Weekly;
        return startsAt(start);
    }
    Spec& relative() {
        kind = ChargingProfileKind_Relative;
        return *this;
    }
    Spec& lasts(int seconds) {
        duration = seconds;
        return *this;
    }
    Spec& from(int64_t t) {
        validFrom = t;
        return *this;
    }
    Spec& until(int64_t t) {
        validTo = t;
        return *this;
    }
    Spec& minChargingRate(const char* text) {
        minRate = text;
        return *this;
    }
    Spec& on(int c) {
        connector = c;
        return *this;
    }
};

inline Spec maxProfile(int id, int level) {
    return Spec{id, kMax, level, 0};
}
inline Spec txDefault(int id, int level) {
    return Spec{id, kTxDefault, level, 1};
}
inline Spec tx(int id, int level) {
    return Spec{id, kTx, level, 1};
}

// The received record of a Spec, owning everything it points to.
class Received {
public:
    explicit Received(const Spec& spec) : spec_(spec) {
        for (const Period& p : spec_.periods)
            phases_.push_back(p.phases);
        for (size_t i = 0; i < spec_.periods.size(); ++i) {
            cp__ChargingSchedulePeriod period;
            period.startPeriod = spec_.periods[i].start;
            period.limit = spec_.periods[i].limit.data();
            period.numberPhases = phases_[i] >= 0 ? &phases_[i] : nullptr;
            periods_.push_back(period);
        }
        schedule_.chargingRateUnit = spec_.unit;
        schedule_.chargingSchedulePeriodCount = static_cast<int32_t>(periods_.size());
        schedule_.chargingSchedulePeriod = periods_.empty() ? nullptr : periods_.data();
        if (spec_.duration)
            schedule_.duration = &spec_.duration;
        startSchedule_.tv_sec = spec_.startSchedule;
        if (spec_.startSchedule)
            schedule_.startSchedule = &startSchedule_;
        if (!spec_.minRate.empty())
            schedule_.minChargingRate = spec_.minRate.data();
        profile_.chargingProfileId = spec_.id;
        profile_.stackLevel = spec_.level;
        profile_.chargingProfilePurpose = spec_.purpose;
        profile_.chargingProfileKind = spec_.kind;
        if (spec_.recurrency != RecurrencyKind_None)
            profile_.recurrencyKind = &spec_.recurrency;
        validFrom_.tv_sec = spec_.validFrom;
        if (spec_.validFrom)
            profile_.validFrom = &validFrom_;
        validTo_.tv_sec = spec_.validTo;
        if (spec_.validTo)
            profile_.validTo = &validTo_;
        profile_.chargingSchedule = &schedule_;
    }
    Received(const Received&) = delete;
    Received& operator=(const Received&) = delete;

    cp__ChargingProfile* get() { return &profile_; }

private:
    Spec spec_;
    std::vector<int> phases_;
    std::vector<cp__ChargingSchedulePeriod> periods_;
    timeval startSchedule_ = {};
    timeval validFrom_ = {};
    timeval validTo_ = {};
    cp__ChargingSchedule schedule_;
    cp__ChargingProfile profile_;
};

// Counts the trace points instead of pausing at them; onPoint (set while no other thread
// runs) is called at each.
class SilentTrace : public ChargingProfileTrace {
public:
    bool wanted() override { return false; }
    void line(const char*) override {}
    void skipped() override {
        ++points;
        if (onPoint)
            onPoint();
    }
    std::atomic<int> points{0};
    std::function<void()> onPoint;
};

// Nominal 208 V (conversion voltage 208 V), three phases.
class ChargingProfileLimit : public StorageTest {
protected:
    ChargingProfileLimit() { renewStore(); }
    // A fresh store on the same folder: no profiles, no recurrence anchors.
    void renewStore() {
        store.reset();
        store = std::make_unique<CChargingProfileV16>(1, kOcppFolder, 208.0, 3, nullptr, &trace);
    }
    void install(const std::vector<Spec>& specs) {
        for (const Spec& spec : specs) {
            Received received(spec);
            ASSERT_EQ(store->updateChargingProfile(spec.connector, received.get()),
                      OCPP_ERROR_v16::NONE)
                << "profile " << spec.id;
        }
    }
    // The record of the first slot of a purpose, outside the store.
    cs_charging_profiles_v16 firstOf(int purpose) const {
        return store->slot(purpose, 0).chargingProfiles;
    }

    SilentTrace trace;
    std::unique_ptr<CChargingProfileV16> store;
};
