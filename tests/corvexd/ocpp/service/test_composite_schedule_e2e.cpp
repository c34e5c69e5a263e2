// GetCompositeSchedule on a whole station against the strict central system: profiles
// installed with SetChargingProfile give the periods of the stacking rules from the moment
// of the request, in A, in W and in the default unit, on connectors 0 and 1; without
// profiles the charger's maximum is one period, in W the power of all the unit's phases at
// the voltage class the board measures; connector 2 is refused.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cb_inst.h"
#include "qv_shm.h"
#include "session_e2e.h"
#include "shm_field.h"

namespace {

struct Period {
    int start;     // seconds from the schedule's start
    double limit;
    int phases;    // 0: none given
};

// A profile as the central system sends it; its schedule starts `start` seconds after the
// test's base time.
struct Profile {
    int id;
    const char* purpose;
    int level;
    int connectorId;
    int start;
    int duration;  // 0: none
    const char* unit;
    std::vector<Period> periods;
};

// An expected period: `at` seconds after the base time (before the request: 0), the limit,
// and the phases (0: not checked).
struct Want {
    int at;
    double limit;
    int phases;
};

struct Ask {
    int connectorId;
    int duration;
    const char* unit;  // null: none given
    std::vector<Want> periods;
};

struct Case {
    const char* name;
    std::vector<Profile> profiles;
    std::vector<Ask> asks;
};

std::string iso(int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate).toStdString();
}

std::string describe(const std::vector<Want>& periods) {
    std::string text;
    for (const Want& w : periods) {
        char one[64];
        std::snprintf(one, sizeof one, "%d:%.1f/%d ", w.at, w.limit, w.phases);
        text += one;
    }
    return text;
}

class CompositeScheduleEndToEnd : public SessionEndToEnd {
protected:
    QJsonObject profileCall(const Profile& p) const {
        QJsonArray periods;
        for (const Period& period : p.periods) {
            QJsonObject o{{"startPeriod", period.start}, {"limit", period.limit}};
            if (period.phases)
                o.insert("numberPhases", period.phases);
            periods.append(o);
        }
        QJsonObject schedule{{"chargingRateUnit", p.unit},
                             {"chargingSchedulePeriod", periods},
                             {"startSchedule", QString::fromStdString(iso(base + p.start))}};
        if (p.duration)
            schedule.insert("duration", p.duration);
        return {{"connectorId", p.connectorId},
                {"csChargingProfiles", QJsonObject{{"chargingProfileId", p.id},
                                                   {"stackLevel", p.level},
                                                   {"chargingProfilePurpose", p.purpose},
                                                   {"chargingProfileKind", "Absolute"},
                                                   {"chargingSchedule", schedule}}}};
    }

    // The answer's periods as expected ones: their start moved to the base time, the
    // phases shown where `like` checks them.
    static std::string periodsOf(const QJsonObject& result, int64_t shift,
                                 const std::vector<Want>& like) {
        std::vector<Want> got;
        const QJsonArray periods = result.value("chargingSchedule")
                                       .toObject()
                                       .value("chargingSchedulePeriod")
                                       .toArray();
        for (int i = 0; i < periods.size(); ++i) {
            const QJsonObject p = periods[i].toObject();
            const int start = p.value("startPeriod").toInt();
            const bool phases = i < static_cast<int>(like.size()) && like[i].phases != 0;
            got.push_back({start == 0 ? 0 : static_cast<int>(start + shift),
                           p.value("limit").toDouble(),
                           phases ? p.value("numberPhases").toInt() : 0});
        }
        return describe(got);
    }

    // Asks for the schedule and checks the answer against the expected periods, whose
    // times count from the base: the answer's scheduleStart is the station's clock.
    void expectSchedule(const Ask& a) {
        SCOPED_TRACE("connector " + std::to_string(a.connectorId) + " unit " +
                     (a.unit ? a.unit : "none") + " duration " + std::to_string(a.duration));
        QJsonObject request{{"connectorId", a.connectorId}, {"duration", a.duration}};
        if (a.unit)
            request.insert("chargingRateUnit", a.unit);
        const QJsonObject answer = callAndWait("GetCompositeSchedule", request);
        const QJsonObject result = answer.value("result").toObject();
        ASSERT_EQ(text(result.value("status")), "Accepted") << compact(answer);
        EXPECT_EQ(result.value("connectorId").toInt(-1), a.connectorId);
        const QDateTime start =
            QDateTime::fromString(result.value("scheduleStart").toString(), Qt::ISODateWithMs);
        ASSERT_TRUE(start.isValid()) << compact(answer);
        const int64_t shift = start.toSecsSinceEpoch() - base;
        ASSERT_GE(shift, 0);
        const QJsonObject schedule = result.value("chargingSchedule").toObject();
        EXPECT_EQ(text(schedule.value("chargingRateUnit")), a.unit ? a.unit : "A");
        EXPECT_EQ(schedule.value("duration").toInt(), a.duration);
        EXPECT_EQ(periodsOf(result, shift, a.periods), describe(a.periods)) << compact(answer);
    }

    void install(const Profile& p) {
        EXPECT_EQ(answerStatus("SetChargingProfile", profileCall(p)), "Accepted")
            << "profile " << p.id << "\n"
            << logTail();
    }
    void clearAll() { EXPECT_EQ(answerStatus("ClearChargingProfile", {}), "Accepted"); }

