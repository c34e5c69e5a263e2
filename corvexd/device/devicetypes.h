// Values of the device side that travel to the protocol service and between threads.
#pragma once

#include <cstdint>

#include <QList>
#include <QMetaType>

enum ChargePointStatus : int {
    CHARGEPOINT_INITIALIZING = -1,
    CHARGEPOINT_NOT_READY = 0,
    CHARGEPOINT_AVAILABLE = 1,
    CHARGEPOINT_PREPARING = 2,
    CHARGEPOINT_CHARGING = 3,
    CHARGEPOINT_SUSPENDED_EV = 4,
    CHARGEPOINT_SUSPENDED_EVSE = 5,
    CHARGEPOINT_FINISHING = 6,
    CHARGEPOINT_FAULTED = 7,
    CHARGEPOINT_WARNING = 8,
    CHARGEPOINT_RESERVED = 9,
    CHARGEPOINT_UNAVAILABLE = 10,
};

enum ChargePointErrorCode : int {
    CHARGEPOINT_NO_ERROR = 0,
    CHARGEPOINT_GROUND_FAILURE = 1,
    CHARGEPOINT_MISSING_GROUND_FAULT = 2,
    CHARGEPOINT_POWER_SWITCH_FAILURE = 3,
    CHARGEPOINT_POWER_METER_FAILURE = 4,
    CHARGEPOINT_READER_FAILURE = 5,
    CHARGEPOINT_DISPLAY_FAILURE = 6,
    CHARGEPOINT_CELLULAR_FAILURE = 7,
    CHARGEPOINT_WIFI_MODULE_FAILURE = 8,
    CHARGEPOINT_RESET_FAILURE = 9,
    CHARGEPOINT_HIGH_TEMPERATURE = 10,
    CHARGEPOINT_LOW_TEMPERATURE = 11,
    CHARGEPOINT_OVER_VOLTAGE = 12,
    CHARGEPOINT_UNDER_VOLTAGE = 13,
    CHARGEPOINT_CONTROL_PILOT_FAULT = 14,
    CHARGEPOINT_CLOCK_FAILURE = 15,
    CHARGEPOINT_SELF_TEST_FAILURE = 16,
    CHARGEPOINT_WEAK_SIGNAL = 17,
    CHARGEPOINT_OTHER_ERROR = 18,
    CHARGEPOINT_LOCAL_LIST_CONFLICT = 19,
    CHARGEPOINT_OVER_CURRENT_FAULT = 20,
};

// The control board's charging state.
enum ChargingStateType : int {
    CHARGING_STATE_IDLE = 0,
    CHARGING_STATE_PLUGGED = 1,
    CHARGING_STATE_CHARGING = 2,
    CHARGING_STATE_FAULT_STOP = 3,
};

// Steps of the control-board firmware-update hand-shake.
enum UpdateFirmwareStage : int {
    UPDATE_FIRMWARE_ANNOUNCE = 0,
    UPDATE_FIRMWARE_FREE_PORT = 1,
    UPDATE_FIRMWARE_BOARD_DONE = 2,
    UPDATE_FIRMWARE_UNIT_START = 3,
    UPDATE_FIRMWARE_UNIT_END = 4,
};

// Steps of a control-board reset: raise the request, free the serial port, drop the
// request, give the port back.
enum ResetStage : int {
    RESET_STAGE_REQUEST = 0,
    RESET_STAGE_FREE_PORT = 1,
    RESET_STAGE_RELEASE = 2,
    RESET_STAGE_PORT_BACK = 3,
};

// State of a meter or a card reader; both kinds share the enumerators.
enum DeviceState : int { READY = 0, FAILED = 1, UNKNOWN = 2 };
typedef DeviceState MeterState;

// Kind of meter of an outlet; 2 is the control board's built-in meter.
typedef int MeterType;

// Index of one of eight measurands, 0 to 7; 8 means none.
typedef int MeterMeasurementItem;

// One measurand's value as the meter gives it.
struct MeterValue {
    uint8_t present;  // 1 when the item holds a value
    int unit;         // OCPP unit-of-measure code: 0 Wh, 4 W
    char value[132];  // at most 128 characters and a terminating zero
};

// One measurand of a meter update.
struct MeterValueEntry {
    MeterMeasurementItem item;
    MeterValue value;
};

// A meter update: eight entries, items 0 to 7 in order. (QLinkedList is deprecated in
// Qt 5.15; a QList serves the same use.)
typedef QList<MeterValueEntry> MeterValueList;

Q_DECLARE_METATYPE(ChargePointStatus)
Q_DECLARE_METATYPE(ChargePointErrorCode)
Q_DECLARE_METATYPE(ChargePointStatus*)
Q_DECLARE_METATYPE(ChargePointErrorCode*)
Q_DECLARE_METATYPE(UpdateFirmwareStage)
Q_DECLARE_METATYPE(MeterValue)
Q_DECLARE_METATYPE(ChargingStateType)
Q_DECLARE_METATYPE(ResetStage)
Q_DECLARE_METATYPE(MeterState)
Q_DECLARE_METATYPE(MeterValueEntry)
Q_DECLARE_METATYPE(MeterValueList)

// Registers the device side's types that cross queued connections, each under its
// own name. Idempotent and thread-safe.
void registerDeviceMetaTypes();
