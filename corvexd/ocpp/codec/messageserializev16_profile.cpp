// Charging profile, charging schedule and period, authorization-list entry and key value.
#include <QJsonArray>
#include <QVariantList>

#include "codecjson_p.h"
#include "messageserializev16.h"

using namespace codec;
using Payload = MessageSerializeV16::Payload;

namespace {

// An optional date-time key: its new value is stored whatever the outcome.
bool readOptionalTime(const QJsonObject& object, const char* key, timeval** out,
                      OCPP_ERROR_v16* result) {
    // An absent key is a success that leaves both *out and the result untouched. A JSON null is
    // not undefined, so "validFrom": null fails the string test below with the type error.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
    if (!value.isString()) {
        *result = E::TYPE_CONSTRAINT_VIOLATION;
        return false;
    }
    *out = MessageSerializeV16::ws_get__dateTime(value.toString(), result);
    if (*result != E::NONE)
        return false;
    *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
    // The date parser has left NONE in the result. The occurrence error is put back so that the
    // caller goes on in the same state as before the key was read.
    return true;
}

// A decimal key ("limit", "minChargingRate") into its "%.1f" text.
bool readDecimal(const QJsonValue& value, char** out, OCPP_ERROR_v16* result) {
    // JSON does not separate whole numbers from decimals, so 16 passes and becomes "16.0", while
    // the string "16" is refused with the type error.
    if (!value.isDouble()) {
        *result = E::TYPE_CONSTRAINT_VIOLATION;
        return false;
    }
    const E code = copyDecimal(value.toDouble(), out);
    if (code != E::NONE) {
        *result = code;
        return false;
    }
    // The result is left unchanged on success. A caller must not take it for the final outcome,
    // since it may still hold the error set before the call.
    return true;
}

}  // namespace

// Returns null only for a missing or empty object or when the profile itself cannot be allocated.
// Every later error returns the partly filled profile, so the caller must check the result and not
// the pointer. In both cases a non-null profile belongs to the caller, who runs
// ws_free__ChargingProfile and then releases the struct.
cp__ChargingProfile* MessageSerializeV16::ws_get__ChargingProfile(QJsonObject* object,
                                                                  OCPP_ERROR_v16* result) {
    if (!object || object->isEmpty()) {
        *result = E::FORMATION_VIOLATION;
        return nullptr;
    }
    cp__ChargingProfile* profile = newZeroed<cp__ChargingProfile>();
    if (!profile) {
        *result = E::MOREMEMORY;
        return nullptr;
    }
    *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
    const QJsonObject& o = *object;

    if (!readRequiredInt(o, "chargingProfileId", &profile->chargingProfileId, result))
        return profile;

    // The id is kept behind a pointer, so a profile without a transaction (null) stays distinct
    // from one that names transaction 0. It is read into a local first, and nothing is allocated
    // for a value that is not an integer.
    const QJsonValue transaction = o.value(QLatin1String("transactionId"));
    if (!transaction.isUndefined()) {
        int32_t id = 0;
        if (!readInt32(transaction, &id)) {
            *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
            return profile;
        }
        profile->transactionId = newInt(id);
        if (!profile->transactionId) {
            *result = E::MOREMEMORY;
            return profile;
        }
    }

    if (!readRequiredInt(o, "stackLevel", &profile->stackLevel, result))
        return profile;
    // Level 0 is accepted and -1 is refused. The refused number has already been stored in the
    // profile.
    if (profile->stackLevel < 0) {
        *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
        return profile;
    }

    // The enum reader writes a plain int, so the value passes through a local and is cast to the
    // field's type only after the text was recognized.
    int purpose = 0;
    if (!readRequiredEnum(o, "chargingProfilePurpose", OCPP_ChargingProfilePurposeType, &purpose,
                          result, E::OCCURENCE_CONSTRAINT_VIOLATION))
        return profile;
    profile->chargingProfilePurpose = static_cast<cp__ChargingProfilePurposeType>(purpose);

    int kind = 0;
    if (!readRequiredEnum(o, "chargingProfileKind", OCPP_ChargingProfileKindType, &kind, result,
                          E::OCCURENCE_CONSTRAINT_VIOLATION))
        return profile;
    profile->chargingProfileKind = kind;

    const QJsonValue recurrency = o.value(QLatin1String("recurrencyKind"));
    if (!recurrency.isUndefined()) {
        if (!recurrency.isString()) {
            *result = E::TYPE_CONSTRAINT_VIOLATION;
            return profile;
        }
        // The storage has to exist before readEnum, which writes through the pointer. If the text
        // is unknown, the int stays attached to the profile and is released with it.
        profile->recurrencyKind = newInt(0);
        if (!profile->recurrencyKind) {
            *result = E::MOREMEMORY;
            return profile;
        }
        if (!readEnum(OCPP_RecurrencyKindType, recurrency, profile->recurrencyKind)) {
            *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
            return profile;
        }
    }

    if (!readOptionalTime(o, "validFrom", &profile->validFrom, result))
        return profile;
    if (!readOptionalTime(o, "validTo", &profile->validTo, result))
        return profile;

    const QJsonValue schedule = o.value(QLatin1String("chargingSchedule"));
    if (schedule.isUndefined()) {
        *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
        return profile;
    }
    // The schedule is attached to the profile before it is parsed, so a failure halfway leaves its
    // parts reachable for ws_free__ChargingProfile.
    profile->chargingSchedule = newZeroed<cp__ChargingSchedule>();
    if (!profile->chargingSchedule) {
        *result = E::MOREMEMORY;
        return profile;
    }
    // A value that is not an object converts to an empty one, which ws_get__ChargingSchedule
    // refuses as a formation violation. A "chargingSchedule": 5 thus ends with that error and not
    // with the type error.
    QJsonObject scheduleObject = schedule.toObject();
    ws_get__ChargingSchedule(profile->chargingSchedule, &scheduleObject, result);
    if (*result != E::NONE)
        return profile;

    finishKeys(
        o,
        {"chargingProfileId", "transactionId", "stackLevel", "chargingProfilePurpose",
         "chargingProfileKind", "recurrencyKind", "validFrom", "validTo", "chargingSchedule"},
        result);
    return profile;
}

