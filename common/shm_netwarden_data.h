// The network status record (4236 bytes, packed, little-endian) that netwarden
// publishes in segment row 0. Only the layout and field names live here; every text
// field is a NUL-terminated string in its array, but readers still read it with its
// bound, since another process may be half-way through a write.
#pragma once

#include <cstddef>
#include <cstdint>

// Values of the enumerated fields; they cross processes, so they never change.
enum ConnectivityMode {
    // Zero means no mode, so a newly created, zero-filled segment names no link. These numbers are
    // not device indexes: NW_CONNECTIVITY_WIFI is 3, while the WIFI entry of nw_profile::device is
    // 1.
    NW_CONNECTIVITY_NONE = 0,
    NW_CONNECTIVITY_AUTO = 1,
    NW_CONNECTIVITY_ETH = 2,
    NW_CONNECTIVITY_WIFI = 3,
    NW_CONNECTIVITY_CELLULAR = 4,
};

// Kept per device in nw_device_profile::link_mode, so the three devices of one profile can differ.
enum LinkMode {
    NW_LINK_NONE = 0,
    NW_LINK_DHCP = 1,
    NW_LINK_FIXIP = 2,
    NW_LINK_PPPOE = 3,
};

// Index of nw_profile::device.
enum NetworkDeviceType {
    // Starts at 0 because it indexes an array, which leaves no value for "none".
    NW_DEVICE_WAN = 0,
    NW_DEVICE_WIFI = 1,
    NW_DEVICE_LTE = 2,
};

// One above NetworkDeviceType, which frees 0 for none: WIFI is 2 here and 1 there. Rule out
// NW_ACTIVE_NONE and subtract 1 before indexing nw_profile::device; NW_ACTIVE_LTE used as it
// stands would run past the array.
enum ActiveDeviceType {
    NW_ACTIVE_NONE = 0,
    NW_ACTIVE_ETHERNET = 1,
    NW_ACTIVE_WIFI = 2,
    NW_ACTIVE_LTE = 3,
};

// The record holds these enumerations as int32_t, since the language leaves the size of a plain
// enum to the compiler and the layout must not depend on it.
enum WifiSecurityType {
    NW_WIFI_SECURITY_NONE = 0,
    NW_WIFI_SECURITY_WEP = 1,
    NW_WIFI_SECURITY_WPAPSK = 2,
    NW_WIFI_SECURITY_WPA2PSK = 3,
    NW_WIFI_SECURITY_WPAPSKWPA2PSK = 4,
    NW_WIFI_SECURITY_AUTO = 5,
};

// Three states, so the field cannot be tested as a boolean: the intermittent mode is 2 and would
// count as plain on.
enum WifiClientMode {
    NW_WIFI_STATION_ONLY_OFF = 0,
    NW_WIFI_STATION_ONLY_ON = 1,
    NW_WIFI_STATION_AND_AP_INTERMITTENT = 2,
};

// The field is a plain int32_t written by another process, so a reader has to cope with numbers
// outside this list.
enum DeviceMode {
    NW_DEVMODE_NONE = 0,
    NW_DEVMODE_DIRECT = 1,
    NW_DEVMODE_GATEWAY = 2,
    NW_DEVMODE_CLIENT = 3,
};

enum LlmPolicy {
    NW_LLM_POLICY_NONE = 0,
    NW_LLM_POLICY_UD = 1,
    NW_LLM_POLICY_FIFS = 2,
};

struct __attribute__((packed)) nw_ip_info {
    char ipaddr[16];
    char netmask[16];
    char gateway[16];
};

struct __attribute__((packed)) nw_dns_info {
    char primary[16];
    char secondary[16];
};

// 364 bytes. The array widths include the NUL, so apn holds at most 63 characters.
struct __attribute__((packed)) nw_dialup_info {
    char pin_code[13];
    char apn[64];
    char apntype[64];
    char phone_number[16];
    char username[64];
    char password[64];
    // Packed structs get no padding from the compiler, so it is spelled out. The texts above take
    // 13 + 64 + 64 + 16 + 64 + 64 = 285 bytes; these 3 bring port_forwarding to 288, a multiple of
    // 4.
    uint8_t reserved[3];
    int32_t port_forwarding;
    int32_t timeout_receive;
    char port_range[64];
    int32_t reconnect;
};

struct __attribute__((packed)) nw_wificlient_info {
    int32_t security;  // WifiSecurityType
    char ssid[32];
    char bssid[20];
    // 63 characters, the longest WPA passphrase, plus the NUL.
    char password[64];
    int32_t mode;  // WifiClientMode
};

