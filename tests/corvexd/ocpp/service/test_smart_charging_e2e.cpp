// Smart charging of a whole station in a sandbox: SetChargingProfile and ClearChargingProfile
// from the strict central system, the web page's clear on "/bos-msq", and the current the
// station hands to the simulated board. The current is read from the segments this process
// shares with the station (the send record's assign_ampere and the simulator's
// current_ampere that follows it), the installed profiles with the sqlite3 tool from the
// charging-profile database.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bos_request.h"
#include "qv_process.h"
#include "qv_root.h"
#include "session_e2e.h"
#include "wait_until.h"

namespace {

constexpr const char* kProfileFile = "/mnt/config/ocpp/database/ocpp16-charging-profile.sqlite3";
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;
constexpr int64_t kWeek = 7 * kDay;
// The simulator's own voltage of phase 1 (0.01 V): below 224 V.
constexpr int kSimulatorVolts = 22111;
// The current of the board's rating (32 A), in 0.1 A.
constexpr int kRating = 320;

int64_t wallNow() {
    return QDateTime::currentSecsSinceEpoch();
}
QString dateTime(int64_t secs) {
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(Qt::ISODate);
}

struct Period {
    int start;
    double limit;
    int phases;  // 0: none given
};

// A charging profile as the central system sends it; times are seconds since the epoch,
// 0 when absent.
struct Profile {
    int connector = 1;
    int id = 1;
    std::string purpose = "TxDefaultProfile";
    int stackLevel = 0;
    std::vector<Period> periods;
    std::string unit = "A";
    std::string kind = "Absolute";
    std::string recurrency;
    int64_t startSchedule = 0;
    int64_t validFrom = 0;
    int64_t validTo = 0;
    std::optional<int> transactionId;

    static Profile of(const char* purpose, int connector, int id, int stackLevel,
                      std::vector<Period> periods) {
        Profile p;
        p.purpose = purpose;
        p.connector = connector;
        p.id = id;
        p.stackLevel = stackLevel;
        p.periods = std::move(periods);
        return p;
    }
    Profile& inWatts() {
        unit = "W";
        return *this;
    }
    Profile& startingAt(int64_t at) {
        startSchedule = at;
        return *this;
    }
    Profile& recurring(const char* how, int64_t anchor) {
        kind = "Recurring";
        recurrency = how;
        startSchedule = anchor;
        return *this;
    }
    Profile& validBetween(int64_t from, int64_t to) {
        validFrom = from;
        validTo = to;
        return *this;
    }
    Profile& forTransaction(int id) {
        transactionId = id;
        return *this;
    }

    QJsonObject json() const {
        QJsonArray list;
        for (const Period& p : periods) {
            QJsonObject period{{"startPeriod", p.start}, {"limit", p.limit}};
            if (p.phases)
                period.insert("numberPhases", p.phases);
            list.append(period);
        }
        QJsonObject schedule{{"chargingRateUnit", QString::fromStdString(unit)},
                             {"chargingSchedulePeriod", list}};
        if (startSchedule)
            schedule.insert("startSchedule", dateTime(startSchedule));
        QJsonObject o{{"chargingProfileId", id},
                      {"stackLevel", stackLevel},
                      {"chargingProfilePurpose", QString::fromStdString(purpose)},
                      {"chargingProfileKind", QString::fromStdString(kind)},
                      {"chargingSchedule", schedule}};
        if (!recurrency.empty())
            o.insert("recurrencyKind", QString::fromStdString(recurrency));
        if (validFrom)
            o.insert("validFrom", dateTime(validFrom));
        if (validTo)
            o.insert("validTo", dateTime(validTo));
        if (transactionId)
            o.insert("transactionId", *transactionId);
        return o;
    }
};

Profile maxProfile(int id, int stackLevel, std::vector<Period> periods) {
    return Profile::of("ChargePointMaxProfile", 0, id, stackLevel, std::move(periods));
}
Profile txDefault(int id, int stackLevel, std::vector<Period> periods, int connector = 1) {
    return Profile::of("TxDefaultProfile", connector, id, stackLevel, std::move(periods));
}
Profile txProfile(int id, int stackLevel, std::vector<Period> periods) {
    return Profile::of("TxProfile", 1, id, stackLevel, std::move(periods));
}

class SmartChargingEndToEnd : public SessionEndToEnd {
protected:
    void SetUp() override {
        SessionEndToEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        root.linkProgram("/usr/bin/ipc_peer", testProgram("ipc_peer"));
    }

