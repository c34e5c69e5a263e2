// The OCPP service's own records of the charge point's ten calls, as the service fills them
// and the log formatters read them. Texts are held in place; a reader bounds each by its
// field's size (a full field need not be terminated). Enumerated values are those of
// status_strings_v16.
#pragma once

#include <sys/time.h>
#include <cstdint>

struct IdTagInfoStruct_v16 {
    timeval expiryDate;
    char parentIdTag[21];
    int32_t status;  // AuthorizationStatus
};
using AuthorizeConfStruct_v16 = IdTagInfoStruct_v16;

struct AuthorizeReqStruct_v16 {
    char idTag[21];
};

struct BootNotificationReqStruct_v16 {
    char chargeBoxSerialNumber[26];
    char chargePointModel[21];
    char chargePointSerialNumber[26];
    char chargePointVendor[21];
    char firmwareVersion[51];
    char iccid[21];
    char imsi[21];
    char meterSerialNumber[26];
    char meterType[26];
};

struct BootNotificationConfStruct_v16 {
    timeval currentTime;
    int32_t interval;  // seconds
    int32_t status;    // RegistrationStatus
};

struct DiagnosticsStatusNotificationReqStruct_v16 {
    int32_t status;  // DiagnosticsStatus
};

struct FirmwareStatusNotificationReqStruct_v16 {
    int32_t status;  // FirmwareStatus
};

struct HeartbeatConfStruct_v16 {
    timeval currentTime;
};

// One sampled value; a negative enumerated value means not given, measurand 0 an empty slot.
struct SampledValueStruct_v16 {
    char value[104];
    int32_t context;    // ReadingContext
    int32_t format;     // ValueFormat
    int32_t measurand;  // Measurand
    int32_t phase;      // Phase
    int32_t location;   // Location
    int32_t unit;       // UnitOfMeasure
};

constexpr int METER_VALUE_SLOTS_V16 = 8;

struct MeterValueStruct_v16 {
    timeval timestamp;
    SampledValueStruct_v16 sampledValue[METER_VALUE_SLOTS_V16];
};

struct MeterValuesReqStruct_v16 {
    int32_t connectorId;
    int32_t transactionId;
    int32_t meterValueCount;
    MeterValueStruct_v16 meterValue;
};

struct StartTransactionReqStruct_v16 {
    int32_t connectorId;
    char idTag[21];
    int32_t meterStart;     // Wh
    int32_t reservationId;  // negative: none
    timeval timestamp;
};

struct StartTransactionConfStruct_v16 {
    IdTagInfoStruct_v16 idTagInfo;
    int32_t transactionId;
};

struct StatusNotificationReqStruct_v16 {
    int32_t connectorId;
    int32_t errorCode;  // ChargePointErrorCode
    char info[51];
    int32_t status;  // ChargePointStatus
    timeval timestamp;
    char vendorId[256];
    char vendorErrorCode[51];
};

struct StopTransactionReqStruct_v16 {
    char idTag[21];
    int32_t meterStop;  // Wh
    timeval timestamp;
    int32_t transactionId;
    int32_t reason;  // Reason
    int32_t transactionDataCount;
    MeterValueStruct_v16* transactionData;  // null: none
};

struct StopTransactionConfStruct_v16 {
    IdTagInfoStruct_v16 idTagInfo;
};

// Empty texts mean not given.
struct DataTransferReqStruct_v16 {
    char vendorId[256];
    char messageId[51];
    char data[30720];
};

struct DataTransferConfStruct_v16 {
    int32_t status;  // DataTransferStatus
    char data[504];
};
