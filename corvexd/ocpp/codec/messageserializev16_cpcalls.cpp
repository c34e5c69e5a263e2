// The nineteen calls the central system makes: request parsers driven by one field table per
// action, their initialisers and frees, and the answer builders.
#include <cstddef>

#include <QJsonArray>
#include <QVariantList>

#include "codecjson_p.h"
#include "messageserializev16.h"

using namespace codec;
using Payload = MessageSerializeV16::Payload;

namespace {

// How a request field is read. The member at the field's offset has the type in brackets.
enum class Kind {
    // Int, Enum and Time write into the record itself and own nothing. An absent key leaves no
    // trace with them: the member keeps its initialised value.
    Int,           // whole int32 number in place [int32_t]
    // A null pointer stands for an absent key, so a value of 0 that was sent stays
    // distinguishable.
    OptionalInt,   // whole int32 number into a new value [int*]
    Text,          // string into a new text [char*]
    // Stored through an int32_t reference, so an enumeration used here must be 32 bits wide; a
    // narrower one would have its neighbouring members overwritten.
    Enum,          // text of the field's list in place [int32_t or an enumeration type]
    // Allocated, stored and released as int*, which asks for the same 32-bit width of the
    // enumeration.
    OptionalEnum,  // text of the field's list into a new value [int* or enumeration*]
    Time,          // date-time in place [timeval]
    // The time reader hands back a value even when the text is wrong, so the pointer is stored
    // before the outcome is looked at and the free operation can find it.
    OptionalTime,  // date-time into a new value, stored whatever the outcome [timeval*]
    Profile,       // charging profile object [cp__ChargingProfile*]
    // The count is part of the ownership: the free operation walks exactly that many texts.
    TextArray,     // array of strings [char**], length at countOffset [int32_t]
    AuthList,      // array of authorization data [cp__AuthorizationData*], length at countOffset
};

// One row of a table. The tables fill it by position, so the order of these members is part of
// every row and a new member belongs at the end, with a default.
struct Field {
    const char* key;
    Kind kind;
    // Only a key that is missing altogether counts as absent. A JSON null is present and goes to
    // the reader: "messageId": null fails with 35 although messageId is optional.
    bool required;
    // Must come from the record type that is passed together with the table. Nothing checks this
    // at run time, and a wrong pairing writes over unrelated members.
    size_t offset;
    OcppTypeItem item = OCPP_TypeItemNone;  // Enum, OptionalEnum
    int maxLength = kUnlimited;             // Text, TextArray
    // The code for a text above maxLength. It is kept per field because the idTag of
    // RemoteStartTransaction reports another code than the other bounded texts.
    E tooLong = E::TYPE_CONSTRAINT_VIOLATION;
    size_t countOffset = 0;  // TextArray, AuthList
};

// What the parse does with keys outside the table once every field passed.
enum class Foreign {
    Refuse,        // 33
    Pass,          // walked, not refused
    // With the ClearChargingProfile table, {"x": 1} passes, while {"id": 5, "x": 1} gives 33.
    RefuseIfKeys,  // 33, but only when one of the table's keys is present
};

// A table together with its rule for unknown keys. The initializer_list does not own its rows:
// they live as long as the object it was initialised in. Keep tables as namespace-scope constants
// and pass them by reference; one returned from a function by value would refer to rows that are
// gone.
struct Schema {
    std::initializer_list<Field> fields;
    Foreign foreign = Foreign::Refuse;
};

// Reaches a member by its byte offset. T has to be the member's exact type, or for enumerations
// one of the same width; the field's Kind is what selects T in the reading and freeing code, so
// both must select the same one.
template <typename T>
T& at(void* record, size_t offset) {
    return *reinterpret_cast<T*>(static_cast<char*>(record) + offset);
}

// A string value bounded by its schema length into a new text: 35 when not a string, then
// as copyString.
bool readText(const QJsonValue& value, int maxLength, E tooLong, char** out, E* result) {
    // Has to come before toString(), which returns an empty string for a value that is no string:
    // the number 12 would otherwise be stored as an empty text.
    if (!value.isString()) {
        *result = E::TYPE_CONSTRAINT_VIOLATION;
        return false;
    }
    // A success leaves *result as it was. Only the end of parse turns it into NONE, so a caller
    // has to go by the returned bool.
    const E code = copyString(value.toString(), maxLength, tooLong, out);
    if (code != E::NONE) {
        *result = code;
        return false;
    }
    return true;
}

// An array of entries of type T: 35 when not an array; an empty array stores nothing;
// otherwise zero-filled entries (18) read in order until the first that fails.
template <typename T, typename ReadEntry>
bool readArray(const QJsonValue& value, const Field& f, void* record, E* result,
               ReadEntry readEntry) {
    // toArray() gives an empty array for any other type, so without this test a number or an
    // object would pass as an empty list.
    if (!value.isArray()) {
        *result = E::TYPE_CONSTRAINT_VIOLATION;
        return false;
    }
    const QJsonArray array = value.toArray();
    // The pointer and the count keep their initialised null and 0, as if the key were absent, and
    // no allocation of zero entries is asked for.
    if (array.isEmpty())
        return true;
    // A reference to the record's own member: the array belongs to the record from the moment it
    // is allocated, so a later failure needs no cleanup here.
    T*& entries = at<T*>(record, f.offset);
    entries = newZeroed<T>(static_cast<size_t>(array.size()));
    if (!entries) {
        *result = E::MOREMEMORY;
        return false;
    }
    // Set before the entries are read. If entry 1 of 3 fails, the count is 3: entry 0 is filled,
    // entry 1 perhaps in part, and entry 2 is still zero. The free operation walks all three,
    // whereas a count set after the loop would leave entry 0 unreleased.
    at<int32_t>(record, f.countOffset) = array.size();
    for (int i = 0; i < array.size(); ++i) {
        // The entry reader has already set *result when it returns false.
        if (!readEntry(array.at(i), &entries[i]))
            return false;
    }
    return true;
}

// One present field; false ends the parse with *result set.
bool readField(const QJsonValue& value, const Field& f, void* record, E* result) {
    // Each case stores what it allocated even when it fails, because cleanup is left to the free
    // operation. A new Kind needs a case both here and in freeFields.
    switch (f.kind) {
        case Kind::Int:
        case Kind::OptionalInt:
        case Kind::Enum:
        case Kind::OptionalEnum: {
            // Four kinds share this block: they differ in how the number is read (text of a list
            // or plain number) and in where it goes (in place or into a new value).
            const bool enumerated = f.kind == Kind::Enum || f.kind == Kind::OptionalEnum;
            int number = 0;
            // An unknown enumeration text and a number that is not whole end alike, with 35 and
            // nothing stored.
            if (!(enumerated ? readEnum(f.item, value, &number) : readInt32(value, &number))) {
                *result = E::TYPE_CONSTRAINT_VIOLATION;
                return false;
            }
            if (f.kind == Kind::Int || f.kind == Kind::Enum) {
                at<int32_t>(record, f.offset) = number;
                return true;
            }
            // Bound by reference, so a failed allocation leaves a null member that can still be
            // freed.
            int*& member = at<int*>(record, f.offset);
            member = newInt(number);
            if (!member) {
                *result = E::MOREMEMORY;
                return false;
            }
            return true;
        }
        case Kind::Text:
            return readText(value, f.maxLength, f.tooLong, &at<char*>(record, f.offset), result);
        case Kind::Time:
            return readTimeInPlace(value, &at<timeval>(record, f.offset), result);
        case Kind::OptionalTime:
            at<timeval*>(record, f.offset) =
                MessageSerializeV16::ws_get__dateTime(textOf(value), result);
            // parse starts *result with an error code, so this comparison works only because the
            // called reader writes NONE on success. The Profile and AuthList cases rely on the
            // same rule.
            return *result == E::NONE;
        case Kind::Profile: {
            // toObject() turns any other type into an empty object, which the profile parser
            // refuses with 32. A csChargingProfiles of 7 therefore ends like an empty one.
            QJsonObject object = value.toObject();
            // The returned profile may be partly filled after a failure. It is stored first so
            // that the record owns it in either case.
            at<cp__ChargingProfile*>(record, f.offset) =
                MessageSerializeV16::ws_get__ChargingProfile(&object, result);
            return *result == E::NONE;
        }
        case Kind::TextArray:
            return readArray<char*>(
                value, f, record, result, [&](const QJsonValue& entry, char** text) {
                    // The length limit and the code for exceeding it apply to each text
                    // separately, not to the array.
                    return readText(entry, f.maxLength, f.tooLong, text, result);
                });
        case Kind::AuthList:
            return readArray<cp__AuthorizationData>(
                value, f, record, result,
                [&](const QJsonValue& entry, cp__AuthorizationData* data) {
                    // An element that is no object arrives at the entry parser as an empty object,
                    // and that parser decides the outcome.
                    QJsonObject object = entry.toObject();
                    MessageSerializeV16::ws_get__AuthorizationData(data, &object, result);
                    return *result == E::NONE;
                });
    }
    // Reached only by a value outside the enumeration; the parse then ends instead of treating the
    // field as read.
    return false;
}

// Runs through the table in its own order, not that of the payload, and the first failure decides
// the result. Unknown keys are judged last: {"type": 5, "x": 1} for a Reset gives 35 for the type,
// not 33 for x.
void parse(const QJsonObject& payload, void* record, const Schema& schema, E* result) {
    *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
    // The error code set above stands for a null record, so a caller sees a failure and not a
    // stale result.
    if (!record)
        return;
    bool anyKey = false;
    for (const Field& f : schema.fields) {
        const QJsonValue value = payload.value(QLatin1String(f.key));
        // value() yields Undefined only for a missing key, which is what separates absent from
        // null here.
        if (value.isUndefined()) {
            if (f.required) {
                *result = E::OCCURENCE_CONSTRAINT_VIOLATION;
                // Fields read before this one stay in the record for the holder to free.
                return;
            }
            continue;
        }
        // Set as soon as a key is present. It matters only to RefuseIfKeys.
        anyKey = true;
        if (!readField(value, f, record, result))
            return;
    }
    *result = E::NONE;
    // Pass stops here and so does RefuseIfKeys when no table key was found; the result is then
    // already NONE.
    if (schema.foreign == Foreign::Pass || (schema.foreign == Foreign::RefuseIfKeys && !anyKey))
        return;
    // By now all fields are stored, so a 33 from this loop comes with a completely filled record
    // that still has to be freed. The nested search is cheap, as no table has more than five rows.
    for (auto it = payload.constBegin(); it != payload.constEnd(); ++it) {
        bool known = false;
        for (const Field& f : schema.fields)
            known = known || it.key() == QLatin1String(f.key);
        if (!known) {
            *result = E::PROPERTY_CONSTRAINT_VIOLATION;
            return;
        }
    }
}

constexpr bool kRequired = true;
constexpr bool kOptional = false;

// Shorthand for the tables below and undefined after them. offsetof is only sure to work on
// standard-layout types, so the records must not gain virtual functions or similar.
#define AT(record, member) offsetof(record, member)

const Schema kReset = {
    {{"type", Kind::Enum, kRequired, AT(cp__ResetRequestV16, type), OCPP_ResetType}}};

// type names the list its text is looked up in as the fifth value of the row. An Enum row without
// it would be read against OCPP_TypeItemNone.
const Schema kChangeAvailability = {
    {{"connectorId", Kind::Int, kRequired, AT(cp__ChangeAvailabilityRequest, connectorId)},
     {"type", Kind::Enum, kRequired, AT(cp__ChangeAvailabilityRequest, type),
      OCPP_AvailabilityType}}};

// OCPP_TypeItemNone only fills the place before the length limit, since rows are positional.
const Schema kChangeConfiguration = {
    {{"key", Kind::Text, kRequired, AT(cp__ChangeConfigurationRequest, key), OCPP_TypeItemNone,
      kCiString50},
     {"value", Kind::Text, kRequired, AT(cp__ChangeConfigurationRequest, value), OCPP_TypeItemNone,
      kCiString500}}};

// data ends its row early and so takes the defaults: no length limit.
const Schema kDataTransfer = {
    {{"vendorId", Kind::Text, kRequired, AT(cp__DataTransferRequest, vendorId), OCPP_TypeItemNone,
      kCiString255},
     {"messageId", Kind::Text, kOptional, AT(cp__DataTransferRequest, messageId), OCPP_TypeItemNone,
      kCiString50},
     {"data", Kind::Text, kOptional, AT(cp__DataTransferRequest, data)}}};

// The error code is spelled out with its default value only to reach the last place in the row,
// the offset of keyCount. Without that offset the count would be written at offset 0 of the
// record.
const Schema kGetConfiguration = {
    {{"key", Kind::TextArray, kOptional, AT(cp__GetConfigurationRequest, key), OCPP_TypeItemNone,
      kCiString50, E::TYPE_CONSTRAINT_VIOLATION, AT(cp__GetConfigurationRequest, keyCount)}}};

// idTag replaces the default code for a text that is too long. The table passes unknown keys, so
// extra members in the payload do not refuse a remote start.
const Schema kRemoteStartTransaction = {
    {{"connectorId", Kind::OptionalInt, kOptional,
      AT(cp__RemoteStartTransactionRequest, connectorId)},
     {"idTag", Kind::Text, kRequired, AT(cp__RemoteStartTransactionRequest, idTag),
      OCPP_TypeItemNone, kCiString20, E::OCCURENCE_CONSTRAINT_VIOLATION},
     {"chargingProfile", Kind::Profile, kOptional,
      AT(cp__RemoteStartTransactionRequest, chargingProfile)}},
    Foreign::Pass};

// {"transactionId": 7, "x": 1} is accepted with 7 stored, because unknown keys pass.
const Schema kRemoteStopTransaction = {
    {{"transactionId", Kind::Int, kRequired, AT(cp__RemoteStopTransactionRequest, transactionId)}},
    Foreign::Pass};

const Schema kUnlockConnector = {
    {{"connectorId", Kind::Int, kRequired, AT(cp__UnlockConnectorRequest, connectorId)}}};

// With a valid location and a retries that is no number, the parse ends with 35 after location was
// allocated; the free operation uses this same table and finds it.
const Schema kGetDiagnostics = {
    {{"location", Kind::Text, kRequired, AT(cp__GetDiagnosticsRequest, location)},
     {"retries", Kind::OptionalInt, kOptional, AT(cp__GetDiagnosticsRequest, retries)},
     {"retryInterval", Kind::OptionalInt, kOptional, AT(cp__GetDiagnosticsRequest, retryInterval)},
     {"startTime", Kind::OptionalTime, kOptional, AT(cp__GetDiagnosticsRequest, startTime)},
     {"stopTime", Kind::OptionalTime, kOptional, AT(cp__GetDiagnosticsRequest, stopTime)}}};

// retrieveDate is a Time, not an OptionalTime, so freeFields has nothing to release for it.
const Schema kUpdateFirmware = {
    {{"location", Kind::Text, kRequired, AT(cp__UpdateFirmwareRequest, location)},
     {"retries", Kind::OptionalInt, kOptional, AT(cp__UpdateFirmwareRequest, retries)},
     {"retryInterval", Kind::OptionalInt, kOptional, AT(cp__UpdateFirmwareRequest, retryInterval)},
     {"retrieveDate", Kind::Time, kOptional, AT(cp__UpdateFirmwareRequest, retrieveDate)}}};

// listVersion is read as a number: a value that is not whole is refused with 35.
const Schema kSendLocalList = {
    {{"listVersion", Kind::Int, kRequired, AT(cp__SendLocalListRequest, listVersion)},
     {"localAuthorizationList", Kind::AuthList, kOptional,
      AT(cp__SendLocalListRequest, localAuthorizationList), OCPP_TypeItemNone, kUnlimited,
      E::TYPE_CONSTRAINT_VIOLATION, AT(cp__SendLocalListRequest, localAuthorizationListCount)},
     {"updateType", Kind::Enum, kRequired, AT(cp__SendLocalListRequest, updateType),
      OCPP_UpdateType}}};

const Schema kCancelReservation = {
    {{"reservationId", Kind::Int, kRequired, AT(cp__CancelReservationRequest, reservationId)}}};

// An idTag that is too long gives 35 here, the default code, unlike in RemoteStartTransaction.
const Schema kReserveNow = {
    {{"connectorId", Kind::Int, kRequired, AT(cp__ReserveNowRequestV16, connectorId)},
     {"expiryDate", Kind::Time, kRequired, AT(cp__ReserveNowRequestV16, expiryDate)},
     {"reservationId", Kind::Int, kRequired, AT(cp__ReserveNowRequestV16, reservationId)},
     {"idTag", Kind::Text, kRequired, AT(cp__ReserveNowRequestV16, idTag), OCPP_TypeItemNone,
      kCiString20},
     {"parentIdTag", Kind::Text, kOptional, AT(cp__ReserveNowRequestV16, parentIdTag),
      OCPP_TypeItemNone, kCiString20}}};

// All rows are optional and go into new values, so each filter that was not sent stays a null
// pointer and is not confused with 0.
const Schema kClearChargingProfile = {
    {{"id", Kind::OptionalInt, kOptional, AT(cp__ClearChargingProfileRequest, id)},
     {"connectorId", Kind::OptionalInt, kOptional,
      AT(cp__ClearChargingProfileRequest, connectorId)},
     {"chargingProfilePurpose", Kind::OptionalEnum, kOptional,
      AT(cp__ClearChargingProfileRequest, chargingProfilePurpose), OCPP_ChargingProfilePurposeType},
     {"stackLevel", Kind::OptionalInt, kOptional, AT(cp__ClearChargingProfileRequest, stackLevel)}},
    Foreign::RefuseIfKeys};

// duration is optional but stored in place: when it is absent, the member keeps what the
// initialiser gave it.
const Schema kGetCompositeSchedule = {
    {{"connectorId", Kind::Int, kRequired, AT(cp__GetCompositeScheduleRequest, connectorId)},
     {"duration", Kind::Int, kOptional, AT(cp__GetCompositeScheduleRequest, duration)},
     {"chargingRateUnit", Kind::OptionalEnum, kOptional,
      AT(cp__GetCompositeScheduleRequest, chargingRateUnit), OCPP_ChargingRateUnitType}}};

const Schema kSetChargingProfile = {
    {{"connectorId", Kind::Int, kRequired, AT(cp__SetChargingProfileRequest, connectorId)},
     {"csChargingProfiles", Kind::Profile, kRequired,
      AT(cp__SetChargingProfileRequest, csChargingProfiles)}}};

// connectorId is read before requestedMessage, so an unknown message name leaves an allocated
// connector number behind for the free operation.
const Schema kTriggerMessage = {
    {{"connectorId", Kind::OptionalInt, kOptional, AT(cp__TriggerMessageRequest, connectorId)},
     {"requestedMessage", Kind::Enum, kRequired, AT(cp__TriggerMessageRequest, requestedMessage),
      OCPP_MessageTrigger}}};

#undef AT

// Contents first, then the record, as the contents are reachable only through it. The pointer is
// taken by reference so that the member in the request itself ends null.
void freeProfile(cp__ChargingProfile*& profile) {
    MessageSerializeV16::ws_free__ChargingProfile(profile);
    release(profile);
}

// Releases what a parse of the schema stored; members end null, counts 0.
void freeFields(void* record, const Schema& schema) {
    if (!record)
        return;
    // Walks the same table as the parse, so a new row of an existing kind is released without any
    // further code.
    for (const Field& f : schema.fields) {
        switch (f.kind) {
            case Kind::Int:
            case Kind::Enum:
            case Kind::Time:
                break;
            // Both were allocated as int by readField and are released through the same pointer
            // type.
            case Kind::OptionalInt:
            case Kind::OptionalEnum:
                release(at<int*>(record, f.offset));
                break;
            case Kind::Text:
                release(at<char*>(record, f.offset));
                break;
            case Kind::OptionalTime:
                release(at<timeval*>(record, f.offset));
                break;
            case Kind::Profile:
                freeProfile(at<cp__ChargingProfile*>(record, f.offset));
                break;
            case Kind::TextArray: {
                char**& texts = at<char**>(record, f.offset);
                int32_t& count = at<int32_t>(record, f.countOffset);
                // The pointer is tested along with the count, so a null array is never indexed.
                // After a failed parse the later entries are null texts from the zero-filled
                // allocation.
                for (int32_t i = 0; texts && i < count; ++i)
                    release(texts[i]);
                release(texts);
                // Keeps the count in step with the null pointer: a second call then finds nothing
                // to walk.
                count = 0;
                break;
            }
            case Kind::AuthList: {
                auto*& entries = at<cp__AuthorizationData*>(record, f.offset);
                int32_t& count = at<int32_t>(record, f.countOffset);
                // Entries the parser did not reach are zero-filled and pass through the entry's
                // free operation like the others.
                for (int32_t i = 0; entries && i < count; ++i)
                    MessageSerializeV16::ws_free__AuthorizationData(&entries[i]);
                // Only after the loop, since the entries lie inside this array.
                release(entries);
                count = 0;
                break;
            }
        }
    }
}

// The answers whose payload is one status text of a list.
template <typename Answer>
Payload statusPayload(const Answer* answer, OcppTypeItem item) {
    // Stays empty for a null answer. The status is handed on as an int and its text looked up in
    // the given list, so the item has to fit the answer's status type.
    Payload map;
    if (answer)
        MessageSerializeV16::ws_serialize__reference(item, "status", &map, answer->status);
    return map;
}

// Assigns a value-initialised record, so a default declared in the record type is applied, which
// clearing the bytes would not do. Nothing the old record owned is released.
template <typename Record>
void setDefault(Record* record) {
    if (record)
        *record = Record{};
}

}  // namespace

