// Plain records of the OCPP 1.6 payloads. cs__ records belong to the calls the charge point
// makes, cp__ records to the calls it receives. Fields bear their JSON key's name; an
// optional member is a pointer (null: key absent); an array is a count ("...Count") and a
// pointer to its first entry. Texts are NUL-terminated UTF-8. A value-initialised record
// ({}) is empty: every pointer null, every number 0 (an IdTagInfo's status 3, a
// BootNotification answer's status 2, as their defaults).
//
// Ownership: a record the codec parses owns every text and pointer member it holds (C
// allocator), released by the record's ws_free__ operation, which never frees the record
// itself and leaves the freed members null. A record the codec builds from belongs to its
// caller and may point into the caller's storage; building only reads it.
#pragma once

#include <sys/time.h>
#include <cstdint>

#include "ocpptypes_v16.h"

// Enumeration types of the records; values as in status_strings_v16.
enum cs__ChargePointErrorCode : int32_t {
    ChargePointErrorCode_ConnectorLockFailure = 0,
    ChargePointErrorCode_EVCommunicationError = 1,
    ChargePointErrorCode_GroundFailure = 2,
    ChargePointErrorCode_HighTemperature = 3,
    ChargePointErrorCode_InternalError = 4,
    ChargePointErrorCode_LocalListConflict = 5,
    ChargePointErrorCode_NoError = 6,
    ChargePointErrorCode_OtherError = 7,
    ChargePointErrorCode_OverCurrentFailure = 8,
    ChargePointErrorCode_OverVoltage = 9,
    ChargePointErrorCode_PowerMeterFailure = 10,
    ChargePointErrorCode_PowerSwitchFailure = 11,
    ChargePointErrorCode_ReaderFailure = 12,
    ChargePointErrorCode_ResetFailure = 13,
    ChargePointErrorCode_UnderVoltage = 14,
    ChargePointErrorCode_WeakSignal = 15,
};

enum cs__ChargePointStatus : int32_t {
    ChargePointStatus_Available = 0,
    ChargePointStatus_Preparing = 1,
    ChargePointStatus_Charging = 2,
    ChargePointStatus_SuspendedEVSE = 3,
    ChargePointStatus_SuspendedEV = 4,
    ChargePointStatus_Finishing = 5,
    ChargePointStatus_Reserved = 6,
    ChargePointStatus_Unavailable = 7,
    ChargePointStatus_Faulted = 8,
};

enum cp__ChargingProfilePurposeType : int32_t {
    ChargingProfilePurposeType_ChargePointMaxProfile = 0,
    ChargingProfilePurposeType_TxDefaultProfile = 1,
    ChargingProfilePurposeType_TxProfile = 2,
};

enum cp__ChargingRateUnitType : int32_t {
    ChargingRateUnitType_W = 0,
    ChargingRateUnitType_A = 1,
};

enum cs__DiagnosticsStatus : int32_t {
    DiagnosticsStatus_Idle = 0,
    DiagnosticsStatus_Uploaded = 1,
    DiagnosticsStatus_UploadFailed = 2,
    DiagnosticsStatus_Uploading = 3,
};

enum cs__FirmwareStatus : int32_t {
    FirmwareStatus_Downloaded = 0,
    FirmwareStatus_DownloadFailed = 1,
    FirmwareStatus_Downloading = 2,
    FirmwareStatus_Idle = 3,
    FirmwareStatus_InstallationFailed = 4,
    FirmwareStatus_Installed = 5,
    FirmwareStatus_Installing = 6,
};

enum cp__MessageTrigger : int32_t {
    MessageTrigger_BootNotification = 0,
    MessageTrigger_DiagnosticsStatusNotification = 1,
    MessageTrigger_FirmwareStatusNotification = 2,
    MessageTrigger_Heartbeat = 3,
    MessageTrigger_MeterValues = 4,
    MessageTrigger_StatusNotification = 5,
};

enum cs__ReadingContext : int32_t {
    ReadingContext_InterruptionBegin = 0,
    ReadingContext_InterruptionEnd = 1,
    ReadingContext_Other = 2,
    ReadingContext_SampleClock = 3,
    ReadingContext_SamplePeriodic = 4,
    ReadingContext_TransactionBegin = 5,
    ReadingContext_TransactionEnd = 6,
    ReadingContext_Trigger = 7,
};

