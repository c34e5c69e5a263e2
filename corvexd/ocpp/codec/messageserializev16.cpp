// Shared types of the payload codec: date-times, enumeration texts, IdTagInfo, sampled
// values and meter values.
#include "messageserializev16.h"

#include <cstring>

#include <QVariantList>

#include "codecjson_p.h"

using namespace codec;

// The pointer is null only when memory ran out. Callers have to look at *result to tell a good
// date-time from a bad one, and own the record in both cases.
timeval* MessageSerializeV16::ws_get__dateTime(const QString& text, OCPP_ERROR_v16* result) {
    timeval* time = newZeroed<timeval>();
    if (!time) {
        *result = E::MOREMEMORY;
        return nullptr;
    }
    *result = E::TYPE_CONSTRAINT_VIOLATION;
    // Every date-time the codec reads comes from the central system.
    const QByteArray bytes = text.toUtf8();
    // A zero inside the text would end the C string early, so a valid date-time followed by U+0000
    // and more text would pass as if it were whole.
    if (!bytes.contains('\0') && string_to_datetime_v16(bytes.constData(), time) == 1)
        *result = E::NONE;
    return time;
}

void MessageSerializeV16::ws_default__dateTime(timeval* time) {
    if (time)
        *time = timeval{};
}

void MessageSerializeV16::ws_serialize__dateTime(const char* key, Payload* map, timeval* time) {
    // A null time leaves the key out, which is how an unset expiryDate stays out of the payload.
    if (!key || !map || !time)
        return;
    char text[OCPP_TIME_TEXT_SIZE] = {};
    time_to_string_v16(time, OCPP_TIME_FORMAT_PAYLOAD, sizeof(text), text);
    map->insert(QLatin1String(key), QString::fromLatin1(text));
}

void MessageSerializeV16::ws_serialize__reference(OcppTypeItem item, const char* key, Payload* map,
                                                  int value) {
    if (!key || !map)
        return;
    char text[OCPP_ENUM_TEXT_SIZE] = {};
    // The result is not looked at here; for optional keys putEnum() has already tested the value.
    status_to_string_v16(item, value, text, sizeof(text));
    map->insert(QLatin1String(key), QString::fromLatin1(text));
}

// Reads expiryDate, parentIdTag and status in that order, then looks for unknown keys, and stops
// at the first failure. Unless the record itself could not be allocated, it is returned even on
// failure with what was read so far, so the caller checks *result, releases the members with
// ws_free__IdTagInfo() and frees the record.
cs__IdTagInfo* MessageSerializeV16::ws_get__IdTagInfo(QJsonObject* object, OCPP_ERROR_v16* result) {
    cs__IdTagInfo* info = newZeroed<cs__IdTagInfo>();
    if (!info) {
        *result = E::MOREMEMORY;
        return nullptr;
    }
    // Zeroed memory would mean status 0. With the default set first, a record returned early on an
    // error carries status 3.
    ws_default__IdTagInfo(info);
    *result = E::FORMATION_VIOLATION;
    // A missing or empty object is reported as a formation violation, not as an absent status.
    if (!object || object->isEmpty())
        return info;

    const QJsonValue expiry = object->value(QLatin1String("expiryDate"));
    if (!expiry.isUndefined()) {
        info->expiryDate = ws_get__dateTime(textOf(expiry), result);
        if (*result != E::NONE)
            return info;
    }
    *result = E::NONE;

    const QJsonValue parent = object->value(QLatin1String("parentIdTag"));
    if (!parent.isUndefined()) {
        if (!parent.isString()) {
            *result = E::TYPE_CONSTRAINT_VIOLATION;
            return info;
        }
        *result = copyString(parent.toString(), kCiString20, E::TYPE_CONSTRAINT_VIOLATION,
                             &info->parentIdTag);
        if (*result != E::NONE)
            return info;
    }

    int value = 0;
    if (!readRequiredEnum(*object, "status", OCPP_AuthorizationStatus, &value, result))
        return info;
    info->status = value;

    // Checked last, so a fault in a known key is reported before an unknown key. *result is
    // already E::NONE here, because readRequiredEnum() leaves it alone on success.
    if (!onlyKeys(*object, {"status", "expiryDate", "parentIdTag"}))
        *result = E::PROPERTY_CONSTRAINT_VIOLATION;
    return info;
}

