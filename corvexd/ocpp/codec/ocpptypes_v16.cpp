/*
 * Translates between the numbers and texts of the OCPP enumerations and between timeval values and
 * their text forms. The enumeration side rests on constant member lists gathered in one table
 * indexed by OcppTypeItem; both directions reach it through listOf and search the chosen list from
 * its start. The time side formats in two passes, because strftime has no conversion for
 * milliseconds. It parses either leniently through strptime or strictly digit by digit, with
 * shared helpers for fractions and month lengths. Enumeration lookups return 0 or -1, while the
 * time parsers return 1 or 0, so the results must not be tested alike.
 */
#include "ocpptypes_v16.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

// Variadic because the preprocessor splits the braced members at their commas; __VA_ARGS__ puts
// them back together as one initialiser.
#define OCPP_LIST(name, ...) const OcppTypeMember_v16 name[] = {__VA_ARGS__};

// The number in each pair is the value the records carry and the text is its spelling in a
// message. Lookups compare these numbers and never use the position, so a list may stand in any
// order, as kConfigurationStatus does.
OCPP_LIST(kAuthorizationStatus, {0, "Accepted"}, {1, "Blocked"}, {2, "Expired"}, {3, "Invalid"},
          {4, "ConcurrentTx"})
OCPP_LIST(kAvailabilityStatus, {0, "Accepted"}, {1, "Rejected"}, {2, "Scheduled"})
OCPP_LIST(kAvailabilityType, {0, "Inoperative"}, {1, "Operative"})
OCPP_LIST(kAcceptedRejected, {0, "Accepted"}, {1, "Rejected"})
OCPP_LIST(kChargePointErrorCode, {0, "ConnectorLockFailure"}, {1, "EVCommunicationError"},
          {2, "GroundFailure"}, {3, "HighTemperature"}, {4, "InternalError"},
          {5, "LocalListConflict"}, {6, "NoError"}, {7, "OtherError"}, {8, "OverCurrentFailure"},
          {9, "OverVoltage"}, {10, "PowerMeterFailure"}, {11, "PowerSwitchFailure"},
          {12, "ReaderFailure"}, {13, "ResetFailure"}, {14, "UnderVoltage"}, {15, "WeakSignal"})
OCPP_LIST(kChargePointStatus, {0, "Available"}, {1, "Preparing"}, {2, "Charging"},
          {3, "SuspendedEVSE"}, {4, "SuspendedEV"}, {5, "Finishing"}, {6, "Reserved"},
          {7, "Unavailable"}, {8, "Faulted"})
OCPP_LIST(kChargingProfileKindType, {0, "Absolute"}, {1, "Recurring"}, {2, "Relative"})
OCPP_LIST(kChargingProfilePurposeType, {0, "ChargePointMaxProfile"}, {1, "TxDefaultProfile"},
          {2, "TxProfile"})
OCPP_LIST(kChargingProfileStatus, {0, "Accepted"}, {1, "Rejected"}, {2, "NotSupported"})
OCPP_LIST(kChargingRateUnitType, {0, "W"}, {1, "A"})
OCPP_LIST(kClearChargingProfileStatus, {0, "Accepted"}, {1, "Unknown"})
OCPP_LIST(kConfigurationStatus, {0, "Accepted"}, {3, "Rejected"}, {2, "RebootRequired"},
          {1, "NotSupported"})
OCPP_LIST(kDataTransferStatus, {0, "Accepted"}, {1, "Rejected"}, {2, "UnknownMessageId"},
          {3, "UnknownVendorId"})
OCPP_LIST(kDiagnosticsStatus, {0, "Idle"}, {1, "Uploaded"}, {2, "UploadFailed"}, {3, "Uploading"})
OCPP_LIST(kFirmwareStatus, {0, "Downloaded"}, {1, "DownloadFailed"}, {2, "Downloading"},
          {3, "Idle"}, {4, "InstallationFailed"}, {5, "Installed"}, {6, "Installing"})
