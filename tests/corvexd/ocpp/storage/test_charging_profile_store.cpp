// The charging-profile store over a real file: which slot a new profile takes, what it
// replaces, what is refused, what each clear criterion empties, and that the file always
// holds the slots (read with the sqlite3 tool and by a store rebuilt over it).
#include <fcntl.h>
#include <mqueue.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cchargingprofilev16.h"
#include "charging_profile_builder.h"
#include "ocpplogtypes_v16.h"
#include "storage_fixture.h"

namespace {

// Drives the store through installs, clears and rebuilds and compares three views after the
// changes: the slots in memory, the rows of the database file and the slots of a new store that
// reads that file. A refused install has to leave all slots as they were. The fixture builds its
// store on construction, and tests call rebuild to imitate a restart or to change voltage and
// phases. Further tests read the log queue for refused limits, work without a file and switch on
// the debug trace.
constexpr OCPP_ERROR_v16 kOk = OCPP_ERROR_v16::NONE;
constexpr OCPP_ERROR_v16 kInvalid = OCPP_ERROR_v16::INVALIDDATA;
constexpr OCPP_ERROR_v16 kNoSlot = CHARGING_PROFILE_NO_SLOT_v16;
const char* const kPurposeNames[] = {"ChargePointMaxProfile", "TxDefaultProfile", "TxProfile"};

// Two periods that pass the six ampere check: at least 10 A first, then 8 A on one phase. The
// first limit depends on the id, 17.0 for id 7, so a mix-up of profiles shows in the periods too.
// It gives no phases, which leaves the store to fill in its own count.
ProfileFields plan(int id, int purpose, int stackLevel) {
    ProfileFields p;
    p.chargingProfileId = id;
    p.purpose = purpose;
    p.stackLevel = stackLevel;
    p.periods = {{0, std::to_string(10 + id % 50) + ".0", {}}, {600, "8.0", 1}};
    return p;
}

// One install together with the answer it must get, so a case can hold refused steps in the middle
// of its sequence.
struct Install {
    ProfileFields profile;
    int connectorId;
    OCPP_ERROR_v16 answer;
};

class ChargingProfileStore : public StorageTest {
protected:
    SilentTrace trace;
    std::unique_ptr<CChargingProfileV16> store;

    ChargingProfileStore() { rebuild(); }

    // A new store over the same folder, as after a restart.
    void rebuild(double volts = 230.0, int phases = 1) {
        // Destroys the old store before the new one is built, so that two stores never work on the
        // same file at once.
        store.reset();
        store =
            std::make_unique<CChargingProfileV16>(1, kOcppFolder, volts, phases, nullptr, &trace);
    }

    // Works on a copy of the profile, so build leaves the caller's case data alone and the copy
    // lives until the store has answered.
    OCPP_ERROR_v16 install(ProfileFields profile, int connectorId = 1) {
        return store->updateChargingProfile(connectorId, profile.build());
    }

    std::string tool(const std::string& sql) { return sqliteTool(kChargingProfileFile, {sql}); }

    // "slot|chargingProfileId|stackLevel" of the slots in use.
    std::string held(int purpose) const {
        std::string out;
        for (int i = 0; i < CChargingProfileV16::kSlots; ++i) {
            const charging_profile_v16 s = store->slot(purpose, i);
            // A connectorId of -1 marks an empty slot. Connector 0 is a real value and counts as
            // in use.
            if (s.connectorId != -1)
                out += std::to_string(i) + "|" +
                       std::to_string(s.chargingProfiles.chargingProfileId) + "|" +
                       std::to_string(s.chargingProfiles.stackLevel) + "\n";
        }
        return out;
    }

    // The ids in use in any purpose, in ascending order.
    std::string ids() const {
        // A set, so an id that sits in two purposes would show up once; held tells where it is.
        std::set<int> all;
        for (int p = 0; p < CChargingProfileV16::kPurposes; ++p)
            for (int i = 0; i < CChargingProfileV16::kSlots; ++i) {
                const charging_profile_v16 s = store->slot(p, i);
                if (s.connectorId != -1)
                    all.insert(s.chargingProfiles.chargingProfileId);
            }
        std::string out;
        for (int id : all)
            out += (out.empty() ? "" : " ") + std::to_string(id);
        return out;
    }

