// The message record of the application server's queue "/app-server-msq" (3216 bytes,
// packed, little-endian). The queue belongs to its reader: writers only open it. Senders
// zero the whole record before filling it; a text that fills its field has no NUL.
#pragma once

#include <cstddef>
#include <cstdint>

#define APP_SERVER_MSQ_NAME "/app-server-msq"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian");

// One numbering for the application server's commands and the messages answering them.
// 2 WIFI_SITE_SURVEY and 3 WIFI_PROFILE_UPDATE are netwarden's (NetwardenAppServerRequest
// in netwarden_command.h, same numbers); 5, 7, 11 and 16 have no name.
enum AppServerMessageType : int32_t {
    SET_TIME = 0,
    STATUS_NOTIFICATION = 1,
    WIFI_CONNECT_RESULT = 4,
    DEVICE_INFO = 6,
    MAX_CURRENT_INFO = 8,
    CHARGER_STATUS = 9,
    SET_SETTING = 10,
    SET_CHARGING_PROFILE = 12,
    GET_METER_VALUES = 13,
    REMOTE_START = 14,
    REMOTE_STOP = 15,
    HARD_RESET = 17,
    SESSION_START_INFO = 18,
    LIFETIME_TOTALS = 19,
    GET_SETTING = 20,
    CLEAR_TOTALS = 21,
    SESSION_PROGRESS = 22,
    RESTORE_MFG_DEFAULTS = 23,
};

#define APP_SERVER_TIMESTAMP_SIZE 25

// STATUS_NOTIFICATION: the OCPP 1.6 ChargePointStatus and ChargePointErrorCode in the
// codec's numbering, and the UTC time with milliseconds.
struct __attribute__((packed)) AppServerStatusNotification {
    int32_t status;
    int32_t errorCode;
    uint8_t unused[56];
    int32_t timestampPresent;  // 1
    char timestamp[APP_SERVER_TIMESTAMP_SIZE];
};

struct __attribute__((packed)) AppServerMessage {
    int32_t type;  // AppServerMessageType; an answer carries its command's code
    int32_t reserved;
    union __attribute__((packed)) {
        AppServerStatusNotification statusNotification;
        uint8_t payload[3208];
    };
};

static_assert(sizeof(AppServerMessage) == 3216, "AppServerMessage is 3216 bytes");
static_assert(offsetof(AppServerMessage, type) == 0);
static_assert(offsetof(AppServerMessage, payload) == 8);
static_assert(offsetof(AppServerMessage, statusNotification.status) == 8);
static_assert(offsetof(AppServerMessage, statusNotification.errorCode) == 12);
static_assert(offsetof(AppServerMessage, statusNotification.timestampPresent) == 72);
static_assert(offsetof(AppServerMessage, statusNotification.timestamp) == 76);
