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
#include "charging_profile_builder.h"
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
    explicit Received(const Spec& spec) {
        profile_.chargingProfileId = spec.id;
        profile_.stackLevel = spec.level;
        profile_.purpose = spec.purpose;
        profile_.kind = spec.kind;
        if (spec.recurrency != RecurrencyKind_None)
            profile_.recurrencyKind = spec.recurrency;
        if (spec.validFrom)
            profile_.validFrom = at(spec.validFrom);
        if (spec.validTo)
            profile_.validTo = at(spec.validTo);
        if (spec.duration)
            profile_.duration = spec.duration;
        if (spec.startSchedule)
            profile_.startSchedule = at(spec.startSchedule);
        profile_.unit = spec.unit;
        profile_.periods.clear();
        for (const Period& p : spec.periods)
            profile_.periods.push_back(
                {p.start, p.limit, p.phases >= 0 ? std::optional<int>(p.phases) : std::nullopt});
        if (!spec.minRate.empty())
            profile_.minChargingRate = spec.minRate;
        record_ = profile_.build();
    }
    Received(const Received&) = delete;
    Received& operator=(const Received&) = delete;

    cp__ChargingProfile* get() { return record_; }

private:
    ProfileSpec profile_;
    cp__ChargingProfile* record_ = nullptr;
};

// Nominal 208 V (conversion voltage 208 V), three phases.
class ChargingProfileLimit : public StorageTest {
protected:
    ChargingProfileLimit() { renewStore(); }
    // A fresh store on the same folder: no profiles, no recurrence anchors.
    void renewStore() {
        store.reset();
        store = std::make_unique<CChargingProfileV16>(1, kOcppFolder, 208.0, 3, nullptr, &trace);
        store->clearAllChargingProfile();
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
