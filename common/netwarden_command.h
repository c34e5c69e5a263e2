// The command record of netwarden's queue "/netwarden-msq" (128 bytes, packed,
// little-endian). Senders zero the whole record before filling it; texts are always
// written NUL-terminated within their arrays and read with their bound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app_server_message.h"

#define NETWARDEN_MSQ_NAME "/netwarden-msq"
#define NETWARDEN_MSQ_DEPTH 10

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian");

enum NetwardenCommandType : int32_t {
    APPLY_NEW_PROFILE = 0,
    SET_IP_SETTING = 1,
    NOTIFY = 2,
    PAUSE_DEVICES = 3,
    APP_SERVER_REQUEST = 4,
    GET_WIFI_SCAN_LIST = 5,
};

// SET_IP_SETTING: one IPSettingId and its value text.
struct __attribute__((packed)) netwarden_ip_setting {
    int32_t id;
    char value[120];
};

// APP_SERVER_REQUEST; the profile fields are read for WIFI_PROFILE_UPDATE only.
struct __attribute__((packed)) netwarden_app_server_request {
    int32_t subcommand;  // WIFI_SITE_SURVEY or WIFI_PROFILE_UPDATE (app_server_message.h)
    char ssid[52];
    int32_t has_password;
    char password[52];
    int32_t has_security;
    int32_t security;  // 0 "NONE", 1 "WEP", 2 "WPAPSK", 3 "WPA2PSK", 4 "AUTO"
};                     // the record's last 4 bytes stay unused

struct __attribute__((packed)) netwarden_command {
    int32_t command;  // NetwardenCommandType; the receiver reads its low byte
    union __attribute__((packed)) {
        netwarden_ip_setting ip_setting;
        netwarden_app_server_request app_server;
        uint8_t payload[124];
    };
};

static_assert(sizeof(netwarden_ip_setting) == 124, "SET_IP_SETTING payload");
static_assert(sizeof(netwarden_app_server_request) == 120, "APP_SERVER_REQUEST payload");
static_assert(sizeof(netwarden_command) == 128, "netwarden_command is 128 bytes");
static_assert(offsetof(netwarden_command, command) == 0);
static_assert(offsetof(netwarden_command, ip_setting.id) == 4);
static_assert(offsetof(netwarden_command, ip_setting.value) == 8);
static_assert(offsetof(netwarden_command, app_server.subcommand) == 4);
static_assert(offsetof(netwarden_command, app_server.ssid) == 8);
static_assert(offsetof(netwarden_command, app_server.has_password) == 60);
static_assert(offsetof(netwarden_command, app_server.password) == 64);
static_assert(offsetof(netwarden_command, app_server.has_security) == 116);
static_assert(offsetof(netwarden_command, app_server.security) == 120);