    std::string setProfile(const Profile& p) {
        return answerStatus("SetChargingProfile",
                            {{"connectorId", p.connector}, {"csChargingProfiles", p.json()}});
    }
    // Each profile accepted.
    void install(const std::vector<Profile>& profiles) {
        for (const Profile& p : profiles)
            ASSERT_EQ(setProfile(p), "Accepted") << compact(p.json()) << logTail();
    }
    std::string clearProfiles(const QJsonObject& criteria) {
        return answerStatus("ClearChargingProfile", criteria);
    }
    // No profile left, whatever there was.
    void clearAll() {
        clearProfiles({});
        ASSERT_EQ(profileRows(), "");
    }

    std::string profileSql(const std::string& query) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = kToolWaitMs;
        const RunResult r = qv_run(
            {"/usr/bin/sqlite3", "-cmd", ".timeout 5000", qv_path(kProfileFile), query}, options);
        EXPECT_TRUE(r.ok()) << query << ": " << r.output;
        return r.output;
    }
    // The profile rows, "purpose|chargingProfileId|connectorId|stackLevel" a line by id.
    std::string profileRows() {
        std::string query;
        for (const char* purpose : {"ChargePointMaxProfile", "TxDefaultProfile", "TxProfile"}) {
            if (!query.empty())
                query += " UNION ALL ";
            query += std::string(
                         "SELECT chargingProfilePurpose, chargingProfileId, connectorId, "
                         "stackLevel FROM charging_profile_") +
                     purpose;
        }
        return profileSql(query + " ORDER BY 2;");
    }
    // Every row of the six tables, periods included.
    std::string allRows() {
        std::string out;
        for (const char* purpose : {"ChargePointMaxProfile", "TxDefaultProfile", "TxProfile"}) {
            out += profileSql(std::string("SELECT * FROM charging_profile_") + purpose +
                              " ORDER BY seqNo;");
            out += profileSql(std::string("SELECT * FROM charging_schedule_period_") + purpose +
                              " ORDER BY seqNo, periodId;");
        }
        return out;
    }
    // The ids of the installed profiles, in order.
    std::vector<int> profileIds() {
        std::vector<int> ids;
        std::istringstream in(profileSql(
            "SELECT chargingProfileId FROM charging_profile_ChargePointMaxProfile UNION ALL "
            "SELECT chargingProfileId FROM charging_profile_TxDefaultProfile UNION ALL "
            "SELECT chargingProfileId FROM charging_profile_TxProfile ORDER BY 1;"));
        for (int id; in >> id;)
            ids.push_back(id);
        return ids;
    }

    static int assigned() { return sentToBoard("assign_ampere"); }
    static int offered() { return boardAnswer("current_ampere"); }
    // The station hands `expected` to the board and the simulator offers it.
    ::testing::AssertionResult current(int expected) {
        int a = -1;
        int o = -1;
        if (waitUntil(
                [&] {
                    a = assigned();
                    o = offered();
                    return a == expected && o == expected;
                },
                kWaitMs, 20))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "assign_ampere " << a << ", current_ampere " << o << ", expected " << expected;
    }

    // A field of the simulator's receive record.
    void simulator(const char* field, int value) { setBoardAnswer(field, value); }