// Overwrites the pointers without freeing them, so it is for fresh records only; on a filled one
// the allocations would be lost. The answer is 3 even for a null info.
int MessageSerializeV16::ws_default__IdTagInfo(cs__IdTagInfo* info) {
    if (info) {
        info->status = 3;
        info->expiryDate = nullptr;
        info->parentIdTag = nullptr;
    }
    return 3;
}

MessageSerializeV16::Payload MessageSerializeV16::ws_serialize__IdTagInfo(cs__IdTagInfo* info,
                                                                          bool* complete) {
    Payload map;
    if (complete)
        *complete = false;
    if (!info)
        return map;
    ws_serialize__dateTime("expiryDate", &map, info->expiryDate);
    // A parentIdTag of more than 20 characters is dropped, and *complete still becomes true.
    putText(&map, "parentIdTag", info->parentIdTag, kCiString20, false);
    putEnum(&map, OCPP_AuthorizationStatus, "status", info->status, true);
    if (complete)
        *complete = true;
    return map;
}

// Frees the members but not the record itself. release() leaves them null, so a second call does
// no harm.
void MessageSerializeV16::ws_free__IdTagInfo(cs__IdTagInfo* info) {
    if (!info)
        return;
    release(info->expiryDate);
    release(info->parentIdTag);
}

void MessageSerializeV16::ws_default__AuthorizationData(cp__AuthorizationData* data) {
    if (!data)
        return;
    // Both pointers are dropped without being freed, so whatever they held must have been released
    // or be owned elsewhere.
    data->idTag = nullptr;
    data->idTagInfo = nullptr;
}

// *complete tells only that a value was given: an optional field outside its list is left out
// without clearing it.
MessageSerializeV16::Payload MessageSerializeV16::ws_serialize__SampledValue(
    cs__SampledValue* value, bool* complete) {
    Payload map;
    if (complete)
        *complete = false;
    if (!value)
        return map;
    putText(&map, "value", value->value, kUnlimited, true);
    putOptionalEnum(&map, OCPP_ReadingContext, "context", value->context);
    putOptionalEnum(&map, OCPP_ValueFormat, "format", value->format);
    putOptionalEnum(&map, OCPP_Measurand, "measurand", value->measurand);
    putOptionalEnum(&map, OCPP_Phase, "phase", value->phase);
    putOptionalEnum(&map, OCPP_Location, "location", value->location);
    putOptionalEnum(&map, OCPP_UnitOfMeasure, "unit", value->unit);
    if (complete)
        *complete = true;
    return map;
}

// *complete becomes true only when there is at least one sample and each was serialized. With a
// null sampledValue the map holds the timestamp alone. With an array but a count of 0 the loop
// does not run, so the map gets an empty list and *complete stays false.
MessageSerializeV16::Payload MessageSerializeV16::ws_serialize__MeterValue(cs__MeterValue* value,
                                                                           bool* complete) {
    Payload map;
    if (complete)
        *complete = false;
    if (!value)
        return map;
    ws_serialize__dateTime("timestamp", &map, &value->timestamp);
    if (!value->sampledValue)
        return map;
    QVariantList list;
    bool entryComplete = false;
    for (int32_t i = 0; i < value->sampledValueCount; ++i) {
        const Payload entry = ws_serialize__SampledValue(&value->sampledValue[i], &entryComplete);
        if (!entryComplete)
            return map;
        list.append(entry);
    }
    map.insert(QStringLiteral("sampledValue"), list);
    if (complete)
        *complete = entryComplete;
    return map;
}
