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

class MessageSerializeV16 : public QObject {
    Q_OBJECT

public:
    using Payload = QMap<QString, QVariant>;

    // ---- Shared types ----

    // A new time value (the caller owns it, also when the result is 35), or null when no
    // memory (18). 35 when the text is no date-time.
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
    static void ws_get__AuthorizationData(cp__AuthorizationData* data, QJsonObject* object,
                                          OCPP_ERROR_v16* result);

    static Payload ws_serialize__ChargingSchedule(cp__ChargingSchedule* schedule, bool* complete);
    static Payload ws_serialize__ChargingSchedulePeriod(cp__ChargingSchedulePeriod* period,
                                                        bool* complete);
    static Payload ws_serialize_cp__KeyValue(cp__KeyValue* keyValue, bool* complete);

    // Contents only; freeing a profile also releases its schedule record.
    static void ws_free__ChargingProfile(cp__ChargingProfile* profile);
    static void ws_free__ChargingSchedule(cp__ChargingSchedule* schedule);
    static void ws_free__ChargingSchedulePeriod(cp__ChargingSchedulePeriod* period);
    static void ws_free__AuthorizationData(cp__AuthorizationData* data);
    static void ws_free_cp__KeyValue(cp__KeyValue* keyValue);
};
