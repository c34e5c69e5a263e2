// The charging-profile file as the web back end's sqlite3 tool sees it, profiles written and
// read back field by field, and rows planted by another program.
#include <time.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cchargingprofilev16.h"
#include "charging_profile_builder.h"
#include "databasechargingprofilev16.h"
#include "scoped_env.h"
#include "storage_fixture.h"

namespace {

constexpr OCPP_ERROR_v16 kOk = OCPP_ERROR_v16::NONE;
// Indexed by purpose number and used to complete table names, so the order has to match the
// purpose constants: TxDefaultProfile is 1 and TxProfile is 2.
const char* const kPurposeNames[] = {"ChargePointMaxProfile", "TxDefaultProfile", "TxProfile"};

// TZ for a scope, with the C library told before and after.
class ScopedTimeZone {
public:
    // env_ is set before the body runs, so tzset() already reads the new TZ.
    explicit ScopedTimeZone(const char* zone) : env_(std::in_place, "TZ", zone) { tzset(); }
    ~ScopedTimeZone() {
        // Reset by hand because members are destroyed after the destructor's body: without it
        // tzset() would read the test's zone again and the C library would keep it for later
        // tests.
        env_.reset();
        tzset();
    }

private:
    std::optional<ScopedEnv> env_;
};

// Looks at one file from two sides: db works on it in this process, while tool() starts sqlite3 in
// another and so sees what has been committed. A test can therefore check what db wrote without
// trusting db's own reads.
class ChargingProfileDatabase : public StorageTest {
protected:
    DatabaseChargingProfileV16 db{1, kOcppFolder};

    std::string tool(const std::string& sql) { return sqliteTool(kChargingProfileFile, {sql}); }