// Every device has the same layout, dial-up and Wi-Fi parts included, whichever of them it uses. A
// field's place therefore follows from the device index times 592.
struct __attribute__((packed)) nw_device_profile {
    // Linux interface names have at most 15 characters plus the NUL.
    char iface[16];
    int32_t link_mode;  // LinkMode
    uint8_t reserved[4];
    nw_ip_info ip;
    nw_dns_info dns;
    nw_dialup_info dialup;
    nw_wificlient_info wificlient;
};
// 16 + 4 + 4 + 48 + 32 + 364 + 124 = 592.
static_assert(sizeof(nw_device_profile) == 592);
// The size alone is not enough: swapping two members of equal width, such as netmask and gateway,
// keeps 592 but makes programs built with the other order read the wrong text. The offsets catch
// that.
static_assert(offsetof(nw_device_profile, link_mode) == 16);
static_assert(offsetof(nw_device_profile, ip) == 24);
static_assert(offsetof(nw_device_profile, ip.netmask) == 40);
static_assert(offsetof(nw_device_profile, ip.gateway) == 56);
static_assert(offsetof(nw_device_profile, dns) == 72);
static_assert(offsetof(nw_device_profile, dns.secondary) == 88);
static_assert(offsetof(nw_device_profile, dialup.pin_code) == 104);
static_assert(offsetof(nw_device_profile, dialup.apn) == 117);
static_assert(offsetof(nw_device_profile, dialup.apntype) == 181);
static_assert(offsetof(nw_device_profile, dialup.phone_number) == 245);
static_assert(offsetof(nw_device_profile, dialup.username) == 261);
static_assert(offsetof(nw_device_profile, dialup.password) == 325);
// The dial-up part starts at 104 and the number lies 288 bytes into it.
static_assert(offsetof(nw_device_profile, dialup.port_forwarding) == 392);
static_assert(offsetof(nw_device_profile, dialup.timeout_receive) == 396);
static_assert(offsetof(nw_device_profile, dialup.port_range) == 400);
static_assert(offsetof(nw_device_profile, dialup.reconnect) == 464);
static_assert(offsetof(nw_device_profile, wificlient.security) == 468);
static_assert(offsetof(nw_device_profile, wificlient.ssid) == 472);
static_assert(offsetof(nw_device_profile, wificlient.bssid) == 504);
static_assert(offsetof(nw_device_profile, wificlient.password) == 524);
static_assert(offsetof(nw_device_profile, wificlient.mode) == 588);

struct __attribute__((packed)) nw_profile {
    int32_t connectivity;         // ConnectivityMode
    nw_device_profile device[3];  // WAN, WIFI, LTE
};
// 4 + 3 * 592 = 1780.
static_assert(sizeof(nw_profile) == 1780);

// 72 bytes; the two texts before ppp_pid take 36, so it stays on a multiple of 4.
struct __attribute__((packed)) nw_ppp_info {
    char ppp_iface[16];
    char ppp_tty[20];
    int32_t ppp_pid;
    char ppp_local[16];
    char ppp_remote[16];
};

struct __attribute__((packed)) nw_wifi_info {
    int32_t is_ap_mode;
    char signal[33];
    char macaddr[19];
};

// Text only, so members may start at odd offsets. The total of 230 is no multiple of 4, which
// nw_state_info evens out at its end.
struct __attribute__((packed)) nw_modem_info {
    char iccid[21];
    // An IMSI has up to 15 digits; the last byte is for the NUL.
    char imsi[16];
    char imei[18];
    char mnc[4];
    char cellid[5];
    char meid[18];
    char modem_ipaddr[16];
    char signal[33];
    char datamode[33];
    char model[33];
    char firmware[33];
};
static_assert(sizeof(nw_modem_info) == 230);

struct __attribute__((packed)) nw_state_info {
    int32_t active_device;  // ActiveDeviceType
    nw_ip_info active_ip_wan;
    nw_dns_info active_dns_wan;
    nw_ppp_info active_ppp;
    nw_wifi_info active_wifi;
    nw_modem_info active_modem;
    // The members above take 4 + 48 + 32 + 72 + 56 + 230 = 442 bytes; 2 more make 444 and keep the
    // numbers of new_profile, which follows in the record, on multiples of 4.
    uint8_t reserved[2];
};
static_assert(sizeof(nw_state_info) == 444);

struct __attribute__((packed)) nw_devmode_settings_info {
    int32_t device_mode;  // DeviceMode
    char master_lanip[16];
    // Two 16-bit numbers side by side fill one 4-byte slot, so master_sn starts at 24. Widening
    // either one would shift the rest of the record.
    uint16_t master_lanport;
    uint16_t maxdev_number;
    char master_sn[32];
    int32_t use_external_gw;
    int32_t ledbrightness;
};
static_assert(sizeof(nw_devmode_settings_info) == 64);

