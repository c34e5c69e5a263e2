// The OCPP 1.6 payload codec: per message a ws_default__ (initialise), ws_get__ (JSON object
// to record, outcome in an OCPP_ERROR_v16), ws_serialize__ (record to the payload map) and
// ws_free__ (release what a record owns). Stateless: every operation is static and may run
// on any thread; a record is touched by one thread at a time.
//
// Parsers keep what they stored before a failure; the holder always releases the record's
// contents with its ws_free__ operation, which leaves freed members null (freeing twice is
// harmless). Builders never fail: what cannot be written validly is left out and, where the
// builder has a complete flag, reported through it.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include "ocpperror_v16.h"
#include "ocpppayload_v16.h"
#include "ocpptypes_v16.h"

// Converts between JSON objects and plain C-style records in both directions of a charge point's
// OCPP 1.6 traffic. For a call the charge point makes, the request record goes through its
// builder, and the answer record is initialised, parsed, read and freed. For a call the central
// system makes, the request record is initialised, parsed, acted on and freed, while a separate
// answer record is initialised, filled, built into a payload and freed. The initialiser has to
// come first, because a parser leaves members untouched when their key is absent and the free
// operations follow the pointers and counts they find. Nested records such as profiles, schedules
// and list entries have operations of their own, which the message-level ones call.
class MessageSerializeV16 : public QObject {
    Q_OBJECT

public:
    using Payload = QMap<QString, QVariant>;

    // ---- Shared types ----

    // A new time value (the caller owns it, also when the result is 35), or null when no
    // memory (18). 35 when the text is no date-time as string_to_datetime_v16 reads it.
    static timeval* ws_get__dateTime(const QString& text, OCPP_ERROR_v16* result);
    static void ws_default__dateTime(timeval* time);
    // Writes time under key as UTC with milliseconds and "Z"; a null time writes nothing.
    static void ws_serialize__dateTime(const char* key, Payload* map, timeval* time);
    // Writes the text of value; a value outside the item's list writes an empty text.
    static void ws_serialize__reference(OcppTypeItem item, const char* key, Payload* map,
                                        int value);

    // A new record (released by its holder: ws_free__IdTagInfo, then free()), or null when
    // no memory.
    static cs__IdTagInfo* ws_get__IdTagInfo(QJsonObject* object, OCPP_ERROR_v16* result);
    static int ws_default__IdTagInfo(cs__IdTagInfo* info);
    // The complete flag tells the caller that something was left out of the returned map, so a
    // caller that nests this map has to look at the flag before using it.
    static Payload ws_serialize__IdTagInfo(cs__IdTagInfo* info, bool* complete);
    static void ws_free__IdTagInfo(cs__IdTagInfo* info);

    static void ws_default__AuthorizationData(cp__AuthorizationData* data);
    static Payload ws_serialize__SampledValue(cs__SampledValue* value, bool* complete);
    static Payload ws_serialize__MeterValue(cs__MeterValue* value, bool* complete);

    // ---- The charge point's ten calls: requests ----

    static Payload ws_serialize__AuthorizeRequest(cs__AuthorizeRequest* request);
    static Payload ws_serialize__BootNotificationRequest(cs__BootNotificationRequestV16* request);
    static Payload ws_serialize__DataTransferRequest(cs__DataTransferRequest* request);
    static Payload ws_serialize__DiagnosticsStatusNotificationRequest(
        cs__DiagnosticsStatusNotificationRequest* request);
    static Payload ws_serialize__FirmwareStatusNotificationRequest(
        cs__FirmwareStatusNotificationRequest* request);
    static Payload ws_serialize__HeartbeatRequest(cs__HeartbeatRequest* request);
    static Payload ws_serialize__MeterValuesRequest(cs__MeterValuesRequest* request);
    static Payload ws_serialize__StartTransactionRequest(cs__StartTransactionRequest* request);
    static Payload ws_serialize__StatusNotificationRequest(cs__StatusNotificationRequest* request);
    static Payload ws_serialize__StopTransactionRequest(cs__StopTransactionRequest* request);

    // ---- The charge point's ten calls: responses ----