OCPP_LIST(kLocation, {0, "Body"}, {1, "Cable"}, {2, "EV"}, {3, "Inlet"}, {4, "Outlet"})
OCPP_LIST(kMeasurand, {0, "Current.Export"}, {1, "Current.Import"}, {2, "Current.Offered"},
          {3, "Energy.Active.Export.Register"}, {4, "Energy.Active.Import.Register"},
          {5, "Energy.Reactive.Export.Register"}, {6, "Energy.Reactive.Import.Register"},
          {7, "Energy.Active.Export.Interval"}, {8, "Energy.Active.Import.Interval"},
          {9, "Energy.Reactive.Export.Interval"}, {10, "Energy.Reactive.Import.Interval"},
          {11, "Frequency"}, {12, "Power.Active.Export"}, {13, "Power.Active.Import"},
          {14, "Power.Factor"}, {15, "Power.Offered"}, {16, "Power.Reactive.Export"},
          {17, "Power.Reactive.Import"}, {18, "RPM"}, {19, "SoC"}, {20, "Temperature"},
          {21, "Voltage"})
OCPP_LIST(kMessageTrigger, {0, "BootNotification"}, {1, "DiagnosticsStatusNotification"},
          {2, "FirmwareStatusNotification"}, {3, "Heartbeat"}, {4, "MeterValues"},
          {5, "StatusNotification"})
OCPP_LIST(kPhase, {0, "L1"}, {1, "L2"}, {2, "L3"}, {3, "N"}, {4, "L1-N"}, {5, "L2-N"}, {6, "L3-N"},
          {7, "L1-L2"}, {8, "L2-L3"}, {9, "L3-L1"})
OCPP_LIST(kReadingContext, {0, "Interruption.Begin"}, {1, "Interruption.End"}, {2, "Other"},
          {3, "Sample.Clock"}, {4, "Sample.Periodic"}, {5, "Transaction.Begin"},
          {6, "Transaction.End"}, {7, "Trigger"})
OCPP_LIST(kReason, {0, "EmergencyStop"}, {1, "EVDisconnected"}, {2, "HardReset"}, {3, "Local"},
          {4, "Other"}, {5, "PowerLoss"}, {6, "Reboot"}, {7, "Remote"}, {8, "SoftReset"},
          {9, "UnlockCommand"}, {10, "DeAuthorized"})
OCPP_LIST(kRecurrencyKindType, {0, "Daily"}, {1, "Weekly"})
OCPP_LIST(kRegistrationStatus, {0, "Accepted"}, {1, "Pending"}, {2, "Rejected"})
OCPP_LIST(kReservationStatus, {0, "Accepted"}, {1, "Faulted"}, {2, "Occupied"}, {3, "Rejected"},
          {4, "Unavailable"})
OCPP_LIST(kResetType, {0, "Hard"}, {1, "Soft"})
OCPP_LIST(kTriggerMessageStatus, {0, "Accepted"}, {1, "Rejected"}, {2, "NotImplemented"})
OCPP_LIST(kUnitOfMeasure, {0, "Wh"}, {1, "kWh"}, {2, "varh"}, {3, "kvarh"}, {4, "W"}, {5, "kW"},
          {6, "VA"}, {7, "kVA"}, {8, "var"}, {9, "kvar"}, {10, "A"}, {11, "V"}, {12, "Celsius"},
          {13, "Fahrenheit"}, {14, "K"}, {15, "Percent"})
OCPP_LIST(kUnlockStatus, {0, "Unlocked"}, {1, "UnlockFailed"}, {2, "NotSupported"})
OCPP_LIST(kUpdateStatus, {0, "Accepted"}, {1, "Failed"}, {2, "NotSupported"},
          {3, "VersionMismatch"})
OCPP_LIST(kUpdateType, {0, "Differential"}, {1, "Full"})
OCPP_LIST(kValueFormat, {0, "Raw"}, {1, "SignedData"})

#undef OCPP_LIST

template <size_t N>
constexpr int32_t countOf(const OcppTypeMember_v16 (&)[N]) {
    // N is deduced from the array itself, so a count follows its list when members are added or
    // removed. A plain pointer would not compile here.
    return static_cast<int32_t>(N);
}

// Takes pointer and count from the same list name, so that a row cannot pair one list with the
// length of another.
#define OCPP_ROW(item, list) \
    { item, list, countOf(list) }