    // Writes the profile row and its periods, as the store does.
    void write(const charging_profile_v16& record, int seqNo) {
        // Tables come in pairs, the profiles of a purpose at twice its number and their periods
        // right after. TxDefaultProfile, purpose 1, has its profiles in table 2 and its periods in
        // table 3.
        const int table = 2 * record.chargingProfiles.chargingProfilePurpose;
        // A failed assertion leaves write() but not the test that called it, so the checks after
        // the call still run.
        ASSERT_EQ(db.addrow_Profile_and_Schedule(table, record, seqNo), kOk);
        const charging_schedule_v16& s = record.chargingProfiles.chargingSchedule;
        // The position in the array becomes the periodId, and reading back relies on that
        // numbering.
        for (int k = 0; k < s.sizechargingSchedulePeriod; ++k)
            ASSERT_EQ(db.addrow_Period(table + 1, s.chargingSchedulePeriod[k], seqNo, k), kOk);
    }
};

// Zero is also what an absent field reads back as: number 0, empty text, time 0. A case therefore
// sets just the fields it wants present.
charging_profile_v16 blank() {
    charging_profile_v16 r;
    std::memset(&r, 0, sizeof(r));
    return r;
}

// Appends at the current count and raises it. The caller must leave a free place in the array and
// pass a limit that fits its field with the terminator, as neither is checked here.
void addPeriod(charging_profile_v16& r, int start, const char* limit, int phases) {
    charging_schedule_v16& s = r.chargingProfiles.chargingSchedule;
    charging_schedule_period_v16& p = s.chargingSchedulePeriod[s.sizechargingSchedulePeriod++];
    p.startPeriod = start;
    std::strcpy(p.limit, limit);
    p.numberPhases = phases;
}

// The expected text is written out by hand beside the record. A write and a read that were wrong
// in the same way would still return the same record, but the text the tool shows would differ.
struct RoundTripCase {
    const char* name;
    charging_profile_v16 record;
    // The optional columns as the tool shows them: transactionId, recurrencyKind, validFrom,
    // validTo, duration, startSchedule, minChargingRate.
    const char* stored;
};

// Other tests take cases 0 and 1 by position and count on their ids, 1 and 77, and on their one
// and three periods, so new cases belong at the end.
std::vector<RoundTripCase> roundTripCases() {
    std::vector<RoundTripCase> cases;

    charging_profile_v16 absent = blank();
    absent.connectorId = 0;
    absent.chargingProfiles.chargingProfileId = 1;
    absent.chargingProfiles.stackLevel = 0;
    absent.chargingProfiles.chargingProfilePurpose = kTxDefaultPurpose;
    absent.chargingProfiles.chargingProfileKind = ChargingProfileKind_Absolute;
    absent.chargingProfiles.recurrencyKind = RecurrencyKind_None;
    absent.chargingProfiles.chargingSchedule.chargingRateUnit = ChargingRateUnitType_A;
    addPeriod(absent, 0, "16.0", 1);
    // Absent numbers are stored as 0 and absent texts and times as empty strings, which leaves the
    // 0 of transactionId and the 0 of duration among bare separators.
    cases.push_back({"EveryOptionalFieldAbsent", absent, "0||||0||\n"});

    charging_profile_v16 present = blank();
    present.connectorId = 2;
    cs_charging_profiles_v16& p = present.chargingProfiles;
    p.chargingProfileId = 77;
    p.transactionId = 1234;
    p.stackLevel = 5;
    p.chargingProfilePurpose = kTxPurpose;
    p.chargingProfileKind = ChargingProfileKind_Recurring;
    p.recurrencyKind = RecurrencyKind_Weekly;
    // The second argument is microseconds and the file keeps three decimals: 250000 becomes .250.
    // The times here are whole milliseconds, so they survive the round trip unchanged.
    p.validFrom = at(1893456000, 250000);
    p.validTo = at(1893542399);
    p.chargingSchedule.duration = 86400;
    p.chargingSchedule.startSchedule = at(1750000000, 999000);
    p.chargingSchedule.chargingRateUnit = ChargingRateUnitType_W;
    std::strcpy(p.chargingSchedule.minChargingRate, "6.0");
    addPeriod(present, 0, "11000.0", 3);
    addPeriod(present, 3600, "7400.0", 1);
    addPeriod(present, 7200, "0.0", 2);
    cases.push_back({"EveryOptionalFieldPresent", present,
                     "1234|Weekly|2030-01-01T00:00:00.250|2030-01-01T23:59:59.000|86400|"
                     "2025-06-15T15:06:40.999|6.0\n"});

    // Texts at their longest, a Daily relative cap, numbers at their edges.
    charging_profile_v16 edges = blank();
    edges.connectorId = 1;
    cs_charging_profiles_v16& e = edges.chargingProfiles;
    e.chargingProfileId = 2147483647;
    // The lowest int, written as a subtraction because 2147483648 does not fit an int literal.
    e.transactionId = -2147483647 - 1;
    e.stackLevel = 99;
    e.chargingProfilePurpose = kMaxPurpose;
    e.chargingProfileKind = ChargingProfileKind_Relative;
    e.recurrencyKind = RecurrencyKind_Daily;
    e.validTo = at(1767225600);
    e.chargingSchedule.chargingRateUnit = ChargingRateUnitType_A;
    std::strcpy(e.chargingSchedule.minChargingRate, "123456789012.50");
    // Fills the array to its end. Period 31 carries a limit of 15 characters, and the phases run
    // through 0 to 3, so a stored 0 has to come back as well.
    for (int k = 0; k < MAX_SIZE_CHARGING_SCHEDULE_PERIOD; ++k)
        addPeriod(edges, k * 60, k == 31 ? "1234567890123.5" : "32.0", k % 4);
    cases.push_back({"LongestTextsAndAllPeriods", edges,
                     "-2147483648|Daily||2026-01-01T00:00:00.000|0||123456789012.50\n"});
    return cases;
}

// The schema is compared as exact text, so a renamed column, another type, a new order or an extra
// table or index fails here. The order matters to programs that insert rows without naming
// columns, as the planted rows further down do.
TEST_F(ChargingProfileDatabase, FileLayoutIsTheOneTheWebBackEndReads) {
    EXPECT_EQ(db.path(), kChargingProfileFile);
    std::string schema;
    for (const char* purpose : kPurposeNames) {
        schema += std::string("CREATE TABLE charging_profile_") + purpose +
                  " (seqNo INTEGER,connectorId INTEGER,chargingProfileId INTEGER,"
                  "transactionId INTEGER,stackLevel INTEGER,chargingProfilePurpose VARCHAR(128),"
                  "chargingProfileKind VARCHAR(128),recurrencyKind VARCHAR(128),"
                  "validFrom VARCHAR(128),validTo VARCHAR(128),duration INTEGER,"
                  "startSchedule VARCHAR(128),chargingRateUnit VARCHAR(128),"
                  "minChargingRate VARCHAR(128),sizeChargingSchedulePeriod INTEGER);\n";
        schema += std::string("CREATE TABLE charging_schedule_period_") + purpose +
                  " (seqNo INTEGER,periodId INTEGER,startPeriod INTEGER,"
                  "powerLimit VARCHAR(128),numberPhases INTEGER);\n";
    }
    EXPECT_EQ(tool(".schema"), schema);
    // Opening the file creates the tables and puts no rows in them.
    for (const char* purpose : kPurposeNames) {
        EXPECT_EQ(tool(std::string("select count(*) from charging_profile_") + purpose), "0\n");
        EXPECT_EQ(tool(std::string("select count(*) from charging_schedule_period_") + purpose),
                  "0\n");
    }
}

// The same texts are expected under both zones, so times must be written and read as UTC. A
// conversion through local time would pass under UTC and be hours off under America/New_York.
TEST_F(ChargingProfileDatabase, ProfilesComeBackFieldByField) {
    for (const char* zone : {"UTC", "America/New_York"}) {
        ScopedTimeZone tz(zone);
        for (const RoundTripCase& c : roundTripCases()) {
            SCOPED_TRACE(std::string(c.name) + " in " + zone);
            // The selects below have no where clause, so a row left from an earlier round could
            // add a line to their output.
            ASSERT_EQ(db.clear_all(), kOk);
            const int purpose = c.record.chargingProfiles.chargingProfilePurpose;
            const int seqNo = 7;
            write(c.record, seqNo);

            const std::string table = std::string("charging_profile_") + kPurposeNames[purpose];
            EXPECT_EQ(tool("select transactionId, recurrencyKind, validFrom, validTo, duration, "
                           "startSchedule, minChargingRate from " +
                           table),
                      c.stored);
            // The purpose is stored as its name, although calls pass it as part of a table number.
            EXPECT_EQ(
                tool("select seqNo, chargingProfilePurpose, sizeChargingSchedulePeriod from " +
                     table),
                "7|" + std::string(kPurposeNames[purpose]) + "|" +
                    std::to_string(
                        c.record.chargingProfiles.chargingSchedule.sizechargingSchedulePeriod) +
                    "\n");

            // Reads fill a zeroed record: what they do not fill stays 0.
            charging_profile_v16 back;
            // Filled with 0x5A so that a field the read skips shows up as garbage; a record zeroed
            // beforehand would hide it.
            std::memset(&back, 0x5A, sizeof(back));
            ASSERT_EQ(db.getrow_Profile_and_Schedule(2 * purpose, seqNo, &back), 1);
            charging_schedule_v16& s = back.chargingProfiles.chargingSchedule;
            // The profile has to be read first: it supplies the number of periods to ask for, and
            // it clears the whole record, which would wipe periods read earlier.
            for (int k = 0; k < s.sizechargingSchedulePeriod; ++k)
                ASSERT_EQ(db.getrow_Period(2 * purpose + 1, seqNo, k, &s.chargingSchedulePeriod[k]),
                          1)
                    << k;
            expectSameProfile(back, c.record);
            // The places past the count must have been cleared by the profile read. The one-period
            // case checks from index 1 on; the full case has nothing left to check.
            const charging_schedule_period_v16 zero = {};
            for (int k = s.sizechargingSchedulePeriod; k < MAX_SIZE_CHARGING_SCHEDULE_PERIOD; ++k)
                EXPECT_EQ(std::memcmp(&s.chargingSchedulePeriod[k], &zero, sizeof(zero)), 0) << k;
        }
    }
}

// A profile row is identified by its seqNo and a period row by seqNo and periodId. Writing an
// existing key replaces that row and leaves its neighbours alone, and deleting and clearing act on
// one table at a time.
TEST_F(ChargingProfileDatabase, WritingASeqNoAgainReplacesItsRow) {
    charging_profile_v16 first = roundTripCases()[0].record;
    charging_profile_v16 second = roundTripCases()[1].record;
    // Case 1 is a TxProfile; with its purpose changed, both records go to tables 2 and 3 and can
    // collide.
    second.chargingProfiles.chargingProfilePurpose = kTxDefaultPurpose;
    write(first, 4);
    write(first, 5);
    // Takes the place of the profile stored under 4. Its period 0 overwrites the old one, and
    // periods 1 and 2 are new.
    write(second, 4);
    EXPECT_EQ(tool("select seqNo, chargingProfileId, transactionId from "
                   "charging_profile_TxDefaultProfile order by seqNo"),
              "4|77|1234\n5|1|0\n");
    EXPECT_EQ(tool("select seqNo, periodId, startPeriod, powerLimit, numberPhases from "
                   "charging_schedule_period_TxDefaultProfile order by seqNo, periodId"),
              "4|0|0|11000.0|3\n4|1|3600|7400.0|1\n4|2|7200|0.0|2\n5|0|0|16.0|1\n");
    EXPECT_EQ(db.count_Profile_and_Schedule(2), 2);
    // Three periods under seqNo 4 and one under seqNo 5.
    EXPECT_EQ(db.count_Period(3), 4);

    charging_profile_v16 back = blank();
    ASSERT_EQ(db.getrow_Profile_and_Schedule(2, 4, &back), 1);
    EXPECT_EQ(back.chargingProfiles.chargingProfileId, 77);
    EXPECT_EQ(back.chargingProfiles.chargingProfilePurpose, kTxDefaultPurpose);

    // This call takes the seqNo as text. The third check shows that a row in table 2 does not
    // count for table 0.
    EXPECT_EQ(db.check_chargingProfile_exists("4", 2), 1);
    EXPECT_EQ(db.check_chargingProfile_exists("6", 2), 0);
    EXPECT_EQ(db.check_chargingProfile_exists("4", 0), 0);

    // Deleting a period does not renumber the rest: 0 and 2 stay, with a gap where 1 was.
    ASSERT_EQ(db.deleterow_Period(3, 4, 1), kOk);
    EXPECT_EQ(tool("select seqNo, periodId from charging_schedule_period_TxDefaultProfile "
                   "order by seqNo, periodId"),
              "4|0\n4|2\n5|0\n");
    ASSERT_EQ(db.deleterow_Profile_and_Schedule(2, 4), kOk);
    EXPECT_EQ(db.check_chargingProfile_exists("4", 2), 0);
    EXPECT_EQ(tool("select seqNo from charging_profile_TxDefaultProfile"), "5\n");
    // Clearing the period table leaves the profile table alone, so the profile under seqNo 5
    // remains without its period.
    ASSERT_EQ(db.clear(3), kOk);
    EXPECT_EQ(db.count_Period(3), 0);
    EXPECT_EQ(db.count_Profile_and_Schedule(2), 1);
}

// A read that finds nothing returns 0 and does not touch the caller's record, so a caller may keep
// earlier contents in it. This differs from a successful read, which clears the record first.
TEST_F(ChargingProfileDatabase, MissingRowsAndBadTablesLeaveTheRecord) {
    const charging_profile_v16 record = roundTripCases()[1].record;
    // The record is a TxProfile, so it lands in tables 4 and 5 under seqNo 0, with periods 0 to 2.
    // The failing reads below each miss that place.
    write(record, 0);
    charging_profile_v16 out;
    std::memset(&out, 0x5A, sizeof(out));
    const charging_profile_v16 untouched = out;
    charging_schedule_period_v16 period;
    std::memset(&period, 0x5A, sizeof(period));
    const charging_schedule_period_v16 periodUntouched = period;

    // periodId has no part in the profile reads and stays 0 there.
    struct Read {
        const char* name;
        int table;
        int seqNo;
        int periodId;
    };
    // The last entry asks for a profile in table 5, which exists but holds periods.
    const Read profileReads[] = {
        {"no such seqNo", 4, 1, 0},   {"other purpose", 2, 0, 0},  {"table 6", 6, 0, 0},
        {"negative table", -1, 0, 0}, {"a period table", 5, 0, 0},
    };
    for (const Read& r : profileReads) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(db.getrow_Profile_and_Schedule(r.table, r.seqNo, &out), 0);
        EXPECT_EQ(std::memcmp(&out, &untouched, sizeof(out)), 0);
    }
    // periodId 3 is the first one past the three that were stored.
    const Read periodReads[] = {
        {"no such seqNo", 5, 1, 0}, {"no such periodId", 5, 0, 3}, {"other purpose", 3, 0, 0},
        {"table 7", 7, 0, 0},       {"negative table", -1, 0, 0},  {"a profile table", 4, 0, 0},
    };
    for (const Read& r : periodReads) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(db.getrow_Period(r.table, r.seqNo, r.periodId, &period), 0);
        EXPECT_EQ(std::memcmp(&period, &periodUntouched, sizeof(period)), 0);
    }
    // Shows that the row was there all along, so the failures above come from the wrong keys and
    // not from a write that failed.
    charging_profile_v16 back = blank();
    ASSERT_EQ(db.getrow_Profile_and_Schedule(4, 0, &back), 1);
    EXPECT_EQ(back.chargingProfiles.chargingProfileId, 77);
}