// ---- Request initialisers ----

#define QV_REQUEST_DEFAULT(Action, Record)                                     \
    void MessageSerializeV16::ws_default__##Action##Request(Record* request) { \
        setDefault(request);                                                   \
    }

// Covers all nineteen requests, also the two whose parsers store nothing, so a dispatcher can
// treat the actions alike.
QV_REQUEST_DEFAULT(Reset, cp__ResetRequestV16)
QV_REQUEST_DEFAULT(ChangeAvailability, cp__ChangeAvailabilityRequest)
QV_REQUEST_DEFAULT(ChangeConfiguration, cp__ChangeConfigurationRequest)
QV_REQUEST_DEFAULT(ClearCache, cp__ClearCacheRequest)
QV_REQUEST_DEFAULT(DataTransfer, cp__DataTransferRequest)
QV_REQUEST_DEFAULT(GetConfiguration, cp__GetConfigurationRequest)
QV_REQUEST_DEFAULT(RemoteStartTransaction, cp__RemoteStartTransactionRequest)
QV_REQUEST_DEFAULT(RemoteStopTransaction, cp__RemoteStopTransactionRequest)
QV_REQUEST_DEFAULT(UnlockConnector, cp__UnlockConnectorRequest)
QV_REQUEST_DEFAULT(GetDiagnostics, cp__GetDiagnosticsRequest)
QV_REQUEST_DEFAULT(UpdateFirmware, cp__UpdateFirmwareRequest)
QV_REQUEST_DEFAULT(GetLocalListVersion, cp__GetLocalListVersionRequest)
QV_REQUEST_DEFAULT(SendLocalList, cp__SendLocalListRequest)
QV_REQUEST_DEFAULT(CancelReservation, cp__CancelReservationRequest)
QV_REQUEST_DEFAULT(ReserveNow, cp__ReserveNowRequestV16)
QV_REQUEST_DEFAULT(ClearChargingProfile, cp__ClearChargingProfileRequest)
QV_REQUEST_DEFAULT(GetCompositeSchedule, cp__GetCompositeScheduleRequest)
QV_REQUEST_DEFAULT(SetChargingProfile, cp__SetChargingProfileRequest)
QV_REQUEST_DEFAULT(TriggerMessage, cp__TriggerMessageRequest)
#undef QV_REQUEST_DEFAULT