    // A session started by card and plug-in, charging at `expected` (the rating unless
    // profiles are installed).
    void startSession(const char* card, int expected = kRating) {
        const Mark m = mark();
        ASSERT_TRUE(startByCard(card, m.statuses)) << logTail();
        ev("plug");
        ASSERT_TRUE(waitForCalls("StartTransaction", m.starts + 1, kWaitMs)) << stationLogs();
        ASSERT_TRUE(waitForStatus("Charging", m.statuses)) << statusText();
        ASSERT_TRUE(current(expected));
    }
};

// Refused profiles change nothing: a Max profile on the connector, a TxProfile without a
// session, an eleventh TxDefaultProfile, and during a session a TxProfile of another
// transaction.
TEST_F(SmartChargingEndToEnd, RefusedProfilesLeaveTheRows) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    for (int level = 0; level < 10; ++level)
        ASSERT_NO_FATAL_FAILURE(install({txDefault(100 + level, level, {{0, 16, 0}})}));
    ASSERT_NO_FATAL_FAILURE(install({maxProfile(200, 0, {{0, 20, 0}})}));

    const struct Refused {
        const char* name;
        bool inSession;
        Profile profile;
    } cases[] = {
        {"a ChargePointMaxProfile on connector 1", false,
         Profile::of("ChargePointMaxProfile", 1, 300, 1, {{0, 10, 0}})},
        {"a TxProfile without a session", false, txProfile(301, 0, {{0, 10, 0}})},
        {"an eleventh TxDefaultProfile", false, txDefault(302, 10, {{0, 10, 0}})},
        {"an eleventh TxDefaultProfile on connector 0", false, txDefault(303, 11, {{0, 10, 0}}, 0)},
        {"a TxProfile of another transaction", true,
         txProfile(304, 0, {{0, 10, 0}}).forTransaction(kTransactionId + 1)},
        {"a TxProfile of transaction 0", true, txProfile(305, 0, {{0, 10, 0}}).forTransaction(0)},
        {"a ChargePointMaxProfile on connector 1 in a session", true,
         Profile::of("ChargePointMaxProfile", 1, 306, 1, {{0, 10, 0}})},
    };
    const std::string before = allRows();
    bool charging = false;
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.inSession && !charging) {
            // The ten TxDefaultProfiles of 16 A under the Max profile of 20 A.
            ASSERT_NO_FATAL_FAILURE(startSession("SMART-REFUSED", 160));
            charging = true;
        }
        EXPECT_EQ(setProfile(c.profile), "Rejected");
        EXPECT_EQ(allRows(), before);
    }
}

