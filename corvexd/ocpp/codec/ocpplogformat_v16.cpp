// The OCPP log's message texts, written through one bounded appender.
#include "ocpplogformat_v16.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ocpptypes_v16.h"

namespace {

// No size travels with the output pointer, so each buffer passed to the functions below must hold
// at least OCPP_LOG_TEXT_SIZE bytes.
constexpr size_t kLimit = OCPP_LOG_TEXT_SIZE - 1;  // characters; the terminator follows

// Appends to the caller's text, never past its last byte. Pairs and list entries written
// through it are separated by one comma.
class Line {
public:
    // Text already in the buffer is kept and new text goes behind it, so the caller must hand over
    // an initialised buffer. If no terminator is found in the first kLimit bytes, one is set at
    // kLimit and later appends add nothing.
    explicit Line(char* out) : out_(out) {
        length_ = out_ ? strnlen(out_, kLimit) : 0;
        if (out_)
            out_[length_] = '\0';
    }

    // Text that doesn't fit is cut off without notice. This call leaves first_ alone, so whoever
    // uses it directly must write any comma itself.
    void raw(const char* text, size_t size) {
        if (!out_)
            return;
        // The subtraction can't wrap around, because length_ stays at or below kLimit after the
        // constructor and after each append.
        const size_t room = kLimit - length_;
        const size_t n = size < room ? size : room;
        std::memcpy(out_ + length_, text, n);
        length_ += n;
        out_[length_] = '\0';
    }
    void raw(const char* text) { raw(text, std::strlen(text)); }

    // The attribute counts the implicit object as argument 1, which makes fmt argument 2 and the
    // first value argument 3.
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!out_)
            return;
        va_list args;
        va_start(args, fmt);
        // The size given to vsnprintf includes the terminator, hence the + 1; with the text full
        // it is 1 and just the terminator is rewritten.
        const int n = std::vsnprintf(out_ + length_, kLimit - length_ + 1, fmt, args);
        va_end(args);
        // vsnprintf returns the length the whole text would have had, not what was stored. With
        // room for 5 characters and a text of 8 it returns 8, and length_ must grow by 5 to stay
        // on the terminator. A negative result leaves length_ unchanged.
        if (n > 0)
            length_ += static_cast<size_t>(n) < kLimit - length_ ? static_cast<size_t>(n)
                                                                 : kLimit - length_;
    }

    // Names are quoted, while the values that follow are written bare and unescaped, as in
    // "connectorId":1 or "idTag":ABC.
    void key(const char* name) {
        separate();
        format("\"%s\":", name);
    }
    // A text read within size bytes; null for a null text, or for an empty one when asked.
    void text(const char* name, const char* value, size_t size, bool emptyIsNull = false) {
        key(name);
        // The size is tested before the first character, so a text of size 0 isn't read. Without
        // emptyIsNull an empty text leaves nothing after the colon, which keeps it distinct from a
        // missing one.
        if (!value || (emptyIsNull && (size == 0 || value[0] == '\0')))
            raw("null");
        else
            raw(value, strnlen(value, size));
    }
    // A call such as text(name, value, true) lands here and not in the sized overload, since a
    // bool matches this parameter exactly. Passing an integer as the third argument would select
    // the size instead.
    void text(const char* name, const char* value, bool emptyIsNull = false) {
        text(name, value, value ? std::strlen(value) : 0, emptyIsNull);
    }
    // The array length is taken from the type and limits the read, so a fixed field filled to its
    // last byte without a terminator is still read within its bounds. A plain pointer doesn't bind
    // here and has to go through text.
    template <size_t N>
    void field(const char* name, const char (&value)[N], bool emptyIsNull = false) {
        text(name, value, N, emptyIsNull);
    }
    void number(const char* name, int value) {
        key(name);
        format("%d", value);
    }
    // Taking a pointer lets optional numbers use the same call as plain ones: a null pointer
    // becomes null, anything else its value.
    void number(const char* name, const int* value) {
        if (value)
            number(name, *value);
        else
            text(name, nullptr);
    }
    void enumeration(const char* name, OcppTypeItem item, int value) {
        // Starting from zeros keeps the text terminated and empty should the conversion write
        // nothing.
        char buffer[OCPP_ENUM_TEXT_SIZE] = {};
        status_to_string_v16(item, value, buffer, sizeof buffer);
        text(name, buffer);
    }
    // The counterpart for optional enumerations; the null test comes first because the conversion
    // takes a value, not a pointer.
    void enumeration(const char* name, OcppTypeItem item, const int* value) {
        if (value)
            enumeration(name, item, *value);
        else
            text(name, nullptr);
    }
    void time(const char* name, const timeval* value) {
        char buffer[OCPP_TIME_TEXT_SIZE] = {};
        // The conversion is skipped for a missing time, and the pair is then written as null
        // through text.
        if (value)
            time_to_string_v16(value, OCPP_TIME_FORMAT_LOG, sizeof buffer, buffer);
        text(name, value ? buffer : nullptr);
    }

    // A nested object or a list: "name":{ ... }; list entries: [ ... ].
    void open(const char* name) {
        // The key takes care of the comma before the object; resetting first_ afterwards keeps a
        // comma from appearing right behind the brace.
        key(name);
        raw("{");
        first_ = true;
    }
    // Entries have no name, so they ask for the comma themselves. A list of two thus reads
    // "name":{[...],[...]}, with braces around the list and brackets around each entry.
    void openEntry() {
        separate();
        raw("[");
        first_ = true;
    }
    void close(const char* bracket = "}") {
        raw(bracket);
        // One flag is enough for any nesting depth: once something has been closed, the level
        // around it holds at least that element, so the next one there needs a comma. This is also
        // right for an empty object.
        first_ = false;
    }
    void closeEntry() { close("]"); }