void MessageSerializeV16::ws_get__ChargingSchedule(cp__ChargingSchedule* schedule,
                                                   QJsonObject* object, OCPP_ERROR_v16* result) {
    // A null target is reported as out of memory, as if the caller's allocation had failed. The
    // period and authorization-list parsers below follow the same convention.
    if (!schedule) {
        *result = E::MOREMEMORY;
        return;
    }
    if (!object || object->isEmpty()) {
        *result = E::FORMATION_VIOLATION;
        return;
    }
    *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
    const QJsonObject& o = *object;

    if (!readOptionalInt(o, "duration", &schedule->duration, result))
        return;
    if (!readOptionalTime(o, "startSchedule", &schedule->startSchedule, result))
        return;

    int unit = 0;
    if (!readRequiredEnum(o, "chargingRateUnit", OCPP_ChargingRateUnitType, &unit, result,
                          E::OCCURENCE_CONSTRAINT_VIOLATION))
        return;
    schedule->chargingRateUnit = static_cast<cp__ChargingRateUnitType>(unit);

    // Three cases are kept apart: a missing key and an empty array are occurrence errors, and a
    // value that is not an array is a type error. The allocation below is therefore made for at
    // least one element.
    const QJsonValue periods = o.value(QLatin1String("chargingSchedulePeriod"));
    if (periods.isUndefined()) {
        *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
        return;
    }
    if (!periods.isArray()) {
        *result = E::TYPE_CONSTRAINT_VIOLATION;
        return;
    }
    const QJsonArray array = periods.toArray();
    if (array.isEmpty()) {
        *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
        return;
    }
    schedule->chargingSchedulePeriod = newZeroed<cp__ChargingSchedulePeriod>(array.size());
    if (!schedule->chargingSchedulePeriod) {
        *result = E::MOREMEMORY;
        return;
    }
    // The count is set to the full size before any element is parsed, so the free method visits
    // the whole array even after an early stop. If element 1 of 3 fails, the count is still 3 and
    // the limit already stored in element 0 is released.
    schedule->chargingSchedulePeriodCount = array.size();
    for (int i = 0; i < array.size(); ++i) {
        // An element that is not an object becomes an empty one and fails in the period parser.
        // One bad period fails the whole schedule; none is skipped.
        QJsonObject element = array.at(i).toObject();
        ws_get__ChargingSchedulePeriod(&schedule->chargingSchedulePeriod[i], &element, result);
        if (*result != E::NONE)
            return;
    }
    *result = E::OCCURENCE_CONSTRAINT_VIOLATION;

    const QJsonValue minimum = o.value(QLatin1String("minChargingRate"));
    if (!minimum.isUndefined() && !readDecimal(minimum, &schedule->minChargingRate, result))
        return;

    // The result still holds the occurrence error on the way in, so a successful parse depends on
    // finishKeys replacing it. Keep this call last, and add any new key to the list as well as to
    // the code above.
    finishKeys(o,
               {"duration", "startSchedule", "chargingRateUnit", "chargingSchedulePeriod",
                "minChargingRate"},
               result);
}