enum cs__Reason : int32_t {
    Reason_EmergencyStop = 0,
    Reason_EVDisconnected = 1,
    Reason_HardReset = 2,
    Reason_Local = 3,
    Reason_Other = 4,
    Reason_PowerLoss = 5,
    Reason_Reboot = 6,
    Reason_Remote = 7,
    Reason_SoftReset = 8,
    Reason_UnlockCommand = 9,
    Reason_DeAuthorized = 10,
};

enum cp__UpdateType : int32_t {
    UpdateType_Differential = 0,
    UpdateType_Full = 1,
};

// ---- Shared types ----

struct cs__IdTagInfo {
    int32_t status = 3;             // AuthorizationStatus; default Invalid
    timeval* expiryDate = nullptr;  // optional
    char* parentIdTag = nullptr;    // optional
};
using cp__IdTagInfo = cs__IdTagInfo;

struct cs__SampledValue {
    char* value = nullptr;     // required
    int* context = nullptr;    // ReadingContext
    int* format = nullptr;     // ValueFormat
    int* measurand = nullptr;  // Measurand
    int* phase = nullptr;      // Phase
    int* location = nullptr;   // Location
    int* unit = nullptr;       // UnitOfMeasure
};

struct cs__MeterValue {
    timeval timestamp = {};
    int32_t sampledValueCount = 0;
    cs__SampledValue* sampledValue = nullptr;
};

// ---- Calls of the charge point: requests (built) ----

struct cs__AuthorizeRequest {
    char* idTag = nullptr;
};

struct cs__BootNotificationRequestV16 {
    char* chargePointVendor = nullptr;
    char* chargePointModel = nullptr;
    char* chargePointSerialNumber = nullptr;
    char* chargeBoxSerialNumber = nullptr;
    char* firmwareVersion = nullptr;
    char* iccid = nullptr;
    char* imsi = nullptr;
    char* meterType = nullptr;
    char* meterSerialNumber = nullptr;
};

struct cs__DataTransferRequest {
    char* vendorId = nullptr;
    char* messageId = nullptr;
    char* data = nullptr;
};

struct cs__DiagnosticsStatusNotificationRequest {
    cs__DiagnosticsStatus status = {};
};

struct cs__FirmwareStatusNotificationRequest {
    cs__FirmwareStatus status = {};
};

struct cs__HeartbeatRequest {};

struct cs__MeterValuesRequest {
    int32_t connectorId = 0;
    int* transactionId = nullptr;
    int32_t meterValueCount = 0;
    cs__MeterValue* meterValue = nullptr;
};

struct cs__StartTransactionRequest {
    int32_t connectorId = 0;
    char* idTag = nullptr;
    timeval timestamp = {};
    int32_t meterStart = 0;  // Wh
    int* reservationId = nullptr;
};

struct cs__StatusNotificationRequest {
    int32_t connectorId = 0;
    cs__ChargePointStatus status = {};
    cs__ChargePointErrorCode errorCode = {};
    char* info = nullptr;
    timeval* timestamp = nullptr;
    char* vendorId = nullptr;
    char* vendorErrorCode = nullptr;
};

struct cs__StopTransactionRequest {
    int32_t transactionId = 0;
    char* idTag = nullptr;
    timeval timestamp = {};
    int32_t meterStop = 0;  // Wh
    cs__Reason* reason = nullptr;
    int32_t transactionDataCount = 0;
    cs__MeterValue* transactionData = nullptr;
};

// ---- Calls of the charge point: responses (parsed) ----

struct cs__AuthorizeResponseV16 {
    cs__IdTagInfo* idTagInfo = nullptr;  // owned: contents and record
};

struct cs__BootNotificationResponseV16 {
    int32_t status = 2;  // RegistrationStatus; default Rejected
    timeval currentTime = {};
    int32_t interval = 0;  // seconds; 0 when absent
};

struct cs__DataTransferResponse {
    int32_t status = 0;    // DataTransferStatus
    char* data = nullptr;  // owned
};