private:
    // Must run once before each pair or entry and before its text, as it both reads and clears the
    // flag.
    void separate() {
        if (!first_)
            raw(",");
        first_ = false;
    }

    // May be null, which turns all appends into no-ops; not owned.
    char* out_;
    // Index of the terminator in out_, and so the place of the next append.
    size_t length_ = 0;
    // True while nothing has been written at the current level. It starts true even when the
    // buffer already holds text, so the first pair after such text gets no comma.
    bool first_ = true;
};

// The size is a parameter because callers pass either a fixed array or a terminated string. An
// empty tag is shown as null.
void idToken(Line& line, const char* idTag, size_t size) {
    line.text("idTag", idTag, size, true);
}

// For the fixed-size record: the expiry time is a member and is therefore written in each case,
// and an empty parent tag stays empty rather than null.
void idTagInfoStruct(Line& line, const IdTagInfoStruct_v16& info) {
    line.open("idTagInfo");
    line.enumeration("status", OCPP_AuthorizationStatus, info.status);
    line.time("timestamp", &info.expiryDate);
    line.field("parentIdTag", info.parentIdTag);
    line.close();
}

// For the pointer-based record: a missing expiry time or parent tag shows as null. The status
// comes last here but first in idTagInfoStruct, so the two texts are not interchangeable.
void idTagInfo(Line& line, const cp__IdTagInfo& info) {
    line.open("idTagInfo");
    line.time("timestamp", info.expiryDate);
    line.text("parentIdTag", info.parentIdTag);
    line.enumeration("status", OCPP_AuthorizationStatus, info.status);
    line.close();
}

// Writes two pairs side by side without an enclosing object; a caller that wants them nested must
// open and close one around the call.
void meterValue(Line& line, const MeterValueStruct_v16& value) {
    line.time("timestamp", &value.timestamp);
    line.open("sampledValue");
    for (const SampledValueStruct_v16& slot : value.sampledValue) {
        // A measurand of 0 marks a slot that holds no sample. Skipping it before openEntry avoids
        // empty brackets and stray commas.
        if (slot.measurand == 0)
            continue;
        line.openEntry();
        line.field("value", slot.value);
        // Gathering the parts in one table gives them all the same rule for absent values and
        // fixes their order in the text.
        const struct {
            const char* name;
            OcppTypeItem item;
            int32_t value;
        } parts[] = {{"context", OCPP_ReadingContext, slot.context},
                     {"format", OCPP_ValueFormat, slot.format},
                     {"measurand", OCPP_Measurand, slot.measurand},
                     {"phase", OCPP_Phase, slot.phase},
                     {"location", OCPP_Location, slot.location},
                     {"unit", OCPP_UnitOfMeasure, slot.unit}};
        // A negative part counts as not given: -1 in phase produces "phase":null, while 0 or more
        // is converted to its name. The conditional yields a pointer, which selects the optional
        // overload.
        for (const auto& part : parts)
            line.enumeration(part.name, part.item, part.value < 0 ? nullptr : &part.value);
        line.closeEntry();
    }
    line.close();
}