void MessageSerializeV16::ws_get__ChargingSchedulePeriod(cp__ChargingSchedulePeriod* period,
                                                         QJsonObject* object,
                                                         OCPP_ERROR_v16* result) {
    if (!period) {
        *result = E::MOREMEMORY;
        return;
    }
    if (!object || object->isEmpty()) {
        *result = E::FORMATION_VIOLATION;
        return;
    }
    *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
    const QJsonObject& o = *object;

    if (!readRequiredInt(o, "startPeriod", &period->startPeriod, result))
        return;
    const QJsonValue limit = o.value(QLatin1String("limit"));
    if (limit.isUndefined())
        return;
    if (!readDecimal(limit, &period->limit, result))
        return;
    if (!readOptionalInt(o, "numberPhases", &period->numberPhases, result))
        return;

    finishKeys(o, {"startPeriod", "limit", "numberPhases"}, result);
}

void MessageSerializeV16::ws_get__AuthorizationData(cp__AuthorizationData* data,
                                                    QJsonObject* object, OCPP_ERROR_v16* result) {
    if (!data) {
        *result = E::MOREMEMORY;
        return;
    }
    // The defaults are applied before the object is checked, so an entry refused for being empty
    // has gone through them too.
    ws_default__AuthorizationData(data);
    *result = E::FORMATION_VIOLATION;
    if (!object || object->isEmpty())
        return;
    const QJsonObject& o = *object;

    const QJsonValue idTag = o.value(QLatin1String("idTag"));
    if (idTag.isUndefined()) {
        *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
        return;
    }
    if (!idTag.isString()) {
        *result = E::TYPE_CONSTRAINT_VIOLATION;
        return;
    }
    *result = copyString(idTag.toString(), kCiString20, E::TYPE_CONSTRAINT_VIOLATION, &data->idTag);
    if (*result != E::NONE)
        return;

    const QJsonValue info = o.value(QLatin1String("idTagInfo"));
    if (!info.isUndefined()) {
        QJsonObject infoObject = info.toObject();
        // Stored before the result is checked, so that a partly read idTagInfo is released
        // together with the entry by ws_free__AuthorizationData.
        data->idTagInfo = ws_get__IdTagInfo(&infoObject, result);
        if (*result != E::NONE)
            return;
    }
    finishKeys(o, {"idTag", "idTagInfo"}, result);
}

Payload MessageSerializeV16::ws_serialize__ChargingSchedulePeriod(
    cp__ChargingSchedulePeriod* period, bool* complete) {
    Payload map;
    // The flag starts at false, so each early return reports an incomplete period without setting
    // it again. The pointer may be null when the caller does not need the answer.
    if (complete)
        *complete = false;
    if (!period)
        return map;
    map.insert(QStringLiteral("startPeriod"), period->startPeriod);
    if (!period->limit)
        return map;
    // The limit is stored as text and converted back, so "16.0" goes out as the JSON number 16 and
    // not as a string. Without a limit the map returned above holds startPeriod alone.
    map.insert(QStringLiteral("limit"), std::atof(period->limit));
    putOptionalInt(&map, "numberPhases", period->numberPhases);
    if (complete)
        *complete = true;
    return map;
}