struct __attribute__((packed)) nw_llmmode_settings_info {
    int32_t enable;
    int32_t policy;     // LlmPolicy
    // Whole tenths of an ampere: 160 means 16.0 A. The fallback below uses the same unit.
    int32_t maxamp[3];  // 0.1 A per phase
    int32_t fallback;   // 0.1 A
    int32_t chargernumber;
    char groupidentity[64];
};
static_assert(sizeof(nw_llmmode_settings_info) == 92);

struct __attribute__((packed)) nw_wifiap_settings_info {
    int32_t hide_ssid;
    char iface[16];
    char wifiap_lanip[16];
};
static_assert(sizeof(nw_wifiap_settings_info) == 36);

// The whole segment. Blocks follow each other without gaps, so resizing one moves all those behind
// it; every program that maps the segment must then be rebuilt with the new layout.
struct __attribute__((packed)) shm_netwarden_data {
    // A single byte, so it cannot be seen half-written, unlike the wider fields when they are
    // copied byte by byte.
    uint8_t ready;
    // Puts profile at 4. From there on every int32_t of the record lies on a multiple of 4.
    uint8_t reserved[3];
    nw_profile profile;
    nw_state_info nw_state;
    // Same type as profile and 2224 bytes further on, so any profile offset plus 2224 gives its
    // counterpart here: device is at 8 in one and at 2232 in the other.
    nw_profile new_profile;
    nw_devmode_settings_info nw_devmode_settings;
    nw_llmmode_settings_info nw_llmmode_settings;
    nw_wifiap_settings_info nw_wifiap_settings;
    char master_llmip[16];
    char master_wanip[16];
    int32_t master_wanport;
};