// Unlike chargingProfile, this writes its own name and braces, so callers must not open an object
// for it.
void chargingSchedule(Line& line, const cp__ChargingSchedule& schedule) {
    line.open("chargingSchedule");
    line.number("duration", schedule.duration);
    line.time("startSchedule", schedule.startSchedule);
    line.enumeration("chargingRateUnit", OCPP_ChargingRateUnitType, schedule.chargingRateUnit);
    line.open("chargingSchedulePeriod");
    // The null test is part of the loop condition, so a missing list with a non-zero count is not
    // read and appears as empty braces, just like a count of 0.
    for (int32_t i = 0; schedule.chargingSchedulePeriod && i < schedule.chargingSchedulePeriodCount;
         ++i) {
        const cp__ChargingSchedulePeriod& period = schedule.chargingSchedulePeriod[i];
        line.openEntry();
        line.number("startPeriod", period.startPeriod);
        line.text("limit", period.limit);
        line.number("numberPhases", period.numberPhases);
        line.closeEntry();
    }
    // Ends the period list; the minimum rate belongs to the schedule itself and has to follow this
    // close and precede the next.
    line.close();
    line.text("minChargingRate", schedule.minChargingRate);
    line.close();
}

// Writes bare pairs, because the surrounding object has a different name in each calling request.
void chargingProfile(Line& line, const cp__ChargingProfile& profile) {
    line.number("transactionId", profile.transactionId);
    line.number("stackLevel", profile.stackLevel);
    line.enumeration("chargingProfilePurpose", OCPP_ChargingProfilePurposeType,
                     profile.chargingProfilePurpose);
    line.enumeration("chargingProfileKind", OCPP_ChargingProfileKindType,
                     profile.chargingProfileKind);
    line.enumeration("recurrencyKind", OCPP_RecurrencyKindType, profile.recurrencyKind);
    line.time("validFrom", profile.validFrom);
    line.time("validTo", profile.validTo);
    // An absent schedule is written as null, so the key is present either way.
    if (profile.chargingSchedule)
        chargingSchedule(line, *profile.chargingSchedule);
    else
        line.text("chargingSchedule", nullptr);
}

// One bracketed entry, such as ["readonly":false,"key":K,"value":5]. An empty value shows as null,
// whereas an empty key stays empty.
void keyValue(Line& line, const cp__KeyValue& entry) {
    line.openEntry();
    line.text("readonly", entry.readonly ? "true" : "false");
    line.text("key", entry.key);
    line.text("value", entry.value, true);
    line.closeEntry();
}

// ---- The central system's calls ----

// Writes form 0 (from the identity on) or form 1 of one call. A status answer is "status"
// in its list, then "error".
template <typename Request, typename Answer>
void central(CentralSystemLogFormat_v16 form, const char* identity, void* record, int* result,
             char* out, void (*request)(Line&, const Request&),
             void (*answer)(Line&, const Answer&), bool errorAfterAnswer = true) {
    // Returning before the Line is built leaves the caller's text exactly as it was.
    if (!record)
        return;
    Line line(out);
    // The form decides which type the untyped record is cast to, so the caller must pass a request
    // with the request form and an answer with the response form. Nothing here can detect a
    // mismatch.
    if (form == CentralSystemLogFormat_Request) {
        line.text("chargePointIdentity", identity);
        if (request)
            request(line, *static_cast<const Request*>(record));
    } else if (form == CentralSystemLogFormat_Response) {
        // Without an answer writer the error is left out as well, not just the answer's fields.
        if (!answer)
            return;
        answer(line, *static_cast<const Answer*>(record));
        // A null result pointer is written as "error":null.
        if (errorAfterAnswer)
            line.number("error", result);
    }
}

// Having the list as a template argument leaves a plain function of one record, which fits the
// writer pointers of central and own. The record type is picked from the pointer type it is passed
// to.
template <OcppTypeItem item, typename Answer>
void statusAnswer(Line& line, const Answer& answer) {
    line.enumeration("status", item, answer.status);
}

// Writer for requests without fields; the text then ends after the identity.
template <typename Record>
void nothing(Line&, const Record&) {}

}  // namespace

// ---- The charge point's calls ----

namespace {

// The same scheme as central, but with neither identity nor error. A form without a writer adds
// nothing. Both record types must be spelled out by callers, as they can't be deduced from a
// lambda; the lambdas must also stay free of captures to convert to function pointers.
template <typename Request, typename Answer>
void own(ChargePointLogFormat_v16 form, void* record, char* out,
         void (*request)(Line&, const Request&), void (*answer)(Line&, const Answer&)) {
    if (!record)
        return;
    Line line(out);
    if (form == ChargePointLogFormat_Request && request)
        request(line, *static_cast<const Request*>(record));
    else if (form == ChargePointLogFormat_Response && answer)
        answer(line, *static_cast<const Answer*>(record));
}

}  // namespace