    static void ws_default__AuthorizeResponse(cs__AuthorizeResponseV16* response);
    static void ws_default__BootNotificationResponse(cs__BootNotificationResponseV16* response);
    // Overloaded on the record type: the cs__ record is an answer received from the central
    // system, the cp__ record of the same name further down is an answer being sent. The pointer
    // type passed decides which one runs.
    static void ws_default__DataTransferResponse(cs__DataTransferResponse* response);
    static void ws_default__DiagnosticsStatusNotificationResponse(
        cs__DiagnosticsStatusNotificationResponse* response);
    static void ws_default__FirmwareStatusNotificationResponse(
        cs__FirmwareStatusNotificationResponse* response);
    static void ws_default__HeartbeatResponse(cs__HeartbeatResponse* response);
    static void ws_default__MeterValuesResponse(cs__MeterValuesResponse* response);
    static void ws_default__StartTransactionResponse(cs__StartTransactionResponse* response);
    static void ws_default__StatusNotificationResponse(cs__StatusNotificationResponse* response);
    static void ws_default__StopTransactionResponse(cs__StopTransactionResponse* response);

    static void ws_get__AuthorizeResponse(QJsonObject payload, cs__AuthorizeResponseV16* response,
                                          OCPP_ERROR_v16* result);
    static void ws_get__BootNotificationResponse(QJsonObject payload,
                                                 cs__BootNotificationResponseV16* response,
                                                 OCPP_ERROR_v16* result);
    static void ws_get__DataTransferResponse(QJsonObject payload,
                                             cs__DataTransferResponse* response,
                                             OCPP_ERROR_v16* result);
    static void ws_get__DiagnosticsStatusNotificationResponse(
        QJsonObject payload, cs__DiagnosticsStatusNotificationResponse* response,
        OCPP_ERROR_v16* result);
    static void ws_get__FirmwareStatusNotificationResponse(
        QJsonObject payload, cs__FirmwareStatusNotificationResponse* response,
        OCPP_ERROR_v16* result);
    static void ws_get__HeartbeatResponse(QJsonObject payload, cs__HeartbeatResponse* response,
                                          OCPP_ERROR_v16* result);
    static void ws_get__MeterValuesResponse(QJsonObject payload, cs__MeterValuesResponse* response,
                                            OCPP_ERROR_v16* result);
    static void ws_get__StartTransactionResponse(QJsonObject payload,
                                                 cs__StartTransactionResponse* response,
                                                 OCPP_ERROR_v16* result);
    static void ws_get__StatusNotificationResponse(QJsonObject payload,
                                                   cs__StatusNotificationResponse* response,
                                                   OCPP_ERROR_v16* result);
    static void ws_get__StopTransactionResponse(QJsonObject payload,
                                                cs__StopTransactionResponse* response,
                                                OCPP_ERROR_v16* result);

    // Release the answer's IdTagInfo (contents and record) or data text; members end null.
    static void ws_free__AuthorizeResponse(cs__AuthorizeResponseV16* response);
    // Takes the received answer. The overload for the cp__ record releases the data text of an
    // answer this side has built.
    static void ws_free__DataTransferResponse(cs__DataTransferResponse* response);
    static void ws_free__StartTransactionResponse(cs__StartTransactionResponse* response);
    static void ws_free__StopTransactionResponse(cs__StopTransactionResponse* response);

    // ---- Charging profile, schedule, period, authorization data, key value ----

    // A new zero-filled record, returned after every failure except an empty object (32) and
    // no memory for the record (18), which give null. Released by the holder:
    // ws_free__ChargingProfile, then free().
    static cp__ChargingProfile* ws_get__ChargingProfile(QJsonObject* object,
                                                        OCPP_ERROR_v16* result);
    static void ws_get__ChargingSchedule(cp__ChargingSchedule* schedule, QJsonObject* object,
                                         OCPP_ERROR_v16* result);
    static void ws_get__ChargingSchedulePeriod(cp__ChargingSchedulePeriod* period,
                                               QJsonObject* object, OCPP_ERROR_v16* result);
    // Fills an entry that already exists instead of allocating one. The SendLocalList parser calls
    // it once per array element on zero-filled entries and stops at the first element whose result
    // is not NONE, so a success has to be written to result explicitly.
    static void ws_get__AuthorizationData(cp__AuthorizationData* data, QJsonObject* object,
                                          OCPP_ERROR_v16* result);