// Two errors are told apart: a table number outside the file gives DATABASENOTEXIST, while a valid
// number of the wrong kind, or text that does not fit, gives DATABASEINVALIDDATA. Lookups and
// counts have no error value and answer 0.
TEST_F(ChargingProfileDatabase, TableNumbersOutsideTheFileAreRefused) {
    const charging_profile_v16 record = roundTripCases()[0].record;
    const charging_schedule_period_v16 period =
        record.chargingProfiles.chargingSchedule.chargingSchedulePeriod[0];
    for (int table : {6, 7, -1, 1000}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(db.addrow_Profile_and_Schedule(table, record, 0),
                  OCPP_ERROR_v16::DATABASENOTEXIST);
        EXPECT_EQ(db.addrow_Period(table, period, 0, 0), OCPP_ERROR_v16::DATABASENOTEXIST);
        EXPECT_EQ(db.deleterow_Profile_and_Schedule(table, 0), OCPP_ERROR_v16::DATABASENOTEXIST);
        EXPECT_EQ(db.deleterow_Period(table, 0, 0), OCPP_ERROR_v16::DATABASENOTEXIST);
        EXPECT_EQ(db.clear(table), OCPP_ERROR_v16::DATABASENOTEXIST);
        EXPECT_EQ(db.check_chargingProfile_exists("0", table), 0);
        EXPECT_EQ(db.count_Profile_and_Schedule(table), 0);
        EXPECT_EQ(db.count_Period(table), 0);
    }
    // A profile row has no place in a period table, nor a period row in a profile table, nor
    // a text that fills its field without a terminator.
    EXPECT_EQ(db.addrow_Profile_and_Schedule(1, record, 0), OCPP_ERROR_v16::DATABASEINVALIDDATA);
    EXPECT_EQ(db.addrow_Period(2, period, 0, 0), OCPP_ERROR_v16::DATABASEINVALIDDATA);
    charging_profile_v16 unterminated = record;
    // Every byte of the field is a digit, so no terminator is left. The row is refused as a whole,
    // not stored with a shortened text.
    std::memset(unterminated.chargingProfiles.chargingSchedule.minChargingRate, '7',
                CHARGING_PROFILE_TEXT_SIZE);
    EXPECT_EQ(db.addrow_Profile_and_Schedule(2, unterminated, 0),
              OCPP_ERROR_v16::DATABASEINVALIDDATA);
    // The same rule for a period's limit, starting from a period that is otherwise valid.
    charging_schedule_period_v16 longLimit = period;
    std::memset(longLimit.limit, '7', CHARGING_PROFILE_TEXT_SIZE);
    EXPECT_EQ(db.addrow_Period(3, longLimit, 0, 0), OCPP_ERROR_v16::DATABASEINVALIDDATA);
    // None of the refused profiles may have left a row behind.
    for (int table = 0; table < CHARGING_PROFILE_TABLE_COUNT; ++table)
        EXPECT_EQ(db.count_Profile_and_Schedule(table), 0) << table;
}