void authorizeToString(ChargePointLogFormat_v16 form, void* record, char* out) {
    own<AuthorizeReqStruct_v16, AuthorizeConfStruct_v16>(
        form, record, out,
        [](Line& line, const AuthorizeReqStruct_v16& r) { idToken(line, r.idTag, sizeof r.idTag); },
        idTagInfoStruct);
}

void bootNotificationToString(ChargePointLogFormat_v16 form, void* record, char* out) {
    own<BootNotificationReqStruct_v16, BootNotificationConfStruct_v16>(
        form, record, out,
        [](Line& line, const BootNotificationReqStruct_v16& r) {
            // These fields keep the default for empty texts, so an unset iccid followed by an
            // unset imsi reads "iccid":,"imsi": and not null.
            line.field("chargeBoxSerialNumber", r.chargeBoxSerialNumber);
            line.field("chargePointModel", r.chargePointModel);
            line.field("chargePointSerialNumber", r.chargePointSerialNumber);
            line.field("chargePointVendor", r.chargePointVendor);
            line.field("firmwareVersion", r.firmwareVersion);
            line.field("iccid", r.iccid);
            line.field("imsi", r.imsi);
            line.field("meterSerialNumber", r.meterSerialNumber);
            line.field("meterType", r.meterType);
        },
        [](Line& line, const BootNotificationConfStruct_v16& a) {
            line.time("currentTime", &a.currentTime);
            line.number("interval", a.interval);
            line.enumeration("status", OCPP_RegistrationStatus, a.status);
        });
}

void diagnosticsStatusNotificationToString(ChargePointLogFormat_v16 form, void* record, char* out) {
    // The int is a mere filler for the answer type: with a null writer the record is not read in
    // the response form.
    own<DiagnosticsStatusNotificationReqStruct_v16, int>(
        form, record, out, statusAnswer<OCPP_DiagnosticsStatus>, nullptr);
}

void firmwareStatusNotificationToString(ChargePointLogFormat_v16 form, void* record, char* out) {
    own<FirmwareStatusNotificationReqStruct_v16, int>(form, record, out,
                                                      statusAnswer<OCPP_FirmwareStatus>, nullptr);
}

void heartbeatToString(ChargePointLogFormat_v16 form, void* record, char* out) {
    // The request has no writer, so its form adds nothing, but a null record would end the call
    // even earlier.
    own<int, HeartbeatConfStruct_v16>(form, record, out, nullptr,
                                      [](Line& line, const HeartbeatConfStruct_v16& a) {
                                          line.time("currentTime", &a.currentTime);
                                      });
}

void metervaluesToString(ChargePointLogFormat_v16 form, void* record, char* out) {
    own<MeterValuesReqStruct_v16, int>(
        form, record, out,
        [](Line& line, const MeterValuesReqStruct_v16& r) {
            line.number("connectorId", r.connectorId);
            line.number("transactionId", r.transactionId);
            // Supplies the object that meterValue leaves out, giving
            // "meterValue":{"timestamp":...,"sampledValue":{...}}.
            line.open("meterValue");
            meterValue(line, r.meterValue);
            line.close();
        },
        nullptr);
}

void startTransactionToString(ChargePointLogFormat_v16 form, void* record, char* out) {
    own<StartTransactionReqStruct_v16, StartTransactionConfStruct_v16>(
        form, record, out,
        [](Line& line, const StartTransactionReqStruct_v16& r) {
            line.number("connectorId", r.connectorId);
            idToken(line, r.idTag, sizeof r.idTag);
            line.number("meterStart", r.meterStart);
            // A negative id means no reservation and is shown as null; 0 is written as a number.
            line.number("reservationId", r.reservationId < 0 ? nullptr : &r.reservationId);
            line.time("timestamp", &r.timestamp);
        },
        [](Line& line, const StartTransactionConfStruct_v16& a) {
            idTagInfoStruct(line, a.idTagInfo);
            line.number("transactionId", a.transactionId);
        });
}

