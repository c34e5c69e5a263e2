/*
 * Turns a status report into the ordered text members of the reply. llm_empty_members() lays down
 * the keys in order and llm_report_members() fills in values by key, so a reply has the same keys
 * with or without a report. Unless the station is a gateway, the charger lines and the summary
 * stay empty.
 */
#include "llm_status_members.h"

#include <algorithm>
#include <cstdio>

#include "qv_string.h"

namespace {

// Numbers are padded to two digits: 1 gives "charger01_datastring". Laying down and filling in
// both build the key here, so the two agree.
std::string chargerKey(int number) {
    char key[32];
    std::snprintf(key, sizeof key, "charger%02d_datastring", number);
    return key;
}

// Tenths of an ampere as amperes, single precision as the sums are kept.
float amperes(int32_t tenths) {
    return static_cast<float>(tenths) / 10.0f;
}

double shown(float value) {
    return static_cast<double>(value);
}

// A key that is not in the list is ignored without a trace, so a new member must first be added to
// llm_empty_members().
void set(LlmStatusMembers& members, const std::string& key, std::string value) {
    for (auto& member : members)
        if (member.first == key) {
            member.second = std::move(value);
            return;
        }
}

}  // namespace

// Eight station members, 64 charger lines and the summary make the 73. Their order here is the
// order of the reply.
LlmStatusMembers llm_empty_members() {
    LlmStatusMembers members;
    for (const char* key : {"device_mode", "llm_mode", "link_up", "master_up", "active_device",
                            "charger_count", "total_chargers", "llm_groupid"})
        members.emplace_back(key, "");
    for (int i = 1; i <= LLM_REPORT_MAX_ENTRIES; ++i)
        members.emplace_back(chargerKey(i), "");
    members.emplace_back("chargers_summary", "");
    return members;
}

const char* llm_phase_text(int32_t wiring) {
    static const char* const texts[] = {"L1 L2 L3", "L1 L3 L2", "L2 L1 L3", "L2 L3 L1", "L3 L1 L2",
                                        "L3 L2 L1", "L1",       "L2",       "L3"};
    if (wiring < 0 || wiring > 8)
        wiring = 0;
    return texts[wiring];
}

LlmStatusMembers llm_report_members(const LLMStatusReport& report) {
    LlmStatusMembers members = llm_empty_members();
    // Keeps the loop below inside entries: -1 becomes 0 and 70 becomes 64. charger_count shows
    // this bounded value, while total_chargers shows the report's own number unchanged.
    const int count = std::clamp<int32_t>(report.count, 0, LLM_REPORT_MAX_ENTRIES);

    set(members, "device_mode",
        report.devicemode == 2   ? "Gateway"
        : report.devicemode == 3 ? "Client"
                                 : "Direct");
    set(members, "llm_mode", report.enable == 1 ? "LLM Enabled" : "LLM Disabled");
    set(members, "link_up", report.linkup == 1 ? "Online" : "Offline");
    set(members, "master_up",
        report.devicemode == 3 && report.masterup == 0 ? "Connecting ..." : "Connected to Gateway");
    const char* device = "Unknown";
    switch (report.activedevice) {
        case 1:
            device = "Ethernet";
            break;
        case 2:
            device = "Wi-Fi";
            break;
        case 3:
            device = "Cellular";
            break;
        default:
            break;
    }
    set(members, "active_device", device);
    set(members, "charger_count", qv_format("%d", count));
    set(members, "total_chargers", qv_format("%d", report.chargernumber));
    set(members, "llm_groupid", qv_field_text(report.groupidentity));

    // Mode 2 is the gateway; in other modes the entries are not read.
    if (report.devicemode != 2)
        return members;
    const std::string own = qv_field_text(report.logicalid);
    float need = 0, offered = 0, phase1 = 0, phase2 = 0, phase3 = 0;
    for (int i = 0; i < count; ++i) {
        const LLMStatusEntry& e = report.entries[i];
        const std::string id = qv_field_text(e.logicalid);
        // Copies, so that no reference binds to a packed field.
        const int32_t needamp = e.needamp, currentamp = e.currentamp;
        const int32_t real1 = e.realamp[0], real2 = e.realamp[1], real3 = e.realamp[2];
        // The entry whose id equals the station's own is marked "(M)" after its number. As first
        // entry with needamp 320 and currentamp 163, it starts "1(M)," and shows 32.0 and 16.3
        // after the phase text.
        const char* fmt = id == own ? "%d(M),%s,%s,%s,%.1f,%.1f,%.1f,%.1f,%.1f"
                                    : "%d,%s,%s,%s,%.1f,%.1f,%.1f,%.1f,%.1f";
        set(members, chargerKey(i + 1),
            qv_format(fmt, i + 1, id.c_str(), qv_field_text(e.ipaddr).c_str(),
                      llm_phase_text(e.phaseconnection), shown(amperes(needamp)),
                      shown(amperes(currentamp)), shown(amperes(real1)), shown(amperes(real2)),
                      shown(amperes(real3))));
        // The sums cover the listed entries only, even when total_chargers is higher. They add the
        // values before rounding to one decimal: two entries of 163 tenths give 32.6.
        need += amperes(needamp);
        offered += amperes(currentamp);
        phase1 += amperes(real1);
        phase2 += amperes(real2);
        phase3 += amperes(real3);
    }
    set(members, "chargers_summary",
        qv_format("Total: Request: %.1f A, PWM: %.1f A, Phase1: %.1f A, Phase2: %.1f A, Phase3: "
                  "%.1f A",
                  shown(need), shown(offered), shown(phase1), shown(phase2), shown(phase3)));
    return members;
}