// Each limit in force reaches the board while a session charges; between cases every
// profile is cleared and the current returns to the rating.
TEST_F(SmartChargingEndToEnd, LimitsInForceReachTheBoard) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(startSession("SMART-LIMITS"));

    // How far the current daily and weekly recurrences (counted from the epoch) have run,
    // at most 2 h and 2 days; a recurrence that began a moment ago is waited out.
    waitUntil([] { return wallNow() % kDay >= 2; }, 5000, 100);
    const int64_t now = wallNow();
    const int64_t day = std::min(now % kDay, 2 * kHour);
    const int64_t week = std::min(now % kWeek, 2 * kDay);
    const struct LimitCase {
        const char* name;
        std::vector<Profile> profiles;
        int expected;
        int volts = kSimulatorVolts;  // 0.01 V
        int threePhase = 0;
    } cases[] = {
        {"a TxProfile of 10 A",
         {txProfile(1, 0, {{0, 10, 0}}).forTransaction(kTransactionId)},
         100},
        {"a TxProfile above a TxDefaultProfile counts alone",
         {txDefault(1, 5, {{0, 10, 0}}), txProfile(2, 0, {{0, 16, 0}})},
         160},
        {"a ChargePointMaxProfile of 8 A caps a TxDefaultProfile of 16 A",
         {maxProfile(1, 0, {{0, 8, 0}}), txDefault(2, 0, {{0, 16, 0}})},
         80},
        {"a ChargePointMaxProfile above the TxDefaultProfile leaves it",
         {maxProfile(1, 0, {{0, 20, 0}}), txDefault(2, 0, {{0, 16, 0}}, 0)},
         160},
        {"the higher stack level wins, lower limit",
         {txDefault(1, 1, {{0, 12, 0}}), txDefault(2, 3, {{0, 10, 0}})},
         100},
        {"the higher stack level wins, higher limit",
         {txDefault(1, 1, {{0, 10, 0}}), txDefault(2, 3, {{0, 12, 0}})},
         120},
        {"the lower stack level while the higher's first period lies ahead",
         {txDefault(1, 1, {{0, 14, 0}}), txDefault(2, 3, {{0, 10, 0}}).startingAt(now + kHour)},
         140},
        {"a Daily profile: the period in force now",
         {txDefault(1, 0,
                    {{0, 8, 0},
                     {static_cast<int>(day / 2), 12, 0},
                     {static_cast<int>(day + kHour), 14, 0}})
              .recurring("Daily", now - day - 3 * kDay)},
         120},
        {"a Weekly profile: the period in force now",
         {txDefault(1, 0,
                    {{0, 7, 0},
                     {static_cast<int>(week / 2), 11, 0},
                     {static_cast<int>(week + kHour), 13, 0}})
              .recurring("Weekly", now - week - 2 * kWeek)},
         110},
        {"validFrom ahead applies nothing",
         {txDefault(1, 1, {{0, 14, 0}}),
          txDefault(2, 3, {{0, 10, 0}}).validBetween(now + kHour, 0)},
         140},
        {"validTo passed applies nothing",
         {txDefault(1, 1, {{0, 14, 0}}),
          txDefault(2, 3, {{0, 10, 0}}).validBetween(now - 2 * kHour, now - kHour)},
         140},
        {"a ChargePointMaxProfile whose validTo passed caps nothing",
         {maxProfile(1, 0, {{0, 6, 0}}).validBetween(0, now - kHour),
          txDefault(2, 0, {{0, 14, 0}})},
         140},
        {"6900 W on three phases at 230 V",
         {txProfile(1, 0, {{0, 6900, 3}}).inWatts()},
         100,
         23000,
         1},
        {"1300 W on one phase at 230 V is below 6 A",
         {txProfile(1, 0, {{0, 1300, 1}}).inWatts()},
         0,
         23000,
         0},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        simulator("vrms1", c.volts);
        simulator("three_phase", c.threePhase);
        ASSERT_NO_FATAL_FAILURE(install(c.profiles));
        EXPECT_TRUE(current(c.expected));
        ASSERT_EQ(clearProfiles({}), "Accepted");
        EXPECT_EQ(profileRows(), "");
        EXPECT_TRUE(current(kRating));
    }
    simulator("vrms1", kSimulatorVolts);
    simulator("three_phase", 0);

    // The firmware's own rating lowers the current as well.
    EXPECT_EQ(
        answerStatus("ChangeConfiguration", {{"key", "MaxAmperageFWSetting"}, {"value", "16.0"}}),
        "Accepted");
    EXPECT_TRUE(current(160));
}