void statusNotificationToString(ChargePointLogFormat_v16 form, void* record, char* out) {
    own<StatusNotificationReqStruct_v16, int>(
        form, record, out,
        [](Line& line, const StatusNotificationReqStruct_v16& r) {
            line.number("connectorId", r.connectorId);
            // The key is "error" although the value is the connector's error code; it is unrelated
            // to the "error" pair that central appends.
            line.enumeration("error", OCPP_ChargePointErrorCode, r.errorCode);
            // The three optional texts of this record ask for null when empty, unlike those of the
            // boot notification.
            line.field("info", r.info, true);
            line.enumeration("status", OCPP_ChargePointStatus, r.status);
            line.time("timestamp", &r.timestamp);
            line.field("vendorId", r.vendorId, true);
            line.field("vendorErrorCode", r.vendorErrorCode, true);
        },
        nullptr);
}

void stopTransactionToString(ChargePointLogFormat_v16 form, void* record, char* out) {
    own<StopTransactionReqStruct_v16, StopTransactionConfStruct_v16>(
        form, record, out,
        [](Line& line, const StopTransactionReqStruct_v16& r) {
            idToken(line, r.idTag, sizeof r.idTag);
            line.number("meterStop", r.meterStop);
            line.time("timestamp", &r.timestamp);
            line.number("transactionId", r.transactionId);
            line.enumeration("reason", OCPP_Reason, r.reason);
            // The object is opened whether or not there is data, so a missing pointer gives
            // "transactionData":{} and not null.
            line.open("transactionData");
            if (r.transactionData)
                meterValue(line, *r.transactionData);
            line.close();
        },
        [](Line& line, const StopTransactionConfStruct_v16& a) {
            idTagInfoStruct(line, a.idTagInfo);
        });
}

// ---- The central system's calls ----

void cancelReservationToString(CentralSystemLogFormat_v16 form, const char* identity, void* record,
                               int* result, char* out) {
    // For identity CP1 and reservation 7 the request reads
    // "chargePointIdentity":CP1,"reservationId":7. The answer has the status followed by the
    // error, without the identity.
    central<cp__CancelReservationRequest, cp__CancelReservationResponseV16>(
        form, identity, record, result, out,
        [](Line& line, const cp__CancelReservationRequest& r) {
            line.number("reservationId", r.reservationId);
        },
        statusAnswer<OCPP_CancelReservationStatus>);
}

void changeAvailabilityToString(CentralSystemLogFormat_v16 form, const char* identity, void* record,
                                int* result, char* out) {
    central<cp__ChangeAvailabilityRequest, cp__ChangeAvailabilityResponseV16>(
        form, identity, record, result, out,
        [](Line& line, const cp__ChangeAvailabilityRequest& r) {
            line.number("connectorId", r.connectorId);
            line.enumeration("type", OCPP_AvailabilityType, r.type);
        },
        statusAnswer<OCPP_AvailabilityStatus>);
}

void changeConfigurationToString(CentralSystemLogFormat_v16 form, const char* identity,
                                 void* record, int* result, char* out) {
    central<cp__ChangeConfigurationRequest, cp__ChangeConfigurationResponse>(
        form, identity, record, result, out,
        [](Line& line, const cp__ChangeConfigurationRequest& r) {
            line.text("key", r.key);
            // An empty value stays empty here and null means no value was given, so clearing a
            // setting can be told apart from a missing value.
            line.text("value", r.value);
        },
        statusAnswer<OCPP_ConfigurationStatus>);
}

void clearCacheToString(CentralSystemLogFormat_v16 form, const char* identity, void* record,
                        int* result, char* out) {
    central<cp__ClearCacheRequest, cp__ClearCacheResponse>(form, identity, record, result, out,
                                                           nothing<cp__ClearCacheRequest>,
                                                           statusAnswer<OCPP_ClearCacheStatus>);
}

void clearChargingProfileToString(CentralSystemLogFormat_v16 form, const char* identity,
                                  void* record, int* result, char* out) {
    central<cp__ClearChargingProfileRequest, cp__ClearChargingProfileResponse>(
        form, identity, record, result, out,
        [](Line& line, const cp__ClearChargingProfileRequest& r) {
            line.number("id", r.id);
            line.number("connectorId", r.connectorId);
            // The cast turns the optional enumeration into the pointer that the null-aware
            // overload takes. It relies on the enumeration being stored with the size of an int.
            line.enumeration("chargingProfilePurpose", OCPP_ChargingProfilePurposeType,
                             reinterpret_cast<const int*>(r.chargingProfilePurpose));
            line.number("stackLevel", r.stackLevel);
        },
        statusAnswer<OCPP_ClearChargingProfileStatus>);
}

