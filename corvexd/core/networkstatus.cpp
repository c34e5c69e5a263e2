/*
 * Serves network status from two separate sources. The shm_nw_ calls read the attached segment
 * through one atomic pointer and fall back to fixed defaults, or copy nothing, while it is null,
 * so shm_nw_attach must succeed before they give real values. networkLinkData and
 * setNetworkLinkData touch only the in-process copy, under a mutex. The two sources are not linked
 * here: whoever calls setNetworkLinkData supplies the values.
 */
#include "networkstatus.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "qv_shm.h"
#include "qv_string.h"
#include "shm_netwarden_data.h"

namespace {

std::atomic<const shm_netwarden_data*> g_segment{nullptr};
std::mutex g_mirrorMutex;
// Static storage, so readers that come before the first refresh get zeros.
NetworkLinkData g_mirror;

// Used as indexes into profile.device.
enum { kWifiDevice = 1, kLteDevice = 2 };

// Reads one field of the segment, or gives the default while it is not attached.
template <typename Read>
int field(Read read, int fallback) {
    // Loaded once, so that the pointer tested is the pointer read. The ready flag is not
    // consulted: an attached segment that is not ready yet still supplies its values in place of
    // the fallback.
    const shm_netwarden_data* s = g_segment.load();
    return s ? read(*s) : fallback;
}

bool ready(const shm_netwarden_data* s) {
    return s && s->ready != 0;
}

// Taking the field as an array reference passes its size N on to qv_field_text; a plain char
// pointer would lose it.
template <size_t N>
void copyText(char* dest, size_t dest_size, const char (&text)[N]) {
    qv_strlcpy(dest, qv_field_text(text).c_str(), dest_size);
}

}  // namespace

int shm_nw_attach() {
    const int rc = shmctrl_attach(QV_SHM_NETWARDEN);
    // A failed attach leaves the pointer as it was, so the accessors go on with what they had.
    if (rc == 0)
        g_segment =
            static_cast<const shm_netwarden_data*>(qv_shm_mapping[QV_SHM_NETWARDEN].address);
    return rc;
}

int shm_nw_detach() {
    if (!g_segment.load())
        return 0;
    // Cleared before the segment is let go, so calls that start later get their defaults.
    g_segment = nullptr;
    return shmctrl_detach(QV_SHM_NETWARDEN);
}

int shm_nw_is_linkup() {
    const shm_netwarden_data* s = g_segment.load();
    if (!ready(s) || s->nw_state.active_device == 0)
        return 0;
    if (s->nw_devmode_settings.device_mode != 3)
        return 1;
    return qv_field_text(s->master_wanip) != "0.0.0.0" ? 1 : 0;
}

int shm_nw_is_masterup() {
    const shm_netwarden_data* s = g_segment.load();
    if (!s)
        return 0;
    const int mode = s->nw_devmode_settings.device_mode;
    // Mode 2 counts as up whatever the ready flag says. Mode 3 needs a ready segment and
    // active_device 2, and other modes give 0.
    if (mode == 2)
        return 1;
    return ready(s) && s->nw_state.active_device == 2 && mode == 3 ? 1 : 0;
}

int shm_nw_active_device() {
    return field([](const shm_netwarden_data& s) { return s.nw_state.active_device; }, 0);
}
int shm_nw_device_mode() {
    return field([](const shm_netwarden_data& s) { return s.nw_devmode_settings.device_mode; }, 0);
}
int shm_nw_use_external_gw() {
    return field([](const shm_netwarden_data& s) { return s.nw_devmode_settings.use_external_gw; },
                 0);
}
int shm_nw_led_brightness() {
    return field([](const shm_netwarden_data& s) { return s.nw_devmode_settings.ledbrightness; },
                 0);
}
int shm_nw_is_llm_enable() {
    // Only an exact 1 counts as enabled; a stored 2 reads as 0.
    return field(
        [](const shm_netwarden_data& s) { return s.nw_llmmode_settings.enable == 1 ? 1 : 0; }, 0);
}
int shm_nw_llm_maxamp(unsigned int phase) {
    // Phases are numbered 0 to 2. Anything else reads entry 0, including -1, which arrives as a
    // large unsigned number.
    const unsigned p = phase < 3 ? phase : 0;
    return field([p](const shm_netwarden_data& s) { return s.nw_llmmode_settings.maxamp[p]; }, 0);
}
int shm_nw_llm_policy() {
    return field([](const shm_netwarden_data& s) { return s.nw_llmmode_settings.policy; }, 0);
}
int shm_nw_llm_fallback() {
    return field([](const shm_netwarden_data& s) { return s.nw_llmmode_settings.fallback; }, 0);
}
int shm_nw_connectivity() {
    return field([](const shm_netwarden_data& s) { return s.profile.connectivity; }, 0);
}
int shm_nw_llm_chargers() {
    return field([](const shm_netwarden_data& s) { return s.nw_llmmode_settings.chargernumber; },
                 0);
}
int shm_nw_master_wanport() {
    // The default 13000 applies only while no segment is attached; afterwards the stored port is
    // returned, even if it is 0.
    return field([](const shm_netwarden_data& s) { return s.master_wanport; }, 13000);
}
int shm_nw_is_hide_AP_ssid() {
    // Without a segment the answer is 1, hidden, rather than the 0 that the other flags give.
    return field([](const shm_netwarden_data& s) { return s.nw_wifiap_settings.hide_ssid; }, 1);
}
int shm_nw_wifi_is_AP_mode() {
    return field([](const shm_netwarden_data& s) { return s.nw_state.active_wifi.is_ap_mode; }, 0);
}
int shm_nw_cellular_reconnect_interval() {
    return field(
        [](const shm_netwarden_data& s) { return s.profile.device[kLteDevice].dialup.reconnect; },
        5);
}