// ClearChargingProfile removes the profiles its criteria match and keeps the others; a
// criterion that matches nothing, or a connector the station lacks, removes nothing.
TEST_F(SmartChargingEndToEnd, ClearRemovesWhatMatches) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(startSession("SMART-CLEAR"));
    // A TxProfile of 10 A under a Max profile of 15 A; without the TxProfile the highest
    // TxDefaultProfile (14 A, stack level 2) applies.
    const std::vector<Profile> installed = {
        maxProfile(1, 0, {{0, 15, 0}}),
        txDefault(2, 0, {{0, 18, 0}}, 0),
        txDefault(3, 1, {{0, 16, 0}}),
        txDefault(4, 2, {{0, 14, 0}}),
        txProfile(5, 1, {{0, 10, 0}}).forTransaction(kTransactionId),
    };
    const struct ClearCase {
        const char* name;
        QJsonObject criteria;
        const char* status;
        std::vector<int> left;
        int expected;
    } cases[] = {
        {"by id", {{"id", 3}}, "Accepted", {1, 2, 4, 5}, 100},
        {"by id of the TxProfile", {{"id", 5}}, "Accepted", {1, 2, 3, 4}, 140},
        {"by connector 0", {{"connectorId", 0}}, "Accepted", {3, 4, 5}, 100},
        {"by purpose", {{"chargingProfilePurpose", "TxDefaultProfile"}}, "Accepted", {1, 5}, 100},
        {"by purpose TxProfile",
         {{"chargingProfilePurpose", "TxProfile"}},
         "Accepted",
         {1, 2, 3, 4},
         140},
        {"by purpose and stack level",
         {{"chargingProfilePurpose", "TxDefaultProfile"}, {"stackLevel", 2}},
         "Accepted",
         {1, 2, 3, 5},
         100},
        {"by stack level alone", {{"stackLevel", 1}}, "Accepted", {1, 2, 4}, 140},
        {"by stack level 0 alone, in two purposes",
         {{"stackLevel", 0}},
         "Accepted",
         {3, 4, 5},
         100},
        {"with no criterion", {}, "Accepted", {}, kRating},
        {"an id that matches nothing", {{"id", 99}}, "Unknown", {1, 2, 3, 4, 5}, 100},
        {"a purpose and stack level that match nothing",
         {{"chargingProfilePurpose", "ChargePointMaxProfile"}, {"stackLevel", 7}},
         "Unknown",
         {1, 2, 3, 4, 5},
         100},
        {"connector 3", {{"connectorId", 3}}, "Unknown", {1, 2, 3, 4, 5}, 100},
    };
    for (const ClearCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(clearAll());
        ASSERT_NO_FATAL_FAILURE(install(installed));
        ASSERT_EQ(profileIds(), (std::vector<int>{1, 2, 3, 4, 5}));
        ASSERT_TRUE(current(100));
        EXPECT_EQ(clearProfiles(c.criteria), c.status);
        EXPECT_EQ(profileIds(), c.left) << profileRows();
        EXPECT_TRUE(current(c.expected));
    }

    // The web page's clear empties the six tables; the session goes back to the rating.
    ASSERT_NO_FATAL_FAILURE(clearAll());
    ASSERT_NO_FATAL_FAILURE(install(installed));
    ASSERT_TRUE(current(100));
    BosRequest request;
    std::memset(&request, 0, sizeof request);
    request.type = BOS_CLEAR_CHARGING_PROFILE;
    root.writeFile("/tmp/bos-clear.bin",
                   std::string(reinterpret_cast<const char*>(&request), sizeof request));
    run("/usr/bin/ipc_peer", {"mq-send-file", BOS_MSQ_NAME, root.real("/tmp/bos-clear.bin")});
    ASSERT_TRUE(waitUntil([&] { return allRows().empty(); }, kWaitMs, 100)) << allRows();
    EXPECT_TRUE(current(kRating));
}

// A RemoteStartTransaction that carries a TxProfile: the session starts under its limit
// (9.1 A, a limit only a decimal reading of multipleOf 0.1 lets through).
TEST_F(SmartChargingEndToEnd, RemoteStartCarriesItsProfile) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const Mark m = mark();
    QJsonObject profile = txProfile(7, 0, {{0, 9.1, 0}}).json();
    EXPECT_EQ(
        answerStatus("RemoteStartTransaction",
                     {{"connectorId", 1}, {"idTag", "SMART-REMOTE"}, {"chargingProfile", profile}}),
        "Accepted");
    ASSERT_TRUE(waitForStatus("Preparing", m.statuses)) << statusText();
    ev("plug");
    ASSERT_TRUE(waitForCalls("StartTransaction", m.starts + 1, kWaitMs)) << stationLogs();
    ASSERT_TRUE(waitForStatus("Charging", m.statuses)) << statusText();
    EXPECT_EQ(profileRows(), "TxProfile|7|1|0\n");
    EXPECT_TRUE(current(91));
}

}  // namespace