// The range check must come before the indexing, since an item may be any number cast to the
// enumeration. Null tells the callers that there is no such list.
const OcppTypeList_v16* listOf(OcppTypeItem item) {
    if (item < OCPP_AuthorizationStatus || item > OCPP_ValueFormat)
        return nullptr;
    return &status_strings_v16[item];
}

}  // namespace

// The order of the rows is binding: listOf uses the item as the index and does not look at the
// item stored in the row. A new item needs its row at the matching place, the array size raised,
// and the upper bound in listOf moved if it becomes the last. Several items share
// kAcceptedRejected, so a change to that list reaches all of them.
const OcppTypeList_v16 status_strings_v16[35] = {
    OCPP_ROW(OCPP_AuthorizationStatus, kAuthorizationStatus),
    OCPP_ROW(OCPP_AvailabilityStatus, kAvailabilityStatus),
    OCPP_ROW(OCPP_AvailabilityType, kAvailabilityType),
    OCPP_ROW(OCPP_CancelReservationStatus, kAcceptedRejected),
    OCPP_ROW(OCPP_ChargePointErrorCode, kChargePointErrorCode),
    OCPP_ROW(OCPP_ChargePointStatus, kChargePointStatus),
    OCPP_ROW(OCPP_ChargingProfileKindType, kChargingProfileKindType),
    OCPP_ROW(OCPP_ChargingProfilePurposeType, kChargingProfilePurposeType),
    OCPP_ROW(OCPP_ChargingProfileStatus, kChargingProfileStatus),
    OCPP_ROW(OCPP_ChargingRateUnitType, kChargingRateUnitType),
    OCPP_ROW(OCPP_ClearCacheStatus, kAcceptedRejected),
    OCPP_ROW(OCPP_ClearChargingProfileStatus, kClearChargingProfileStatus),
    OCPP_ROW(OCPP_ConfigurationStatus, kConfigurationStatus),
    OCPP_ROW(OCPP_DataTransferStatus, kDataTransferStatus),
    OCPP_ROW(OCPP_DiagnosticsStatus, kDiagnosticsStatus),
    OCPP_ROW(OCPP_FirmwareStatus, kFirmwareStatus),
    OCPP_ROW(OCPP_GetCompositeScheduleStatus, kAcceptedRejected),
    OCPP_ROW(OCPP_Location, kLocation),
    OCPP_ROW(OCPP_Measurand, kMeasurand),
    OCPP_ROW(OCPP_MessageTrigger, kMessageTrigger),
    OCPP_ROW(OCPP_Phase, kPhase),
    OCPP_ROW(OCPP_ReadingContext, kReadingContext),
    OCPP_ROW(OCPP_Reason, kReason),
    OCPP_ROW(OCPP_RecurrencyKindType, kRecurrencyKindType),
    OCPP_ROW(OCPP_RegistrationStatus, kRegistrationStatus),
    OCPP_ROW(OCPP_RemoteStartStopStatus, kAcceptedRejected),
    OCPP_ROW(OCPP_ReservationStatus, kReservationStatus),
    OCPP_ROW(OCPP_ResetStatus, kAcceptedRejected),
    OCPP_ROW(OCPP_ResetType, kResetType),
    OCPP_ROW(OCPP_TriggerMessageStatus, kTriggerMessageStatus),
    OCPP_ROW(OCPP_UnitOfMeasure, kUnitOfMeasure),
    OCPP_ROW(OCPP_UnlockStatus, kUnlockStatus),
    OCPP_ROW(OCPP_UpdateStatus, kUpdateStatus),
    OCPP_ROW(OCPP_UpdateType, kUpdateType),
    OCPP_ROW(OCPP_ValueFormat, kValueFormat),
};

#undef OCPP_ROW

// The doubled percent sign survives strftime as "%03u", which the second pass of
// time_to_string_v16 replaces with the milliseconds. For 45 ms the text goes from ".%%03uZ" to
// ".%03uZ" to ".045Z".
const char* const OCPP_TIME_FORMAT_PAYLOAD = "%Y-%m-%dT%H:%M:%S.%%03uZ";
const char* const OCPP_TIME_FORMAT_LOG = "%Y-%m-%dT%H:%M:%S.%%03u";

