// The network and load-management settings netwarden applies one at a time
// (netwarden_command SET_IP_SETTING); the values cross processes, so they never change.
#pragma once

#include <cstdint>

enum IPSettingId : int32_t {
    IP_CONNECTIVITY = 0,
    IP_CELLULAR_PHONE_NUMBER = 1,
    IP_CELLULAR_APN = 2,
    IP_CELLULAR_APNTYPE = 3,
    IP_CELLULAR_USERNAME = 4,
    IP_CELLULAR_PASSWORD = 5,
    IP_CELLULAR_PIN_CODE = 6,
    IP_CELLULAR_PORT_FORWARDING = 7,
    IP_CELLULAR_PORT_RANGE = 8,
    IP_CELLULAR_TIMEOUT_RECEIVE = 9,
    IP_RECONNECT = 10,
    IP_WIFI_SSID = 11,
    IP_WIFI_BSSID = 12,
    IP_WIFI_PASSWORD = 13,
    IP_WIFI_SECURITY = 14,
    IP_WIFI_MODE = 15,
    IP_WIFIAP_HIDESSID = 16,
    IP_DEV_MODE = 17,
    IP_MASTER_SERIAL = 18,
    IP_USE_EXTERNAL_GW = 19,
    IP_LLM_MODE = 20,
    IP_LLM_MAXAMPL = 21,
    IP_LLM_FALLBACK = 22,
    IP_LLM_GROUPID = 23,
    IP_LLM_CHARGERS = 24,
    IP_LLM_POLICY = 25,
    IP_LED_BRIGHTNESS = 26,
    IP_SETTING_COUNT = 27,
};
