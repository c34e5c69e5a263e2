// The charging-profile database "ocpp16-charging-profile.sqlite3": per purpose one profile
// table and one period table, rows keyed by the profile's slot index (seqNo) in the store.
// maintainreq-cgi lists the tables by name with the sqlite3 tool: names and columns are
// fixed. Calls run on the caller's thread; the store keeps its own changes apart.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <functional>

#include "databaseobjectv16.h"

constexpr int MAX_SIZE_CHARGING_SCHEDULE_PERIOD = 32;
// Texts of the records hold at most 15 characters and their terminator.
constexpr int CHARGING_PROFILE_TEXT_SIZE = 16;
// Table numbers: the profile table of a purpose is 2 x purpose, its period table one more.
constexpr int CHARGING_PROFILE_TABLE_COUNT = 6;

struct charging_schedule_period_v16 {
    int32_t startPeriod;  // seconds from the start of the schedule
    char limit[CHARGING_PROFILE_TEXT_SIZE];  // decimal text
    int32_t numberPhases;
};

struct charging_schedule_v16 {
    int32_t duration;  // seconds, 0 when absent
    timeval startSchedule;  // 0 when absent
    int32_t chargingRateUnit;  // cp__ChargingRateUnitType
    int32_t sizechargingSchedulePeriod;  // 0 to 32
    charging_schedule_period_v16 chargingSchedulePeriod[MAX_SIZE_CHARGING_SCHEDULE_PERIOD];
    char minChargingRate[CHARGING_PROFILE_TEXT_SIZE];  // empty when absent
};

struct cs_charging_profiles_v16 {
    int32_t chargingProfileId;
    int32_t transactionId;  // 0 when absent
    int32_t stackLevel;
    int32_t chargingProfilePurpose;  // cp__ChargingProfilePurposeType
    int32_t chargingProfileKind;  // 0 Absolute, 1 Recurring, 2 Relative
    int32_t recurrencyKind;  // 0 Daily, 1 Weekly, -1 absent
    timeval validFrom;  // 0 when absent
    timeval validTo;  // 0 when absent
    charging_schedule_v16 chargingSchedule;
};

// One slot of the store; connectorId -1 marks a free slot.
struct charging_profile_v16 {
    int32_t connectorId;
    cs_charging_profiles_v16 chargingProfiles;
};

enum ChargingProfileKind_v16 : int32_t {
    ChargingProfileKind_Absolute = 0,
    ChargingProfileKind_Recurring = 1,
    ChargingProfileKind_Relative = 2,
};

enum RecurrencyKind_v16 : int32_t {
    RecurrencyKind_None = -1,
    RecurrencyKind_Daily = 0,
    RecurrencyKind_Weekly = 1,
};

extern const ocpp_database db_charging_profile_v16;

class DatabaseChargingProfileV16 : public DatabaseObjectV16 {
    Q_OBJECT
public:
    DatabaseChargingProfileV16(QuovantIndex index, const QString& folder,
                               QObject* parent = nullptr);

    // Codes of the table layer; a table number of 6 or more is DATABASENOTEXIST (0 for the
    // answers that are numbers). A profile row goes to an even table, a period row to an odd
    // one (DATABASEINVALIDDATA otherwise, and for a text field without its terminator).
    // Absent times (0 seconds) are written as the empty text and read back as 0; an unknown
    // recurrencyKind text reads back as -1.
    // Writes the profile row of seqNo: the existing row is updated, else one is inserted.
    OCPP_ERROR_v16 addrow_Profile_and_Schedule(int table, charging_profile_v16 profile, int seqNo);
    // Writes the period row of seqNo and periodId, updating or inserting.
    OCPP_ERROR_v16 addrow_Period(int table, charging_schedule_period_v16 period, int seqNo,
                                 int periodId);
    // 1 with out zeroed and filled; 0 with out untouched when there is no such row, or the
    // row does not fit the record (a text over 15 characters, an integer outside int). The
    // period count is read as stored.
    int getrow_Profile_and_Schedule(int table, int seqNo, charging_profile_v16* out);
    int getrow_Period(int table, int seqNo, int periodId, charging_schedule_period_v16* out);
    OCPP_ERROR_v16 deleterow_Profile_and_Schedule(int table, int seqNo);
    OCPP_ERROR_v16 deleterow_Period(int table, int seqNo, int periodId);
    // 1 when the profile table has a row with that seqNo.
    int check_chargingProfile_exists(const char* seqNo, int table);
    int count_Profile_and_Schedule(int table);
    int count_Period(int table);
    OCPP_ERROR_v16 clear(int table);
    OCPP_ERROR_v16 clear_all();
    // Runs the writes of one change in a single transaction, so that a power cut leaves the
    // tables as before or after it. The writes' own results are the caller's to look at.
    // writes runs exactly once: without a file, or when no transaction can begin, its
    // statements run one by one (and fail as they do without a file).
    OCPP_ERROR_v16 rewrite(const std::function<void()>& writes);
};