Payload MessageSerializeV16::ws_serialize__ChargingSchedule(cp__ChargingSchedule* schedule,
                                                            bool* complete) {
    Payload map;
    if (complete)
        *complete = false;
    if (!schedule)
        return map;
    putOptionalInt(&map, "duration", schedule->duration);
    ws_serialize__dateTime("startSchedule", &map, schedule->startSchedule);
    // Any unit other than these two ends the build before the unit or the periods are written, and
    // the schedule is reported incomplete.
    if (schedule->chargingRateUnit != ChargingRateUnitType_W &&
        schedule->chargingRateUnit != ChargingRateUnitType_A)
        return map;
    ws_serialize__reference(OCPP_ChargingRateUnitType, "chargingRateUnit", &map,
                            schedule->chargingRateUnit);
    // A schedule needs at least one period; the parser above refuses an empty array as well.
    if (!schedule->chargingSchedulePeriod || schedule->chargingSchedulePeriodCount <= 0)
        return map;
    // A period without its limit would make the whole schedule invalid: leave the periods out
    // and report the schedule incomplete.
    QVariantList periods;
    // The periods are collected in a local list and reach the map only after the loop. If the
    // second of three lacks its limit, the map goes back with no chargingSchedulePeriod key and
    // not with a shortened list, which would describe a different schedule.
    for (int32_t i = 0; i < schedule->chargingSchedulePeriodCount; ++i) {
        bool periodComplete = false;
        periods.append(ws_serialize__ChargingSchedulePeriod(&schedule->chargingSchedulePeriod[i],
                                                            &periodComplete));
        if (!periodComplete)
            return map;
    }
    map.insert(QStringLiteral("chargingSchedulePeriod"), periods);
    if (schedule->minChargingRate)
        map.insert(QStringLiteral("minChargingRate"), std::atof(schedule->minChargingRate));
    if (complete)
        *complete = true;
    return map;
}

Payload MessageSerializeV16::ws_serialize_cp__KeyValue(cp__KeyValue* keyValue, bool* complete) {
    Payload map;
    if (complete)
        *complete = false;
    if (!keyValue)
        return map;
    // The comparison turns the stored number into a bool, so the JSON carries true or false and
    // not 1 or 0.
    map.insert(QStringLiteral("readonly"), keyValue->readonly != 0);
    putText(&map, "value", keyValue->value, kCiString500, false);
    // The key is required: one too long for the schema is left out and reported.
    if (keyValue->key && fitsLength(keyValue->key, kCiString50)) {
        // Only this branch sets complete. With a null or too long key the map still holds
        // readonly, so a caller has to test the flag and not whether the map is empty.
        map.insert(QStringLiteral("key"), QString::fromUtf8(keyValue->key));
        if (complete)
            *complete = true;
    }
    return map;
}

// Releases the members only. Periods are elements of one array, which ws_free__ChargingSchedule
// releases as a single block.
void MessageSerializeV16::ws_free__ChargingSchedulePeriod(cp__ChargingSchedulePeriod* period) {
    if (!period)
        return;
    release(period->limit);
    release(period->numberPhases);
}

void MessageSerializeV16::ws_free__ChargingSchedule(cp__ChargingSchedule* schedule) {
    if (!schedule)
        return;
    release(schedule->duration);
    release(schedule->startSchedule);
    // The periods must be freed before the array that holds their pointers, and the count may be
    // reset only after the loop has used it. With the count at 0 it no longer claims elements that
    // are gone.
    if (schedule->chargingSchedulePeriod) {
        for (int32_t i = 0; i < schedule->chargingSchedulePeriodCount; ++i)
            ws_free__ChargingSchedulePeriod(&schedule->chargingSchedulePeriod[i]);
    }
    release(schedule->chargingSchedulePeriod);
    schedule->chargingSchedulePeriodCount = 0;
    release(schedule->minChargingRate);
}

void MessageSerializeV16::ws_free__ChargingProfile(cp__ChargingProfile* profile) {
    if (!profile)
        return;
    release(profile->transactionId);
    release(profile->recurrencyKind);
    release(profile->validFrom);
    release(profile->validTo);
    // This must come before the release of the schedule, since it reads the struct to find the
    // members. A profile whose parse stopped before the schedule passes null, which the method
    // accepts.
    ws_free__ChargingSchedule(profile->chargingSchedule);
    release(profile->chargingSchedule);
}

void MessageSerializeV16::ws_free__AuthorizationData(cp__AuthorizationData* data) {
    if (!data)
        return;
    release(data->idTag);
    // Contents before struct again; data itself is left to the caller.
    ws_free__IdTagInfo(data->idTagInfo);
    release(data->idTagInfo);
}

void MessageSerializeV16::ws_free_cp__KeyValue(cp__KeyValue* keyValue) {
    if (!keyValue)
        return;
    // Both texts are owned by the entry, while readonly is a plain value and the entry struct is
    // not released here.
    release(keyValue->key);
    release(keyValue->value);
}
