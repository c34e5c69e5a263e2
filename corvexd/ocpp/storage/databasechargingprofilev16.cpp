// The charging-profile file: one profile table and one period table per purpose. Every
// field travels as text (numbers in decimal, enumerations as their OCPP texts, times as UTC
// texts without a zone); a row that does not fit the records is not read.
#include "databasechargingprofilev16.h"

#include <cstring>
#include <string>

#include "converters.h"
#include "ocpptypes_v16.h"
#include "qv_string.h"

namespace {

// Keeps charging profiles and their schedule periods in SQLite, each row found by slot number and,
// for a period, its number within the slot. Writers check the table number, turn the fields into
// texts and then update or insert within changeAtOnce. Readers fetch text cells under writeLock,
// parse them into a zeroed record and hand it out only if its numbers and text fields fit. A
// profile and its periods are separate rows that callers write, read and delete separately;
// rewrite lets them group such calls into one change.
enum ProfileColumn {
    kSeqNo = 0,
    kConnectorId,
    kChargingProfileId,
    kTransactionId,
    kStackLevel,
    kPurpose,
    kKind,
    kRecurrencyKind,
    kValidFrom,
    kValidTo,
    kDuration,
    kStartSchedule,
    kChargingRateUnit,
    kMinChargingRate,
    kPeriodCount,
    kProfileColumnCount
};

// These numbers index both kPeriodColumns and the cells of a row that was read, so the order here
// and in that array must stay the same.
enum PeriodColumn {
    kPeriodSeqNo = 0,
    kPeriodId,
    kStartPeriod,
    kPowerLimit,
    kNumberPhases,
    kPeriodColumnCount
};

// Looked up by ProfileColumn, as in kProfileColumns[kSeqNo].name, so each entry must stand at the
// position of its enumerator.
const db_column kProfileColumns[] = {
    {kSeqNo, "seqNo", "INTEGER"},
    {kConnectorId, "connectorId", "INTEGER"},
    {kChargingProfileId, "chargingProfileId", "INTEGER"},
    {kTransactionId, "transactionId", "INTEGER"},
    {kStackLevel, "stackLevel", "INTEGER"},
    {kPurpose, "chargingProfilePurpose", "VARCHAR(128)"},
    {kKind, "chargingProfileKind", "VARCHAR(128)"},
    {kRecurrencyKind, "recurrencyKind", "VARCHAR(128)"},
    {kValidFrom, "validFrom", "VARCHAR(128)"},
    {kValidTo, "validTo", "VARCHAR(128)"},
    {kDuration, "duration", "INTEGER"},
    {kStartSchedule, "startSchedule", "VARCHAR(128)"},
    {kChargingRateUnit, "chargingRateUnit", "VARCHAR(128)"},
    {kMinChargingRate, "minChargingRate", "VARCHAR(128)"},
    {kPeriodCount, "sizeChargingSchedulePeriod", "INTEGER"},
};
// Catches a missing or extra entry, but not two entries in the wrong order.
static_assert(sizeof(kProfileColumns) / sizeof(kProfileColumns[0]) == kProfileColumnCount);

const db_column kPeriodColumns[] = {
    {kPeriodSeqNo, "seqNo", "INTEGER"},         {kPeriodId, "periodId", "INTEGER"},
    {kStartPeriod, "startPeriod", "INTEGER"},   {kPowerLimit, "powerLimit", "VARCHAR(128)"},
    {kNumberPhases, "numberPhases", "INTEGER"},
};
static_assert(sizeof(kPeriodColumns) / sizeof(kPeriodColumns[0]) == kPeriodColumnCount);

// Also indexed directly by table number. Each even number is a profile table and the odd number
// after it holds the periods of the same purpose, so purpose 1 has tables 2 and 3.
const db_table kTables[CHARGING_PROFILE_TABLE_COUNT] = {
    {0, "charging_profile_ChargePointMaxProfile", kProfileColumns, kProfileColumnCount, nullptr,
     -1},
    {1, "charging_schedule_period_ChargePointMaxProfile", kPeriodColumns, kPeriodColumnCount,
     nullptr, -1},
    {2, "charging_profile_TxDefaultProfile", kProfileColumns, kProfileColumnCount, nullptr, -1},
    {3, "charging_schedule_period_TxDefaultProfile", kPeriodColumns, kPeriodColumnCount, nullptr,
     -1},
    {4, "charging_profile_TxProfile", kProfileColumns, kProfileColumnCount, nullptr, -1},
    {5, "charging_schedule_period_TxProfile", kPeriodColumns, kPeriodColumnCount, nullptr, -1},
};

// Has to pass before kTables is indexed.
bool validTable(int table) {
    return table >= 0 && table < CHARGING_PROFILE_TABLE_COUNT;
}

bool profileTable(int table) {
    return validTable(table) && table % 2 == 0;
}

bool periodTable(int table) {
    return validTable(table) && table % 2 == 1;
}

// Decimal text of an integer column.
struct IntText {
    // Room for the longest int, -2147483648, with its terminator. The text lives in the object, so
    // a row's objects must stay in scope until the statement has run.
    char text[16] = {};
    explicit IntText(int value) { itostr(value, text); }
};

// An enumeration's OCPP text; empty for a value the list does not hold.
struct EnumText {
    // Zeroed first, so the text is empty if the conversion writes nothing.
    char text[OCPP_ENUM_TEXT_SIZE] = {};
    EnumText(OcppTypeItem list, int value) {
        status_to_string_v16(list, value, text, sizeof(text));
    }
};

// A time as UTC text; an absent time (0 seconds or less) as the empty text, which reads
// back as 0.
struct TimeText {
    char text[OCPP_TIME_TEXT_SIZE] = {};
    explicit TimeText(const timeval& t) {
        if (t.tv_sec > 0)
            time_to_string_v16(&t, OCPP_TIME_FORMAT_LOG, sizeof(text), text);
    }
};

// A record's text field holds at most 15 characters and its terminator.
bool terminated(const char (&field)[CHARGING_PROFILE_TEXT_SIZE]) {
    // The search is bounded by the field, so it is also correct for one without a terminator.
    // Writers ask this before they pass the field on as a C string.
    return std::memchr(field, '\0', sizeof(field)) != nullptr;
}

timeval readTime(const char* text) {
    timeval t{};
    // A failed parse may have set part of t, so it is cleared again. A time that cannot be read
    // thus becomes an absent one and does not reject the row.
    if (!string_to_time_v16(text, &t))
        t = timeval{};
    return t;
}

// Reads a cell into a record field; false when it does not fit.
template <size_t N>
bool readText(char (&field)[N], const char* cell) {
    // The terminator needs a place too: a field of 16 takes 15 characters, and a cell of 16 is
    // refused rather than cut.
    if (std::strlen(cell) >= N)
        return false;
    qv_copy_field(field, cell);
    return true;
}

}  // namespace

