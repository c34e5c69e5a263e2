// The request record of the queue "/bos-msq", read by corvexd and written by the CGI
// programs, the tools and the application server. Senders zero the whole record
// before setting the type.
#pragma once

#include <cstddef>
#include <cstdint>

#define BOS_MSQ_NAME "/bos-msq"
#define BOS_MSQ_DEPTH 15

enum BosRequestType {
    BOS_SET_CONFIGURATION = 0,
    BOS_GET_CONFIGURATION = 1,
    BOS_SET_BURN_IN_MODE = 2,
    BOS_RESET_MFG_DEFAULT = 3,
    BOS_SET_OQC_CONFIG = 4,
    BOS_UNIT_REPORT = 5,
    BOS_REPORT_LLM_STATUS = 6,
    BOS_ENGINEERING_COMMAND = 7,
    BOS_APP_SERVER_MESSAGE = 8,
    BOS_CLEAR_CHARGING_PROFILE = 9,
};

#define BOS_CONFIG_ENTRIES 50
#define BOS_CONFIG_KEY_SIZE 32
#define BOS_CONFIG_VALUE_SIZE 256

// One entry of a set-configuration payload; neither field need be NUL-terminated.
struct __attribute__((packed)) BosConfigEntry {
    char key[BOS_CONFIG_KEY_SIZE];
    char value[BOS_CONFIG_VALUE_SIZE];
};
static_assert(sizeof(BosConfigEntry) == 288, "set-configuration entry");

struct __attribute__((packed)) BosRequest {
    uint8_t type;  // a BosRequestType; 10 and above are ignored
    uint8_t reserved[7];
    uint8_t payload[14400];
};
static_assert(sizeof(BosRequest) == 14408, "BosRequest size");
static_assert(offsetof(BosRequest, payload) == 8, "BosRequest payload offset");