    // The file holds exactly the slots in use, rows and periods.
    void expectFileHoldsTheSlots() {
        for (int p = 0; p < CChargingProfileV16::kPurposes; ++p) {
            SCOPED_TRACE(kPurposeNames[p]);
            std::string profiles, periods;
            for (int i = 0; i < CChargingProfileV16::kSlots; ++i) {
                const charging_profile_v16 s = store->slot(p, i);
                if (s.connectorId == -1)
                    continue;
                const charging_schedule_v16& sc = s.chargingProfiles.chargingSchedule;
                profiles += std::to_string(i) + "|" + std::to_string(s.connectorId) + "|" +
                            std::to_string(s.chargingProfiles.chargingProfileId) + "|" +
                            std::to_string(s.chargingProfiles.stackLevel) + "|" +
                            std::to_string(sc.sizechargingSchedulePeriod) + "\n";
                for (int k = 0; k < sc.sizechargingSchedulePeriod; ++k) {
                    const charging_schedule_period_v16& pe = sc.chargingSchedulePeriod[k];
                    periods += std::to_string(i) + "|" + std::to_string(k) + "|" +
                               std::to_string(pe.startPeriod) + "|" + pe.limit + "|" +
                               std::to_string(pe.numberPhases) + "\n";
                }
            }
            const std::string name = kPurposeNames[p];
            EXPECT_EQ(tool("select seqNo, connectorId, chargingProfileId, stackLevel, "
                           "sizeChargingSchedulePeriod from charging_profile_" +
                           name + " order by seqNo"),
                      profiles);
            EXPECT_EQ(tool("select seqNo, periodId, startPeriod, powerLimit, numberPhases from "
                           "charging_schedule_period_" +
                           name + " order by seqNo, periodId"),
                      periods);
        }
    }

    // Copies all slots, the empty ones too, purpose by purpose. The copies stay valid after the
    // store is rebuilt.
    std::vector<charging_profile_v16> allSlots() const {
        std::vector<charging_profile_v16> out;
        for (int p = 0; p < CChargingProfileV16::kPurposes; ++p)
            for (int i = 0; i < CChargingProfileV16::kSlots; ++i)
                out.push_back(store->slot(p, i));
        return out;
    }

