// The cache of "/mnt/config/qv/etc/Netwarden.conf": 44 keys by id, kept in fixed-size
// variables and written back whole.
#pragma once

#include <cstddef>

#include "shm_netwarden_data.h"

// Board paths of the file and of an unreadable file put aside.
extern const char* const kNetwardenConfPath;
extern const char* const kNetwardenConfBadPath;

enum ConfKeyId {
    CONF_CONNECTIVITY = 0,
    CONF_LED_BRIGHTNESS,
    CONF_WAN_LINK_MODE,
    CONF_WAN_IFACE,
    CONF_WAN_IPADDRESS,
    CONF_WAN_SUBNET_MASK,
    CONF_WAN_GATEWAY,
    CONF_WAN_PRIMARY_DNS,
    CONF_WAN_SECONDARY_DNS,
    CONF_CELLULAR_PRIMARY_DNS,
    CONF_CELLULAR_SECONDARY_DNS,
    CONF_CELLULAR_PIN_CODE,
    CONF_CELLULAR_APN,
    CONF_CELLULAR_APNTYPE,
    CONF_CELLULAR_USERNAME,
    CONF_CELLULAR_PASSWORD,
    CONF_CELLULAR_PHONE_NUMBER,
    CONF_CELLULAR_PORT_FORWARDING,
    CONF_CELLULAR_TIMEOUT_RECEIVE,
    CONF_CELLULAR_PORT_RANGE,
    CONF_RECONNECT,
    CONF_WIFI_IFACE,
    CONF_WIFI_SSID,
    CONF_WIFI_BSSID,
    CONF_WIFI_SECURITY,
    CONF_WIFI_PASSWORD,
    CONF_WIFI_MODE,
    CONF_DEV_MODE,
    CONF_MASTER_LANIP,
    CONF_MASTER_LANPORT,
    CONF_MASTER_SERIAL,
    CONF_MAXDEV_NUMBER,
    CONF_USE_EXTERNAL_GW,
    CONF_LLM_MODE,
    CONF_LLM_POLICY,
    CONF_LLM_MAXAMPL1,
    CONF_LLM_MAXAMPL2,
    CONF_LLM_MAXAMPL3,
    CONF_LLM_FALLBACK,
    CONF_LLM_GROUPID,
    CONF_LLM_CHARGERS,
    CONF_WIFIAP_IFACE,
    CONF_WIFIAP_HIDESSID,
    CONF_WIFIAP_LANIP,
    CONF_KEY_COUNT
};

// Defaults (connectivity Wi-Fi on a unit without cellular modem), then the file, then the
// file rewritten whole.
void conf_init();
// A file iniparser refuses is logged and moved to kNetwardenConfBadPath; the cache then
// keeps what it holds.
void conf_load();
// 0 written; -1 when the file could not be written.
int conf_save();
// The value as text into out (size bytes, always terminated); 1, or 0 for an unknown id.
int conf_get(int id, char* out, size_t size);
// 1 set; 0 for an unknown id or a value the file cannot hold (nothing changes then).
// Text keys are cut to their width; integer keys read as atoi does (null: the default).
int conf_set(int id, const char* text, int save);

// A decimal text as atoi reads it (0 for null or no number), clamped to the int range.
int conf_decimal(const char* text);