// Clearing has to succeed on empty tables too. In the filled round the three cases cover the three
// purposes, and each has at least one period, so all six tables hold rows beforehand.
TEST_F(ChargingProfileDatabase, ClearAllEmptiesSixTables) {
    for (bool filled : {false, true}) {
        SCOPED_TRACE(filled ? "filled" : "empty");
        if (filled) {
            for (const RoundTripCase& c : roundTripCases()) {
                write(c.record, 1);
                write(c.record, 2);
            }
        }
        ASSERT_EQ(db.clear_all(), kOk);
        for (const char* purpose : kPurposeNames) {
            EXPECT_EQ(tool(std::string("select count(*) from charging_profile_") + purpose), "0\n");
            EXPECT_EQ(tool(std::string("select count(*) from charging_schedule_period_") + purpose),
                      "0\n");
        }
        // The tables themselves must survive: clearing removes rows and does not drop anything.
        EXPECT_EQ(tool("select count(*) from sqlite_master where type = 'table'"), "6\n");
    }
    // The next write works without reopening.
    write(roundTripCases()[0].record, 3);
    EXPECT_EQ(db.count_Profile_and_Schedule(2), 1);
}

// Rows written by another program: the tool's INSERT statements below are what a program
// that knows the columns could leave in the file.
TEST_F(ChargingProfileDatabase, PlantedRowsLoadWithinTheRecords) {
    // The values follow the column order of the schema test, beginning with seqNo and ending with
    // the number of periods. Each row has its own seqNo and its own oddity, so the checks below
    // can tell them apart.
    const std::string profiles =
        "insert into charging_profile_TxDefaultProfile values"
        // 99 periods announced, 3 stored; the second one's limit does not fit.
        "(0, 1, 10, 0, 1, 'TxDefaultProfile', 'Absolute', '', '', '', 0, '', 'A', '', 99),"
        // minChargingRate of 18 characters.
        "(1, 1, 11, 0, 2, 'TxDefaultProfile', 'Absolute', '', '', '', 0, '', 'A', "
        "'123456789012345678', 0),"
        // connectorId beyond int.
        "(2, 99999999999, 12, 0, 3, 'TxDefaultProfile', 'Absolute', '', '', '', 0, '', 'A', '', "
        "0),"
        // Texts no list knows, an unreadable time, a negative period count.
        "(3, 2, 13, 0, 4, 'TxDefaultProfile', 'Recurring', 'Monthly', 'yesterday', "
        "'2030-01-01 00:00:00', 60, '', 'A', '', -4),"
        // recurrencyKind in the wrong letter case.
        "(4, 0, 14, 0, 5, 'TxDefaultProfile', 'Recurring', 'daily', '', '', 0, '', 'W', '', 0),"
        // A seqNo the store has no slot for.
        "(12, 0, 15, 0, 6, 'TxDefaultProfile', 'Absolute', '', '', '', 0, '', 'A', '', 1)";
    // Values are seqNo, periodId, startPeriod, powerLimit and numberPhases. Under seqNo 0, period
    // 1 has an 18-character limit and stands before the readable period 2, which shows what
    // happens to periods behind a bad one.
    const std::string periods =
        "insert into charging_schedule_period_TxDefaultProfile values"
        "(0, 0, 0, '123456789012345', 1), (0, 1, 60, '123456789012345678', 3),"
        "(0, 2, 120, '8.0', 1), (0, 40, 0, '7.0', 1), (12, 0, 0, '9.0', 1)";
    ASSERT_EQ(tool(profiles), "");
    ASSERT_EQ(tool(periods), "");
    // 99 periods announced and 40 stored, all readable: more than a slot holds.
    std::string many =
        "insert into charging_profile_TxDefaultProfile values"
        "(5, 1, 16, 0, 7, 'TxDefaultProfile', 'Absolute', '', '', '', 0, '', 'A', '', 99);"
        "insert into charging_schedule_period_TxDefaultProfile values";
    // Start and limit both follow from k, so a kept period can be recognised: k = 31 gives start
    // 1860 and limit "37.0", the values expected from the store below.
    for (int k = 0; k < 40; ++k)
        many += (k ? ", (5, " : "(5, ") + std::to_string(k) + ", " + std::to_string(60 * k) +
                ", '" + std::to_string(6 + k) + ".0', 1)";
    ASSERT_EQ(tool(many), "");

    charging_profile_v16 out;
    std::memset(&out, 0x5A, sizeof(out));
    const charging_profile_v16 untouched = out;
    // Text that is too long and a number beyond int reject the whole row: the read returns 0, as
    // for a missing row, and writes nothing to the record.
    for (int seqNo : {1, 2}) {
        EXPECT_EQ(db.getrow_Profile_and_Schedule(2, seqNo, &out), 0) << seqNo;
        EXPECT_EQ(std::memcmp(&out, &untouched, sizeof(out)), 0) << seqNo;
    }
    charging_schedule_period_v16 period;
    std::memset(&period, 0x5A, sizeof(period));
    const charging_schedule_period_v16 periodUntouched = period;
    // 18 characters are refused, while the 15 of period 0 fit and come back in full.
    EXPECT_EQ(db.getrow_Period(3, 0, 1, &period), 0);
    EXPECT_EQ(std::memcmp(&period, &periodUntouched, sizeof(period)), 0);
    ASSERT_EQ(db.getrow_Period(3, 0, 0, &period), 1);
    EXPECT_STREQ(period.limit, "123456789012345");

    ASSERT_EQ(db.getrow_Profile_and_Schedule(2, 0, &out), 1);
    // The database class hands on the announced count unchecked, here 99 and further down -4.
    // Whoever uses it to index the array has to bound it first, as the store does.
    EXPECT_EQ(out.chargingProfiles.chargingSchedule.sizechargingSchedulePeriod, 99);
    ASSERT_EQ(db.getrow_Profile_and_Schedule(2, 3, &out), 1);
    EXPECT_EQ(out.chargingProfiles.chargingProfileKind, ChargingProfileKind_Recurring);
    // An unknown name does not reject the row: 'Monthly' becomes None while the known 'Recurring'
    // beside it is kept.
    EXPECT_EQ(out.chargingProfiles.recurrencyKind, RecurrencyKind_None);
    // An unreadable time reads as 0, the same as an absent one. The validTo text is accepted
    // although it has a space in place of the T and no decimals.
    expectSameTime(out.chargingProfiles.validFrom, at(0), "validFrom");
    expectSameTime(out.chargingProfiles.validTo, at(1893456000), "validTo");
    EXPECT_EQ(out.chargingProfiles.chargingSchedule.sizechargingSchedulePeriod, -4);
    ASSERT_EQ(db.getrow_Profile_and_Schedule(2, 4, &out), 1);
    // Names are matched by exact letter case, so 'daily' is as unknown as 'Monthly'.
    EXPECT_EQ(out.chargingProfiles.recurrencyKind, RecurrencyKind_None);
    EXPECT_EQ(out.chargingProfiles.chargingSchedule.chargingRateUnit, ChargingRateUnitType_W);

    // The store over the same file keeps what fits.
    SilentTrace trace;
    // The store loads the file while it is being constructed, so the rows have to be planted
    // before this line.
    CChargingProfileV16 store(1, kOcppFolder, 230.0, 1, nullptr, &trace);
    // A row's seqNo is its slot index within the purpose.
    const charging_profile_v16 first = store.slot(kTxDefaultPurpose, 0);
    ASSERT_EQ(first.connectorId, 1);
    EXPECT_EQ(first.chargingProfiles.chargingProfileId, 10);
    const charging_schedule_v16& s = first.chargingProfiles.chargingSchedule;
    // Loading stops at the first period that cannot be read. Of the 99 announced, period 0 is
    // kept, period 1 has the oversized limit, and the readable period 2 behind it is dropped too.
    ASSERT_EQ(s.sizechargingSchedulePeriod, 1);
    EXPECT_STREQ(s.chargingSchedulePeriod[0].limit, "123456789012345");
    // Nothing of the rejected period remains in the place after the last one kept.
    EXPECT_EQ(s.chargingSchedulePeriod[1].startPeriod, 0);
    EXPECT_STREQ(s.chargingSchedulePeriod[1].limit, "");
    const charging_profile_v16 full = store.slot(kTxDefaultPurpose, 5);
    EXPECT_EQ(full.chargingProfiles.chargingProfileId, 16);
    const charging_schedule_v16& fs = full.chargingProfiles.chargingSchedule;
    // All 40 stored periods are readable, so here the array size sets the end and the count is
    // lowered to match.
    ASSERT_EQ(fs.sizechargingSchedulePeriod, MAX_SIZE_CHARGING_SCHEDULE_PERIOD);
    EXPECT_EQ(fs.chargingSchedulePeriod[31].startPeriod, 60 * 31);
    EXPECT_STREQ(fs.chargingSchedulePeriod[31].limit, "37.0");
    // A connectorId of -1 marks a free slot. Rows 1 and 2 were rejected, and 6 to 9 were never
    // planted.
    for (int index : {1, 2, 6, 7, 8, 9})
        EXPECT_EQ(store.slot(kTxDefaultPurpose, index).connectorId, -1) << index;
    const charging_profile_v16 recurring = store.slot(kTxDefaultPurpose, 3);
    EXPECT_EQ(recurring.chargingProfiles.chargingProfileId, 13);
    // The count of -4 becomes 0, and the profile is kept without periods.
    EXPECT_EQ(recurring.chargingProfiles.chargingSchedule.sizechargingSchedulePeriod, 0);
    EXPECT_EQ(store.slot(kTxDefaultPurpose, 4).chargingProfiles.chargingProfileId, 14);
    // The planted rows must not spill into the slots of the other purposes.
    for (int purpose : {kMaxPurpose, kTxPurpose})
        for (int index = 0; index < CChargingProfileV16::kSlots; ++index)
            EXPECT_EQ(store.slot(purpose, index).connectorId, -1);
}