// ---- Request parsers ----

#define QV_REQUEST_PARSER(Name, Record, schema)                                             \
    void MessageSerializeV16::ws_get__##Name##Request(QJsonObject payload, Record* request, \
                                                      OCPP_ERROR_v16* result) {             \
        parse(payload, request, schema, result);                                            \
    }

QV_REQUEST_PARSER(Reset, cp__ResetRequestV16, kReset)
QV_REQUEST_PARSER(ChangeAvailability, cp__ChangeAvailabilityRequest, kChangeAvailability)
QV_REQUEST_PARSER(ChangeConfiguration, cp__ChangeConfigurationRequest, kChangeConfiguration)
QV_REQUEST_PARSER(DataTransfer, cp__DataTransferRequest, kDataTransfer)
QV_REQUEST_PARSER(GetConfiguration, cp__GetConfigurationRequest, kGetConfiguration)
QV_REQUEST_PARSER(RemoteStartTransaction, cp__RemoteStartTransactionRequest,
                  kRemoteStartTransaction)
QV_REQUEST_PARSER(RequestStopTransaction, cp__RemoteStopTransactionRequest, kRemoteStopTransaction)
QV_REQUEST_PARSER(UnlockConnector, cp__UnlockConnectorRequest, kUnlockConnector)
QV_REQUEST_PARSER(GetDiagnostics, cp__GetDiagnosticsRequest, kGetDiagnostics)
QV_REQUEST_PARSER(UpdateFirmware, cp__UpdateFirmwareRequest, kUpdateFirmware)
QV_REQUEST_PARSER(SendLocalList, cp__SendLocalListRequest, kSendLocalList)
QV_REQUEST_PARSER(CancelReservation, cp__CancelReservationRequest, kCancelReservation)
QV_REQUEST_PARSER(ReserveNow, cp__ReserveNowRequestV16, kReserveNow)
QV_REQUEST_PARSER(ClearChargingProfile, cp__ClearChargingProfileRequest, kClearChargingProfile)
QV_REQUEST_PARSER(GetCompositeSchedule, cp__GetCompositeScheduleRequest, kGetCompositeSchedule)
QV_REQUEST_PARSER(SetChargingProfile, cp__SetChargingProfileRequest, kSetChargingProfile)
QV_REQUEST_PARSER(TriggerMessage, cp__TriggerMessageRequest, kTriggerMessage)
#undef QV_REQUEST_PARSER

