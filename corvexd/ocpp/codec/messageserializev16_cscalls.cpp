// The ten calls the charge point makes: request builders, answer defaults, parsers and frees.
#include <QVariantList>

#include "codecjson_p.h"
#include "messageserializev16.h"

using namespace codec;
using Payload = MessageSerializeV16::Payload;

namespace {

// The complete meter values in array order. An entry without samples carries nothing and is
// left out; the entries after it are kept.
QVariantList meterValueList(cs__MeterValue* values, int32_t count) {
    // A null array, a zero count or a negative count skips the loop and gives an empty list. With
    // three entries of which the second is incomplete, the list holds entries 0 and 2 in that
    // order, so a position in the list need not match the index in the array.
    QVariantList list;
    for (int32_t i = 0; values && i < count; ++i) {
        // Reset for each entry, so that the outcome of the entry before cannot let an incomplete
        // one through.
        bool complete = false;
        const Payload entry = MessageSerializeV16::ws_serialize__MeterValue(&values[i], &complete);
        if (complete)
            list.append(entry);
    }
    return list;
}

// The nested IdTagInfo of an answer; a value that is not an object counts as empty.
bool readIdTagInfo(const QJsonValue& value, cs__IdTagInfo** out, OCPP_ERROR_v16* result) {
    // The parser takes a pointer to the object, so the converted value needs a named local. A JSON
    // null or a number converts to an empty object here.
    QJsonObject object = value.toObject();
    *out = MessageSerializeV16::ws_get__IdTagInfo(&object, result);
    // Success is read from the result code and not from the pointer. Whatever the nested parser
    // returned is already stored in *out, even after an error, so the response owns it and its
    // free method has to run after a failed parse too.
    return *result == E::NONE;
}

// The contents go first, because they are reached through the struct that is released next. The
// pointer is taken by reference, which hands release the response's own field and not a copy.
void freeIdTagInfo(cs__IdTagInfo*& info) {
    MessageSerializeV16::ws_free__IdTagInfo(info);
    release(info);
}

}  // namespace

// ---- Requests ----

Payload MessageSerializeV16::ws_serialize__AuthorizeRequest(cs__AuthorizeRequest* request) {
    // A null request gives an empty map, here and in the builders below. The map carries no error
    // mark, so a caller that needs to tell a null request from an empty payload has to check the
    // pointer itself.
    Payload map;
    if (!request)
        return map;
    putText(&map, "idTag", request->idTag, kCiString20, true);
    return map;
}

Payload MessageSerializeV16::ws_serialize__BootNotificationRequest(
    cs__BootNotificationRequestV16* request) {
    Payload map;
    if (!request)
        return map;
    putText(&map, "chargePointVendor", request->chargePointVendor, kCiString20, true);
    putText(&map, "chargePointModel", request->chargePointModel, kCiString20, true);
    putText(&map, "chargePointSerialNumber", request->chargePointSerialNumber, kCiString25, false);
    putText(&map, "chargeBoxSerialNumber", request->chargeBoxSerialNumber, kCiString25, false);
    putText(&map, "firmwareVersion", request->firmwareVersion, kCiString50, false);
    putText(&map, "iccid", request->iccid, kCiString20, false);
    putText(&map, "imsi", request->imsi, kCiString20, false);
    putText(&map, "meterType", request->meterType, kCiString25, false);
    putText(&map, "meterSerialNumber", request->meterSerialNumber, kCiString25, false);
    return map;
}

Payload MessageSerializeV16::ws_serialize__DataTransferRequest(cs__DataTransferRequest* request) {
    Payload map;
    if (!request)
        return map;
    putText(&map, "vendorId", request->vendorId, kCiString255, true);
    putText(&map, "messageId", request->messageId, kCiString50, false);
    // The payload text goes in with kUnlimited, the same bound the answer parser uses for its own
    // "data" key.
    putText(&map, "data", request->data, kUnlimited, false);
    return map;
}

Payload MessageSerializeV16::ws_serialize__DiagnosticsStatusNotificationRequest(
    cs__DiagnosticsStatusNotificationRequest* request) {
    Payload map;
    if (!request)
        return map;
    putEnum(&map, OCPP_DiagnosticsStatus, "status", request->status, true);
    return map;
}