void getCompositeScheduleToString(CentralSystemLogFormat_v16 form, const char* identity,
                                  void* record, int* result, char* out) {
    central<cp__GetCompositeScheduleRequest, cp__GetCompositeScheduleResponse>(
        form, identity, record, result, out,
        [](Line& line, const cp__GetCompositeScheduleRequest& r) {
            line.number("connectorId", r.connectorId);
            line.number("duration", r.duration);
            line.enumeration("chargingRateUnit", OCPP_ChargingRateUnitType,
                             reinterpret_cast<const int*>(r.chargingRateUnit));
            // A fixed null that is part of the request text; the request form has no result of its
            // own to show.
            line.text("error", nullptr);
        },
        [](Line& line, const cp__GetCompositeScheduleResponse& a) {
            line.enumeration("status", OCPP_GetCompositeScheduleStatus, a.status);
            line.number("connectorId", a.connectorId);
            line.time("scheduleStart", a.scheduleStart);
            // A missing schedule must be handled here, since chargingSchedule takes a reference
            // and writes the key itself.
            if (a.chargingSchedule)
                chargingSchedule(line, *a.chargingSchedule);
            else
                line.text("chargingSchedule", nullptr);
        });
}

void getConfigurationToString(CentralSystemLogFormat_v16 form, const char* identity, void* record,
                              int* result, char* out) {
    central<cp__GetConfigurationRequest, cp__GetConfigurationResponseV16>(
        form, identity, record, result, out,
        [](Line& line, const cp__GetConfigurationRequest& r) {
            // No list and an empty list differ: the first gives "key":null, the second "key":{}.
            if (!r.key) {
                line.text("key", nullptr);
                return;
            }
            line.open("key");
            for (int32_t i = 0; i < r.keyCount; ++i) {
                // The names are written with raw, which doesn't track separators, so the comma is
                // placed by index: two keys A and B give {A,B}. A null entry is written as null.
                if (i > 0)
                    line.raw(",");
                line.raw(r.key[i] ? r.key[i] : "null");
            }
            line.close();
        },
        [](Line& line, const cp__GetConfigurationResponseV16& a) {
            // In the answer a missing list is left out altogether, key included. With both lists
            // missing, the text begins with the error.
            if (a.configurationKey) {
                line.open("configurationKey");
                for (int32_t i = 0; i < a.configurationKeyCount; ++i)
                    keyValue(line, a.configurationKey[i]);
                line.close();
            }
            if (a.unknownKey) {
                line.open("unknownKey");
                for (int32_t i = 0; i < a.unknownKeyCount; ++i) {
                    // As with the requested keys, bare names need their commas by index; close
                    // then clears first_ so that the error gets its comma.
                    if (i > 0)
                        line.raw(",");
                    line.raw(a.unknownKey[i] ? a.unknownKey[i] : "null");
                }
                line.close();
            }
        });
}

void getDiagnosticsToString(CentralSystemLogFormat_v16 form, const char* identity, void* record,
                            int* result, char* out) {
    central<cp__GetDiagnosticsRequest, cp__GetDiagnosticsResponse>(
        form, identity, record, result, out,
        [](Line& line, const cp__GetDiagnosticsRequest& r) {
            line.text("location", r.location);
            line.number("retries", r.retries);
            line.number("retryInterval", r.retryInterval);
            line.time("startTime", r.startTime);
            // Both times are optional pointers, and either one shows as null when missing.
            line.time("stopTime", r.stopTime);
        },
        [](Line& line, const cp__GetDiagnosticsResponse& a) { line.text("fileName", a.fileName); });
}

void getLocalListVersionToString(CentralSystemLogFormat_v16 form, const char* identity,
                                 void* record, int* result, char* out) {
    central<cp__GetLocalListVersionRequest, cp__GetLocalListVersionResponse>(
        form, identity, record, result, out, nothing<cp__GetLocalListVersionRequest>,
        [](Line& line, const cp__GetLocalListVersionResponse& a) {
            line.number("listVersion", a.listVersion);
        });
}

void remoteStartTransactionToString(CentralSystemLogFormat_v16 form, const char* identity,
                                    void* record, int* result, char* out) {
    central<cp__RemoteStartTransactionRequest, cp__RemoteStartTransactionResponse>(
        form, identity, record, result, out,
        [](Line& line, const cp__RemoteStartTransactionRequest& r) {
            line.number("connectorId", r.connectorId);
            line.text("idTag", r.idTag, true);
            if (!r.chargingProfile) {
                line.text("chargingProfile", nullptr);
                // Leaving early is fine because the profile is the last part of the request;
                // anything added after it would be skipped in this case.
                return;
            }
            line.open("chargingProfile");
            chargingProfile(line, *r.chargingProfile);
            line.close();
        },
        statusAnswer<OCPP_RemoteStartStopStatus>);
}