// ClearCache and GetLocalListVersion carry nothing: the payload is not looked at.
void MessageSerializeV16::ws_get__ClearCacheRequest(QJsonObject, cp__ClearCacheRequest*,
                                                    OCPP_ERROR_v16* result) {
    *result = E::NONE;
}

// Does not go through parse, so it has to write the result itself; otherwise the caller would read
// whatever value was there before.
void MessageSerializeV16::ws_get__GetLocalListVersionRequest(QJsonObject,
                                                             cp__GetLocalListVersionRequest*,
                                                             OCPP_ERROR_v16* result) {
    *result = E::NONE;
}

// ---- Request frees ----

#define QV_REQUEST_FREE(Action, Record, schema)                             \
    void MessageSerializeV16::ws_free__##Action##Request(Record* request) { \
        freeFields(request, schema);                                        \
    }

// Each line must name the table its parser uses. Another table would apply foreign offsets to the
// record and release the wrong members.
QV_REQUEST_FREE(ChangeConfiguration, cp__ChangeConfigurationRequest, kChangeConfiguration)
QV_REQUEST_FREE(DataTransfer, cp__DataTransferRequest, kDataTransfer)
QV_REQUEST_FREE(GetConfiguration, cp__GetConfigurationRequest, kGetConfiguration)
QV_REQUEST_FREE(RemoteStartTransaction, cp__RemoteStartTransactionRequest, kRemoteStartTransaction)
QV_REQUEST_FREE(GetDiagnostics, cp__GetDiagnosticsRequest, kGetDiagnostics)
QV_REQUEST_FREE(UpdateFirmware, cp__UpdateFirmwareRequest, kUpdateFirmware)
QV_REQUEST_FREE(SendLocalList, cp__SendLocalListRequest, kSendLocalList)
QV_REQUEST_FREE(ReserveNow, cp__ReserveNowRequestV16, kReserveNow)
QV_REQUEST_FREE(ClearChargingProfile, cp__ClearChargingProfileRequest, kClearChargingProfile)
QV_REQUEST_FREE(GetCompositeSchedule, cp__GetCompositeScheduleRequest, kGetCompositeSchedule)
QV_REQUEST_FREE(SetChargingProfile, cp__SetChargingProfileRequest, kSetChargingProfile)
QV_REQUEST_FREE(TriggerMessage, cp__TriggerMessageRequest, kTriggerMessage)
#undef QV_REQUEST_FREE

