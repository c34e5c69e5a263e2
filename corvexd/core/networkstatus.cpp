#include "networkstatus.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "qv_shm.h"
#include "qv_string.h"

namespace {

std::atomic<const unsigned char*> g_segment{nullptr};
std::mutex g_mirrorMutex;
NetworkLinkData g_mirror;

// Offsets of the network status record.
enum : size_t {
    kReady = 0,
    kConnectivity = 4,
    kWifiProfile = 600,
    kLteProfile = 1192,
    kActiveDevice = 1784,
    kActiveIpWan = 1788,
    kPppLocal = 1908,
    kIsApMode = 1940,
    kWifiSignal = 1944,
    kWifiMac = 1977,
    kIccid = 1996,
    kImsi = 2017,
    kImei = 2033,
    kMnc = 2051,
    kCellid = 2055,
    kMeid = 2060,
    kModemSignal = 2094,
    kDatamode = 2127,
    kDeviceMode = 4008,
    kMasterSn = 4032,
    kUseExternalGw = 4064,
    kLedBrightness = 4068,
    kLlmEnable = 4072,
    kLlmPolicy = 4076,
    kLlmMaxamp = 4080,
    kLlmFallback = 4092,
    kLlmChargers = 4096,
    kGroupIdentity = 4100,
    kHideSsid = 4164,
    kMasterLlmip = 4200,
    kMasterWanip = 4216,
    kMasterWanport = 4232,
};
// Offsets inside a device profile.
enum : size_t {
    kPinCode = 104,
    kApn = 117,
    kApnType = 181,
    kPhoneNumber = 245,
    kDialUsername = 261,
    kDialPassword = 325,
    kReconnect = 464,
    kWifiSecurity = 468,
    kWifiSsid = 472,
    kWifiBssid = 504,
    kWifiPassword = 524,
    kWifiMode = 588,
};

int readInt(size_t offset, int fallback) {
    const unsigned char* segment = g_segment.load();
    if (!segment) return fallback;
    int32_t value;
    std::memcpy(&value, segment + offset, sizeof value);
    return value;
}

bool ready() {
    const unsigned char* segment = g_segment.load();
    return segment && segment[kReady] != 0;
}

std::string readText(size_t offset, size_t width) {
    return qv_field_text(reinterpret_cast<const char*>(g_segment.load()) + offset, width);
}

}  // namespace

int shm_nw_attach() {
    const int rc = shmctrl_attach(QV_SHM_NETWARDEN);
    if (rc == 0) g_segment = static_cast<const unsigned char*>(qv_shm_mapping[QV_SHM_NETWARDEN].address);
    return rc;
}

int shm_nw_detach() {
    if (!g_segment.load()) return 0;
    g_segment = nullptr;
    return shmctrl_detach(QV_SHM_NETWARDEN);
}

int shm_nw_is_linkup() {
    if (!ready() || readInt(kActiveDevice, 0) == 0) return 0;
    if (readInt(kDeviceMode, 0) != 3) return 1;
    return readText(kMasterWanip, 16) != "0.0.0.0" ? 1 : 0;
}

int shm_nw_is_masterup() {
    if (!g_segment.load()) return 0;
    const int mode = readInt(kDeviceMode, 0);
    if (mode == 2) return 1;
    return ready() && readInt(kActiveDevice, 0) == 2 && mode == 3 ? 1 : 0;
}

