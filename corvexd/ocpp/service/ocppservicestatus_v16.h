// The service's operation state and its log texts.
#pragma once

enum OCPPServiceStatus_v16 : int {
    IDLE_v16 = 0,
    WAIT_START_CHARGE_v16 = 1,
    WAIT_STOP_CHARGE_v16 = 2,
    WAIT_CANCEL_CHARGE_v16 = 3,
    WAIT_AUTHORIZATION_v16 = 4,
    WAIT_CONTROLBOARD_RESPONSE_v16 = 5,
    CHARGING_v16 = 6,
    RESET_v16 = 7,
    UPDATE_FIRMWARE_v16 = 8,
    UPDATE_LOCAL_LIST_v16 = 9,
    SOFT_RESET_NOTIFICATION_v16 = 10,
};

// Texts of the states 0 to 9; state 10 has none.
extern const char* const ocppStatusStrings_v16[10];
// The state's text, "" for one without.
const char* ocppStatusText_v16(int status);