// ---- Answer initialisers ----

#define QV_ANSWER_DEFAULT(Action, Record)                                        \
    void MessageSerializeV16::ws_default__##Action##Response(Record* response) { \
        setDefault(response);                                                    \
    }

QV_ANSWER_DEFAULT(Reset, cp__ResetResponse)
QV_ANSWER_DEFAULT(ChangeAvailability, cp__ChangeAvailabilityResponseV16)
QV_ANSWER_DEFAULT(ChangeConfiguration, cp__ChangeConfigurationResponse)
QV_ANSWER_DEFAULT(ClearCache, cp__ClearCacheResponse)
QV_ANSWER_DEFAULT(DataTransfer, cp__DataTransferResponse)
QV_ANSWER_DEFAULT(GetConfiguration, cp__GetConfigurationResponseV16)
QV_ANSWER_DEFAULT(RemoteStartTransaction, cp__RemoteStartTransactionResponse)
QV_ANSWER_DEFAULT(RemoteStopTransaction, cp__RemoteStopTransactionResponse)
QV_ANSWER_DEFAULT(UnlockConnector, cp__UnlockConnectorResponse)
QV_ANSWER_DEFAULT(GetDiagnostics, cp__GetDiagnosticsResponse)
QV_ANSWER_DEFAULT(UpdateFirmware, cp__UpdateFirmwareResponse)
QV_ANSWER_DEFAULT(GetLocalListVersion, cp__GetLocalListVersionResponse)
QV_ANSWER_DEFAULT(SendLocalList, cp__SendLocalListResponse)
QV_ANSWER_DEFAULT(CancelReservation, cp__CancelReservationResponseV16)
QV_ANSWER_DEFAULT(ReserveNow, cp__ReserveNowResponse)
QV_ANSWER_DEFAULT(ClearChargingProfile, cp__ClearChargingProfileResponse)
QV_ANSWER_DEFAULT(GetCompositeSchedule, cp__GetCompositeScheduleResponse)
QV_ANSWER_DEFAULT(SetChargingProfile, cp__SetChargingProfileResponse)
QV_ANSWER_DEFAULT(TriggerMessage, cp__TriggerMessageResponse)
#undef QV_ANSWER_DEFAULT

