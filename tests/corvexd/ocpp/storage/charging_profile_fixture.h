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

// A profile as the central system would send it, described in a few words; absent fields
// stay absent.
struct Plan {
    Plan(int id, cp__ChargingProfilePurposeType purpose, int level, int connector_)
        : connector(connector_) {
        fields.chargingProfileId = id;
        fields.purpose = purpose;
        fields.stackLevel = level;
        fields.periods.clear();
    }

    ProfileFields fields;
    int connector;

    Plan& at(int32_t start, const char* limit, int phases = -1) {
        fields.periods.push_back(
            {start, limit, phases >= 0 ? std::optional<int>(phases) : std::nullopt});
        return *this;
    }
    Plan& inWatts() {
        fields.unit = W;
        return *this;
    }
    Plan& startsAt(int64_t t) {
        fields.startSchedule = time(t);
        return *this;
    }
    Plan& daily(int64_t start) {
        fields.kind = ChargingProfileKind_Recurring;
        fields.recurrencyKind = RecurrencyKind_Daily;
        return startsAt(start);
    }
    Plan& weekly(int64_t start) {
        fields.kind = ChargingProfileKind_Recurring;
        fields.recurrencyKind = RecurrencyKind_Weekly;
        return startsAt(start);
    }
    Plan& relative() {
        fields.kind = ChargingProfileKind_Relative;
        return *this;
    }
    Plan& lasts(int seconds) {
        fields.duration = seconds ? std::optional<int>(seconds) : std::nullopt;
        return *this;
    }
    Plan& from(int64_t t) {
        fields.validFrom = time(t);
        return *this;
    }
    Plan& until(int64_t t) {
        fields.validTo = time(t);
        return *this;
    }
    Plan& minChargingRate(const char* text) {
        fields.minChargingRate = text;
        return *this;
    }
    Plan& on(int c) {
        connector = c;
        return *this;
    }

private:
    // 0 leaves the time absent.
    static std::optional<timeval> time(int64_t t) {
        return t ? std::optional<timeval>(::at(t)) : std::nullopt;
    }
};

inline Plan maxProfile(int id, int level) {
    return Plan{id, kMax, level, 0};
}
inline Plan txDefault(int id, int level) {
    return Plan{id, kTxDefault, level, 1};
}
inline Plan tx(int id, int level) {
    return Plan{id, kTx, level, 1};
}

// The received record of a Plan, owning everything it points to.
class Received {
public:
    explicit Received(const Plan& plan) : fields_(plan.fields), record_(fields_.build()) {}
    Received(const Received&) = delete;
    Received& operator=(const Received&) = delete;

    cp__ChargingProfile* get() { return record_; }

private:
    ProfileFields fields_;
    cp__ChargingProfile* record_;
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
    void install(const std::vector<Plan>& plans) {
        for (const Plan& plan : plans) {
            Received received(plan);
            ASSERT_EQ(store->updateChargingProfile(plan.connector, received.get()),
                      OCPP_ERROR_v16::NONE)
                << "profile " << plan.fields.chargingProfileId;
        }
    }
    // The profiles give a limit at now, and it is expected.
    void expectLimitAt(int64_t start, int64_t now, float expected, bool resetSaved = false) {
        float limit = -1.0f;
        cp__ChargingRateUnitType unit = A;
        EXPECT_EQ(store->getLimitValue(1, start, now, limit, unit, resetSaved), 1);
        EXPECT_FLOAT_EQ(limit, expected);
    }
    // The record of the first slot of a purpose, outside the store.
    cs_charging_profiles_v16 firstOf(int purpose) const {
        return store->slot(purpose, 0).chargingProfiles;
    }

    SilentTrace trace;
    std::unique_ptr<CChargingProfileV16> store;
};