const ocpp_database db_charging_profile_v16 = {"ocpp16-charging-profile.sqlite3", kTables,
                                               CHARGING_PROFILE_TABLE_COUNT};

DatabaseChargingProfileV16::DatabaseChargingProfileV16(QuovantIndex index, const QString& folder,
                                                       QObject* parent)
    : DatabaseObjectV16(&db_charging_profile_v16, index, folder, parent) {}

// Writes the profile row only. The period count goes into it, but the periods themselves must be
// written one by one with addrow_Period into the next table.
OCPP_ERROR_v16 DatabaseChargingProfileV16::addrow_Profile_and_Schedule(int table,
                                                                       charging_profile_v16 profile,
                                                                       int seqNo) {
    if (!validTable(table))
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    const cs_charging_profiles_v16& p = profile.chargingProfiles;
    const charging_schedule_v16& s = p.chargingSchedule;
    // A period table is refused because its columns differ, and an unterminated rate because it is
    // passed on below as a C string.
    if (!profileTable(table) || !terminated(s.minChargingRate))
        return OCPP_ERROR_v16::DATABASEINVALIDDATA;

    // Named objects rather than temporaries, because columns and where refer to their texts until
    // the statement has run.
    const IntText seq(seqNo), connector(profile.connectorId), id(p.chargingProfileId),
        transaction(p.transactionId), level(p.stackLevel), duration(s.duration),
        count(s.sizechargingSchedulePeriod);
    const EnumText purpose(OCPP_ChargingProfilePurposeType, p.chargingProfilePurpose),
        kind(OCPP_ChargingProfileKindType, p.chargingProfileKind),
        recurrency(OCPP_RecurrencyKindType, p.recurrencyKind),
        unit(OCPP_ChargingRateUnitType, s.chargingRateUnit);
    const TimeText validFrom(p.validFrom), validTo(p.validTo), start(s.startSchedule);
    const db_column_data columns[kProfileColumnCount] = {
        {kSeqNo, seq.text},
        {kConnectorId, connector.text},
        {kChargingProfileId, id.text},
        {kTransactionId, transaction.text},
        {kStackLevel, level.text},
        {kPurpose, purpose.text},
        {kKind, kind.text},
        {kRecurrencyKind, recurrency.text},
        {kValidFrom, validFrom.text},
        {kValidTo, validTo.text},
        {kDuration, duration.text},
        {kStartSchedule, start.text},
        {kChargingRateUnit, unit.text},
        {kMinChargingRate, s.minChargingRate},
        {kPeriodCount, count.text},
    };
    const db_where_data where[] = {{kProfileColumns[kSeqNo].name, seq.text}};
    // The look-up and the write form one change, so no other writer using this lock can add the
    // same seqNo in between and cause a second row. The look-up takes the lock itself, so locking
    // must nest on one thread.
    return changeAtOnce([&] {
        if (check_chargingProfile_exists(seq.text, table))
            return db_update_v16(descriptor(), handle(), table, kProfileColumnCount, columns, 1,
                                 where);
        return db_insert_v16(descriptor(), handle(), table, kProfileColumnCount, columns);
    });
}