// ---- Answer builders ----

#define QV_STATUS_ANSWER(Action, Record, item)                                        \
    Payload MessageSerializeV16::ws_serialize__##Action##Response(Record* response) { \
        return statusPayload(response, item);                                         \
    }

QV_STATUS_ANSWER(Reset, cp__ResetResponse, OCPP_ResetStatus)
QV_STATUS_ANSWER(ChangeAvailability, cp__ChangeAvailabilityResponseV16, OCPP_AvailabilityStatus)
QV_STATUS_ANSWER(ChangeConfiguration, cp__ChangeConfigurationResponse, OCPP_ConfigurationStatus)
QV_STATUS_ANSWER(ClearCache, cp__ClearCacheResponse, OCPP_ClearCacheStatus)
QV_STATUS_ANSWER(RemoteStartTransaction, cp__RemoteStartTransactionResponse,
                 OCPP_RemoteStartStopStatus)
QV_STATUS_ANSWER(RemoteStopTransaction, cp__RemoteStopTransactionResponse,
                 OCPP_RemoteStartStopStatus)
QV_STATUS_ANSWER(UnlockConnector, cp__UnlockConnectorResponse, OCPP_UnlockStatus)
QV_STATUS_ANSWER(SendLocalList, cp__SendLocalListResponse, OCPP_UpdateStatus)
QV_STATUS_ANSWER(CancelReservation, cp__CancelReservationResponseV16, OCPP_CancelReservationStatus)
QV_STATUS_ANSWER(ReserveNow, cp__ReserveNowResponse, OCPP_ReservationStatus)
QV_STATUS_ANSWER(ClearChargingProfile, cp__ClearChargingProfileResponse,
                 OCPP_ClearChargingProfileStatus)
