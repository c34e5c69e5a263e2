// The daemon's view of the network status segment that netwarden publishes: the
// shm_nw_ accessors, which read the segment at the moment of the call, and the mirror
// networkLinkData, refreshed on the main thread and handed to readers as a copy.
#pragma once

#include <cstdint>

#include "coretypes.h"

// The text items of shm_nw_get_info.
enum NetworkRequestInfo : int {
    NW_INFO_WAN_IP = 0,
    NW_INFO_NONE_1 = 1,
    NW_INFO_ICCID = 2,
    NW_INFO_IMSI = 3,
    NW_INFO_IMEI = 4,
    NW_INFO_MEID = 5,
    NW_INFO_MASTER_WANIP = 6,
    NW_INFO_MNC = 7,
    NW_INFO_CELLID = 8,
    NW_INFO_MODEM_SIGNAL = 9,
    NW_INFO_DATAMODE = 10,
    NW_INFO_APN = 11,
    NW_INFO_APNTYPE = 12,
    NW_INFO_DIAL_USERNAME = 13,
    NW_INFO_DIAL_PASSWORD = 14,
    NW_INFO_PHONE_NUMBER = 15,
    NW_INFO_PIN_CODE = 16,
    NW_INFO_WIFI_SSID = 17,
    NW_INFO_WIFI_BSSID = 18,
    NW_INFO_WIFI_SECURITY = 19,
    NW_INFO_WIFI_PASSWORD = 20,
    NW_INFO_WIFI_SIGNAL = 21,
    NW_INFO_WIFI_MACADDR = 22,
    NW_INFO_WIFI_MODE = 23,
    NW_INFO_GROUP_IDENTITY = 24,
    NW_INFO_NONE_25 = 25,
    NW_INFO_NONE_26 = 26,
    NW_INFO_MASTER_SN = 27,
    NW_INFO_MASTER_LLMIP = 28,
    NW_INFO_COUNT = 29
};

int shm_nw_attach();
int shm_nw_detach();
int shm_nw_is_linkup();
int shm_nw_is_masterup();
int shm_nw_active_device();
int shm_nw_device_mode();
int shm_nw_use_external_gw();
int shm_nw_led_brightness();
int shm_nw_is_llm_enable();
int shm_nw_llm_maxamp(unsigned int phase);
int shm_nw_llm_policy();
int shm_nw_llm_fallback();
int shm_nw_connectivity();
int shm_nw_llm_chargers();
int shm_nw_master_wanport();
int shm_nw_is_hide_AP_ssid();
int shm_nw_wifi_is_AP_mode();
int shm_nw_cellular_reconnect_interval();
// Copies the item's text into dest (dest_size bytes, always terminated); copies
// nothing when the segment is missing or not ready, or for an unknown item.
void shm_nw_get_info(NetworkRequestInfo item, char* dest, size_t dest_size);

// The mirror of the items the daemon uses.
struct NetworkLinkData {
    int32_t linkup;    // NetworkConnectionStatus
    int32_t masterup;  // NetworkConnectionStatus
    int32_t active_device;
    int32_t device_mode;
    int32_t connectivity;
    uint8_t llm_enable;
    uint8_t use_external_gw;
    int32_t led_brightness;
    int32_t maxamp[3];  // 0.1 A
    int32_t policy;
    int32_t fallback;  // 0.1 A
    int32_t reserved;
    int32_t chargernumber;
    char groupidentity[64];
    char item1[16];
    char wanip[16];
    char iccid[21];
    char imsi[16];
    char imei[18];
    char meid[18];
    char mnc[4];
    char cellid[5];
    char modem_signal[33];
    char datamode[33];
    char master_llmip[16];
    char master_wanip[16];
    int32_t master_wanport;
    int32_t hide_ssid;
    char apn[64];
    char apntype[64];
    char dial_username[64];
    char dial_password[64];
    char phone_number[16];
    char pin_code[13];
    char wifi_ssid[32];
    char wifi_bssid[20];
    char wifi_password[64];
    int32_t wifi_security;
    int32_t wifi_mode;
    int32_t is_ap_mode;
    char wifi_signal[33];
    char macaddr[20];
    char item25[20];
    char item26[20];
    char master_sn[32];
    int32_t reconnect_interval;
};

// A copy of the mirror as of the last refresh; never half-written.
NetworkLinkData networkLinkData();
// Replaces the mirror (the refresh on the main thread; zeroing at start).
void setNetworkLinkData(const NetworkLinkData& data);