// When nothing is copied, dest keeps its old contents and the caller is not told, so give it a
// known value before the call.
void shm_nw_get_info(NetworkRequestInfo item, char* dest, size_t dest_size) {
    const shm_netwarden_data* s = g_segment.load();
    if (!dest || dest_size == 0 || !ready(s))
        return;
    const nw_state_info& state = s->nw_state;
    // The APN, dial-up and Wi-Fi login items come from these profile entries, while modem
    // identifiers and signal levels come from nw_state.
    const nw_dialup_info& dialup = s->profile.device[kLteDevice].dialup;
    const nw_wificlient_info& wifi = s->profile.device[kWifiDevice].wificlient;
    switch (item) {
        case NW_INFO_WAN_IP:
            // The source follows active_device: 1 and 2 read active_ip_wan, 3 reads the local PPP
            // address. Other values leave dest alone.
            if (state.active_device == 1 || state.active_device == 2)
                copyText(dest, dest_size, state.active_ip_wan.ipaddr);
            if (state.active_device == 3)
                copyText(dest, dest_size, state.active_ppp.ppp_local);
            break;
        case NW_INFO_ICCID:
            copyText(dest, dest_size, state.active_modem.iccid);
            break;
        case NW_INFO_IMSI:
            copyText(dest, dest_size, state.active_modem.imsi);
            break;
        case NW_INFO_IMEI:
            copyText(dest, dest_size, state.active_modem.imei);
            break;
        case NW_INFO_MEID:
            copyText(dest, dest_size, state.active_modem.meid);
            break;
        case NW_INFO_MASTER_WANIP:
            copyText(dest, dest_size, s->master_wanip);
            break;
        case NW_INFO_MNC:
            copyText(dest, dest_size, state.active_modem.mnc);
            break;
        case NW_INFO_CELLID:
            copyText(dest, dest_size, state.active_modem.cellid);
            break;
        case NW_INFO_MODEM_SIGNAL:
            copyText(dest, dest_size, state.active_modem.signal);
            break;
        case NW_INFO_DATAMODE:
            copyText(dest, dest_size, state.active_modem.datamode);
            break;
        case NW_INFO_APN:
            copyText(dest, dest_size, dialup.apn);
            break;
        case NW_INFO_APNTYPE:
            copyText(dest, dest_size, dialup.apntype);
            break;
        case NW_INFO_DIAL_USERNAME:
            copyText(dest, dest_size, dialup.username);
            break;
        case NW_INFO_DIAL_PASSWORD:
            copyText(dest, dest_size, dialup.password);
            break;
        case NW_INFO_PHONE_NUMBER:
            copyText(dest, dest_size, dialup.phone_number);
            break;
        case NW_INFO_PIN_CODE:
            copyText(dest, dest_size, dialup.pin_code);
            break;
        case NW_INFO_WIFI_SSID:
            copyText(dest, dest_size, wifi.ssid);
            break;
        case NW_INFO_WIFI_BSSID:
            copyText(dest, dest_size, wifi.bssid);
            break;
        case NW_INFO_WIFI_SECURITY:
            // Stored as a number, so it is printed as decimal text, cut to dest_size if need be.
            std::snprintf(dest, dest_size, "%d", wifi.security);
            break;
        case NW_INFO_WIFI_PASSWORD:
            copyText(dest, dest_size, wifi.password);
            break;
        case NW_INFO_WIFI_SIGNAL:
            copyText(dest, dest_size, state.active_wifi.signal);
            break;
        case NW_INFO_WIFI_MACADDR:
            copyText(dest, dest_size, state.active_wifi.macaddr);
            break;
        case NW_INFO_WIFI_MODE:
            std::snprintf(dest, dest_size, "%d", wifi.mode);
            break;
        case NW_INFO_GROUP_IDENTITY:
            copyText(dest, dest_size, s->nw_llmmode_settings.groupidentity);
            break;
        case NW_INFO_MASTER_SN:
            copyText(dest, dest_size, s->nw_devmode_settings.master_sn);
            break;
        case NW_INFO_MASTER_LLMIP:
            copyText(dest, dest_size, s->master_llmip);
            break;
        default:
            break;  // items 1, 25 and 26 copy nothing; 29 and above are unknown
    }
}

NetworkLinkData networkLinkData() {
    std::lock_guard<std::mutex> lock(g_mirrorMutex);
    // The returned copy is made before the lock is released, so it is taken wholly under the
    // mutex.
    return g_mirror;
}

// Replaces every field, so a caller changing one starts from networkLinkData(). The mutex does not
// span those two calls: keep the writes on one thread, or an update made in between is lost.
void setNetworkLinkData(const NetworkLinkData& data) {
    std::lock_guard<std::mutex> lock(g_mirrorMutex);
    g_mirror = data;
}