QV_STATUS_ANSWER(SetChargingProfile, cp__SetChargingProfileResponse, OCPP_ChargingProfileStatus)
QV_STATUS_ANSWER(TriggerMessage, cp__TriggerMessageResponse, OCPP_TriggerMessageStatus)
#undef QV_STATUS_ANSWER

Payload MessageSerializeV16::ws_serialize__DataTransferResponse(
    cp__DataTransferResponse* response) {
    Payload map = statusPayload(response, OCPP_DataTransferStatus);
    // statusPayload has already dealt with a null response by returning an empty map, but data is
    // read here directly and needs its own test.
    if (response)
        putText(&map, "data", response->data, kUnlimited, false);
    return map;
}

Payload MessageSerializeV16::ws_serialize__GetConfigurationResponse(
    cp__GetConfigurationResponseV16* response) {
    Payload map;
    if (!response)
        return map;
    // Both conditions count: a null array with a count, or an array with a count of 0, leaves the
    // key out.
    if (response->configurationKey && response->configurationKeyCount > 0) {
        QVariantList keys;
        for (int32_t i = 0; i < response->configurationKeyCount; ++i) {
            bool complete = false;
            keys.append(ws_serialize_cp__KeyValue(&response->configurationKey[i], &complete));
            // The incomplete entry has already been appended and ends the list. With three keys of
            // which the second is incomplete, two entries are sent.
            if (!complete)
                break;
        }
        map.insert(QStringLiteral("configurationKey"), keys);
    }
    if (response->unknownKey && response->unknownKeyCount > 0) {
        QVariantList unknown;
        // A null text becomes an empty string, so the list keeps one element for each counted
        // entry.
        for (int32_t i = 0; i < response->unknownKeyCount; ++i)
            unknown.append(
                QString::fromUtf8(response->unknownKey[i] ? response->unknownKey[i] : ""));
        map.insert(QStringLiteral("unknownKey"), unknown);
    }
    return map;
}