// Returns 0 when the value is in the item's list and -1 otherwise; on -1 the buffer is left as it
// was, so a caller must not read it then.
int status_to_string_v16(OcppTypeItem item, int value, char* out, int size) {
    const OcppTypeList_v16* list = listOf(item);
    if (!list)
        return -1;
    // ConfigurationStatus 3, for example, is matched at index 1 and gives "Rejected"; indexing by
    // value would run into the wrong member.
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->members[i].value != value)
            continue;
        // A null buffer or a size of 0 turns the call into a pure test of whether the value is
        // known.
        if (out && size > 0) {
            // One byte is kept for the terminator. A longer text is cut without notice: "Accepted"
            // in a buffer of 5 becomes "Acce" and the result is still 0.
            const size_t length =
                std::min(std::strlen(list->members[i].text), static_cast<size_t>(size) - 1);
            std::memcpy(out, list->members[i].text, length);
            out[length] = '\0';
        }
        return 0;
    }
    return -1;
}

// The match is exact, including case, so "accepted" is unknown. On -1 the caller's value keeps
// what it held, which lets a default set beforehand stand.
int string_to_status_v16(OcppTypeItem item, const char* text, int* value) {
    const OcppTypeList_v16* list = listOf(item);
    if (!list || !text)
        return -1;
    for (int32_t i = 0; i < list->count; ++i) {
        if (std::strcmp(list->members[i].text, text) != 0)
            continue;
        if (value)
            *value = list->members[i].value;
        return 0;
    }
    return -1;
}

int64_t time_to_sec_v16(timeval t, int64_t* out) {
    // Whole seconds held in tv_usec are carried over: 10 s and 1500000 µs give 11. The rest is
    // dropped, not rounded.
    const int64_t seconds = static_cast<int64_t>(t.tv_sec) + t.tv_usec / 1000000;
    if (out)
        *out = seconds;
    return seconds;
}

uint64_t time_to_msec_v16(timeval t, uint64_t* out) {
    // The widening comes before the multiplication, so the product does not overflow where time_t
    // has 32 bits.
    const int64_t ms = static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_usec / 1000;
    // A time before 1970 becomes its two's complement pattern: -1 s is 2^64 - 1000. Casting back
    // to int64_t, as getTime_v16 does, restores -1000.
    const uint64_t pattern = static_cast<uint64_t>(ms);
    if (out)
        *out = pattern;
    return pattern;
}

// Milliseconds since 1970 from the wall clock. The value can jump when the system clock is set, so
// differences between two calls are not reliable durations.
int64_t getTime_v16() {
    timeval now{};
    gettimeofday(&now, nullptr);
    uint64_t ms = 0;
    return static_cast<int64_t>(time_to_msec_v16(now, &ms));
}

// The hour, 0 to 23, in the time zone of the process, unlike the UTC texts made below. A failed
// conversion gives 0, which a caller cannot tell from midnight.
int getLocalHour_v16() {
    const time_t now = time(nullptr);
    tm fields{};
    if (!localtime_r(&now, &fields))
        return 0;
    return fields.tm_hour;
}