    // A field of the record the board sends, as the simulated board would write it.
    static void board(const char* field, int64_t value) {
        shm_field_set(qv_shm_mapping[QV_SHM_CB_RCV].address, *shm_field_find(kCbInstFields, field),
                      value);
    }

    int64_t base = 0;
};

TEST_F(CompositeScheduleEndToEnd, PeriodsOfTheInstalledProfiles) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    base = static_cast<int64_t>(std::time(nullptr));
    // clang-format off
    const Case cases[] = {
        {"no profiles: the charger maximum on one phase", {},
         {{1, 3600, "A", {{0, 32.0, 1}}}, {0, 3600, nullptr, {{0, 32.0, 1}}},
          {1, 600, nullptr, {{0, 32.0, 1}}}}},
        {"a period that has begun holds from now",
         {{1, "TxDefaultProfile", 0, 1, -3600, 0, "A", {{0, 16.0, 0}, {7200, 10.0, 0}}}},
         {{1, 86400, "A", {{0, 16.0, 0}, {3600, 10.0, 0}}},
          {1, 86400, nullptr, {{0, 16.0, 0}, {3600, 10.0, 0}}},
          {1, 1800, "A", {{0, 16.0, 0}}}}},
        {"the higher stack level first, the lower one's period in force at its end",
         {{1, "TxDefaultProfile", 2, 1, 0, 1800, "A", {{0, 10.0, 0}}},
          {2, "TxDefaultProfile", 1, 1, 0, 86400, "A", {{0, 16.0, 0}, {900, 20.0, 0}}}},
         {{1, 3600, "A", {{0, 10.0, 0}, {1800, 20.0, 0}}}}},
        {"the charger maximum after the schedule",
         {{1, "TxDefaultProfile", 0, 1, 0, 3600, "A", {{0, 16.0, 0}}}},
         {{1, 7200, "A", {{0, 16.0, 0}, {3600, 32.0, 0}}}}},
        {"the ChargePointMaxProfile caps a higher default, on both connectors",
         {{1, "ChargePointMaxProfile", 0, 0, 0, 0, "A", {{0, 10.0, 0}}},
          {2, "TxDefaultProfile", 0, 1, 0, 0, "A", {{0, 16.0, 0}}}},
         {{1, 3600, "A", {{0, 10.0, 0}}}, {0, 3600, "A", {{0, 10.0, 0}}}}},
        {"a maximum ending within the default caps it until then",
         {{1, "ChargePointMaxProfile", 0, 0, 0, 3600, "A", {{0, 10.0, 0}}},
          {2, "TxDefaultProfile", 0, 0, 0, 0, "A", {{0, 16.0, 0}}}},
         {{1, 7200, "A", {{0, 10.0, 0}, {3600, 16.0, 0}}},
          {0, 7200, nullptr, {{0, 10.0, 0}, {3600, 16.0, 0}}}}},
        // The station converts at 208 V (its voltage class before the board reported).
        {"A as W on three phases",
         {{1, "TxDefaultProfile", 0, 1, 0, 0, "A", {{0, 16.0, 3}}}},
         {{1, 3600, "W", {{0, 9984.0, 3}}}, {1, 3600, "A", {{0, 16.0, 3}}}}},
        {"W as A on three phases, and as written",
         {{1, "TxDefaultProfile", 0, 0, 0, 0, "W", {{0, 6240.0, 3}}}},
         {{1, 3600, "A", {{0, 10.0, 3}}}, {0, 3600, nullptr, {{0, 10.0, 3}}},
          {0, 3600, "W", {{0, 6240.0, 3}}}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearAll();
        for (const Profile& p : c.profiles)
            install(p);
        for (const Ask& a : c.asks)
            expectSchedule(a);
    }
    EXPECT_EQ(answerStatus("GetCompositeSchedule", {{"connectorId", 2}, {"duration", 3600}}),
              "Rejected");
}

// Without profiles, W is the power of all the unit's phases at 240 V (224 V measured or
// more) or 208 V.
TEST_F(CompositeScheduleEndToEnd, ChargerMaximumInWattsFollowsPhasesAndVoltage) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    base = static_cast<int64_t>(std::time(nullptr));
    // clang-format off
    const struct {
        const char* name;
        int threePhase;
        int centivolts;
        double watts;
        int phases;
    } cases[] = {
        {"one phase at 221 V", 0, 22111, 6656.0, 1},
        {"three phases at 221 V", 1, 22111, 19968.0, 3},
        {"three phases at 230 V", 1, 23000, 23040.0, 3},
        {"one phase at 230 V", 0, 23000, 7680.0, 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board("three_phase", c.threePhase);
        board("vrms1", c.centivolts);
        for (int connectorId : {0, 1}) {
            // The board's record is read each round: ask until the answer follows it.
            const Ask a{connectorId, 3600, "W", {{0, c.watts, c.phases}}};
            const bool followed = waitUntil(
                [&] {
                    const QJsonObject result =
                        callAndWait("GetCompositeSchedule",
                                    {{"connectorId", connectorId}, {"duration", 3600},
                                     {"chargingRateUnit", "W"}})
                            .value("result")
                            .toObject();
                    return periodsOf(result, 0, a.periods) == describe(a.periods);
                },
                kWaitMs);
            EXPECT_TRUE(followed);
            expectSchedule(a);
            expectSchedule({connectorId, 3600, "A", {{0, 32.0, 1}}});
        }
    }
}

}  // namespace