    // When complete comes back false, the GetCompositeSchedule answer drops the whole schedule and
    // still sends its other members.
    static Payload ws_serialize__ChargingSchedule(cp__ChargingSchedule* schedule, bool* complete);
    static Payload ws_serialize__ChargingSchedulePeriod(cp__ChargingSchedulePeriod* period,
                                                        bool* complete);
    // The GetConfiguration answer appends the returned map even when complete is false, and then
    // ends its list there.
    static Payload ws_serialize_cp__KeyValue(cp__KeyValue* keyValue, bool* complete);

    // Contents only; freeing a profile also releases its schedule record.
    static void ws_free__ChargingProfile(cp__ChargingProfile* profile);
    // Leaves the schedule record itself allocated. The GetCompositeSchedule answer calls this
    // first and releases the record afterwards, since the contents can be reached only through the
    // record.
    static void ws_free__ChargingSchedule(cp__ChargingSchedule* schedule);
    static void ws_free__ChargingSchedulePeriod(cp__ChargingSchedulePeriod* period);
    // Has to accept a zero-filled entry: when a list fails part way, the SendLocalList free still
    // walks all counted entries, including those the parser never reached.
    static void ws_free__AuthorizationData(cp__AuthorizationData* data);
    // Frees the contents of one element. The array holding the elements is released separately,
    // after the loop over them.
    static void ws_free_cp__KeyValue(cp__KeyValue* keyValue);

    // ---- The central system's nineteen calls: requests ----

    // Initialisers clear every member (a SendLocalList's updateType starts as Full). Parsers
    // store what they read before a failure; the holder always calls the free operation,
    // whatever the result (a record that was only initialised may be freed too). Texts
    // longer than the OCPP 1.6 schema allows are refused where they enter.