Payload MessageSerializeV16::ws_serialize__FirmwareStatusNotificationRequest(
    cs__FirmwareStatusNotificationRequest* request) {
    Payload map;
    if (!request)
        return map;
    putEnum(&map, OCPP_FirmwareStatus, "status", request->status, true);
    return map;
}

// A heartbeat has no fields, so the request is not read and a null pointer gives the same payload
// as a real one.
Payload MessageSerializeV16::ws_serialize__HeartbeatRequest(cs__HeartbeatRequest*) {
    return Payload();
}

Payload MessageSerializeV16::ws_serialize__MeterValuesRequest(cs__MeterValuesRequest* request) {
    Payload map;
    if (!request)
        return map;
    // Inserted directly, with no check on the value: connector 0, which OCPP uses for the charge
    // point as a whole, is written as 0 and not dropped.
    map.insert(QStringLiteral("connectorId"), request->connectorId);
    putOptionalInt(&map, "transactionId", request->transactionId);
    // "meterValue" is required: always written, with the complete entries only.
    map.insert(QStringLiteral("meterValue"),
               meterValueList(request->meterValue, request->meterValueCount));
    return map;
}

Payload MessageSerializeV16::ws_serialize__StartTransactionRequest(
    cs__StartTransactionRequest* request) {
    Payload map;
    if (!request)
        return map;
    map.insert(QStringLiteral("connectorId"), request->connectorId);
    putText(&map, "idTag", request->idTag, kCiString20, true);
    map.insert(QStringLiteral("meterStart"), request->meterStart);
    // This request holds its timestamp by value, so its address is passed. The status notification
    // below holds a pointer and passes that as it is.
    ws_serialize__dateTime("timestamp", &map, &request->timestamp);
    putOptionalInt(&map, "reservationId", request->reservationId);
    return map;
}

Payload MessageSerializeV16::ws_serialize__StatusNotificationRequest(
    cs__StatusNotificationRequest* request) {
    Payload map;
    if (!request)
        return map;
    map.insert(QStringLiteral("connectorId"), request->connectorId);
    putEnum(&map, OCPP_ChargePointStatus, "status", request->status, true);
    putEnum(&map, OCPP_ChargePointErrorCode, "errorCode", request->errorCode, true);
    putText(&map, "info", request->info, kCiString50, false);
    ws_serialize__dateTime("timestamp", &map, request->timestamp);
    putText(&map, "vendorId", request->vendorId, kCiString255, false);
    putText(&map, "vendorErrorCode", request->vendorErrorCode, kCiString50, false);
    return map;
}

Payload MessageSerializeV16::ws_serialize__StopTransactionRequest(
    cs__StopTransactionRequest* request) {
    Payload map;
    if (!request)
        return map;
    // The idTag is optional when a transaction stops, so the last argument is false here, while
    // the authorize and start requests pass true for the same key.
    putText(&map, "idTag", request->idTag, kCiString20, false);
    map.insert(QStringLiteral("meterStop"), request->meterStop);
    ws_serialize__dateTime("timestamp", &map, &request->timestamp);
    map.insert(QStringLiteral("transactionId"), request->transactionId);
    // The reason is held by pointer, with null meaning that none was given. The check must stay
    // ahead of the dereference.
    if (request->reason) {
        putEnum(&map, OCPP_Reason, "reason", *request->reason, false);
    }
    // A null array leaves the key out altogether. A non-null array without a complete entry still
    // writes the key, with an empty list, because only the pointer is tested here.
    if (request->transactionData) {
        map.insert(QStringLiteral("transactionData"),
                   meterValueList(request->transactionData, request->transactionDataCount));
    }
    return map;
}

// ---- Answer defaults ----

void MessageSerializeV16::ws_default__AuthorizeResponse(cs__AuthorizeResponseV16* response) {
    // Call this on a fresh response before the parser. The parser can return without touching
    // idTagInfo, and ws_free__AuthorizeResponse reads that pointer afterwards, so it must not be
    // left uninitialized.
    if (response)
        response->idTagInfo = nullptr;
}

void MessageSerializeV16::ws_default__BootNotificationResponse(
    cs__BootNotificationResponseV16* response) {
    if (!response)
        return;
    // The parser stores the fields one by one and stops at the first error, so these values remain
    // in whichever fields it did not reach.
    response->status = 2;
    response->currentTime = timeval{};
    response->interval = 0;
}