void remoteStopTransactionToString(CentralSystemLogFormat_v16 form, const char* identity,
                                   void* record, int* result, char* out) {
    central<cp__RemoteStopTransactionRequest, cp__RemoteStopTransactionResponse>(
        form, identity, record, result, out,
        [](Line& line, const cp__RemoteStopTransactionRequest& r) {
            // Brings its own comma and a space, bypassing key. This works because central has
            // already written the identity pair; used at the start of a text it would leave a
            // leading comma.
            line.format(", \"transactionId\":%d", r.transactionId);
        },
        statusAnswer<OCPP_RemoteStartStopStatus>);
}

void reserveNowToString(CentralSystemLogFormat_v16 form, const char* identity, void* record,
                        int* result, char* out) {
    central<cp__ReserveNowRequestV16, cp__ReserveNowResponse>(
        form, identity, record, result, out,
        [](Line& line, const cp__ReserveNowRequestV16& r) {
            line.number("connectorId", r.connectorId);
            line.time("expiryDate", &r.expiryDate);
            // An empty tag becomes null here, while an empty parent tag on the next pair stays
            // empty.
            line.text("idTag", r.idTag, true);
            line.text("parentIdTag", r.parentIdTag);
            line.number("reservationId", r.reservationId);
        },
        statusAnswer<OCPP_ReservationStatus>);
}

void resetToString(CentralSystemLogFormat_v16 form, const char* identity, void* record, int* result,
                   char* out) {
    central<cp__ResetRequestV16, cp__ResetResponse>(
        form, identity, record, result, out,
        [](Line& line, const cp__ResetRequestV16& r) {
            line.enumeration("type", OCPP_ResetType, r.type);
        },
        statusAnswer<OCPP_ResetStatus>);
}

void sendLocalListToString(CentralSystemLogFormat_v16 form, const char* identity, void* record,
                           int* result, char* out) {
    central<cp__SendLocalListRequest, cp__SendLocalListResponse>(
        form, identity, record, result, out,
        [](Line& line, const cp__SendLocalListRequest& r) {
            line.number("listVersion", r.listVersion);
            // A missing list is written as null and an empty one as {}. The update type follows in
            // both cases, so this branch must not return early.
            if (!r.localAuthorizationList) {
                line.text("localAuthorizationList", nullptr);
            } else {
                line.open("localAuthorizationList");
                for (int32_t i = 0; i < r.localAuthorizationListCount; ++i) {
                    const cp__AuthorizationData& entry = r.localAuthorizationList[i];
                    line.openEntry();
                    line.text("idTag", entry.idTag, true);
                    // The entry's info is optional and idTagInfo takes a reference, so null is
                    // handled here with the same key name.
                    if (entry.idTagInfo)
                        idTagInfo(line, *entry.idTagInfo);
                    else
                        line.text("idTagInfo", nullptr);
                    line.closeEntry();
                }
                line.close();
            }
            line.enumeration("updateType", OCPP_UpdateType, r.updateType);
        },
        statusAnswer<OCPP_UpdateStatus>);
}

void setChargingProfileToString(CentralSystemLogFormat_v16 form, const char* identity, void* record,
                                int* result, char* out) {
    central<cp__SetChargingProfileRequest, cp__SetChargingProfileResponse>(
        form, identity, record, result, out,
        [](Line& line, const cp__SetChargingProfileRequest& r) {
            line.number("connectorId", r.connectorId);
            if (!r.csChargingProfiles) {
                line.text("csChargingProfiles", nullptr);
                return;
            }
            // Gives the profile the name it has in this request; remoteStartTransactionToString
            // wraps the same pairs as "chargingProfile".
            line.open("csChargingProfiles");
            chargingProfile(line, *r.csChargingProfiles);
            line.close();
        },
        statusAnswer<OCPP_ChargingProfileStatus>);
}

void triggerMessageToString(CentralSystemLogFormat_v16 form, const char* identity, void* record,
                            int* result, char* out) {
    central<cp__TriggerMessageRequest, cp__TriggerMessageResponse>(
        form, identity, record, result, out,
        [](Line& line, const cp__TriggerMessageRequest& r) {
            line.enumeration("requestedMessage", OCPP_MessageTrigger, r.requestedMessage);
            line.number("connectorId", r.connectorId);
        },
        statusAnswer<OCPP_TriggerMessageStatus>);
}