// Returns the length without the terminator, or 0 on failure. With an unusable argument nothing is
// written; later failures leave an empty string.
int time_to_string_v16(const timeval* t, const char* format, int size, char* out) {
    if (!t || !format || !out || size <= 0)
        return 0;
    // Normalise, so that the milliseconds are always three digits of the same second.
    int64_t seconds = static_cast<int64_t>(t->tv_sec) + t->tv_usec / 1000000;
    int64_t micros = t->tv_usec % 1000000;
    // The remainder takes the sign of tv_usec, so a negative one borrows a second: 10 s and -1500
    // µs become 9 s and 998500 µs, printed as 9.998.
    if (micros < 0) {
        micros += 1000000;
        seconds -= 1;
    }
    // Times before 1970 are shown with the first second of 1970.
    if (seconds < 0)
        seconds = 0;
    const time_t whole = static_cast<time_t>(seconds);
    tm fields{};
    gmtime_r(&whole, &fields);

    // The first pass keeps "%03u" (four characters for three digits): it gets the whole
    // buffer, and the length is checked on the final text.
    char first[256] = {};
    // strftime returns 0 when the result does not fit in the 256 bytes, and also when it is empty;
    // the buffer's contents are then not usable.
    if (strftime(first, sizeof first, format, &fields) == 0) {
        out[0] = '\0';
        return 0;
    }
    // Second pass: only "%03u" (the milliseconds) and "%%" are conversions here; the
    // text is never handed to printf.
    const unsigned ms = static_cast<unsigned>(micros / 1000);
    int length = 0;
    bool overflow = false;
    auto put = [&](char c) {
        // The last byte stays reserved for the terminator. Characters that do not fit only raise
        // the flag, and the loop runs on harmlessly.
        if (length < size - 1)
            out[length++] = c;
        else
            overflow = true;
    };
    for (const char* p = first; *p; ++p) {
        if (p[0] == '%' && std::strncmp(p, "%03u", 4) == 0) {
            // micros lies in 0 to 999999 after the normalisation, so ms is at most 999 and three
            // digits are enough.
            put(static_cast<char>('0' + ms / 100));
            put(static_cast<char>('0' + ms / 10 % 10));
            put(static_cast<char>('0' + ms % 10));
            // Three here and one from the loop header skip the four characters of "%03u".
            p += 3;
        } else if (p[0] == '%' && p[1] == '%') {
            put('%');
            ++p;
        } else {
            put(*p);
        }
    }
    // A text that does not fit is dropped whole, since a shortened timestamp could still look
    // valid. The payload format yields 24 characters for a four-digit year and so needs a size of
    // 25.
    if (overflow) {
        out[0] = '\0';
        return 0;
    }
    out[length] = '\0';
    return length;
}

namespace {

// Reads without moving p. The tests run left to right, so a terminator at p[0] stops them before
// p[1] is read.
bool twoDigits(const char* p, int* value) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9')
        return false;
    *value = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

// count decimal digits at p; p ends after them.
bool readDigits(const char*& p, int count, int* value) {
    // p and the caller's value change only once all digits are there. The first non-digit, the
    // terminator included, ends the reading, so a short text is not overrun.
    int number = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        number = number * 10 + (p[i] - '0');
    }
    *value = number;
    p += count;
    return true;
}

bool skipChar(const char*& p, char c) {
    if (*p != c)
        return false;
    ++p;
    return true;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month 1 to 12.
int daysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// "+hh:mm", "+hhmm" or "+hh" (or "-"): the offset east of UTC in seconds; p ends after it.
bool readOffset(const char*& p, int64_t* offset) {
    // The sign is kept apart from the hours, otherwise "-00:30" would lose it; here it gives
    // -1800.
    const int sign = *p == '-' ? -1 : 1;
    ++p;
    int hours = 0;
    int minutes = 0;
    if (!twoDigits(p, &hours))
        return false;
    p += 2;
    // After a colon the minutes are mandatory, while without one they are optional: "+0530" gives
    // 19800, and "+05" leaves minutes at 0 for 18000.
    if (*p == ':') {
        if (!twoDigits(p + 1, &minutes))
            return false;
        p += 3;
    } else if (twoDigits(p, &minutes)) {
        p += 2;
    }
    if (hours > 23 || minutes > 59)
        return false;
    *offset = sign * (hours * 3600 + minutes * 60);
    return true;
}

// Microseconds of the digits at p (at least one); digits past the sixth are dropped. p ends
// after the digits.
int64_t readFraction(const char*& p) {
    int64_t micros = 0;
    int64_t weight = 100000;
    // Each digit weighs a tenth of the one before: "25" gives 200000 + 50000 = 250000. After six
    // digits the weight is 0, so further digits are consumed but add nothing.
    for (; *p >= '0' && *p <= '9'; ++p) {
        micros += (*p - '0') * weight;
        weight /= 10;
    }
    return micros;
}

}  // namespace

