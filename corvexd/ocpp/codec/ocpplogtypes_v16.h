// Types of the OCPP log: the events that tag its lines, the calls it renders, the forms of
// a rendered message, and the record of the queue "/ocpp-log-msq" (written and read only
// inside corvexd).
#pragma once

#include <cstddef>
#include <cstdint>

// The tag of a log line; log_info_v16 row k names event k.
enum LogEventType_v16 : int32_t {
    LogEvent_Init = 0,
    LogEvent_ReaderReady = 1,
    LogEvent_ReaderPassid = 2,
    LogEvent_Charging = 3,
    LogEvent_ConnectionStatusNotification = 4,
    LogEvent_Authorize = 5,
    LogEvent_BootNotification = 6,
    LogEvent_DiagnosticsStatusNotification = 7,
    LogEvent_FirmwareStatusNotification = 8,
    LogEvent_Heartbeat = 9,
    LogEvent_MeterValues = 10,
    LogEvent_StartTransaction = 11,
    LogEvent_StatusNotification = 12,
    LogEvent_StopTransaction = 13,
    LogEvent_ChangeAvailability = 14,
    LogEvent_ChangeConfiguration = 15,
    LogEvent_GetDiagnostics = 16,
    LogEvent_RemoteStartTransaction = 17,
    LogEvent_RemoteStopTransaction = 18,
    LogEvent_Reset = 19,
    LogEvent_UpdateFirmware = 20,
    LogEvent_CancelReservation = 21,
    LogEvent_DataTransfer = 22,
    LogEvent_GetConfiguration = 23,
    LogEvent_ReserveNow = 24,
    LogEvent_ClearCache = 25,
    LogEvent_SendLocalList = 26,
    LogEvent_GetLocalListVersion = 27,
    LogEvent_UnlockConnector = 28,
    LogEvent_GetCompositeSchedule = 29,
    LogEvent_ClearChargingProfile = 30,
    LogEvent_SetChargingProfile = 31,
    LogEvent_TriggerMessage = 32,
    LogEvent_Debug = 33,
    LogEvent_Unknown = 34,  // written with the tag "UNKNOWN", as every value outside 0..33
};

struct LogEventInfo_v16 {
    int32_t id;
    const char* name;
};
extern const LogEventInfo_v16 log_info_v16[34];

// The charge point's ten calls.
enum ChargePointOperation_v16 : int32_t {
    ChargePointOperation_Authorize = 0,
    ChargePointOperation_BootNotification = 1,
    ChargePointOperation_DiagnosticsStatusNotification = 2,
    ChargePointOperation_FirmwareStatusNotification = 3,
    ChargePointOperation_Heartbeat = 4,
    ChargePointOperation_MeterValues = 5,
    ChargePointOperation_StartTransaction = 6,
    ChargePointOperation_StatusNotification = 7,
    ChargePointOperation_StopTransaction = 8,
    ChargePointOperation_DataTransfer = 9,
};

struct ClientOperation_v16 {
    int32_t value;
    const char* action;  // as the CALL carries it
};
extern const ClientOperation_v16 client_operations_v16[10];

// The central system's nineteen calls; value v is logged under event v + 14.
enum CentralSystemOperation_v16 : int32_t {
    CentralSystemOperation_ChangeAvailability = 0,
    CentralSystemOperation_ChangeConfiguration = 1,
    CentralSystemOperation_GetDiagnostics = 2,
    CentralSystemOperation_RemoteStartTransaction = 3,
    CentralSystemOperation_RemoteStopTransaction = 4,
    CentralSystemOperation_Reset = 5,
    CentralSystemOperation_UpdateFirmware = 6,
    CentralSystemOperation_CancelReservation = 7,
    CentralSystemOperation_DataTransfer = 8,
    CentralSystemOperation_GetConfiguration = 9,
    CentralSystemOperation_ReserveNow = 10,
    CentralSystemOperation_ClearCache = 11,
    CentralSystemOperation_SendLocalList = 12,
    CentralSystemOperation_GetLocalListVersion = 13,
    CentralSystemOperation_UnlockConnector = 14,
    CentralSystemOperation_GetCompositeSchedule = 15,
    CentralSystemOperation_ClearChargingProfile = 16,
    CentralSystemOperation_SetChargingProfile = 17,
    CentralSystemOperation_TriggerMessage = 18,
};

enum ChargePointLogFormat_v16 : int32_t {
    ChargePointLogFormat_Request = 0,   // the request as sent
    ChargePointLogFormat_Response = 1,  // the answer as received
    ChargePointLogFormat_Fault = 2,     // the call failed
};

enum CentralSystemLogFormat_v16 : int32_t {
    CentralSystemLogFormat_Request = 0,   // the request as received
    CentralSystemLogFormat_Response = 1,  // the answer as sent
    CentralSystemLogFormat_Status = 2,    // a status text about the request's progress
};

// The text of one line: at most 16383 characters and the terminator.
constexpr int OCPP_LOG_TEXT_SIZE = 16384;

// The message of "/ocpp-log-msq": zero-filled by the sender, text NUL-terminated.
struct OCPPLogMessage_v16 {
    int32_t kind;   // 0: a log line; any other value is dropped
    int32_t level;  // 0 "emerg" .. 7 "debug"
    int32_t event;  // LogEventType_v16
    char text[OCPP_LOG_TEXT_SIZE];
};
static_assert(sizeof(OCPPLogMessage_v16) == 16396, "OCPPLogMessage_v16 is 16396 bytes");
static_assert(offsetof(OCPPLogMessage_v16, level) == 4, "level at 4");
static_assert(offsetof(OCPPLogMessage_v16, event) == 8, "event at 8");
static_assert(offsetof(OCPPLogMessage_v16, text) == 12, "text at 12");

#define OCPP_LOG_MSQ_NAME "/ocpp-log-msq"
#define OCPP_LOG_MSQ_DEPTH 15
#define OCPP_LOG_MSG_KIND_LINE 0