void unlockConnectorToString(CentralSystemLogFormat_v16 form, const char* identity, void* record,
                             int* result, char* out) {
    central<cp__UnlockConnectorRequest, cp__UnlockConnectorResponse>(
        form, identity, record, result, out,
        [](Line& line, const cp__UnlockConnectorRequest& r) {
            line.number("connectorId", r.connectorId);
        },
        statusAnswer<OCPP_UnlockStatus>);
}

void updateFirmwareToString(CentralSystemLogFormat_v16 form, const char* identity, void* record,
                            int* result, char* out) {
    // The null answer writer means that the response form adds neither a status nor an error.
    central<cp__UpdateFirmwareRequest, cp__UpdateFirmwareResponse>(
        form, identity, record, result, out,
        [](Line& line, const cp__UpdateFirmwareRequest& r) {
            line.text("location", r.location);
            line.number("retries", r.retries);
            line.time("retrieveDate", &r.retrieveDate);
            line.number("retryInterval", r.retryInterval);
        },
        nullptr);
}

void dataTransferToString_v16(int form, const char* identity, void* record, int* result,
                              char* out) {
    // Needed ahead of the branch on identity, since the charge point's part below casts the record
    // without going through own.
    if (!record)
        return;
    // The identity tells the direction: if given, the record is one of the central system's calls,
    // otherwise one of the charge point's own. The record types differ, so a wrong identity leads
    // to a wrong cast.
    if (identity) {
        central<cp__DataTransferRequest, cp__DataTransferResponse>(
            static_cast<CentralSystemLogFormat_v16>(form), identity, record, result, out,
            [](Line& line, const cp__DataTransferRequest& r) {
                line.text("vendorId", r.vendorId);
                line.text("messageId", r.messageId);
                line.text("data", r.data);
            },
            [](Line& line, const cp__DataTransferResponse& a) {
                line.enumeration("status", OCPP_DataTransferStatus, a.status);
                line.text("data", a.data);
            });
        return;
    }
    Line line(out);
    if (form == ChargePointLogFormat_Request) {
        const auto& r = *static_cast<const DataTransferReqStruct_v16*>(record);
        // Keeps the identity key in the request text even though this direction has none to show.
        line.text("chargePointIdentity", nullptr);
        line.field("vendorId", r.vendorId);
        line.field("messageId", r.messageId, true);
        line.field("data", r.data, true);
    } else if (form == ChargePointLogFormat_Response) {
        const auto& a = *static_cast<const DataTransferConfStruct_v16*>(record);
        line.enumeration("status", OCPP_DataTransferStatus, a.status);
        // Unlike the central system's answer, this one ends without an error, and result is
        // ignored.
        line.field("data", a.data, true);
    }
}

// ---- Nested formatters ----

char* idTokenToString_v16(char* idTag, char* out) {
    // A null tag gets size 0 and is written as null. The return value is the buffer itself, so the
    // call can be used as an argument.
    Line line(out);
    idToken(line, idTag, idTag ? std::strlen(idTag) : 0);
    return out;
}

void idTagInfoStructToString(IdTagInfoStruct_v16* info, char* out) {
    if (!info)
        return;
    // The new Line starts without a comma, so a caller that adds this to existing text has to
    // write the separator beforehand.
    Line line(out);
    idTagInfoStruct(line, *info);
}

void idTagInfoToString(cp__IdTagInfo* info, char* out) {
    if (!info)
        return;
    Line line(out);
    idTagInfo(line, *info);
}

void meterValueToString_v16(MeterValueStruct_v16* value, char* out) {
    if (!value)
        return;
    Line line(out);
    // Adds the bare timestamp and sample pairs, with no braces around them.
    meterValue(line, *value);
}

void chargingScheduleToString(cp__ChargingSchedule* schedule, char* out) {
    if (!schedule)
        return;
    Line line(out);
    // The added text carries its own "chargingSchedule" key and braces.
    chargingSchedule(line, *schedule);
}

void chargingProfileToString(cp__ChargingProfile* profile, char* out) {
    if (!profile)
        return;
    Line line(out);
    // Here too the pairs come without a name or braces, in contrast to the schedule.
    chargingProfile(line, *profile);
}

void keyValueToString_v16(cp__KeyValue* entry, char* out) {
    if (!entry)
        return;
    Line line(out);
    // Adds one bracketed entry; a second call on the same buffer would put the next entry directly
    // behind it without a comma.
    keyValue(line, *entry);
}