// The lenient parser: it accepts "T" or a space between date and time, a missing zone, and short
// offsets. Returns 1 on success; on 0 the caller's timeval is untouched.
int string_to_time_v16(const char* text, timeval* out) {
    if (!text || !out)
        return 0;
    // Two colons are demanded up front, so a time without seconds is refused before strptime runs.
    const char* colon = std::strchr(text, ':');
    if (!colon || !std::strchr(colon + 1, ':'))
        return 0;
    const char* pattern = std::strchr(text, 'T') ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S";
    tm fields{};
    // strptime returns the first character it did not use, which is where a fraction or an offset
    // may begin.
    const char* p = strptime(text, pattern, &fields);
    if (!p)
        return 0;
    // strptime takes any day up to 31; mktime and timegm would roll 30 February over.
    const int year = fields.tm_year + 1900;
    if (fields.tm_mday > daysInMonth(year, fields.tm_mon + 1))
        return 0;

    int64_t micros = 0;
    // A separator counts only with a digit behind it. Both "." and "," introduce a fraction.
    if ((*p == '.' || *p == ',') && p[1] >= '0' && p[1] <= '9') {
        ++p;
        micros = readFraction(p);
    }
    // The station writes its own texts in UTC, with or without "Z".
    time_t seconds = timegm(&fields);
    if (*p == '+' || *p == '-') {
        int64_t offset = 0;
        if (!readOffset(p, &offset))
            return 0;
        // An offset east of UTC is ahead of it, hence the subtraction: 12:00:00+01:30 is 10:30:00
        // UTC.
        seconds = static_cast<time_t>(seconds - offset);
    }
    out->tv_sec = seconds;
    out->tv_usec += static_cast<suseconds_t>(micros);
    return 1;
}

// The strict parser: fixed digit counts, a "T" in either case, and a mandatory zone are required,
// and nothing may follow. Returns 1 or 0, and writes the result only after every check has passed.
int string_to_datetime_v16(const char* text, timeval* out) {
    if (!text || !out)
        return 0;
    const char* p = text;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The chain stops at the first mismatch, so p never moves past the terminator of a short text.
    if (!readDigits(p, 4, &year) || !skipChar(p, '-') || !readDigits(p, 2, &month) ||
        !skipChar(p, '-') || !readDigits(p, 2, &day))
        return 0;
    if (*p != 'T' && *p != 't')
        return 0;
    ++p;
    if (!readDigits(p, 2, &hour) || !skipChar(p, ':') || !readDigits(p, 2, &minute) ||
        !skipChar(p, ':') || !readDigits(p, 2, &second))
        return 0;
    // The month must be checked before daysInMonth, which uses it as an array index. Second 60
    // passes here and is judged once the offset is known.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return 0;

    int64_t micros = 0;
    if (*p == '.') {
        ++p;
        if (*p < '0' || *p > '9')
            return 0;
        micros = readFraction(p);
    }

    int offsetMinutes = 0;
    if (*p == 'Z' || *p == 'z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        const int sign = *p == '-' ? -1 : 1;
        ++p;
        int offsetHours = 0;
        int minutes = 0;
        // Unlike readOffset, this insists on the colon and the minutes: "+0530" and "+05" are
        // refused.
        if (!readDigits(p, 2, &offsetHours) || !skipChar(p, ':') || !readDigits(p, 2, &minutes) ||
            offsetHours > 23 || minutes > 59)
            return 0;
        // The sign covers hours and minutes together, so "-01:30" is -90 and not -30.
        offsetMinutes = sign * (offsetHours * 60 + minutes);
    } else {
        return 0;
    }
    // Catches trailing text, such as a second zone after "Z".
    if (*p != '\0')
        return 0;

    // A leap second exists only as 23:59:60 UTC.
    if (second == 60 && ((hour * 60 + minute - offsetMinutes) % 1440 + 1440) % 1440 != 1439)
        return 0;

    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;  // 60 rolls over into the next day's first second
    // timegm reads the fields as UTC whatever the process time zone is; the offset is then removed
    // in seconds.
    out->tv_sec = static_cast<time_t>(timegm(&fields) - static_cast<int64_t>(offsetMinutes) * 60);
    out->tv_usec = static_cast<suseconds_t>(micros);
    return 1;
}
