// The message record of the application server's queue "/app-server-msq" (3216 bytes,
// packed, little-endian), written by corvexd and netwarden. The queue belongs to its
// reader: writers only open it. Senders zero the whole record before filling it; texts are
// cut on a UTF-8 character boundary and always NUL-terminated (qv_copy_field_utf8).
#pragma once

#include <cstddef>
#include <cstdint>

#define APP_SERVER_MSQ_NAME "/app-server-msq"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian");

// One numbering for the application server's commands and the messages answering them.
// 2 and 3 are commands to netwarden (the sub-command of its APP_SERVER_REQUEST), which
// answers with 2 and 4; 5, 7, 11 and 16 have no name.
enum AppServerMessageType : int32_t {
    SET_TIME = 0,
    STATUS_NOTIFICATION = 1,
    WIFI_SITE_SURVEY = 2,
    WIFI_PROFILE_UPDATE = 3,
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
#define APP_SERVER_SSID_SIZE 50
#define APP_SERVER_SSID_COUNT 64
#define APP_SERVER_METER_ENTRIES 8

// STATUS_NOTIFICATION: the OCPP 1.6 ChargePointStatus and ChargePointErrorCode in the
// codec's numbering, and the UTC time with milliseconds.
struct __attribute__((packed)) AppServerStatusNotification {
    int32_t status;
    int32_t errorCode;
    uint8_t unused[56];
    int32_t timestampPresent;  // 1
    char timestamp[APP_SERVER_TIMESTAMP_SIZE];
};

// WIFI_SITE_SURVEY: the SSIDs of the last scan list, in list order.
struct __attribute__((packed)) AppServerSiteSurvey {
    int32_t zero;
    int32_t count;
    char ssid[APP_SERVER_SSID_COUNT][APP_SERVER_SSID_SIZE];
};

// WIFI_CONNECT_RESULT: 0 the Wi-Fi WAN came up, 1 the Wi-Fi device went down.
struct __attribute__((packed)) AppServerConnectResult {
    int32_t result;
};

struct __attribute__((packed)) AppServerDeviceInfo {
    char model[25];
    char serialNumber[25];
    char macAddress[20];
    uint8_t unused[5];
    char hardwareVersion[25];
    char firmwareVersion[25];
    char productionDate[25];
};

struct __attribute__((packed)) AppServerMaxCurrentInfo {
    char hardwareSetting[20];  // MaxAmperageHWSetting
    char firmwareSetting[20];  // MaxAmperageFWSetting
};

// CHARGER_STATUS: OCPP ChargePointStatus and ChargePointErrorCode, codec numbering.
struct __attribute__((packed)) AppServerChargerStatus {
    int32_t status;
    int32_t errorCode;
};

// One sampled value: measurand and unit numbered as the codec's OCPP texts.
struct __attribute__((packed)) AppServerSampledValue {
    char value[20];
    int32_t measurandPresent;  // 1
    int32_t measurand;
    int32_t unitPresent;  // 1
    int32_t unit;
};

struct __attribute__((packed)) AppServerMeterValues {
    int32_t count;  // 8
    AppServerSampledValue entry[APP_SERVER_METER_ENTRIES];
};

// SESSION_START_INFO (start time and energy register; the rest zero), LIFETIME_TOTALS and
// SESSION_PROGRESS (seconds, energy in Wh, then 1, 4 Energy.Active.Import.Register, 1, 0 Wh).
struct __attribute__((packed)) AppServerEnergy {
    int32_t seconds;
    char energy[20];
    int32_t measurandPresent;
    int32_t measurand;
    int32_t unitPresent;
    int32_t unit;
};

#define APP_SERVER_SETTING_KEY_SIZE 50

struct __attribute__((packed)) AppServerSetting {
    char key[APP_SERVER_SETTING_KEY_SIZE];
    char value[3158];
};

struct __attribute__((packed)) AppServerMessage {
    int32_t type;  // AppServerMessageType; an answer carries its command's code
    int32_t reserved;
    union __attribute__((packed)) {
        AppServerStatusNotification statusNotification;
        AppServerSiteSurvey siteSurvey;
        AppServerConnectResult connectResult;
        AppServerDeviceInfo deviceInfo;
        AppServerMaxCurrentInfo maxCurrentInfo;
        AppServerChargerStatus chargerStatus;
        AppServerMeterValues meterValues;
        AppServerEnergy energy;  // SESSION_START_INFO, LIFETIME_TOTALS, SESSION_PROGRESS
        AppServerSetting setting;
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
static_assert(offsetof(AppServerMessage, siteSurvey.zero) == 8);
static_assert(offsetof(AppServerMessage, siteSurvey.count) == 12);
static_assert(offsetof(AppServerMessage, siteSurvey.ssid) == 16);
static_assert(sizeof(AppServerSiteSurvey) == 3208, "64 SSIDs fill the record");
static_assert(offsetof(AppServerMessage, connectResult.result) == 8);
static_assert(offsetof(AppServerMessage, deviceInfo.model) == 8);
static_assert(offsetof(AppServerMessage, deviceInfo.serialNumber) == 33);
static_assert(offsetof(AppServerMessage, deviceInfo.macAddress) == 58);
static_assert(offsetof(AppServerMessage, deviceInfo.hardwareVersion) == 83);
static_assert(offsetof(AppServerMessage, deviceInfo.firmwareVersion) == 108);
static_assert(offsetof(AppServerMessage, deviceInfo.productionDate) == 133);
static_assert(offsetof(AppServerMessage, maxCurrentInfo.hardwareSetting) == 8);
static_assert(offsetof(AppServerMessage, maxCurrentInfo.firmwareSetting) == 28);
static_assert(offsetof(AppServerMessage, chargerStatus.status) == 8);
static_assert(offsetof(AppServerMessage, chargerStatus.errorCode) == 12);
static_assert(offsetof(AppServerMessage, meterValues.count) == 8);
static_assert(offsetof(AppServerMessage, meterValues.entry) == 12);
static_assert(sizeof(AppServerSampledValue) == 36, "a meter entry is 36 bytes");
static_assert(offsetof(AppServerSampledValue, measurandPresent) == 20);
static_assert(offsetof(AppServerSampledValue, measurand) == 24);
static_assert(offsetof(AppServerSampledValue, unitPresent) == 28);
static_assert(offsetof(AppServerSampledValue, unit) == 32);
static_assert(offsetof(AppServerMessage, energy.seconds) == 8);
static_assert(offsetof(AppServerMessage, energy.energy) == 12);
static_assert(offsetof(AppServerMessage, energy.measurandPresent) == 32);
static_assert(offsetof(AppServerMessage, energy.measurand) == 36);
static_assert(offsetof(AppServerMessage, energy.unitPresent) == 40);
static_assert(offsetof(AppServerMessage, energy.unit) == 44);
static_assert(offsetof(AppServerMessage, setting.key) == 8);
static_assert(offsetof(AppServerMessage, setting.value) == 58);
static_assert(sizeof(AppServerSetting) == 3208, "the setting's value runs to the record's end");
