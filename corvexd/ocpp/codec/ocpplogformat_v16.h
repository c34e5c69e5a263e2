// Formatters of the OCPP log: one-line texts of key and value pairs (JSON-like, texts neither
// quoted nor escaped) for the OCPP messages. Stateless; any thread may call.
//
// out is the caller's buffer of OCPP_LOG_TEXT_SIZE bytes, zero-filled. The message
// formatters write from its start, the nested ones append to what it holds; none writes past
// OCPP_LOG_TEXT_SIZE - 1 characters and the terminator (a longer text is cut). A null record
// or a form a formatter does not render writes nothing. Texts held in the service's fixed
// fields are read within their field; a null text or identity is written as null.
#pragma once

#include "ocpplogtypes_v16.h"
#include "ocpppayload_v16.h"
#include "ocppservicerecords_v16.h"

// The charge point's calls: the service's records (form 0 the request, 1 the answer).
void authorizeToString(ChargePointLogFormat_v16 form, void* record, char* out);
void bootNotificationToString(ChargePointLogFormat_v16 form, void* record, char* out);
void diagnosticsStatusNotificationToString(ChargePointLogFormat_v16 form, void* record, char* out);
void firmwareStatusNotificationToString(ChargePointLogFormat_v16 form, void* record, char* out);
void heartbeatToString(ChargePointLogFormat_v16 form, void* record, char* out);
void metervaluesToString(ChargePointLogFormat_v16 form, void* record, char* out);
void startTransactionToString(ChargePointLogFormat_v16 form, void* record, char* out);
void statusNotificationToString(ChargePointLogFormat_v16 form, void* record, char* out);
void stopTransactionToString(ChargePointLogFormat_v16 form, void* record, char* out);

// The central system's calls: the payload records (form 0 the request, 1 the answer). result
// points to the service's OCPP_ERROR_v16 code of the answer (null: written as null).
using CentralSystemFormatter_v16 = void (*)(CentralSystemLogFormat_v16 form, const char* identity,
                                            void* record, int* result, char* out);
void cancelReservationToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void changeAvailabilityToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void changeConfigurationToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void clearCacheToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void clearChargingProfileToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void getCompositeScheduleToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void getConfigurationToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void getDiagnosticsToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void getLocalListVersionToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void remoteStartTransactionToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void remoteStopTransactionToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void reserveNowToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void resetToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void sendLocalListToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void setChargingProfileToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void triggerMessageToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void unlockConnectorToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);
void updateFirmwareToString(CentralSystemLogFormat_v16, const char*, void*, int*, char*);

// Both directions: with a null identity the records are the service's
// DataTransferReqStruct_v16 / DataTransferConfStruct_v16 (the charge point's own call), else
// cp__DataTransferRequest / cp__DataTransferResponse (the central system's call).
void dataTransferToString_v16(int form, const char* identity, void* record, int* result, char* out);

// Nested formatters; each appends one pair (or one list entry) to out.
char* idTokenToString_v16(char* idTag, char* out);
void idTagInfoStructToString(IdTagInfoStruct_v16* info, char* out);
void idTagInfoToString(cp__IdTagInfo* info, char* out);
void meterValueToString_v16(MeterValueStruct_v16* value, char* out);
void chargingScheduleToString(cp__ChargingSchedule* schedule, char* out);
void chargingProfileToString(cp__ChargingProfile* profile, char* out);
void keyValueToString_v16(cp__KeyValue* keyValue, char* out);