struct cs__DiagnosticsStatusNotificationResponse {};
struct cs__FirmwareStatusNotificationResponse {};

struct cs__HeartbeatResponse {
    timeval currentTime = {};
};

struct cs__MeterValuesResponse {};

struct cs__StartTransactionResponse {
    int32_t transactionId = 0;           // 0 when absent
    cs__IdTagInfo* idTagInfo = nullptr;  // owned: contents and record
};

struct cs__StatusNotificationResponse {};

struct cs__StopTransactionResponse {
    cs__IdTagInfo* idTagInfo = nullptr;  // owned: contents and record
};

// ---- Nested types of the central system's calls ----

struct cp__ChargingSchedulePeriod {
    int32_t startPeriod = 0;  // seconds from the start of the schedule
    char* limit = nullptr;    // "%.1f" text, at most 15 characters
    int* numberPhases = nullptr;
};

struct cp__ChargingSchedule {
    int* duration = nullptr;  // seconds
    timeval* startSchedule = nullptr;
    cp__ChargingRateUnitType chargingRateUnit = {};
    int32_t chargingSchedulePeriodCount = 0;
    cp__ChargingSchedulePeriod* chargingSchedulePeriod = nullptr;
    char* minChargingRate = nullptr;  // "%.1f" text, at most 15 characters
};

struct cp__ChargingProfile {
    int32_t chargingProfileId = 0;
    int* transactionId = nullptr;
    int32_t stackLevel = 0;  // never negative
    cp__ChargingProfilePurposeType chargingProfilePurpose = {};
    int32_t chargingProfileKind = 0;  // ChargingProfileKindType
    int* recurrencyKind = nullptr;    // RecurrencyKindType
    timeval* validFrom = nullptr;
    timeval* validTo = nullptr;
    cp__ChargingSchedule* chargingSchedule = nullptr;  // owned: contents and record
};

struct cp__AuthorizationData {
    char* idTag = nullptr;
    cp__IdTagInfo* idTagInfo = nullptr;  // owned: contents and record
};

struct cp__KeyValue {
    char* key = nullptr;
    int32_t readonly = 0;  // 0 false, any other value true
    char* value = nullptr;
};

// ---- Calls of the central system: requests (parsed; the record owns its members) ----

struct cp__ResetRequestV16 {
    int32_t type = 0;  // ResetType
};

struct cp__ChangeAvailabilityRequest {
    int32_t connectorId = 0;
    int32_t type = 0;  // AvailabilityType
};

struct cp__ChangeConfigurationRequest {
    char* key = nullptr;    // at most 50 characters
    char* value = nullptr;  // at most 500 characters
};

struct cp__ClearCacheRequest {};

struct cp__DataTransferRequest {
    char* vendorId = nullptr;   // at most 255 characters
    char* messageId = nullptr;  // at most 50 characters
    char* data = nullptr;
};

struct cp__GetConfigurationRequest {
    int32_t keyCount = 0;
    char** key = nullptr;  // keyCount texts of at most 50 characters; null past a refused one
};

struct cp__RemoteStartTransactionRequest {
    int* connectorId = nullptr;
    char* idTag = nullptr;                           // at most 20 characters
    cp__ChargingProfile* chargingProfile = nullptr;  // owned: contents and record
};

struct cp__RemoteStopTransactionRequest {
    int32_t transactionId = 0;
};

struct cp__UnlockConnectorRequest {
    int32_t connectorId = 0;
};

struct cp__GetDiagnosticsRequest {
    char* location = nullptr;
    timeval* startTime = nullptr;
    timeval* stopTime = nullptr;
    int* retries = nullptr;
    int* retryInterval = nullptr;  // seconds
};

struct cp__UpdateFirmwareRequest {
    timeval retrieveDate = {};  // zero when absent
    char* location = nullptr;
    int* retries = nullptr;
    int* retryInterval = nullptr;  // seconds
};

struct cp__GetLocalListVersionRequest {};

struct cp__SendLocalListRequest {
    int32_t listVersion = 0;
    int32_t localAuthorizationListCount = 0;
    cp__AuthorizationData* localAuthorizationList = nullptr;
    cp__UpdateType updateType = UpdateType_Full;
};