    static void ws_default__ResetRequest(cp__ResetRequestV16* request);
    static void ws_default__ChangeAvailabilityRequest(cp__ChangeAvailabilityRequest* request);
    // Assigns a fresh record over the old one and releases nothing. A record that still owns texts
    // has to go through its free operation first, or their only pointers are lost. A null request
    // is ignored.
    static void ws_default__ChangeConfigurationRequest(cp__ChangeConfigurationRequest* request);
    // The matching parser does not touch the record, so what is set here is what the holder sees
    // afterwards.
    static void ws_default__ClearCacheRequest(cp__ClearCacheRequest* request);
    static void ws_default__DataTransferRequest(cp__DataTransferRequest* request);
    // Leaves the key array null and its count 0, which is also the state after a payload without
    // "key" or with an empty array.
    static void ws_default__GetConfigurationRequest(cp__GetConfigurationRequest* request);
    // A null connectorId or chargingProfile after parsing means that the key was absent, which
    // only holds if the record was initialised before.
    static void ws_default__RemoteStartTransactionRequest(
        cp__RemoteStartTransactionRequest* request);
    static void ws_default__RemoteStopTransactionRequest(cp__RemoteStopTransactionRequest* request);
    static void ws_default__UnlockConnectorRequest(cp__UnlockConnectorRequest* request);
    static void ws_default__GetDiagnosticsRequest(cp__GetDiagnosticsRequest* request);
    // retrieveDate lies in the record itself, so an absent key shows only as the cleared time set
    // here.
    static void ws_default__UpdateFirmwareRequest(cp__UpdateFirmwareRequest* request);
    static void ws_default__GetLocalListVersionRequest(cp__GetLocalListVersionRequest* request);
    static void ws_default__SendLocalListRequest(cp__SendLocalListRequest* request);
    static void ws_default__CancelReservationRequest(cp__CancelReservationRequest* request);
    static void ws_default__ReserveNowRequest(cp__ReserveNowRequestV16* request);
    static void ws_default__ClearChargingProfileRequest(cp__ClearChargingProfileRequest* request);
    // An absent duration keeps the value set here, since that member is stored in place and has no
    // null state. chargingRateUnit is a pointer and stays null when absent.
    static void ws_default__GetCompositeScheduleRequest(cp__GetCompositeScheduleRequest* request);
    static void ws_default__SetChargingProfileRequest(cp__SetChargingProfileRequest* request);
    static void ws_default__TriggerMessageRequest(cp__TriggerMessageRequest* request);
    static void ws_get__ResetRequest(QJsonObject payload, cp__ResetRequestV16* request,
                                     OCPP_ERROR_v16* result);
    // Reads connectorId before type. With a good connectorId and an unknown type the result is 35,
    // and connectorId is already stored.
    static void ws_get__ChangeAvailabilityRequest(QJsonObject payload,
                                                  cp__ChangeAvailabilityRequest* request,
                                                  OCPP_ERROR_v16* result);
    // Both keys are required, and both texts are bounded: key by kCiString50, value by
    // kCiString500. If value fails, key is already allocated and waits for the free operation.
    static void ws_get__ChangeConfigurationRequest(QJsonObject payload,
                                                   cp__ChangeConfigurationRequest* request,
                                                   OCPP_ERROR_v16* result);
    // Gives NONE whatever the payload holds, unknown keys included, and never uses the record, so
    // a null request is accepted here too.
    static void ws_get__ClearCacheRequest(QJsonObject payload, cp__ClearCacheRequest* request,
                                          OCPP_ERROR_v16* result);
    // Only vendorId is required. messageId and data stay null when absent, and data has no length
    // limit in the table.
    static void ws_get__DataTransferRequest(QJsonObject payload, cp__DataTransferRequest* request,
                                            OCPP_ERROR_v16* result);
    // Every key text is bounded separately by kCiString50. With three names of which the second is
    // too long, the count is 3, the first text is stored and the parse ends with 35.
    static void ws_get__GetConfigurationRequest(QJsonObject payload,
                                                cp__GetConfigurationRequest* request,
                                                OCPP_ERROR_v16* result);
    // Keys outside the table are passed over here, unlike in most of the other requests. An idTag
    // that is too long is reported with the code for a missing member, not with 35.
    static void ws_get__RemoteStartTransactionRequest(QJsonObject payload,
                                                      cp__RemoteStartTransactionRequest* request,
                                                      OCPP_ERROR_v16* result);
    // Spelled with Request, while the record, the initialiser and the answer operations say
    // RemoteStop; code that forms operation names from the action has to allow for that. Unknown
    // keys are passed over as in RemoteStartTransaction.
    static void ws_get__RequestStopTransactionRequest(QJsonObject payload,
                                                      cp__RemoteStopTransactionRequest* request,
                                                      OCPP_ERROR_v16* result);
    // Reads one required whole number and applies no connector range, so whether such a connector
    // exists is for the caller to decide.
    static void ws_get__UnlockConnectorRequest(QJsonObject payload,
                                               cp__UnlockConnectorRequest* request,
                                               OCPP_ERROR_v16* result);
    // A startTime or stopTime that is no date-time gives 35, yet its time value is stored in the
    // record, so the free operation is needed after that failure as well.
    static void ws_get__GetDiagnosticsRequest(QJsonObject payload,
                                              cp__GetDiagnosticsRequest* request,
                                              OCPP_ERROR_v16* result);
    // location is the only required key. retries and retryInterval become new values, null when
    // absent, and retrieveDate is written in place.
    static void ws_get__UpdateFirmwareRequest(QJsonObject payload,
                                              cp__UpdateFirmwareRequest* request,
                                              OCPP_ERROR_v16* result);
    static void ws_get__GetLocalListVersionRequest(QJsonObject payload,
                                                   cp__GetLocalListVersionRequest* request,
                                                   OCPP_ERROR_v16* result);
    // Reads listVersion, then the list, then updateType, whatever the order in the payload. A
    // missing updateType is therefore noticed only when the list is already allocated, and the
    // holder frees it.
    static void ws_get__SendLocalListRequest(QJsonObject payload, cp__SendLocalListRequest* request,
                                             OCPP_ERROR_v16* result);
    // Stores a single number in place, so there is nothing to free afterwards.
    static void ws_get__CancelReservationRequest(QJsonObject payload,
                                                 cp__CancelReservationRequest* request,
                                                 OCPP_ERROR_v16* result);
    // Reads the numbers and the expiry date before the two texts. A failure in an early field
    // leaves both text members as the initialiser set them.
    static void ws_get__ReserveNowRequest(QJsonObject payload, cp__ReserveNowRequestV16* request,
                                          OCPP_ERROR_v16* result);
    // No key is required, so an empty object is accepted and leaves every filter null. A payload
    // made up only of unknown keys is accepted as well, but one known key next to an unknown one
    // gives 33.
    static void ws_get__ClearChargingProfileRequest(QJsonObject payload,
                                                    cp__ClearChargingProfileRequest* request,
                                                    OCPP_ERROR_v16* result);
    // connectorId is required, while duration and chargingRateUnit may be missing.
    static void ws_get__GetCompositeScheduleRequest(QJsonObject payload,
                                                    cp__GetCompositeScheduleRequest* request,
                                                    OCPP_ERROR_v16* result);
    // An empty csChargingProfiles object fails with 32 and leaves the member null. Later failures
    // inside the profile leave a partly filled one for the free operation.
    static void ws_get__SetChargingProfileRequest(QJsonObject payload,
                                                  cp__SetChargingProfileRequest* request,
                                                  OCPP_ERROR_v16* result);
    // connectorId goes into a new value, so a null pointer (key absent) can be told from a
    // connector number of 0.
    static void ws_get__TriggerMessageRequest(QJsonObject payload,
                                              cp__TriggerMessageRequest* request,
                                              OCPP_ERROR_v16* result);
    // Releases the key and value texts. The requests that have no free operation in this group own
    // nothing: their parsers store numbers in place or nothing at all.
    static void ws_free__ChangeConfigurationRequest(cp__ChangeConfigurationRequest* request);
    static void ws_free__DataTransferRequest(cp__DataTransferRequest* request);
    // Walks the texts by count, then releases the array and sets the count to 0, so the holder
    // must not change the count in between.
    static void ws_free__GetConfigurationRequest(cp__GetConfigurationRequest* request);
    // Releases the connector number, the idTag and the profile, the profile in two steps: its
    // contents, then its record.
    static void ws_free__RemoteStartTransactionRequest(cp__RemoteStartTransactionRequest* request);
    static void ws_free__GetDiagnosticsRequest(cp__GetDiagnosticsRequest* request);
    static void ws_free__UpdateFirmwareRequest(cp__UpdateFirmwareRequest* request);
    // Frees the contents of all counted entries before the array that holds them, and resets the
    // count.
    static void ws_free__SendLocalListRequest(cp__SendLocalListRequest* request);
    static void ws_free__ReserveNowRequest(cp__ReserveNowRequestV16* request);
    static void ws_free__ClearChargingProfileRequest(cp__ClearChargingProfileRequest* request);
    static void ws_free__GetCompositeScheduleRequest(cp__GetCompositeScheduleRequest* request);
    // A null profile, as left by a parse that failed on connectorId, reaches the profile free
    // operation unchanged.
    static void ws_free__SetChargingProfileRequest(cp__SetChargingProfileRequest* request);
    static void ws_free__TriggerMessageRequest(cp__TriggerMessageRequest* request);

