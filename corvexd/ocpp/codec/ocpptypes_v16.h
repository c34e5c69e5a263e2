// The numbering of every OCPP 1.6 enumeration (value <-> text) and the conversions between
// time values and OCPP date-time texts. Stateless; any thread may call.
#pragma once

#include <sys/time.h>
#include <cstdint>

// OCPP date-times past 2038 (a card expiry in 2099) need a 64-bit time_t.
static_assert(sizeof(time_t) >= 8, "the OCPP codec needs a 64-bit time_t");

// One OCPP 1.6 enumeration type each, in the alphabetical order of the type names.
enum OcppTypeItem : int32_t {
    OCPP_AuthorizationStatus = 0,
    OCPP_AvailabilityStatus,
    OCPP_AvailabilityType,
    OCPP_CancelReservationStatus,
    OCPP_ChargePointErrorCode,
    OCPP_ChargePointStatus,
    OCPP_ChargingProfileKindType,
    OCPP_ChargingProfilePurposeType,
    OCPP_ChargingProfileStatus,
    OCPP_ChargingRateUnitType,
    OCPP_ClearCacheStatus,
    OCPP_ClearChargingProfileStatus,
    OCPP_ConfigurationStatus,
    OCPP_DataTransferStatus,
    OCPP_DiagnosticsStatus,
    OCPP_FirmwareStatus,
    OCPP_GetCompositeScheduleStatus,
    OCPP_Location,
    OCPP_Measurand,
    OCPP_MessageTrigger,
    OCPP_Phase,
    OCPP_ReadingContext,
    OCPP_Reason,
    OCPP_RecurrencyKindType,
    OCPP_RegistrationStatus,
    OCPP_RemoteStartStopStatus,
    OCPP_ReservationStatus,
    OCPP_ResetStatus,
    OCPP_ResetType,
    OCPP_TriggerMessageStatus,
    OCPP_UnitOfMeasure,
    OCPP_UnlockStatus,
    OCPP_UpdateStatus,
    OCPP_UpdateType,
    OCPP_ValueFormat,
    OCPP_TypeItemNone = 35,  // selects no list: every lookup fails
};

struct OcppTypeMember_v16 {
    int32_t value;
    const char* text;  // as OCPP 1.6 spells it; at most 31 characters
};

struct OcppTypeList_v16 {
    OcppTypeItem item;
    const OcppTypeMember_v16* members;
    int32_t count;
};

// Row k describes item k. Values are the program's own numbering, stored in databases and
// passed between threads; look members up by value, never by position.
extern const OcppTypeList_v16 status_strings_v16[35];

// Every enumeration text fits this buffer with its terminator.
constexpr int OCPP_ENUM_TEXT_SIZE = 32;

// Copies the text of value into out (at most size - 1 characters, terminated): 0; -1 and
// out untouched for an unknown item or value.
int status_to_string_v16(OcppTypeItem item, int value, char* out, int size);
// Exact, case-sensitive lookup of text: stores its value and returns 0; -1 and value untouched.
int string_to_status_v16(OcppTypeItem item, const char* text, int* value);

// Seconds (64-bit) of t, microseconds carried over with truncation toward zero.
int64_t time_to_sec_v16(timeval t, int64_t* out);
// Milliseconds of t as the unsigned pattern of the signed 64-bit value.
uint64_t time_to_msec_v16(timeval t, uint64_t* out);
// The wall clock in milliseconds (time stamps only, never for time-outs).
int64_t getTime_v16();
// Hour of the day, 0 to 23, in the process's local time zone.
int getLocalHour_v16();

// Formats t in UTC. The format goes through strftime, then its "%03u" (written "%%03u"
// in the format) becomes the milliseconds. The time is normalised first; seconds before
// 1970 count as 0. Returns the length written (at most size - 1), 0 when nothing was written.
int time_to_string_v16(const timeval* t, const char* format, int size, char* out);
// The payload and the log formats (30-byte buffers give 24 and 23 characters).
extern const char* const OCPP_TIME_FORMAT_PAYLOAD;
extern const char* const OCPP_TIME_FORMAT_LOG;
constexpr int OCPP_TIME_TEXT_SIZE = 30;

// Reads back a date-time text the station wrote itself (its databases keep UTC without a
// zone): "YYYY-MM-DDTHH:MM:SS" (or a space for "T") with an optional fraction ("." or ",")
// and zone. A text without a zone, or with "Z", reads as UTC; "+hh:mm", "+hhmm" or "+hh"
// (or "-") is applied. A day past the end of its month is refused. The fraction is added to
// out->tv_usec (callers clear out first). Returns 1 parsed, 0 not parsed (out untouched).
// Texts from the central system go through string_to_datetime_v16.
int string_to_time_v16(const char* text, timeval* out);
// Reads a date-time from the central system as the OCPP schema's "date-time" format (RFC
// 3339) has it, and nothing else: "YYYY-MM-DDTHH:MM:SS", an optional "." with one or more
// digits (those past the sixth are dropped), then "Z" or "+hh:mm"/"-hh:mm" with hh at most 23
// and mm at most 59; "T" and "Z" may be lower case; nothing may follow. Every field must exist:
// month 1-12, the day within its month (29 February only in leap years), hour 0-23, minute
// 0-59, second 0-59. Second 60 is a leap second and is taken only where its UTC time is
// 23:59:60; POSIX time counts no leap seconds, so it reads as the next day's first second.
// Returns 1 parsed (out := the time), 0 refused (out untouched).
int string_to_datetime_v16(const char* text, timeval* out);