// A change's writes land together: another connection sees none of them before the end.
TEST_F(ChargingProfileDatabase, RewriteIsOneTransaction) {
    int runs = 0;
    std::string seenInside;
    // The writes inside go through the same db object, so they join the transaction that rewrite()
    // holds open around the callback.
    const OCPP_ERROR_v16 result = db.rewrite([&] {
        ++runs;
        write(roundTripCases()[0].record, 0);
        write(roundTripCases()[0].record, 1);
        // Runs in the middle of the transaction from another process. The "0" shows two things:
        // the rows are not visible yet, and a reader is not locked out, since an error would put
        // other text here.
        seenInside = tool("select count(*) from charging_profile_TxDefaultProfile");
    });
    EXPECT_EQ(result, kOk);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seenInside, "0\n");
    // Both rows appear together once rewrite() has returned.
    EXPECT_EQ(tool("select count(*) from charging_profile_TxDefaultProfile"), "2\n");
}

// Uses the plain storage fixture, which has no charging-profile database of its own.
TEST_F(StorageTest, ChargingProfileDatabaseWithoutItsFile) {
    // The fixture did not create this folder, so there is no file to open. Construction still
    // succeeds, and the failure shows in each later call: writes return DATABASENOTEXIST, counts
    // and reads return 0.
    DatabaseChargingProfileV16 db(1, "/mnt/config/elsewhere/");
    const charging_profile_v16 record = roundTripCases()[0].record;
    EXPECT_EQ(db.addrow_Profile_and_Schedule(2, record, 0), OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.clear_all(), OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.count_Profile_and_Schedule(2), 0);
    charging_profile_v16 out = blank();
    EXPECT_EQ(db.getrow_Profile_and_Schedule(2, 0, &out), 0);
    // The writes of a change still run (and fail), so the caller's own part of it happens.
    int runs = 0;
    EXPECT_EQ(db.rewrite([&] { ++runs; }), OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(runs, 1);
}

}  // namespace