// A row is keyed by seqNo and periodId together. The record does not contain its own number, so
// the caller supplies it and must use the same one to read the period back.
OCPP_ERROR_v16 DatabaseChargingProfileV16::addrow_Period(int table,
                                                         charging_schedule_period_v16 period,
                                                         int seqNo, int periodId) {
    if (!validTable(table))
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    if (!periodTable(table) || !terminated(period.limit))
        return OCPP_ERROR_v16::DATABASEINVALIDDATA;
    const IntText seq(seqNo), number(periodId), start(period.startPeriod),
        phases(period.numberPhases);
    const db_column_data columns[kPeriodColumnCount] = {
        {kPeriodSeqNo, seq.text},    {kPeriodId, number.text},     {kStartPeriod, start.text},
        {kPowerLimit, period.limit}, {kNumberPhases, phases.text},
    };
    const db_where_data where[] = {{kPeriodColumns[kPeriodSeqNo].name, seq.text},
                                   {kPeriodColumns[kPeriodId].name, number.text}};
    // An existing row is overwritten, not duplicated. Rows with higher period numbers left from a
    // longer schedule are not touched here.
    return changeAtOnce([&] {
        if (db_exists_v16_chargingProfile(descriptor(), handle(), table, 2, where))
            return db_update_v16(descriptor(), handle(), table, kPeriodColumnCount, columns, 2,
                                 where);
        return db_insert_v16(descriptor(), handle(), table, kPeriodColumnCount, columns);
    });
}