Payload MessageSerializeV16::ws_serialize__GetDiagnosticsResponse(
    cp__GetDiagnosticsResponse* response) {
    Payload map;
    // The file name is bounded by kCiString255, whereas the data text of a DataTransfer answer is
    // passed with no limit.
    if (response)
        putText(&map, "fileName", response->fileName, kCiString255, false);
    return map;
}

Payload MessageSerializeV16::ws_serialize__UpdateFirmwareResponse(cp__UpdateFirmwareResponse*) {
    return Payload();
}

Payload MessageSerializeV16::ws_serialize__GetLocalListVersionResponse(
    cp__GetLocalListVersionResponse* response) {
    Payload map;
    // Inserted without looking at the value, so a version of 0 is sent as a number and not left
    // out.
    if (response)
        map.insert(QStringLiteral("listVersion"), response->listVersion);
    return map;
}

Payload MessageSerializeV16::ws_serialize__GetCompositeScheduleResponse(
    cp__GetCompositeScheduleResponse* response) {
    Payload map = statusPayload(response, OCPP_GetCompositeScheduleStatus);
    if (!response)
        return map;
    putOptionalInt(&map, "connectorId", response->connectorId);
    // A null scheduleStart adds no key, so an answer with no start time needs no test here.
    ws_serialize__dateTime("scheduleStart", &map, response->scheduleStart);
    if (response->chargingSchedule) {
        bool complete = false;
        const Payload schedule =
            ws_serialize__ChargingSchedule(response->chargingSchedule, &complete);
        // A schedule with a part left out is not sent at all. Status, connectorId and
        // scheduleStart are already in the map and stay there.
        if (complete)
            map.insert(QStringLiteral("chargingSchedule"), schedule);
    }
    return map;
}

// ---- Answer frees ----

void MessageSerializeV16::ws_free__DataTransferResponse(cp__DataTransferResponse* response) {
    if (response)
        release(response->data);
}

void MessageSerializeV16::ws_free__GetConfigurationResponse(
    cp__GetConfigurationResponseV16* response) {
    if (!response)
        return;
    // Frees what the entries own. The array pointer is tested in the condition, so a count left
    // beside a null array does no harm.
    for (int32_t i = 0; response->configurationKey && i < response->configurationKeyCount; ++i)
        ws_free_cp__KeyValue(&response->configurationKey[i]);
    release(response->configurationKey);
    // Goes with the pointer that was just set to null; a repeated free or a later build then sees
    // an empty list.
    response->configurationKeyCount = 0;
    for (int32_t i = 0; response->unknownKey && i < response->unknownKeyCount; ++i)
        release(response->unknownKey[i]);
    // The texts had to go first, as their pointers are stored in this array.
    release(response->unknownKey);
    response->unknownKeyCount = 0;
}

void MessageSerializeV16::ws_free__GetDiagnosticsResponse(cp__GetDiagnosticsResponse* response) {
    if (response)
        release(response->fileName);
}

void MessageSerializeV16::ws_free__GetCompositeScheduleResponse(
    cp__GetCompositeScheduleResponse* response) {
    if (!response)
        return;
    release(response->connectorId);
    release(response->scheduleStart);
    // Called before the record is released in the next step, because the periods and other
    // contents are reached through it. The same order is used for profiles.
    ws_free__ChargingSchedule(response->chargingSchedule);
    release(response->chargingSchedule);
}