void MessageSerializeV16::ws_default__DataTransferResponse(cs__DataTransferResponse* response) {
    if (!response)
        return;
    response->status = 0;
    // This has to be set before ws_get__DataTransferResponse runs: that parser releases the old
    // data pointer before it stores a new text, and an uninitialized pointer would be released as
    // if it were real.
    response->data = nullptr;
}

void MessageSerializeV16::ws_default__DiagnosticsStatusNotificationResponse(
    cs__DiagnosticsStatusNotificationResponse*) {}

void MessageSerializeV16::ws_default__FirmwareStatusNotificationResponse(
    cs__FirmwareStatusNotificationResponse*) {}

void MessageSerializeV16::ws_default__HeartbeatResponse(cs__HeartbeatResponse* response) {
    if (response)
        response->currentTime = timeval{};
}

void MessageSerializeV16::ws_default__MeterValuesResponse(cs__MeterValuesResponse*) {}

void MessageSerializeV16::ws_default__StartTransactionResponse(
    cs__StartTransactionResponse* response) {
    if (!response)
        return;
    response->transactionId = 0;
    response->idTagInfo = nullptr;
}

void MessageSerializeV16::ws_default__StatusNotificationResponse(cs__StatusNotificationResponse*) {}

void MessageSerializeV16::ws_default__StopTransactionResponse(
    cs__StopTransactionResponse* response) {
    if (response)
        response->idTagInfo = nullptr;
}

// ---- Answer parsers ----

void MessageSerializeV16::ws_get__AuthorizeResponse(QJsonObject payload,
                                                    cs__AuthorizeResponseV16* response,
                                                    OCPP_ERROR_v16* result) {
    *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
    // The error set above stands for both early returns, a null response and a missing idTagInfo.
    // After that the nested parser writes the result, and finishKeys gets the list of keys this
    // answer knows.
    if (!response)
        return;
    const QJsonValue info = payload.value(QLatin1String("idTagInfo"));
    if (info.isUndefined())
        return;
    if (!readIdTagInfo(info, &response->idTagInfo, result))
        return;
    finishKeys(payload, {"idTagInfo"}, result);
}

void MessageSerializeV16::ws_get__BootNotificationResponse(
    QJsonObject payload, cs__BootNotificationResponseV16* response, OCPP_ERROR_v16* result) {
    *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
    if (!response)
        return;
    const QJsonValue time = payload.value(QLatin1String("currentTime"));
    if (time.isUndefined())
        return;
    if (!readTimeInPlace(time, &response->currentTime, result))
        return;
    *result = E::OCCURENCE_CONSTRAINT_VIOLATION;

    // The occurrence error was put back just above because readTimeInPlace writes through the same
    // result pointer. The enum is read into a local, so a missing or unknown status leaves
    // response->status as it was.
    int value = 0;
    if (!readRequiredEnum(payload, "status", OCPP_RegistrationStatus, &value, result))
        return;
    response->status = value;

    // The undefined test comes first, so readInt32 only sees a key that is present. When it
    // refuses the value, currentTime and status have already been stored; the caller must go by
    // the result and not by the fields.
    const QJsonValue interval = payload.value(QLatin1String("interval"));
    if (!interval.isUndefined() && !readInt32(interval, &response->interval)) {
        *result = E::TYPE_CONSTRAINT_VIOLATION;
        return;
    }
    finishKeys(payload, {"currentTime", "status", "interval"}, result);
}

void MessageSerializeV16::ws_get__DataTransferResponse(QJsonObject payload,
                                                       cs__DataTransferResponse* response,
                                                       OCPP_ERROR_v16* result) {
    *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
    if (!response)
        return;
    int value = 0;
    if (!readRequiredEnum(payload, "status", OCPP_DataTransferStatus, &value, result))
        return;
    response->status = value;

    const QJsonValue data = payload.value(QLatin1String("data"));
    // Only an absent key skips this block; an explicit JSON null is not undefined and goes through
    // the copy. The old text is released first, so parsing twice into one response does not lose
    // the first string.
    if (!data.isUndefined()) {
        release(response->data);
        *result =
            copyString(textOf(data), kUnlimited, E::TYPE_CONSTRAINT_VIOLATION, &response->data);
        if (*result != E::NONE)
            return;
    }
    finishKeys(payload, {"status", "data"}, result);
}