// 4 + 1780 + 444 + 1780 + 64 + 92 + 36 + 16 + 16 + 4 = 4236, the size of segment row 0. A mismatch
// stops the build here instead of showing up as garbled fields in another process.
static_assert(sizeof(shm_netwarden_data) == 4236, "network status record is 4236 bytes");
static_assert(offsetof(shm_netwarden_data, profile) == 4);
static_assert(offsetof(shm_netwarden_data, profile.device) == 8);
// The devices start at 8, so the second is at 8 + 592 = 600 and the third at 1192.
static_assert(offsetof(shm_netwarden_data, profile.device[1]) == 600);
static_assert(offsetof(shm_netwarden_data, profile.device[2]) == 1192);
// 600 for the device plus 468 for its Wi-Fi part.
static_assert(offsetof(shm_netwarden_data, profile.device[1].wificlient.security) == 1068);
static_assert(offsetof(shm_netwarden_data, profile.device[1].wificlient.ssid) == 1072);
static_assert(offsetof(shm_netwarden_data, profile.device[1].wificlient.bssid) == 1104);
static_assert(offsetof(shm_netwarden_data, profile.device[1].wificlient.password) == 1124);
static_assert(offsetof(shm_netwarden_data, profile.device[1].wificlient.mode) == 1188);
// 1192 for the device plus 104 for its dial-up part.
static_assert(offsetof(shm_netwarden_data, profile.device[2].dialup.pin_code) == 1296);
static_assert(offsetof(shm_netwarden_data, profile.device[2].dialup.apn) == 1309);
static_assert(offsetof(shm_netwarden_data, profile.device[2].dialup.reconnect) == 1656);
static_assert(offsetof(shm_netwarden_data, profile.device[0].iface) == 8);
static_assert(offsetof(shm_netwarden_data, profile.device[0].link_mode) == 24);
static_assert(offsetof(shm_netwarden_data, profile.device[0].ip.ipaddr) == 32);
static_assert(offsetof(shm_netwarden_data, profile.device[0].dns.primary) == 80);
static_assert(offsetof(shm_netwarden_data, profile.device[2].dns.primary) == 1264);
static_assert(offsetof(shm_netwarden_data, profile.device[2].dialup.port_forwarding) == 1584);
static_assert(offsetof(shm_netwarden_data, profile.device[2].dialup.port_range) == 1592);
static_assert(offsetof(shm_netwarden_data, nw_state.active_wifi.is_ap_mode) == 1940);
static_assert(offsetof(shm_netwarden_data, new_profile.device) == 2232);
// The state begins where profile ends: 4 + 1780 = 1784.
static_assert(offsetof(shm_netwarden_data, nw_state) == 1784);
static_assert(offsetof(shm_netwarden_data, nw_state.active_ip_wan) == 1788);
static_assert(offsetof(shm_netwarden_data, nw_state.active_ip_wan.netmask) == 1804);
static_assert(offsetof(shm_netwarden_data, nw_state.active_ip_wan.gateway) == 1820);
static_assert(offsetof(shm_netwarden_data, nw_state.active_dns_wan) == 1836);
static_assert(offsetof(shm_netwarden_data, nw_state.active_dns_wan.secondary) == 1852);
static_assert(offsetof(shm_netwarden_data, nw_state.active_ppp) == 1868);
static_assert(offsetof(shm_netwarden_data, nw_state.active_ppp.ppp_tty) == 1884);
static_assert(offsetof(shm_netwarden_data, nw_state.active_ppp.ppp_pid) == 1904);
static_assert(offsetof(shm_netwarden_data, nw_state.active_ppp.ppp_local) == 1908);
static_assert(offsetof(shm_netwarden_data, nw_state.active_ppp.ppp_remote) == 1924);
static_assert(offsetof(shm_netwarden_data, nw_state.active_wifi) == 1940);
static_assert(offsetof(shm_netwarden_data, nw_state.active_wifi.signal) == 1944);
static_assert(offsetof(shm_netwarden_data, nw_state.active_wifi.macaddr) == 1977);
static_assert(offsetof(shm_netwarden_data, nw_state.active_modem) == 1996);
// The 21 bytes of iccid put this text at an odd offset, 1996 + 21 = 2017.
static_assert(offsetof(shm_netwarden_data, nw_state.active_modem.imsi) == 2017);
static_assert(offsetof(shm_netwarden_data, nw_state.active_modem.imei) == 2033);
static_assert(offsetof(shm_netwarden_data, nw_state.active_modem.mnc) == 2051);
static_assert(offsetof(shm_netwarden_data, nw_state.active_modem.cellid) == 2055);
static_assert(offsetof(shm_netwarden_data, nw_state.active_modem.meid) == 2060);
static_assert(offsetof(shm_netwarden_data, nw_state.active_modem.modem_ipaddr) == 2078);
static_assert(offsetof(shm_netwarden_data, nw_state.active_modem.signal) == 2094);
static_assert(offsetof(shm_netwarden_data, nw_state.active_modem.datamode) == 2127);
static_assert(offsetof(shm_netwarden_data, nw_state.active_modem.model) == 2160);
static_assert(offsetof(shm_netwarden_data, nw_state.active_modem.firmware) == 2193);
static_assert(offsetof(shm_netwarden_data, new_profile) == 2228);
// 2228 + 1780 = 4008, the end of new_profile.
static_assert(offsetof(shm_netwarden_data, nw_devmode_settings) == 4008);
static_assert(offsetof(shm_netwarden_data, nw_devmode_settings.master_lanip) == 4012);
static_assert(offsetof(shm_netwarden_data, nw_devmode_settings.master_lanport) == 4028);
static_assert(offsetof(shm_netwarden_data, nw_devmode_settings.maxdev_number) == 4030);
static_assert(offsetof(shm_netwarden_data, nw_devmode_settings.master_sn) == 4032);
static_assert(offsetof(shm_netwarden_data, nw_devmode_settings.use_external_gw) == 4064);
static_assert(offsetof(shm_netwarden_data, nw_devmode_settings.ledbrightness) == 4068);
static_assert(offsetof(shm_netwarden_data, nw_llmmode_settings) == 4072);
static_assert(offsetof(shm_netwarden_data, nw_llmmode_settings.policy) == 4076);
static_assert(offsetof(shm_netwarden_data, nw_llmmode_settings.maxamp) == 4080);
static_assert(offsetof(shm_netwarden_data, nw_llmmode_settings.fallback) == 4092);
static_assert(offsetof(shm_netwarden_data, nw_llmmode_settings.chargernumber) == 4096);
static_assert(offsetof(shm_netwarden_data, nw_llmmode_settings.groupidentity) == 4100);
static_assert(offsetof(shm_netwarden_data, nw_wifiap_settings) == 4164);
static_assert(offsetof(shm_netwarden_data, nw_wifiap_settings.iface) == 4168);
static_assert(offsetof(shm_netwarden_data, nw_wifiap_settings.wifiap_lanip) == 4184);
static_assert(offsetof(shm_netwarden_data, master_llmip) == 4200);
static_assert(offsetof(shm_netwarden_data, master_wanip) == 4216);
// The last field: its 4 bytes end the record at 4236, with no tail padding.
static_assert(offsetof(shm_netwarden_data, master_wanport) == 4232);