struct cp__CancelReservationRequest {
    int32_t reservationId = 0;
};

struct cp__ReserveNowRequestV16 {
    int32_t connectorId = 0;
    timeval expiryDate = {};
    char* idTag = nullptr;        // at most 20 characters
    char* parentIdTag = nullptr;  // at most 20 characters
    int32_t reservationId = 0;
};

struct cp__ClearChargingProfileRequest {
    int* id = nullptr;
    int* connectorId = nullptr;
    cp__ChargingProfilePurposeType* chargingProfilePurpose = nullptr;
    int* stackLevel = nullptr;
};

struct cp__GetCompositeScheduleRequest {
    int32_t connectorId = 0;
    int32_t duration = 0;  // seconds; 0 when absent
    cp__ChargingRateUnitType* chargingRateUnit = nullptr;
};

struct cp__SetChargingProfileRequest {
    int32_t connectorId = 0;
    cp__ChargingProfile* csChargingProfiles = nullptr;  // owned: contents and record
};

struct cp__TriggerMessageRequest {
    cp__MessageTrigger requestedMessage = {};
    int* connectorId = nullptr;
};

// ---- Calls of the central system: answers (built; filled by the dispatcher) ----
// The initial values are what an answer carries when the dispatcher sets nothing.

struct cp__ResetResponse {
    int32_t status = 0;  // ResetStatus: Accepted
};

struct cp__ChangeAvailabilityResponseV16 {
    int32_t status = 0;  // AvailabilityStatus: Accepted
};

struct cp__ChangeConfigurationResponse {
    int32_t status = 0;  // ConfigurationStatus: Accepted
};

struct cp__ClearCacheResponse {
    int32_t status = 1;  // ClearCacheStatus: Rejected
};

struct cp__DataTransferResponse {
    int32_t status = 0;    // DataTransferStatus: Accepted
    char* data = nullptr;  // C allocator; released by ws_free__DataTransferResponse
};

struct cp__GetConfigurationResponseV16 {
    int32_t configurationKeyCount = 0;
    cp__KeyValue* configurationKey = nullptr;  // C allocator, as the entries' texts
    int32_t unknownKeyCount = 0;
    char** unknownKey = nullptr;  // C allocator, as the texts
};

struct cp__RemoteStartTransactionResponse {
    int32_t status = 1;  // RemoteStartStopStatus: Rejected
};

struct cp__RemoteStopTransactionResponse {
    int32_t status = 1;  // RemoteStartStopStatus: Rejected
};

struct cp__UnlockConnectorResponse {
    int32_t status = 2;  // UnlockStatus: NotSupported
};

struct cp__GetDiagnosticsResponse {
    char* fileName = nullptr;  // C allocator
};

struct cp__UpdateFirmwareResponse {};

struct cp__GetLocalListVersionResponse {
    int32_t listVersion = 0;
};

struct cp__SendLocalListResponse {
    int32_t status = 2;  // UpdateStatus: NotSupported
};

struct cp__CancelReservationResponseV16 {
    int32_t status = 0;  // CancelReservationStatus: Accepted
};

struct cp__ReserveNowResponse {
    int32_t status = 0;  // ReservationStatus: Accepted
};

struct cp__ClearChargingProfileResponse {
    int32_t status = 0;  // ClearChargingProfileStatus: Accepted
};

struct cp__GetCompositeScheduleResponse {
    int32_t status = 0;                                // GetCompositeScheduleStatus: Accepted
    int* connectorId = nullptr;                        // C allocator
    timeval* scheduleStart = nullptr;                  // C allocator
    cp__ChargingSchedule* chargingSchedule = nullptr;  // C allocator: contents and record
};

struct cp__SetChargingProfileResponse {
    int32_t status = 0;  // ChargingProfileStatus: Accepted
};

struct cp__TriggerMessageResponse {
    int32_t status = 0;  // TriggerMessageStatus: Accepted
};

// Longest "%.1f" text a limit or minimum rate may have.
constexpr int OCPP_DECIMAL_TEXT_MAX = 15;
