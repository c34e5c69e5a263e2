// The reply members of llmreq-cgi from status reports built in memory.
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "llm_status_members.h"
#include "qv_string.h"

namespace {

// Zeroing gives empty texts, a count of 0 and a devicemode that reads as "Direct", so each test
// sets only the fields it is about. The type is filled in as in a real status report.
LLMStatusReport emptyReport() {
    LLMStatusReport r;
    std::memset(&r, 0, sizeof r);
    r.type = LLM_REPORT_TYPE;
    return r;
}

// Currents are whole tenths of an ampere: a need of 160 is shown as 16.0. The three real currents
// go in by index, whatever the wiring says.
void setEntry(LLMStatusEntry& e, const char* id, const char* ip, int wiring, int need, int offered,
              int real1, int real2, int real3) {
    qv_copy_field(e.logicalid, id);
    qv_copy_field(e.ipaddr, ip);
    e.phaseconnection = wiring;
    e.needamp = need;
    e.currentamp = offered;
    e.realamp[0] = real1;
    e.realamp[1] = real2;
    e.realamp[2] = real3;
}

// Looking up a key that is missing from the map yields an empty text too, so an expected "" does
// not prove that the member exists. The presence and order of the keys are checked on the member
// list itself in SeventyThreeKeysInReplyOrder.
std::map<std::string, std::string> byKey(const LlmStatusMembers& members) {
    std::map<std::string, std::string> m;
    for (const auto& [key, value] : members)
        m[key] = value;
    return m;
}

// Numbers start at 1 and are padded to two digits, so entries[0] belongs to
// "charger01_datastring".
std::string charger(int n) {
    char key[32];
    std::snprintf(key, sizeof key, "charger%02d_datastring", n);
    return key;
}

int filledChargerLines(const LlmStatusMembers& members) {
    int n = 0;
    for (int i = 1; i <= 64; ++i)
        n += byKey(members)[charger(i)].empty() ? 0 : 1;
    return n;
}

TEST(LlmStatusMembers, SeventyThreeKeysInReplyOrder) {
    // Eight header members, 64 charger lines and the summary make 73.
    std::vector<std::string> expected = {"device_mode",    "llm_mode",      "link_up",
                                         "master_up",      "active_device", "charger_count",
                                         "total_chargers", "llm_groupid"};
    for (int i = 1; i <= 64; ++i)
        expected.push_back(charger(i));
    expected.push_back("chargers_summary");

    // Both builders must give the same keys, so that a reply without a report has the same shape
    // as one with it. The size is asserted first because the loop then indexes members by
    // position.
    for (const LlmStatusMembers& members :
         {llm_empty_members(), llm_report_members(emptyReport())}) {
        ASSERT_EQ(members.size(), 73u);
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(members[i].first, expected[i]) << i;
    }
    for (const auto& [key, value] : llm_empty_members())
        EXPECT_EQ(value, "") << key;
}

// The integers are put into the report; the texts after them are the members expected from it.
struct HeaderCase {
    const char* name;
    int mode, enable, linkup, masterup, device;
    const char *deviceMode, *llmMode, *linkUp, *masterUp, *activeDevice;
};

TEST(LlmStatusMembers, HeaderTexts) {
    // Only 1 counts as enabled or online: 2 and -1 give "LLM Disabled" and "Offline". "Connecting
    // ..." needs mode 3 together with masterup 0; a gateway with masterup 0 still reads "Connected
    // to Gateway".
    const HeaderCase cases[] = {
        {"ClientConnecting", 3, 1, 1, 0, 2, "Client", "LLM Enabled", "Online", "Connecting ...",
         "Wi-Fi"},
        {"ClientConnected", 3, 1, 1, 1, 3, "Client", "LLM Enabled", "Online",
         "Connected to Gateway", "Cellular"},
        {"GatewayMasterDown", 2, 1, 0, 0, 1, "Gateway", "LLM Enabled", "Offline",
         "Connected to Gateway", "Ethernet"},
        {"OddValues", 0, 2, 2, 0, 4, "Direct", "LLM Disabled", "Offline", "Connected to Gateway",
         "Unknown"},
        {"Negative", -1, -1, -1, -1, -1, "Direct", "LLM Disabled", "Offline",
         "Connected to Gateway", "Unknown"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        LLMStatusReport r = emptyReport();
        r.devicemode = c.mode;
        r.enable = c.enable;
        r.linkup = c.linkup;
        r.masterup = c.masterup;
        r.activedevice = c.device;
        // This number feeds total_chargers and is independent of count, which stays 0 here and
        // feeds charger_count.
        r.chargernumber = 5;
        qv_copy_field(r.groupidentity, "site-7");
        auto m = byKey(llm_report_members(r));
        EXPECT_EQ(m["device_mode"], c.deviceMode);
        EXPECT_EQ(m["llm_mode"], c.llmMode);
        EXPECT_EQ(m["link_up"], c.linkUp);
        EXPECT_EQ(m["master_up"], c.masterUp);
        EXPECT_EQ(m["active_device"], c.activeDevice);
        EXPECT_EQ(m["total_chargers"], "5");
        EXPECT_EQ(m["llm_groupid"], "site-7");
    }
}

// A client's report may carry entries; only a gateway lists them.
TEST(LlmStatusMembers, ClientLeavesTheGatewayMembersEmpty) {
    LLMStatusReport r = emptyReport();
    r.devicemode = 3;
    r.count = 2;
    setEntry(r.entries[0], "CP-A", "10.0.0.2", 0, 160, 100, 0, 0, 0);
    setEntry(r.entries[1], "CP-B", "10.0.0.3", 0, 160, 100, 0, 0, 0);
    auto m = byKey(llm_report_members(r));
    EXPECT_EQ(m["device_mode"], "Client");
    EXPECT_EQ(m["master_up"], "Connecting ...");
    // The count is still reported for a client, although its lines and its summary stay empty.
    EXPECT_EQ(m["charger_count"], "2");
    for (int i = 1; i <= 64; ++i)
        EXPECT_EQ(m[charger(i)], "") << i;
    EXPECT_EQ(m["chargers_summary"], "");
}

TEST(LlmStatusMembers, GatewayListsEachChargerItselfMarkedAndTheSum) {
    LLMStatusReport r = emptyReport();
    r.devicemode = 2;
    r.count = 2;
    // The (M) mark comes from comparing this id with each entry's: it equals that of entries[1],
    // so the second line starts with "2(M)".
    qv_copy_field(r.logicalid, "CP-MASTER");
    // Wiring changes only the text of a line. The second entry is wired "L1", yet its 214 stands
    // in the second current and is added to Phase2.
    setEntry(r.entries[0], "CP-A", "10.0.0.2", 4, 160, 105, 104, 3, 1);
    setEntry(r.entries[1], "CP-MASTER", "10.0.0.1", 6, 320, 215, 0, 214, 0);
    auto m = byKey(llm_report_members(r));
    EXPECT_EQ(m["charger_count"], "2");
    EXPECT_EQ(m[charger(1)], "1,CP-A,10.0.0.2,L3 L1 L2,16.0,10.5,10.4,0.3,0.1");
    EXPECT_EQ(m[charger(2)], "2(M),CP-MASTER,10.0.0.1,L1,32.0,21.5,0.0,21.4,0.0");
    for (int i = 3; i <= 64; ++i)
        EXPECT_EQ(m[charger(i)], "") << i;
    // Sums are taken in tenths: 160 + 320 = 480 gives 48.0, 105 + 215 = 320 gives 32.0, and Phase2
    // is 3 + 214 = 217, shown as 21.7.
    EXPECT_EQ(m["chargers_summary"],
              "Total: Request: 48.0 A, PWM: 32.0 A, Phase1: 10.4 A, Phase2: 21.7 A, Phase3: 0.1 A");
}

TEST(LlmStatusMembers, PhaseWiringTexts) {
    // 0 to 5 are the orders of three phases and 6 to 8 the single phases. Values just outside that
    // range, and one far outside it, must fall back to "L1 L2 L3".
    const std::pair<int, const char*> cases[] = {
        {0, "L1 L2 L3"}, {1, "L1 L3 L2"}, {2, "L2 L1 L3"},  {3, "L2 L3 L1"},
        {4, "L3 L1 L2"}, {5, "L3 L2 L1"}, {6, "L1"},        {7, "L2"},
        {8, "L3"},       {9, "L1 L2 L3"}, {-1, "L1 L2 L3"}, {1 << 30, "L1 L2 L3"}};
    for (const auto& [wiring, text] : cases) {
        SCOPED_TRACE(wiring);
        EXPECT_STREQ(llm_phase_text(wiring), text);
        LLMStatusReport r = emptyReport();
        r.devicemode = 2;
        r.count = 1;
        setEntry(r.entries[0], "X", "1.2.3.4", wiring, 0, 0, 0, 0, 0);
        // The report's own id is empty and differs from "X", so the line carries no (M).
        EXPECT_EQ(byKey(llm_report_members(r))[charger(1)],
                  "1,X,1.2.3.4," + std::string(text) + ",0.0,0.0,0.0,0.0,0.0");
    }
}

// The record has room for 64 entries: a larger count shows those, a negative one none.
TEST(LlmStatusMembers, CountIsTakenWithinTheRecord) {
    // With 64 entries the sums are 64 x 16 = 1024 tenths or 102.4 A, 64 x 10 = 640 or 64.0 A, and
    // 64 x 1 or 6.4 A. A count of 70 must give the same. A negative count still gives a summary,
    // with zeros, unlike a client's empty one.
    const struct {
        int count;
        int lines;
        const char* summary;
    } cases[] = {
        {70, 64,
         "Total: Request: 102.4 A, PWM: 64.0 A, Phase1: 6.4 A, Phase2: 0.0 A, Phase3: 0.0 A"},
        {64, 64,
         "Total: Request: 102.4 A, PWM: 64.0 A, Phase1: 6.4 A, Phase2: 0.0 A, Phase3: 0.0 A"},
        {-5, 0, "Total: Request: 0.0 A, PWM: 0.0 A, Phase1: 0.0 A, Phase2: 0.0 A, Phase3: 0.0 A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        LLMStatusReport r = emptyReport();
        r.devicemode = 2;
        r.count = c.count;
        // No entry has this id, so no line is marked.
        qv_copy_field(r.logicalid, "OWN");
        // Every entry is filled whatever the count, so with -5 the lines are empty because of the
        // count and not for want of data.
        for (int i = 0; i < LLM_REPORT_MAX_ENTRIES; ++i)
            setEntry(r.entries[i], ("CP" + std::to_string(i + 1)).c_str(), "10.1.1.1", 0, 16, 10, 1,
                     0, 0);
        const LlmStatusMembers members = llm_report_members(r);
        auto m = byKey(members);
        EXPECT_EQ(filledChargerLines(members), c.lines);
        // The member shows the limited count, 64 for 70 and 0 for -5, so it agrees with the lines
        // listed.
        EXPECT_EQ(m["charger_count"], std::to_string(c.lines));
        if (c.lines == 64) {
            EXPECT_EQ(m[charger(64)], "64,CP64,10.1.1.1,L1 L2 L3,1.6,1.0,0.1,0.0,0.0");
        }
        EXPECT_EQ(m["chargers_summary"], c.summary);
    }
}

// Texts that fill their fields without a terminator end at the field's width.
TEST(LlmStatusMembers, FullWidthTextsEndAtTheirFields) {
    LLMStatusReport r = emptyReport();
    r.devicemode = 2;
    r.count = 1;
    // memset writes each byte of a field, which leaves no terminator inside it. The expected
    // lengths of 129, 64 and 18 are the widths of the fields, so a change to the record's layout
    // shows up here.
    std::memset(r.groupidentity, 'G', sizeof r.groupidentity);
    // Filled with another letter than the entry's id, so the two differ and the line starts with
    // "1," and not "1(M),".
    std::memset(r.logicalid, 'O', sizeof r.logicalid);
    std::memset(r.entries[0].ipaddr, '9', sizeof r.entries[0].ipaddr);
    std::memset(r.entries[0].logicalid, 'L', sizeof r.entries[0].logicalid);
    auto m = byKey(llm_report_members(r));
    EXPECT_EQ(m["llm_groupid"], std::string(129, 'G'));
    EXPECT_EQ(m[charger(1)], "1," + std::string(64, 'L') + "," + std::string(18, '9') +
                                 ",L1 L2 L3,0.0,0.0,0.0,0.0,0.0");
}

}  // namespace
