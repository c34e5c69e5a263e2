// Types shared by the charge-point core, the protocol seam and its callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include <QMetaType>

#include "qv_shm.h"  // QuovantIndex

// Which protocol the daemon speaks with the central system.
enum ProtocolItem : int { PROTOCOL_NONE = 0, PROTOCOL_OCPP16J = 1 };

enum NetworkConnectionStatus : int { NETWORK_DOWN = 0, NETWORK_UP = 1 };

enum ChargePointLLMConnectionStatus : int { LLM_NOT_CONNECTED = 0, LLM_CONNECTED = 1 };

// Command of a "/bos-msq" engineering request.
enum EngineeringCommandType : int32_t {
    ENGINEERING_PRESENT_CARD = 0,
    ENGINEERING_START_CHARGING = 1
};

// One set-configuration entry as handed to the protocol service.
struct ConfigFieldStruct {
    char key[2048];
    char value[2048];
};

struct ConfigurationRequest {
    int32_t count;
    ConfigFieldStruct entries[50];
};

// The application server's request: the payload of a "/bos-msq" request of type 8,
// read by the protocol service only while it handles the request. It comes from another
// process: no text in it need be terminated, and the period count is not checked.
#define APP_SERVER_COMMAND_SIZE 14400
#define APP_SERVER_KEY_SIZE 50
#define APP_SERVER_PROFILE_PERIODS 65

struct __attribute__((packed)) APPServerSetting {  // SET_SETTING and GET_SETTING
    char key[APP_SERVER_KEY_SIZE];
    char value[APP_SERVER_COMMAND_SIZE - 8 - APP_SERVER_KEY_SIZE];  // SET_SETTING only
};

struct __attribute__((packed)) APPServerChargingProfile {  // SET_CHARGING_PROFILE
    int32_t relative;    // flag
    int32_t duration;    // seconds, when relative
    int32_t periodCount;
    int32_t startPeriod[APP_SERVER_PROFILE_PERIODS];  // seconds
    double limit[APP_SERVER_PROFILE_PERIODS];         // amperes
};

struct __attribute__((packed)) APPServerToBOSCommandType {
    int32_t command;  // AppServerMessageType (app_server_message.h)
    uint8_t reserved[4];
    union __attribute__((packed)) {
        char timeText[APP_SERVER_COMMAND_SIZE - 8];  // SET_TIME
        APPServerSetting setting;
        APPServerChargingProfile chargingProfile;
        char idTag[APP_SERVER_COMMAND_SIZE - 8];  // REMOTE_START
        uint8_t arguments[APP_SERVER_COMMAND_SIZE - 8];
    };
};
static_assert(sizeof(APPServerToBOSCommandType) == APP_SERVER_COMMAND_SIZE,
              "application-server request");
static_assert(offsetof(APPServerToBOSCommandType, command) == 0);
static_assert(offsetof(APPServerToBOSCommandType, timeText) == 8);
static_assert(offsetof(APPServerToBOSCommandType, setting.key) == 8);
static_assert(offsetof(APPServerToBOSCommandType, setting.value) == 58);
static_assert(offsetof(APPServerToBOSCommandType, chargingProfile.relative) == 8);
static_assert(offsetof(APPServerToBOSCommandType, chargingProfile.duration) == 12);
static_assert(offsetof(APPServerToBOSCommandType, chargingProfile.periodCount) == 16);
static_assert(offsetof(APPServerToBOSCommandType, chargingProfile.startPeriod) == 20);
static_assert(offsetof(APPServerToBOSCommandType, chargingProfile.limit) == 280);
static_assert(offsetof(APPServerToBOSCommandType, idTag) == 8);

Q_DECLARE_METATYPE(NetworkConnectionStatus)
Q_DECLARE_METATYPE(ChargePointLLMConnectionStatus)