int shm_nw_active_device() { return readInt(kActiveDevice, 0); }
int shm_nw_device_mode() { return readInt(kDeviceMode, 0); }
int shm_nw_use_external_gw() { return readInt(kUseExternalGw, 0); }
int shm_nw_led_brightness() { return readInt(kLedBrightness, 0); }
int shm_nw_is_llm_enable() { return readInt(kLlmEnable, 0) == 1 ? 1 : 0; }
int shm_nw_llm_maxamp(unsigned int phase) {
    return readInt(kLlmMaxamp + 4 * (phase < 3 ? phase : 0), 0);
}
int shm_nw_llm_policy() { return readInt(kLlmPolicy, 0); }
int shm_nw_llm_fallback() { return readInt(kLlmFallback, 0); }
int shm_nw_connectivity() { return readInt(kConnectivity, 0); }
int shm_nw_llm_chargers() { return readInt(kLlmChargers, 0); }
int shm_nw_master_wanport() { return readInt(kMasterWanport, 13000); }
int shm_nw_is_hide_AP_ssid() { return readInt(kHideSsid, 1); }
int shm_nw_wifi_is_AP_mode() { return readInt(kIsApMode, 0); }
int shm_nw_cellular_reconnect_interval() { return readInt(kLteProfile + kReconnect, 5); }

void shm_nw_get_info(NetworkRequestInfo item, char* dest, size_t dest_size) {
    if (!dest || dest_size == 0 || !ready()) return;
    auto text = [&](size_t offset, size_t width) {
        qv_strlcpy(dest, readText(offset, width).c_str(), dest_size);
    };
    auto number = [&](size_t offset) { std::snprintf(dest, dest_size, "%d", readInt(offset, 0)); };
    switch (item) {
        case NW_INFO_WAN_IP: {
            const int device = readInt(kActiveDevice, 0);
            if (device == 1 || device == 2) text(kActiveIpWan, 16);
            if (device == 3) text(kPppLocal, 16);
            break;
        }
        case NW_INFO_ICCID: text(kIccid, 21); break;
        case NW_INFO_IMSI: text(kImsi, 16); break;
        case NW_INFO_IMEI: text(kImei, 18); break;
        case NW_INFO_MEID: text(kMeid, 34); break;
        case NW_INFO_MASTER_WANIP: text(kMasterWanip, 16); break;
        case NW_INFO_MNC: text(kMnc, 4); break;
        case NW_INFO_CELLID: text(kCellid, 5); break;
        case NW_INFO_MODEM_SIGNAL: text(kModemSignal, 33); break;
        case NW_INFO_DATAMODE: text(kDatamode, 33); break;
        case NW_INFO_APN: text(kLteProfile + kApn, 64); break;
        case NW_INFO_APNTYPE: text(kLteProfile + kApnType, 64); break;
        case NW_INFO_DIAL_USERNAME: text(kLteProfile + kDialUsername, 64); break;
        case NW_INFO_DIAL_PASSWORD: text(kLteProfile + kDialPassword, 64); break;
        case NW_INFO_PHONE_NUMBER: text(kLteProfile + kPhoneNumber, 16); break;
        case NW_INFO_PIN_CODE: text(kLteProfile + kPinCode, 13); break;
        case NW_INFO_WIFI_SSID: text(kWifiProfile + kWifiSsid, 32); break;
        case NW_INFO_WIFI_BSSID: text(kWifiProfile + kWifiBssid, 20); break;
        case NW_INFO_WIFI_SECURITY: number(kWifiProfile + kWifiSecurity); break;
        case NW_INFO_WIFI_PASSWORD: text(kWifiProfile + kWifiPassword, 64); break;
        case NW_INFO_WIFI_SIGNAL: text(kWifiSignal, 33); break;
        case NW_INFO_WIFI_MACADDR: text(kWifiMac, 19); break;
        case NW_INFO_WIFI_MODE: number(kWifiProfile + kWifiMode); break;
        case NW_INFO_GROUP_IDENTITY: text(kGroupIdentity, 64); break;
        case NW_INFO_MASTER_SN: text(kMasterSn, 32); break;
        case NW_INFO_MASTER_LLMIP: text(kMasterLlmip, 16); break;
        default: break;  // items 1, 25, 26 copy nothing; 29 and above are unknown
    }
}

NetworkLinkData networkLinkData() {
    std::lock_guard<std::mutex> lock(g_mirrorMutex);
    return g_mirror;
}

void setNetworkLinkData(const NetworkLinkData& data) {
    std::lock_guard<std::mutex> lock(g_mirrorMutex);
    g_mirror = data;
}
