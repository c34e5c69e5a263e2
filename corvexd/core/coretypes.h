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
// read by the protocol service only while it handles the request.
struct __attribute__((packed)) APPServerToBOSCommandType {
    int32_t command;
    uint8_t reserved[4];
    uint8_t arguments[14392];
};
static_assert(sizeof(APPServerToBOSCommandType) == 14400, "application-server request");

Q_DECLARE_METATYPE(NetworkConnectionStatus)
Q_DECLARE_METATYPE(ChargePointLLMConnectionStatus)
