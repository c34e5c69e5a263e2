// Fills the network status segment as netwarden would, for the station run and the
// process-level tests, until netwarden exists. One-shot: attaches the segment (creating
// it zeroed when missing), sets the fields named on the command line, and exits; run it
// again to change the segment while the daemons run.
//   nwstatus_sim key=value ...
// A text longer than its field, an unknown key or a bad number ends it with status 2.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "qv_shm.h"
#include "shm_netwarden_data.h"

namespace {

using Setter = std::function<bool(shm_netwarden_data&, const std::string&)>;

// Accepts a decimal number only when it fills the text to its end: "-1" passes, "12x" does not.
// The empty text needs its own test, as strtol stops at its terminator and would look successful.
// *out is written only on success.
bool number(const std::string& text, int32_t* out) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0')
        return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// N is deduced from the array, so each field brings its own limit. One byte is kept for the
// terminator: a char[16] takes 15 characters and refuses 16. Clearing the whole field first leaves
// no tail of a longer earlier value.
template <size_t N>
bool setText(char (&field)[N], const std::string& v) {
    if (v.size() >= N)
        return false;
    std::memset(field, 0, N);
    std::memcpy(field, v.data(), v.size());
    return true;
}

// Turns a plain assignment into a Setter that parses first and leaves the struct alone on a bad
// number. set is captured by value because the returned function outlives this call.
Setter integer(std::function<void(shm_netwarden_data&, int32_t)> set) {
    return [set](shm_netwarden_data& s, const std::string& v) {
        int32_t n;
        if (!number(v, &n))
            return false;
        set(s, n);
        return true;
    };
}

// Built on the first call and the same object ever after, which main relies on when it compares a
// find() result with end() from another call. To add a key, add an entry here; the usage text
// lists it by itself.
const std::map<std::string, Setter>& setters() {
    static const std::map<std::string, Setter> table = {
        {"ready",
         integer([](shm_netwarden_data& s, int32_t n) { s.ready = static_cast<uint8_t>(n); })},
        {"connectivity",
         integer([](shm_netwarden_data& s, int32_t n) { s.profile.connectivity = n; })},
        {"active_device",
         integer([](shm_netwarden_data& s, int32_t n) { s.nw_state.active_device = n; })},
        {"is_ap_mode",
         integer([](shm_netwarden_data& s, int32_t n) { s.nw_state.active_wifi.is_ap_mode = n; })},
        {"device_mode",
         integer([](shm_netwarden_data& s, int32_t n) { s.nw_devmode_settings.device_mode = n; })},
        {"use_external_gw", integer([](shm_netwarden_data& s, int32_t n) {
             s.nw_devmode_settings.use_external_gw = n;
         })},
        {"ledbrightness", integer([](shm_netwarden_data& s, int32_t n) {
             s.nw_devmode_settings.ledbrightness = n;
         })},
        {"llm_enable",
         integer([](shm_netwarden_data& s, int32_t n) { s.nw_llmmode_settings.enable = n; })},
        {"policy",
         integer([](shm_netwarden_data& s, int32_t n) { s.nw_llmmode_settings.policy = n; })},
        {"maxamp", integer([](shm_netwarden_data& s, int32_t n) {
             // One value goes to all three phases: maxamp=16 gives 16, 16, 16.
             for (int phase = 0; phase < 3; ++phase)
                 s.nw_llmmode_settings.maxamp[phase] = n;
         })},
        {"fallback",
         integer([](shm_netwarden_data& s, int32_t n) { s.nw_llmmode_settings.fallback = n; })},
        {"chargernumber", integer([](shm_netwarden_data& s, int32_t n) {
             s.nw_llmmode_settings.chargernumber = n;
         })},
        {"hide_ssid",
         integer([](shm_netwarden_data& s, int32_t n) { s.nw_wifiap_settings.hide_ssid = n; })},
        {"master_wanport", integer([](shm_netwarden_data& s, int32_t n) { s.master_wanport = n; })},
        {"reconnect", integer([](shm_netwarden_data& s, int32_t n) {
             // Goes to the same device entry as apn, index 2; ssid goes to index 1.
             s.profile.device[2].dialup.reconnect = n;
         })},
        {"master_wanip",
         [](shm_netwarden_data& s, const std::string& v) { return setText(s.master_wanip, v); }},
        {"master_llmip",
         [](shm_netwarden_data& s, const std::string& v) { return setText(s.master_llmip, v); }},
        {"wanip", [](shm_netwarden_data& s,
                     const std::string& v) { return setText(s.nw_state.active_ip_wan.ipaddr, v); }},
        {"ppp_local",
         [](shm_netwarden_data& s, const std::string& v) {
             return setText(s.nw_state.active_ppp.ppp_local, v);
         }},
        {"wifi_signal",
         [](shm_netwarden_data& s, const std::string& v) {
             // The signal is a text field, so its content is not checked to be a number; only the
             // length counts.
             return setText(s.nw_state.active_wifi.signal, v);
         }},
        {"modem_signal",
         [](shm_netwarden_data& s, const std::string& v) {
             return setText(s.nw_state.active_modem.signal, v);
         }},
        {"iccid", [](shm_netwarden_data& s,
                     const std::string& v) { return setText(s.nw_state.active_modem.iccid, v); }},
        {"master_sn",
         [](shm_netwarden_data& s, const std::string& v) {
             return setText(s.nw_devmode_settings.master_sn, v);
         }},
        {"groupidentity",
         [](shm_netwarden_data& s, const std::string& v) {
             return setText(s.nw_llmmode_settings.groupidentity, v);
         }},
        {"apn", [](shm_netwarden_data& s,
                   const std::string& v) { return setText(s.profile.device[2].dialup.apn, v); }},
        {"ssid",
         [](shm_netwarden_data& s, const std::string& v) {
             return setText(s.profile.device[1].wificlient.ssid, v);
         }},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before attaching, so a bare call prints the keys without creating the segment.
    if (argc < 2) {
        std::fprintf(stderr, "usage: nwstatus_sim key=value ...\nkeys:");
        for (const auto& entry : setters())
            std::fprintf(stderr, " %s", entry.first.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    if (shmctrl_attach(QV_SHM_NETWARDEN) != 0) {
        std::fprintf(stderr, "nwstatus_sim: cannot attach the network status segment\n");
        return 1;
    }
    // Prepare every change first, then write it in one copy.
    shm_netwarden_data next;
    // The mapping's address is read only after the attach has succeeded.
    auto* segment = static_cast<shm_netwarden_data*>(qv_shm_mapping[QV_SHM_NETWARDEN].address);
    // Starting from the present contents keeps the fields that the command line does not name.
    std::memcpy(&next, segment, sizeof next);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Splits at the first "=", so a value may hold more of them: "apn=a=b" sets apn to "a=b".
        // An empty value clears a text field but fails for a number.
        const auto eq = arg.find('=');
        // An argument without "=" gets the end iterator, just like an unknown key. The test below
        // then stops before calling a setter or using eq.
        const auto setter =
            eq == std::string::npos ? setters().end() : setters().find(arg.substr(0, eq));
        // Settings apply in order, so the last one wins when a key is repeated.
        if (setter == setters().end() || !setter->second(next, arg.substr(eq + 1))) {
            std::fprintf(stderr, "nwstatus_sim: bad setting \"%s\"\n", argv[i]);
            // Earlier good settings have reached only the local copy, so one bad argument leaves
            // the segment unchanged.
            return 2;
        }
    }
    // Must come before the detach, after which the segment pointer is no longer to be used.
    std::memcpy(segment, &next, sizeof next);
    shmctrl_detach(QV_SHM_NETWARDEN);
    return 0;
}