    // ---- The central system's nineteen calls: answers ----

    // Initialisers set the values an answer carries when the dispatcher fills nothing.

    static void ws_default__ResetResponse(cp__ResetResponse* response);
    static void ws_default__ChangeAvailabilityResponse(cp__ChangeAvailabilityResponseV16* response);
    static void ws_default__ChangeConfigurationResponse(cp__ChangeConfigurationResponse* response);
    static void ws_default__ClearCacheResponse(cp__ClearCacheResponse* response);
    static void ws_default__DataTransferResponse(cp__DataTransferResponse* response);
    // Leaves both lists empty. An answer in this state is built into a payload with no keys at
    // all.
    static void ws_default__GetConfigurationResponse(cp__GetConfigurationResponseV16* response);
    static void ws_default__RemoteStartTransactionResponse(
        cp__RemoteStartTransactionResponse* response);
    static void ws_default__RemoteStopTransactionResponse(
        cp__RemoteStopTransactionResponse* response);
    static void ws_default__UnlockConnectorResponse(cp__UnlockConnectorResponse* response);
    static void ws_default__GetDiagnosticsResponse(cp__GetDiagnosticsResponse* response);
    static void ws_default__UpdateFirmwareResponse(cp__UpdateFirmwareResponse* response);
    static void ws_default__GetLocalListVersionResponse(cp__GetLocalListVersionResponse* response);
    static void ws_default__SendLocalListResponse(cp__SendLocalListResponse* response);
    static void ws_default__CancelReservationResponse(cp__CancelReservationResponseV16* response);
    static void ws_default__ReserveNowResponse(cp__ReserveNowResponse* response);
    static void ws_default__ClearChargingProfileResponse(
        cp__ClearChargingProfileResponse* response);
    static void ws_default__GetCompositeScheduleResponse(
        cp__GetCompositeScheduleResponse* response);
    static void ws_default__SetChargingProfileResponse(cp__SetChargingProfileResponse* response);
    static void ws_default__TriggerMessageResponse(cp__TriggerMessageResponse* response);
    // Gives an empty payload for a null response. The other answers that carry only a status
    // behave the same way.
    static Payload ws_serialize__ResetResponse(cp__ResetResponse* response);
    static Payload ws_serialize__ChangeAvailabilityResponse(
        cp__ChangeAvailabilityResponseV16* response);
    static Payload ws_serialize__ChangeConfigurationResponse(
        cp__ChangeConfigurationResponse* response);
    static Payload ws_serialize__ClearCacheResponse(cp__ClearCacheResponse* response);
    static Payload ws_serialize__DataTransferResponse(cp__DataTransferResponse* response);
    // A list whose pointer is null or whose count is 0 has its key left out; no empty array is
    // sent.
    static Payload ws_serialize__GetConfigurationResponse(
        cp__GetConfigurationResponseV16* response);
    // Shares its list of status texts with the RemoteStopTransaction answer, so a change to that
    // list reaches both.
    static Payload ws_serialize__RemoteStartTransactionResponse(
        cp__RemoteStartTransactionResponse* response);
    static Payload ws_serialize__RemoteStopTransactionResponse(
        cp__RemoteStopTransactionResponse* response);
    static Payload ws_serialize__UnlockConnectorResponse(cp__UnlockConnectorResponse* response);
    static Payload ws_serialize__GetDiagnosticsResponse(cp__GetDiagnosticsResponse* response);
    // Always an empty payload; the record is not read.
    static Payload ws_serialize__UpdateFirmwareResponse(cp__UpdateFirmwareResponse* response);
    // Writes listVersion whatever its value, 0 included.
    static Payload ws_serialize__GetLocalListVersionResponse(
        cp__GetLocalListVersionResponse* response);
    static Payload ws_serialize__SendLocalListResponse(cp__SendLocalListResponse* response);
    static Payload ws_serialize__CancelReservationResponse(
        cp__CancelReservationResponseV16* response);
    static Payload ws_serialize__ReserveNowResponse(cp__ReserveNowResponse* response);
    static Payload ws_serialize__ClearChargingProfileResponse(
        cp__ClearChargingProfileResponse* response);
    // The status is written first and does not depend on the rest: an incomplete schedule is
    // dropped while the status stays as the dispatcher set it.
    static Payload ws_serialize__GetCompositeScheduleResponse(
        cp__GetCompositeScheduleResponse* response);
    static Payload ws_serialize__SetChargingProfileResponse(
        cp__SetChargingProfileResponse* response);
    static Payload ws_serialize__TriggerMessageResponse(cp__TriggerMessageResponse* response);
    // Release what the dispatcher allocated (C allocator); members end null.
    static void ws_free__DataTransferResponse(cp__DataTransferResponse* response);
    // Releases the contents of the configuration entries and the unknown key texts before their
    // arrays, then sets both counts to 0.
    static void ws_free__GetConfigurationResponse(cp__GetConfigurationResponseV16* response);
    static void ws_free__GetDiagnosticsResponse(cp__GetDiagnosticsResponse* response);
    // Releases the connector number and the start time, then the contents of the schedule and last
    // the schedule record.
    static void ws_free__GetCompositeScheduleResponse(cp__GetCompositeScheduleResponse* response);
};