// This confirmation has no fields in OCPP, so neither the payload nor the response is read, and
// extra keys do not change the result. The firmware status, meter values and status notification
// answers work the same way.
void MessageSerializeV16::ws_get__DiagnosticsStatusNotificationResponse(
    QJsonObject, cs__DiagnosticsStatusNotificationResponse*, OCPP_ERROR_v16* result) {
    *result = E::NONE;
}

void MessageSerializeV16::ws_get__FirmwareStatusNotificationResponse(
    QJsonObject, cs__FirmwareStatusNotificationResponse*, OCPP_ERROR_v16* result) {
    *result = E::NONE;
}

void MessageSerializeV16::ws_get__HeartbeatResponse(QJsonObject payload,
                                                    cs__HeartbeatResponse* response,
                                                    OCPP_ERROR_v16* result) {
    *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
    if (!response)
        return;
    const QJsonValue time = payload.value(QLatin1String("currentTime"));
    if (time.isUndefined())
        return;
    if (!readTimeInPlace(time, &response->currentTime, result))
        return;
    finishKeys(payload, {"currentTime"}, result);
}

void MessageSerializeV16::ws_get__MeterValuesResponse(QJsonObject, cs__MeterValuesResponse*,
                                                      OCPP_ERROR_v16* result) {
    *result = E::NONE;
}

void MessageSerializeV16::ws_get__StartTransactionResponse(QJsonObject payload,
                                                           cs__StartTransactionResponse* response,
                                                           OCPP_ERROR_v16* result) {
    *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
    if (!response)
        return;
    const QJsonValue info = payload.value(QLatin1String("idTagInfo"));
    if (info.isUndefined())
        return;
    if (!readIdTagInfo(info, &response->idTagInfo, result))
        return;

    // The idTagInfo is already attached to the response at this point. A transactionId of the
    // wrong type therefore ends in an error with memory still held, which
    // ws_free__StartTransactionResponse gives back.
    const QJsonValue id = payload.value(QLatin1String("transactionId"));
    if (!id.isUndefined() && !readInt32(id, &response->transactionId)) {
        *result = E::TYPE_CONSTRAINT_VIOLATION;
        return;
    }
    finishKeys(payload, {"idTagInfo", "transactionId"}, result);
}

void MessageSerializeV16::ws_get__StatusNotificationResponse(QJsonObject,
                                                             cs__StatusNotificationResponse*,
                                                             OCPP_ERROR_v16* result) {
    *result = E::NONE;
}

void MessageSerializeV16::ws_get__StopTransactionResponse(QJsonObject payload,
                                                          cs__StopTransactionResponse* response,
                                                          OCPP_ERROR_v16* result) {
    *result = E::NONE;
    if (!response)
        return;
    // The idTagInfo is optional in this answer, which is why the result starts at NONE and not at
    // the occurrence error used by the authorize and start parsers. An absent key goes straight on
    // to finishKeys.
    const QJsonValue info = payload.value(QLatin1String("idTagInfo"));
    if (!info.isUndefined() && !readIdTagInfo(info, &response->idTagInfo, result))
        return;
    finishKeys(payload, {"idTagInfo"}, result);
}

// ---- Answer frees ----

void MessageSerializeV16::ws_free__AuthorizeResponse(cs__AuthorizeResponseV16* response) {
    // Frees what the response points to, not the response struct itself, which stays with the
    // caller. The boot and heartbeat answers hold their times and numbers by value and need no
    // such method.
    if (response)
        freeIdTagInfo(response->idTagInfo);
}

void MessageSerializeV16::ws_free__DataTransferResponse(cs__DataTransferResponse* response) {
    if (response)
        release(response->data);
}

void MessageSerializeV16::ws_free__StartTransactionResponse(
    cs__StartTransactionResponse* response) {
    if (response)
        freeIdTagInfo(response->idTagInfo);
}

void MessageSerializeV16::ws_free__StopTransactionResponse(cs__StopTransactionResponse* response) {
    if (response)
        freeIdTagInfo(response->idTagInfo);
}
