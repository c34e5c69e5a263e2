// The load-sharing policies and the phase rewrite, from tables of named cases.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloadmanagementaverageshare.h"
#include "cloadmanagementfifs.h"
#include "llmenvironment.h"

namespace {

// One charging station as a case describes it; record() turns it into a list record. Currents in
// these tables are in tenths of an ampere, so 60 is 6.0 A.
struct Station {
    const char* address;
    int need;
    int order;  // -1 none
    int phase;  // phase connection for allotting
};

// One call of a policy: the arguments, the list it works on and what must come out. The result and
// the allotted currents are checked separately because they can differ: a share of 59 gives the
// result 0 while the record keeps 59.
struct ShareCase {
    const char* name;
    int maxChargers;
    int fallback;
    int limits[3];
    std::vector<Station> stations;
    const char* requester;
    int expected;               // the result
    std::vector<int> allotted;  // every record's allotted current afterwards
};

_ChargePointLLMListData record(const Station& s, int index) {
    _ChargePointLLMListData r{};
    // The record starts zeroed and at most size - 1 characters are copied, so the last byte stays
    // the terminator however long the address is.
    std::strncpy(r.data.ipaddr, s.address, sizeof r.data.ipaddr - 1);
    const std::string id = "CP-" + std::to_string(index);
    std::strncpy(r.data.logicalid, id.c_str(), sizeof r.data.logicalid - 1);
    r.data.needamp = s.need;
    r.data.phaseconnection = s.phase;
    r.phaseForAllot = s.phase;
    // A policy that gives up early leaves this value alone, which is why cases such as "no charger
    // number" expect the need back as the allotted current.
    r.allotted = s.need;  // as the list update leaves it
    r.order = s.order;
    return r;
}

// Loads the case into the policy's list, asks once for the requester's current and then reads the
// records back. The allotted currents are compared in list order, whatever the order numbers say.
void run(CLoadManagementAlgorithm& algorithm, const ShareCase& c) {
    SCOPED_TRACE(c.name);
    algorithm.list().clear();
    for (size_t i = 0; i < c.stations.size(); ++i)
        algorithm.list().append(record(c.stations[i], static_cast<int>(i)));
    // Only the address is filled in, so the requester can be matched by nothing else.
    _ChargePointLLMData request{};
    std::strncpy(request.ipaddr, c.requester, sizeof request.ipaddr - 1);
    // The policy works on a copy, so the case table stays as written even if the limits are
    // changed during the call.
    int limits[3] = {c.limits[0], c.limits[1], c.limits[2]};
    int real[3] = {0, 0, 0};
    EXPECT_EQ(algorithm.calcMaxAmp(c.maxChargers, c.fallback, limits, real, request), c.expected);
    std::vector<int> allotted;
    for (const auto& r : algorithm.snapshot())
        allotted.push_back(r.allotted);
    EXPECT_EQ(allotted, c.allotted);
}

const char* A = "10.0.0.2";
const char* B = "10.0.0.3";
const char* C = "10.0.0.4";

// The budget is the smallest of the three limits less 60 for each charger of the group that is not
// listed, divided in proportion to need and rounded down. In the first case 320 - 60 = 260, so A
// gets 260 * 320 / 480 = 173 and B 260 * 160 / 480 = 86. With more stations listed than chargers
// the reserve turns negative: 180 + 60 = 240, or 120 each. The INT_MAX case needs sums and
// products wider than int.
TEST(LoadSharing, AverageShareDividesTheSmallestLimitByNeed) {
    // clang-format off
    const ShareCase cases[] = {
        {"example of two of three stations", 3, 60, {320, 320, 400},
         {{A, 320, 0, 0}, {B, 160, 1, 0}}, B, 86, {173, 86}},
        {"the requester is found by address", 3, 60, {320, 320, 400},
         {{A, 320, 0, 0}, {B, 160, 1, 0}}, A, 173, {173, 86}},
        {"one station in a group of one", 1, 60, {160, 160, 160}, {{A, 320, 0, 0}}, A, 160, {160}},
        {"a share of 59 is none", 1, 60, {59, 100, 100}, {{A, 320, 0, 0}}, A, 0, {59}},
        {"a share of 60 is kept", 1, 60, {60, 100, 100}, {{A, 320, 0, 0}}, A, 60, {60}},
        {"reserve above the smallest limit", 6, 60, {200, 320, 320},
         {{A, 320, 0, 0}, {B, 160, 1, 0}}, A, 0, {0, 0}},
        {"requester with no need", 2, 60, {320, 320, 320},
         {{A, 0, -1, 0}, {B, 160, 0, 0}}, A, 0, {0, 160}},
        {"fallback setting 0", 1, 0, {320, 320, 320}, {{A, 160, 0, 0}}, A, 0, {160}},
        {"no charger number", 0, 60, {320, 320, 320}, {{A, 160, 0, 0}}, A, 0, {160}},
        {"nobody holds an order number", 1, 60, {320, 320, 320}, {{A, 160, -1, 0}}, A, 0, {160}},
        {"requester not listed", 2, 60, {320, 320, 320},
         {{A, 160, 0, 0}, {B, 160, 1, 0}}, C, 0, {160, 160}},
        {"the last record with the address is the requester", 2, 60, {300, 300, 300},
         {{A, 200, 0, 0}, {A, 100, 1, 0}}, A, 100, {200, 100}},
        {"more listed than chargers adds to the budget", 1, 60, {180, 180, 180},
         {{A, 160, 0, 0}, {B, 160, 1, 0}}, A, 120, {120, 120}},
        {"needs from the network at their largest", 2, 60, {INT_MAX, INT_MAX, INT_MAX},
         {{A, INT_MAX, 0, 0}, {B, INT_MAX, 1, 0}}, A, INT_MAX / 2, {INT_MAX / 2, INT_MAX / 2}},
        {"negative need of an active station", 2, 60, {320, 320, 320},
         {{A, 160, 0, 0}, {B, -500, 1, 0}}, A, 0, {0, -500}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A new policy for each case keeps whatever it holds besides the list from reaching the
        // next one.
        CLoadManagementAverageShare policy;
        run(policy, c);
    }
}

// Stations are served by order number, and each takes its need or, if that is less, what its
// phases still have after the reserve. In the first case A takes 200 from all three phases,
// leaving 120 on L2 for B, which wanted 160. A remainder of 60 or less counts as nothing while 61
// is given out, but a need of only 30 is met in full. Connections 6, 7 and 8 draw on L1, L2 and L3
// alone.
TEST(LoadSharing, FirstInFirstServedTakesWhatThePhasesHaveLeft) {
    // clang-format off
    const ShareCase cases[] = {
        {"example: A first", 2, 60, {320, 320, 320}, {{A, 200, 0, 0}, {B, 160, 1, 7}}, B, 120,
         {200, 120}},
        {"example: B first", 2, 60, {320, 320, 320}, {{A, 200, 1, 0}, {B, 160, 0, 7}}, A, 160,
         {160, 160}},
        {"60 left is none", 2, 60, {320, 320, 320}, {{A, 260, 0, 0}, {B, 100, 1, 0}}, B, 0,
         {260, 0}},
        {"61 left with no reserve", 2, 60, {320, 320, 320}, {{A, 259, 0, 0}, {B, 100, 1, 0}}, B,
         61, {259, 61}},
        {"phase connection 9 draws on L1", 2, 60, {320, 320, 320},
         {{A, 300, 0, 6}, {B, 100, 1, 9}}, B, 0, {300, 0}},
        {"phase connection -1 draws on L1", 2, 60, {320, 320, 320},
         {{A, 300, 0, 6}, {B, 100, 1, -1}}, B, 0, {300, 0}},
        {"single phase on L2 is untouched by L1", 2, 60, {320, 320, 320},
         {{A, 300, 0, 6}, {B, 100, 1, 7}}, B, 100, {300, 100}},
        {"single phase on L3", 2, 60, {320, 320, 100}, {{A, 90, 0, 8}, {B, 100, 1, 8}}, B, 0,
         {90, 0}},
        {"reserve comes off each station", 2, 60, {320, 320, 320}, {{A, 320, 0, 0}}, A, 260,
         {260}},
        {"small result below 6.0 A is kept", 1, 60, {320, 320, 320}, {{A, 30, 0, 0}}, A, 30,
         {30}},
        {"order numbers, not list order", 3, 60, {400, 400, 400},
         {{A, 200, 2, 0}, {B, 200, 0, 0}, {C, 200, 1, 0}}, A, 0, {0, 200, 200}},
        {"requester without order number", 2, 60, {320, 320, 320},
         {{A, 0, -1, 0}, {B, 160, 0, 0}}, A, 0, {0, 160}},
        {"fallback setting 0", 1, 0, {320, 320, 320}, {{A, 160, 0, 0}}, A, 0, {160}},
        {"no charger number", 0, 60, {320, 320, 320}, {{A, 160, 0, 0}}, A, 0, {160}},
        {"reserve from the network at its largest", INT_MAX, INT_MAX, {INT_MAX, INT_MAX, INT_MAX},
         {{A, INT_MAX, 0, 0}}, A, 0, {0}},
        {"limits and need at their largest", 1, 60, {INT_MAX, INT_MAX, INT_MAX},
         {{A, INT_MAX, 0, 0}, {B, INT_MAX, 1, 0}}, B, 0, {INT_MAX, 0}},
    };
    // clang-format on
    for (const auto& c : cases) {
        CLoadManagementFIFS policy;
        run(policy, c);
    }
}

// The null pointers in the first call and the odd numbers in the second show that the answer
// depends on no argument.
TEST(LoadSharing, BaseAnswersSixAmperesWhateverItIsGiven) {
    CLoadManagementAlgorithm base;
    _ChargePointLLMData request{};
    EXPECT_EQ(base.calcMaxAmp(0, 0, nullptr, nullptr, request), 60);
    int limits[3] = {INT_MAX, -1, 0};
    EXPECT_EQ(base.calcMaxAmp(INT_MAX, -5, limits, limits, request), 60);
}

// The inputs 1, 2 and 3 differ, so the expected triple shows which input ended up in which place.
// Connections 3 and 4 are the important rows: they rotate the phases and undo each other, so only
// they would reveal a rewrite done in the wrong direction. The other changes are plain swaps, the
// same both ways. Values outside 0 to 8 leave the currents as they are.
TEST(LoadSharing, PhaseCurrentsAreRewrittenIntoGridOrder) {
    const struct {
        int connection;
        int expected[3];
    } cases[] = {
        {0, {1, 2, 3}}, {1, {1, 3, 2}}, {2, {2, 1, 3}},  {3, {3, 1, 2}},
        {4, {2, 3, 1}}, {5, {3, 2, 1}}, {6, {1, 2, 3}},  {7, {2, 1, 3}},
        {8, {3, 2, 1}}, {9, {1, 2, 3}}, {-1, {1, 2, 3}}, {INT_MIN, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection);
        int amps[3] = {1, 2, 3};
        exchangeRealAmperagePhase(amps, c.connection);
        EXPECT_EQ(std::vector<int>(amps, amps + 3), std::vector<int>(c.expected, c.expected + 3));
    }
    // A single-phase station reports its current in the first place; connection 7 moves it to the
    // second, L2.
    int single[3] = {100, 0, 0};
    exchangeRealAmperagePhase(single, 7);
    EXPECT_EQ(std::vector<int>(single, single + 3), (std::vector<int>{0, 100, 0}));
}

TEST(LoadSharing, AddressesNeedSevenCharactersAndAnIpForm) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {{"10.0.0.1", true},     {"1.2.3.4", true}, {"1.2.3", false},
                 {"abc.def.ghi", false}, {"", false},       {"999.1.1.1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(llm_valid_address(c.text), c.valid);
    }
}

}  // namespace