// Fills the profile without its periods: the count is set while the period array stays zero, and
// the caller fetches each period with getrow_Period. On 0 the caller's record is unchanged.
int DatabaseChargingProfileV16::getrow_Profile_and_Schedule(int table, int seqNo,
                                                            charging_profile_v16* out) {
    if (!profileTable(table) || !out)
        return 0;
    const std::string columns = db_column_list_v16(kTables[table]);
    // seqNo is bound to the question mark and is not part of the statement text.
    const std::string clause = std::string("WHERE ") + kProfileColumns[kSeqNo].name + " = ?";
    sqlite_cell cells[kProfileColumnCount] = {};
    {
        // The block ends the lock before parsing, which works on the local cells only.
        auto lock = writeLock();
        if (db_lookup_getfileds_v16(descriptor(), handle(), table, kProfileColumnCount,
                                    columns.c_str(), clause.c_str(), cells,
                                    {seqNo}) != OCPP_ERROR_v16::NONE)
            return 0;
    }

    charging_profile_v16 row;
    // Gives fields that are not read from the row, such as the periods, a defined value of 0.
    std::memset(&row, 0, sizeof(row));
    cs_charging_profiles_v16& p = row.chargingProfiles;
    charging_schedule_v16& s = p.chargingSchedule;
    // One number that does not parse, or a rate text that is too long, rejects the whole row
    // before out is touched.
    if (!atoi_checked(cells[kConnectorId], &row.connectorId) ||
        !atoi_checked(cells[kChargingProfileId], &p.chargingProfileId) ||
        !atoi_checked(cells[kTransactionId], &p.transactionId) ||
        !atoi_checked(cells[kStackLevel], &p.stackLevel) ||
        !atoi_checked(cells[kDuration], &s.duration) ||
        !atoi_checked(cells[kPeriodCount], &s.sizechargingSchedulePeriod) ||
        !readText(s.minChargingRate, cells[kMinChargingRate]))
        return 0;
    int value = 0;
    // An unknown text does not reject the row: the field keeps the 0 from the memset. value may be
    // left over from an earlier field, so it is used only after a successful conversion.
    if (string_to_status_v16(OCPP_ChargingProfilePurposeType, cells[kPurpose], &value) == 0)
        p.chargingProfilePurpose = value;
    if (string_to_status_v16(OCPP_ChargingProfileKindType, cells[kKind], &value) == 0)
        p.chargingProfileKind = value;
    // Set beforehand because the 0 from the memset would mean Daily, and a profile without
    // recurrence would then repeat every day.
    p.recurrencyKind = RecurrencyKind_None;
    if (string_to_status_v16(OCPP_RecurrencyKindType, cells[kRecurrencyKind], &value) == 0)
        p.recurrencyKind = value;
    if (string_to_status_v16(OCPP_ChargingRateUnitType, cells[kChargingRateUnit], &value) == 0)
        s.chargingRateUnit = value;
    p.validFrom = readTime(cells[kValidFrom]);
    p.validTo = readTime(cells[kValidTo]);
    s.startSchedule = readTime(cells[kStartSchedule]);
    *out = row;
    return 1;
}

// Works like the profile reader, with both key parts bound in the order of the question marks:
// seqNo, then periodId. startPeriod, the phase count and the limit text must all fit, or the
// answer is 0.
int DatabaseChargingProfileV16::getrow_Period(int table, int seqNo, int periodId,
                                              charging_schedule_period_v16* out) {
    if (!periodTable(table) || !out)
        return 0;
    const std::string columns = db_column_list_v16(kTables[table]);
    const std::string clause = std::string("WHERE ") + kPeriodColumns[kPeriodSeqNo].name +
                               " = ? AND " + kPeriodColumns[kPeriodId].name + " = ?";
    sqlite_cell cells[kPeriodColumnCount] = {};
    {
        auto lock = writeLock();
        if (db_lookup_getfileds_v16(descriptor(), handle(), table, kPeriodColumnCount,
                                    columns.c_str(), clause.c_str(), cells,
                                    {seqNo, periodId}) != OCPP_ERROR_v16::NONE)
            return 0;
    }
    charging_schedule_period_v16 row;
    std::memset(&row, 0, sizeof(row));
    if (!atoi_checked(cells[kStartPeriod], &row.startPeriod) ||
        !atoi_checked(cells[kNumberPhases], &row.numberPhases) ||
        !readText(row.limit, cells[kPowerLimit]))
        return 0;
    *out = row;
    return 1;
}

