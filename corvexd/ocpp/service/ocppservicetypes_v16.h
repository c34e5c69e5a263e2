// Small value types of the OCPP service that its callers (the worker threads, the posting
// object) share with it. Plain values, copied freely.
#pragma once

#include <cstdint>

// The display's status labels, indexed by the connector status + 1; their trailing blanks
// belong to them.
inline constexpr const char* kChargePointStatusLabels[12] = {
    "Initializing...", "NOT READY", "AVAILABLE", "PREPARING", "CHARGING ", "SUSPD EV  ",
    "SUSPD EVSE",      "FINISHING", "FAULTED",   "WARNING",   "RESERVED",  "UNAVAILABLE"};

// A write of the transaction-message queue or of an authorization table; other values do
// nothing.
enum DataBaseOperation_v16 : int {
    DATABASE_OPERATION_ADD = 0,
    DATABASE_OPERATION_DELETE = 1,
};

// How a queued MeterValues was taken; starts, stops and triggered readings are periodic.
enum MeterSamplingType_v16 : int {
    METER_SAMPLING_PERIODIC = 1,
    METER_SAMPLING_CLOCK_ALIGNED = 2,
};

// The reset of the service-thread command; NONE runs nothing.
enum ResetType_v16 : int {
    RESET_TYPE_SOFT = 0,
    RESET_TYPE_HARD = 1,
    RESET_TYPE_NONE = 2,
};

// Rows of the property database's dynamic table, in row order.
enum DataBasePropertyDynamicKey_v16 : int {
    DYNAMIC_KEY_chargerStatus = 0,
    DYNAMIC_KEY_ChargeAvailability,
    DYNAMIC_KEY_ScheduleChangeAvailability,
    DYNAMIC_KEY_ScheduleRestoreDefaults,
    DYNAMIC_KEY_StartChargingTimestamp,
    DYNAMIC_KEY_FirmwareLocation,
    DYNAMIC_KEY_FirmwareRetries,
    DYNAMIC_KEY_FirmwareRetrieveDate,
    DYNAMIC_KEY_FirmwareRetryInterval,
    DYNAMIC_KEY_FirmwareInstallDate,
    DYNAMIC_KEY_FirmwareDownloadCounter,
    DYNAMIC_KEY_FirmwareStatus,
    DYNAMIC_KEY_DiagnosticsLocation,
    DYNAMIC_KEY_DiagnosticsRetries,
    DYNAMIC_KEY_DiagnosticsRetryInterval,
    DYNAMIC_KEY_DiagnosticsStartTime,
    DYNAMIC_KEY_DiagnosticsStopTime,
    DYNAMIC_KEY_DiagnosticsUploadCounter,
    DYNAMIC_KEY_DiagnosticsFileName,
    DYNAMIC_KEY_DiagnosticsFlags,
    DYNAMIC_KEY_ReservationConnectorId,
    DYNAMIC_KEY_ReservationExpiryDate,
    DYNAMIC_KEY_ReservationIdTag,
    DYNAMIC_KEY_ReservationParentIdType,
    DYNAMIC_KEY_ReservationId,
    DYNAMIC_KEY_TransactionId,
    DYNAMIC_KEY_TransactionIdTag,
    DYNAMIC_KEY_TransactionIdTagInfoStatus,
    DYNAMIC_KEY_TransactionIdTagInfoParentID,
    DYNAMIC_KEY_ChargingProfileConnectorId,
    DYNAMIC_KEY_ChargingProfileChargingProfileId,
    DYNAMIC_KEY_ChargingProfileTransactionId,
    DYNAMIC_KEY_ChargingProfileStackLevel,
    DYNAMIC_KEY_ChargingProfileChargingProfilePurpose,
    DYNAMIC_KEY_ChargingProfileChargingProfileKind,
    DYNAMIC_KEY_ChargingProfileRecurrencyKind,
    DYNAMIC_KEY_ChargingProfileValidFrom,
    DYNAMIC_KEY_ChargingProfileValidTo,
    DYNAMIC_KEY_ChargingProfileDuration,
    DYNAMIC_KEY_ChargingProfileStartSchedule,
    DYNAMIC_KEY_ChargingProfileChargingRateUnit,
    DYNAMIC_KEY_ChargingProfileMinChargingRate,
    DYNAMIC_KEY_ChargingProfileStartPeriod,
    DYNAMIC_KEY_ChargingProfileLimit,
    DYNAMIC_KEY_ChargingProfileNumberPhases,
    DYNAMIC_KEY_LocalAuthorizationListVersion,
    DYNAMIC_KEY_RestartCount,
    DYNAMIC_KEY_COUNT
};

// Rows of the property database's measurements table, in row order.
enum DataBasePropertyMeasurementKey_v16 : int {
    MEASUREMENT_KEY_meterValue = 0,
    MEASUREMENT_KEY_temperature,
    MEASUREMENT_KEY_current,
    MEASUREMENT_KEY_COUNT
};

// Amounts of a price or cost text; the caller zeroes the record before a parse.
struct Cost_list_v16 {
    float unitPrice;      // per kWh
    float parkingFee;     // per minute
    float activationFee;  // once per session
    float totalCost;      // COST
    float chargingCost;   // energy part
    float parkingCost;    // idle part
};