    void expectSlots(const std::vector<charging_profile_v16>& expected) {
        const std::vector<charging_profile_v16> now = allSlots();
        for (size_t k = 0; k < expected.size(); ++k) {
            // Undoes the order of allSlots: with ten slots a purpose, k = 13 is slot 3 of the
            // second purpose.
            SCOPED_TRACE("slot " + std::to_string(k % CChargingProfileV16::kSlots) + " of " +
                         kPurposeNames[k / CChargingProfileV16::kSlots]);
            expectSameProfile(now[k], expected[k]);
        }
    }
};

struct ReplacementCase {
    const char* name;
    std::vector<Install> steps;
    const char* held[CChargingProfileV16::kPurposes];  // Max, TxDefault, Tx
};

// Fills each slot of the purpose: ids 100 to 109 at levels 0 to 9, so that slot, level and last
// digit agree.
std::vector<Install> tenTxDefaultProfiles() {
    std::vector<Install> steps;
    for (int i = 0; i < 10; ++i)
        steps.push_back({plan(100 + i, kTxDefaultPurpose, i), 1, kOk});
    return steps;
}

const char* const kTenTxDefault =
    "0|100|0\n1|101|1\n2|102|2\n3|103|3\n4|104|4\n5|105|5\n6|106|6\n7|107|7\n8|108|8\n9|109|9\n";

// Takes the first list by value and returns the longer copy.
std::vector<Install> plus(std::vector<Install> steps, const std::vector<Install>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// An accepted profile first gives up every slot with its own id, in any purpose. Then it takes the
// slot of its purpose with the same level, if there is one, else the lowest free slot. In the
// second case level 1 is in slot 1 and slot 0 is free, yet id 4 goes to slot 1. A full purpose
// still accepts a profile that reuses a level or an id it holds; for others the answer is kNoSlot
// and even the same id in another purpose is kept.
TEST_F(ChargingProfileStore, ReplacementRules) {
    const ReplacementCase cases[] = {
        {"SameIdInAnotherPurposeMovesIt",
         {{plan(7, kTxPurpose, 1), 1, kOk}, {plan(7, kTxDefaultPurpose, 1), 1, kOk}},
         {"", "0|7|1\n", ""}},
        {"SameLevelAndPurposeIsReplacedWhileALowerSlotIsFree",
         {{plan(1, kMaxPurpose, 0), 0, kOk},
          {plan(2, kMaxPurpose, 1), 0, kOk},
          {plan(1, kTxPurpose, 0), 1, kOk},
          {plan(4, kMaxPurpose, 1), 0, kOk}},
         {"1|4|1\n", "", "0|1|0\n"}},
        {"SameIdElsewhereInThePurposeGoesToo",
         {{plan(1, kTxDefaultPurpose, 1), 1, kOk},
          {plan(2, kTxDefaultPurpose, 2), 1, kOk},
          {plan(1, kTxDefaultPurpose, 2), 1, kOk}},
         {"", "1|1|2\n", ""}},
        {"FreedSlotIsTakenLowestFirst",
         {{plan(1, kTxDefaultPurpose, 0), 1, kOk},
          {plan(2, kTxDefaultPurpose, 1), 1, kOk},
          {plan(3, kTxDefaultPurpose, 2), 1, kOk},
          {plan(2, kMaxPurpose, 0), 0, kOk},
          {plan(9, kTxDefaultPurpose, 9), 1, kOk}},
         {"0|2|0\n", "0|1|0\n1|9|9\n2|3|2\n", ""}},
        // The same id frees its slot first: the profile goes to the lowest free slot.
        {"SameIdAndLevelTakesTheLowestFreeSlot",
         {{plan(5, kTxDefaultPurpose, 0), 1, kOk},
          {plan(6, kTxDefaultPurpose, 1), 1, kOk},
          {plan(7, kTxDefaultPurpose, 2), 1, kOk},
          {plan(5, kMaxPurpose, 0), 0, kOk},
          {plan(6, kTxDefaultPurpose, 1), 1, kOk}},
         {"0|5|0\n", "0|6|1\n2|7|2\n", ""}},
        {"EleventhProfileHasNoRoom",
         plus(tenTxDefaultProfiles(), {{plan(200, kTxDefaultPurpose, 50), 1, kNoSlot}}),
         {"", kTenTxDefault, ""}},
        {"SameIdWithoutRoomLosesNothing",
         plus(tenTxDefaultProfiles(),
              {{plan(500, kTxPurpose, 0), 1, kOk}, {plan(500, kTxDefaultPurpose, 50), 1, kNoSlot}}),
         {"", kTenTxDefault, "0|500|0\n"}},
        {"SameIdInAFullPurposeTakesItsSlot",
         plus(tenTxDefaultProfiles(), {{plan(105, kTxDefaultPurpose, 50), 1, kOk}}),
         {"",
          "0|100|0\n1|101|1\n2|102|2\n3|103|3\n4|104|4\n5|105|50\n6|106|6\n7|107|7\n8|108|8\n"
          "9|109|9\n",
          ""}},
        {"SameLevelInAFullPurposeIsReplaced",
         plus(tenTxDefaultProfiles(), {{plan(300, kTxDefaultPurpose, 7), 1, kOk}}),
         {"",
          "0|100|0\n1|101|1\n2|102|2\n3|103|3\n4|104|4\n5|105|5\n6|106|6\n7|300|7\n8|108|8\n"
          "9|109|9\n",
          ""}},
        {"UnknownPurposeStoresNothing",
         {{plan(1, kTxPurpose, 0), 1, kOk}, {plan(1, 3, 0), 1, kNoSlot}},
         {"", "", "0|1|0\n"}},
    };
    for (const ReplacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the file as well, so the indices of each case count from slot 0.
        ASSERT_EQ(store->clearAllChargingProfile(), 1);
        for (size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE("step " + std::to_string(k));
            const std::vector<charging_profile_v16> earlier = allSlots();
            ASSERT_EQ(install(c.steps[k].profile, c.steps[k].connectorId), c.steps[k].answer);
            // Compares all purposes, since a refusal after the id was already removed elsewhere
            // would not show in the target purpose.
            if (c.steps[k].answer != kOk)
                expectSlots(earlier);
        }
        for (int p = 0; p < CChargingProfileV16::kPurposes; ++p)
            EXPECT_EQ(held(p), c.held[p]) << kPurposeNames[p];
        expectFileHoldsTheSlots();

        const std::vector<charging_profile_v16> kept = allSlots();
        // From here the slots come from the file alone, so a change that had reached memory only
        // would be lost.
        rebuild();
        expectSlots(kept);
    }
}

// The change is applied to a profile that would otherwise be accepted, so the answer depends on
// that change and on the store's voltage and phases.
struct RefusalCase {
    const char* name;
    double volts;
    int phases;
    std::function<void(ProfileFields&)> change;
    OCPP_ERROR_v16 answer;
};

// A single period from second 0; without numberPhases the store's own phase count goes into the
// conversion.
void watts(ProfileFields& p, const char* limit, std::optional<int> numberPhases = {}) {
    p.unit = ChargingRateUnitType_W;
    p.periods = {{0, limit, numberPhases}};
}

// Periods a minute apart, for cases where a later limit decides.
void amperes(ProfileFields& p, std::vector<const char*> limits) {
    p.periods.clear();
    for (size_t k = 0; k < limits.size(); ++k)
        p.periods.push_back({static_cast<int>(k) * 60, limits[k], {}});
}

// Limits run from 6.0 upwards, so none falls under the six ampere rule and only the number of
// periods can cause a refusal.
void periodCount(ProfileFields& p, int count) {
    p.periods.clear();
    for (int k = 0; k < count; ++k)
        p.periods.push_back({k * 60, std::to_string(6 + k) + ".0", 1});
}

// The store's conversion voltage is 240 V from a nominal 224 V on, else 208 V; W become
// amperes per phase with the period's phases, else the store's.
TEST_F(ChargingProfileStore, ProfilesThatDoNotFitOrLimitBelowSixAmperesAreRefused) {
    const RefusalCase cases[] = {
        {"1000 W at 208 V", 208.0, 1, [](ProfileFields& p) { watts(p, "1000.0"); }, kInvalid},
        {"0 W at 208 V", 208.0, 1, [](ProfileFields& p) { watts(p, "0.0"); }, kOk},
        {"1248 W at 208 V make 6 A", 208.0, 1, [](ProfileFields& p) { watts(p, "1248.0"); }, kOk},
        {"1400 W at a nominal 230 V", 230.0, 1, [](ProfileFields& p) { watts(p, "1400.0"); },
         kInvalid},
        {"1400 W at a nominal 223 V", 223.0, 1, [](ProfileFields& p) { watts(p, "1400.0"); }, kOk},
        {"3000 W on the period's 3 phases", 240.0, 1, [](ProfileFields& p) { watts(p, "3000.0", 3); },
         kInvalid},
        {"3000 W on the store's 3 phases", 240.0, 3, [](ProfileFields& p) { watts(p, "3000.0"); },
         kInvalid},
        {"3000 W on the period's 1 phase of 3", 240.0, 3,
         [](ProfileFields& p) { watts(p, "3000.0", 1); }, kOk},
        {"5.9 A", 230.0, 1, [](ProfileFields& p) { amperes(p, {"5.9"}); }, kInvalid},
        {"6.0 A", 230.0, 1, [](ProfileFields& p) { amperes(p, {"6.0"}); }, kOk},
        {"0 A", 230.0, 1, [](ProfileFields& p) { amperes(p, {"0.0"}); }, kOk},
        {"negative", 230.0, 1, [](ProfileFields& p) { amperes(p, {"-1.0"}); }, kOk},
        {"a later period below 6 A", 230.0, 1,
         [](ProfileFields& p) {
             amperes(p, {"16.0", "32.0", "5.0"});
         },
         kInvalid},
        {"33 periods", 230.0, 1, [](ProfileFields& p) { periodCount(p, 33); }, kInvalid},
        {"32 periods", 230.0, 1, [](ProfileFields& p) { periodCount(p, 32); }, kOk},
        {"limit of 16 characters", 230.0, 1,
         [](ProfileFields& p) {
             amperes(p, {"16.0", "1234567890123.50"});
         },
         kInvalid},
        {"limit of 15 characters", 230.0, 1,
         [](ProfileFields& p) {
             amperes(p, {"16.0", "123456789012.50"});
         },
         kOk},
        {"minChargingRate of 16 characters", 230.0, 1,
         [](ProfileFields& p) { p.minChargingRate = "1234567890123.50"; }, kInvalid},
        {"minChargingRate of 15 characters", 230.0, 1,
         [](ProfileFields& p) { p.minChargingRate = "123456789012.50"; }, kOk},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(store->clearAllChargingProfile(), 1);
        rebuild(c.volts, c.phases);
        // What a refusal must leave: a profile of the same id and level, and another one of
        // the same id in another purpose.
        ASSERT_EQ(install(plan(1, kTxDefaultPurpose, 0)), kOk);
        ASSERT_EQ(install(plan(2, kTxPurpose, 0)), kOk);
        const std::vector<charging_profile_v16> earlier = allSlots();

        // Same level as id 1 and same id as the Tx profile: accepted, it replaces the first in
        // slot 0 and removes the second. Either loss after a refusal means that the store changed
        // something before it had checked the whole profile.
        ProfileFields candidate = plan(2, kTxDefaultPurpose, 0);
        c.change(candidate);
        ASSERT_EQ(install(candidate), c.answer);
        if (c.answer == kOk) {
            EXPECT_EQ(held(kTxDefaultPurpose), "0|2|0\n");
            EXPECT_EQ(held(kTxPurpose), "");
            const charging_profile_v16 s = store->slot(kTxDefaultPurpose, 0);
            const charging_schedule_v16& sc = s.chargingProfiles.chargingSchedule;
            // Stops the test on a wrong count, before the loop reads periods by that index.
            ASSERT_EQ(sc.sizechargingSchedulePeriod, static_cast<int>(candidate.periods.size()));
            for (size_t k = 0; k < candidate.periods.size(); ++k)
                EXPECT_EQ(sc.chargingSchedulePeriod[k].limit, candidate.periods[k].limit);
            EXPECT_EQ(sc.minChargingRate, candidate.minChargingRate.value_or(""));
        } else {
            expectSlots(earlier);
        }
        expectFileHoldsTheSlots();
    }
}

// The OCPP log's queue, read by the test (in the test process's own IPC namespace).
class LogQueue {
public:
    LogQueue() {
        mq_attr attr{};
        // A few messages are enough, as each case writes one line at most and the queue is drained
        // after it.
        attr.mq_maxmsg = 4;
        attr.mq_msgsize = sizeof(OCPPLogMessage_v16);
        // O_EXCL makes the open fail when a queue of that name already exists, so no foreign lines
        // are read and the destructor unlinks only a queue made here. O_NONBLOCK lets a read of
        // the empty queue return instead of waiting.
        queue_ = mq_open(OCPP_LOG_MSQ_NAME, O_CREAT | O_EXCL | O_RDONLY | O_NONBLOCK, 0600, &attr);
    }
    ~LogQueue() {
        if (queue_ != static_cast<mqd_t>(-1)) {
            mq_close(queue_);
            mq_unlink(OCPP_LOG_MSQ_NAME);
        }
    }
    bool open() const { return queue_ != static_cast<mqd_t>(-1); }
    // The lines waiting, "<level> <event> <text>" each.
    std::vector<std::string> lines() {
        // Reads until the queue is empty, so each call returns only what came since the one
        // before. The buffer has the queue's full message size, since mq_receive fails on a
        // smaller one.
        std::vector<std::string> out;
        OCPPLogMessage_v16 message;
        while (mq_receive(queue_, reinterpret_cast<char*>(&message), sizeof(message), nullptr) ==
               static_cast<ssize_t>(sizeof(message)))
            out.push_back(std::to_string(message.level) + " " + std::to_string(message.event) +
                          " " +
                          std::string(message.text, strnlen(message.text, sizeof(message.text))));
        return out;
    }

private:
    // Stays at -1 when the open failed; then nothing is closed or unlinked.
    mqd_t queue_;
};

// The line names the limit as it was sent, the conversion voltage and the amperes it came to: 1000
// / 208 = 4.81 and 1400 / 240 = 5.83. A limit in amperes is compared as it is, but its line
// carries the voltage as well.
TEST_F(ChargingProfileStore, ARefusedLimitIsLogged) {
    // Created ahead of the installs, so that the queue exists when the store writes to it.
    LogQueue log;
    ASSERT_TRUE(log.open()) << std::strerror(errno);
    struct Case {
        double volts;
        int unit;
        const char* limit;
        const char* line;  // "" when accepted
    };
    const Case cases[] = {
        {208.0, ChargingRateUnitType_W, "1000.0",
         "7 33 Rejected ChargingProfile (0 < limit < 6). unit=W limit=1000.0 voltage=208.0 -> "
         "value=4.807693"},
        {230.0, ChargingRateUnitType_W, "1400.0",
         "7 33 Rejected ChargingProfile (0 < limit < 6). unit=W limit=1400.0 voltage=240.0 -> "
         "value=5.833333"},
        {230.0, ChargingRateUnitType_A, "5.9",
         "7 33 Rejected ChargingProfile (0 < limit < 6). unit=A limit=5.9 voltage=240.0 -> "
         "value=5.900000"},
        {208.0, ChargingRateUnitType_W, "0.0", ""},
        {230.0, ChargingRateUnitType_A, "6.0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        rebuild(c.volts, 1);
        ProfileFields p = plan(1, kTxPurpose, 0);
        p.unit = c.unit;
        p.periods = {{0, c.limit, {}}};
        // An empty expected line stands for an accepted limit, so the same field decides both the
        // answer and the number of lines.
        EXPECT_EQ(install(p), *c.line ? kInvalid : kOk);
        const std::vector<std::string> lines = log.lines();
        if (*c.line) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.line);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// Without its file the store works on in memory; the writes fail unseen.
TEST_F(StorageTest, ChargingProfileStoreWithoutItsFile) {
    SilentTrace trace;
    CChargingProfileV16 store(1, "/mnt/config/elsewhere/", 230.0, 1, nullptr, &trace);
    ProfileFields first = plan(1, kTxDefaultPurpose, 0);
    ProfileFields second = plan(2, kTxPurpose, 0);
    ASSERT_EQ(store.updateChargingProfile(1, first.build()), kOk);
    ASSERT_EQ(store.updateChargingProfile(1, second.build()), kOk);
    EXPECT_EQ(store.slot(kTxDefaultPurpose, 0).chargingProfiles.chargingProfileId, 1);
    int id = 2;
    // Clearing answers by what was removed from memory, so it is 1 even though no file could be
    // changed.
    EXPECT_EQ(store.clearChargingProfile(&id, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(store.slot(kTxPurpose, 0).connectorId, -1);
    // The same id under another purpose: the move has to empty the TxDefault slot without a
    // database too.
    ProfileFields moved = plan(1, kMaxPurpose, 3);
    ASSERT_EQ(store.updateChargingProfile(0, moved.build()), kOk);
    EXPECT_EQ(store.slot(kTxDefaultPurpose, 0).connectorId, -1);
    EXPECT_EQ(store.slot(kMaxPurpose, 0).chargingProfiles.stackLevel, 3);
    EXPECT_EQ(store.clearAllChargingProfile(), 1);
    EXPECT_EQ(store.slot(kMaxPurpose, 0).connectorId, -1);
    // The store must not create the missing folder by itself.
    EXPECT_FALSE(root.exists("/mnt/config/elsewhere"));
}

// An absent criterion differs from 0, because connector 0 and level 0 are values to clear by.
struct ClearCase {
    const char* name;
    std::optional<int> id;
    std::optional<int> connectorId;
    std::optional<int> purpose;
    std::optional<int> stackLevel;
    int answer;
    const char* left;  // ids still held
};

// Criteria do not simply narrow each other. The id, the connector and the pair of purpose and
// level each clear on their own, and a profile goes when one of them matches: id 3 with connector
// 1 removes 3 as well as 2 and 4. Inside the pair both must match, so TxDefault with level 2
// removes only id 2. An unknown purpose counts as not given. Connector 0 matches only profiles
// installed on 0 and does not stand for all connectors. The answer is 1 when at least one profile
// went.
TEST_F(ChargingProfileStore, EachClearCriterionAloneAndCombined) {
    const ClearCase cases[] = {
        {"no criterion", {}, {}, {}, {}, 0, "1 2 3 4 5"},
        {"id", 3, {}, {}, {}, 1, "1 2 4 5"},
        {"unknown id", 99, {}, {}, {}, 0, "1 2 3 4 5"},
        {"connector 1", {}, 1, {}, {}, 1, "1 3 5"},
        {"connector 0", {}, 0, {}, {}, 1, "2 3 4 5"},
        {"purpose", {}, {}, kTxDefaultPurpose, {}, 1, "1 4 5"},
        {"purpose and stackLevel", {}, {}, kTxDefaultPurpose, 2, 1, "1 3 4 5"},
        {"purpose and a stackLevel it lacks", {}, {}, kMaxPurpose, 3, 0, "1 2 3 4 5"},
        {"stackLevel alone", {}, {}, {}, 2, 1, "3 5"},
        {"stackLevel nobody has", {}, {}, {}, 7, 0, "1 2 3 4 5"},
        {"unknown purpose with stackLevel", {}, {}, 5, 2, 1, "3 5"},
        {"unknown purpose alone", {}, {}, 5, {}, 0, "1 2 3 4 5"},
        {"id and connector", 3, 1, {}, {}, 1, "1 5"},
        {"id and purpose", 5, {}, kMaxPurpose, {}, 1, "2 3 4"},
        {"id and stackLevel", 1, {}, {}, 3, 1, "2 3 4"},
        {"connector, purpose and stackLevel", {}, 2, kTxPurpose, 2, 1, "1 2"},
    };
    for (const ClearCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(store->clearAllChargingProfile(), 1);
        // id, connector, purpose, stackLevel
        const int setup[][4] = {{1, 0, kMaxPurpose, 2},
                                {2, 1, kTxDefaultPurpose, 2},
                                {3, 2, kTxDefaultPurpose, 1},
                                {4, 1, kTxPurpose, 2},
                                {5, 2, kTxPurpose, 3}};
        for (const auto& s : setup)
            ASSERT_EQ(install(plan(s[0], s[2], s[3]), s[1]), kOk);
        ASSERT_EQ(ids(), "1 2 3 4 5");

        // The 0 for a missing value is never read, as the call below passes a null pointer for it.
        int id = c.id.value_or(0), connector = c.connectorId.value_or(0),
            level = c.stackLevel.value_or(0);
        auto purpose = static_cast<cp__ChargingProfilePurposeType>(c.purpose.value_or(0));
        EXPECT_EQ(store->clearChargingProfile(
                      c.id ? &id : nullptr, c.connectorId ? &connector : nullptr,
                      c.purpose ? &purpose : nullptr, c.stackLevel ? &level : nullptr),
                  c.answer);
        EXPECT_EQ(ids(), c.left);
        expectFileHoldsTheSlots();
        // The same ids must come back from the file, otherwise a cleared profile would return with
        // the next start.
        rebuild();
        EXPECT_EQ(ids(), c.left);
    }
}

// Fills the optional fields, with fractions of a second in the times, so that a column lost on the
// way to the file or back shows up. Clearing two profiles in the middle leaves a gap at slots 1
// and 2. The reload has to keep id 13 in slot 3 and not move it up.
TEST_F(ChargingProfileStore, SlotsComeBackAtTheirIndicesAfterARestart) {
    rebuild(240.0, 3);
    for (int i = 0; i < 4; ++i) {
        ProfileFields p = plan(10 + i, kTxPurpose, i);
        p.transactionId = 4000 + i;
        p.kind = ChargingProfileKind_Recurring;
        p.recurrencyKind = i % 2 ? RecurrencyKind_Weekly : RecurrencyKind_Daily;
        p.validFrom = at(1767225600 + i, 125000);
        p.validTo = at(1893456000);
        p.duration = 3600 * (i + 1);
        p.startSchedule = at(1767229200, 500000);
        p.unit = ChargingRateUnitType_W;
        // All pass the six ampere check at 240 V: 11000 W on the store's three phases are 15.3 A,
        // 7400 W on one phase are 30.8 A, and 0 is allowed.
        p.periods = {{0, "11000.0", {}}, {900, "7400.0", 1}, {1800, "0.0", 2}};
        p.minChargingRate = "1500.0";
        ASSERT_EQ(install(p, i), kOk);
    }
    int id = 11;
    ASSERT_EQ(store->clearChargingProfile(&id, nullptr, nullptr, nullptr), 1);
    id = 12;
    ASSERT_EQ(store->clearChargingProfile(&id, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(held(kTxPurpose), "0|10|0\n3|13|3\n");
    // Taken before the rebuild, one daily and one weekly profile, as the values to compare the
    // reloaded slots with.
    const charging_profile_v16 first = store->slot(kTxPurpose, 0);
    const charging_profile_v16 last = store->slot(kTxPurpose, 3);
    // A period given without phases holds the store's phase count.
    EXPECT_EQ(first.chargingProfiles.chargingSchedule.chargingSchedulePeriod[0].numberPhases, 3);
    EXPECT_EQ(last.chargingProfiles.recurrencyKind, RecurrencyKind_Weekly);
    expectFileHoldsTheSlots();

    rebuild(240.0, 3);
    EXPECT_EQ(held(kTxPurpose), "0|10|0\n3|13|3\n");
    expectSameProfile(store->slot(kTxPurpose, 0), first);
    expectSameProfile(store->slot(kTxPurpose, 3), last);
}

// Three profiles in each purpose with ids and levels of their own, so none replaces another before
// the clear. Both tables of a purpose must be empty, as periods left behind could attach to a
// later profile in the same slot.
TEST_F(ChargingProfileStore, ClearAllEmptiesFileAndMemory) {
    for (int p = 0; p < CChargingProfileV16::kPurposes; ++p)
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(install(plan(10 * p + i, p, i)), kOk);
    ASSERT_EQ(ids(), "0 1 2 10 11 12 20 21 22");
    EXPECT_EQ(store->clearAllChargingProfile(), 1);
    EXPECT_EQ(ids(), "");
    for (const char* name : kPurposeNames) {
        EXPECT_EQ(tool(std::string("select count(*) from charging_profile_") + name), "0\n");
        EXPECT_EQ(tool(std::string("select count(*) from charging_schedule_period_") + name),
                  "0\n");
    }
    rebuild();
    EXPECT_EQ(ids(), "");
    // Clearing a store that is already empty also answers 1, unlike clearing by criteria, which
    // answers 0 when nothing matches.
    EXPECT_EQ(store->clearAllChargingProfile(), 1);
}

// Removing by id reaches every purpose, memory and file, and leaves the other ids.
TEST_F(ChargingProfileStore, RemovingAnIdReachesEveryPurpose) {
    ASSERT_EQ(install(plan(7, kTxDefaultPurpose, 1)), kOk);
    ASSERT_EQ(install(plan(8, kTxDefaultPurpose, 2)), kOk);
    ASSERT_EQ(install(plan(9, kMaxPurpose, 0), 0), kOk);
    // Despite its name this call deletes: it removes the profile with the id wherever it is held.
    // The profile in slot 1 keeps its index after slot 0 is emptied.
    store->checkChargingProfileIdExist(7);
    store->checkChargingProfileIdExist(9);
    EXPECT_EQ(ids(), "8");
    EXPECT_EQ(held(kTxDefaultPurpose), "1|8|2\n");
    expectFileHoldsTheSlots();
}

// The daemon's trace prints while the marker file exists under the root; the store
// built without a trace of its own uses it.
TEST_F(ChargingProfileStore, DaemonTraceFollowsTheMarkerFile) {
    // The same object answers differently before and after the file appears, so the marker is
    // looked up on each call and the trace can be switched on in a running daemon.
    ChargingProfileDebugTrace daemonTrace;
    EXPECT_FALSE(daemonTrace.wanted());
    root.writeFile("/tmp/enable_charging_profile_debug", "");
    EXPECT_TRUE(daemonTrace.wanted());

    store.reset();
    // The trace argument is left out here; the fixture's silent trace would keep the output empty.
    store = std::make_unique<CChargingProfileV16>(1, kOcppFolder, 230.0, 1, nullptr);
    // Capturing starts after the store is built, so only the output of the install is compared.
    // The count of 2 comes from the two periods that plan gives each profile.
    testing::internal::CaptureStdout();
    ASSERT_EQ(install(plan(4, kTxPurpose, 0)), kOk);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n[setChargingProfile] sizechargingSchedulePeriod = 2\n");
}

}  // namespace