// Period tables are accepted too. Their key column is also called seqNo, so with an odd table the
// condition matches all periods of that slot; with an even one it matches the profile row and
// leaves its periods in place.
OCPP_ERROR_v16 DatabaseChargingProfileV16::deleterow_Profile_and_Schedule(int table, int seqNo) {
    if (!validTable(table))
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    const IntText seq(seqNo);
    const db_where_data where[] = {{kProfileColumns[kSeqNo].name, seq.text}};
    auto lock = writeLock();
    return db_delete_v16(descriptor(), handle(), table, 1, where);
}

// Both parts of the key are in the condition, so the slot's other periods stay. The count in the
// profile row is not adjusted.
OCPP_ERROR_v16 DatabaseChargingProfileV16::deleterow_Period(int table, int seqNo, int periodId) {
    if (!validTable(table))
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    const IntText seq(seqNo), number(periodId);
    const db_where_data where[] = {{kPeriodColumns[kPeriodSeqNo].name, seq.text},
                                   {kPeriodColumns[kPeriodId].name, number.text}};
    auto lock = writeLock();
    return db_delete_v16(descriptor(), handle(), table, 2, where);
}

// seqNo comes as text because the writer has already converted it for its columns. On a period
// table the answer is 1 when the slot has at least one period.
int DatabaseChargingProfileV16::check_chargingProfile_exists(const char* seqNo, int table) {
    if (!validTable(table) || !seqNo)
        return 0;
    const db_where_data where[] = {{kProfileColumns[kSeqNo].name, seqNo}};
    auto lock = writeLock();
    return db_exists_v16_chargingProfile(descriptor(), handle(), table, 1, where) ? 1 : 0;
}

int DatabaseChargingProfileV16::count_Profile_and_Schedule(int table) {
    // An unknown table counts as 0, the same answer as an empty one.
    if (!validTable(table))
        return 0;
    auto lock = writeLock();
    return db_data_count_v16(descriptor(), handle(), table);
}

int DatabaseChargingProfileV16::count_Period(int table) {
    // Counting does not depend on the columns, so one method serves both kinds of table.
    return count_Profile_and_Schedule(table);
}

// Empties one table. For a whole purpose the caller must clear both the profile table and the
// period table after it.
OCPP_ERROR_v16 DatabaseChargingProfileV16::clear(int table) {
    if (!validTable(table))
        return OCPP_ERROR_v16::DATABASENOTEXIST;
    auto lock = writeLock();
    return db_clear_v16(descriptor(), handle(), table);
}

// All six tables are emptied as one change. The first failure ends the loop, and its code is
// handed to changeAtOnce instead of going on with the remaining tables.
OCPP_ERROR_v16 DatabaseChargingProfileV16::clear_all() {
    return changeAtOnce([&] {
        for (int table = 0; table < CHARGING_PROFILE_TABLE_COUNT; ++table) {
            const OCPP_ERROR_v16 result = db_clear_v16(descriptor(), handle(), table);
            if (result != OCPP_ERROR_v16::NONE)
                return result;
        }
        return OCPP_ERROR_v16::NONE;
    });
}

// The lambda reports NONE whatever the statements did, so the result speaks for the transaction as
// a whole and not for single writes. Callers who need those results must collect them inside
// writes.
OCPP_ERROR_v16 DatabaseChargingProfileV16::rewrite(const std::function<void()>& writes) {
    bool ran = false;
    const OCPP_ERROR_v16 result = changeAtOnce([&] {
        // Tells a transaction that never began from one that failed after writes had run. Going by
        // result alone would run writes a second time in the latter case.
        ran = true;
        writes();
        return OCPP_ERROR_v16::NONE;
    });
    // Without a transaction (no file, or it cannot begin) the writes still run, one by one:
    // the caller's own changes in memory must happen all the same.
    if (!ran) {
        // Held across all the writes to keep other threads out between them. Methods of this class
        // called from writes take the lock again on the same thread. The result returned is still
        // the code of the failed start.
        auto lock = writeLock();
        writes();
    }
    return result;
}
