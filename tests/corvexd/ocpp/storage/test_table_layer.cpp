/*
 * Exercises the table functions that work on a db_open_v16 handle and a fixed description of
 * tables and columns. The fixture opens a small database with three rows, and the tests pin the
 * result codes, what stays in the output on failure, and how texts that look like SQL are treated.
 * Written values name their column by index, while conditions and lookups name it by text. Further
 * tests cover opening over an existing file, nested transactions and backup copies.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ocppdatabase_v16.h"
#include "storage_fixture.h"

namespace {

constexpr const char* kFile = "/mnt/config/ocpp/database/layer.sqlite3";

// The number in each entry is the column's position, which db_column_data uses to name it: {1,
// "Expired"} writes status. Valid indexes here are 0 to 2.
const db_column kAuthColumns[] = {
    {0, "passID", "VARCHAR(128)"},
    {1, "status", "VARCHAR(128)"},
    {2, "expiry", "INTEGER"},
};
const db_column kNoteColumns[] = {
    {0, "note", "VARCHAR(128)"},
};
const db_table kTables[] = {
    {0, "auth", kAuthColumns, 3, nullptr, -1},
    {1, "notes", kNoteColumns, 1, nullptr, -1},
};
// The last number is the table count, so the valid table indexes are 0 and 1.
const ocpp_database kDb = {"layer.sqlite3", kTables, 2};

constexpr int kAuth = 0;
constexpr int kNotes = 1;
constexpr int kBadTable = 2;  // equal to table_count

// Texts that would change a statement pasted between quotes.
const char* const kHostile[] = {
    "O'Brien", "\"passID\"", "x'); DROP TABLE auth; --", "a;b;c", "' OR '1'='1", "expiry",
};

// Each test gets its own handle and the same three rows, so the counts in the tests start from 3.
class TableLayer : public StorageTest {
protected:
    void SetUp() override {
        db = db_open_v16(&kDb, kFile, false);
        ASSERT_NE(db, nullptr);
        // Two of the rows have a passID that is also the name of a column. A lookup that took the
        // key for a column instead of a text would return the wrong row.
        const struct {
            const char* passID;
            const char* status;
            const char* expiry;
        } rows[] = {{"card1", "Accepted", "100"},
                    {"passID", "Blocked", "200"},
                    {"status", "Expired", "300"}};
        for (const auto& r : rows) {
            const db_column_data data[] = {{0, r.passID}, {1, r.status}, {2, r.expiry}};
            ASSERT_EQ(db_insert_v16(&kDb, db, kAuth, 3, data), OCPP_ERROR_v16::NONE);
        }
    }
    void TearDown() override { db_close_v16(db); }

    // The result code is dropped and only the text is returned. The cell is zeroed first, so a
    // lookup that writes nothing gives an empty string.
    std::string statusOf(const char* passID) {
        sqlite_cell out = {};
        db_single_lookup_getstring_v16(&kDb, db, kAuth, "passID", passID, "status", out);
        return out;
    }
    int count(int table = kAuth) { return db_data_count_v16(&kDb, db, table); }

    sqlite3* db = nullptr;
};

TEST_F(TableLayer, WriteResultCodes) {
    const db_column_data good[] = {{0, "card9"}, {1, "Accepted"}};
    // The first entry is valid and the second is not; the whole insert must be refused, not
    // shortened to the valid column.
    const db_column_data badColumn[] = {{0, "card9"}, {3, "x"}};  // 3 == column_count
    const db_column_data negativeColumn[] = {{-1, "x"}};
    const db_column_data nullValue[] = {{0, nullptr}};
    // Despite its name this holds a valid column. The cases that use it fail because of the table
    // index or the condition.
    const db_column_data unknownName[] = {{0, "x"}};
    const db_where_data where[] = {{"passID", "card1"}};
    const db_where_data badWhere[] = {{"nosuch", "card1"}};
    // One character more than the longest value accepted.
    const std::string longText(kDbMaxValueLength + 1, 'v');
    const db_column_data tooLong[] = {{0, longText.c_str()}};
    struct Case {
        const char* name;
        OCPP_ERROR_v16 result;
        OCPP_ERROR_v16 expected;
    };
    // The calls run here, in the order written, while the array is being filled; the loop below
    // only compares. A new case that writes therefore changes the row count checked at the end. A
    // bad column index or value gives DATABASEINVALIDDATA, a bad handle or table DATABASENOTEXIST,
    // and an unknown condition name DATABASEWRITEERROR.
    const Case cases[] = {
        {"insert", db_insert_v16(&kDb, db, kAuth, 2, good), OCPP_ERROR_v16::NONE},
        {"insert null handle", db_insert_v16(&kDb, nullptr, kAuth, 2, good),
         OCPP_ERROR_v16::DATABASENOTEXIST},
        {"insert table count", db_insert_v16(&kDb, db, kBadTable, 2, good),
         OCPP_ERROR_v16::DATABASENOTEXIST},
        {"insert negative table", db_insert_v16(&kDb, db, -1, 2, good),
         OCPP_ERROR_v16::DATABASENOTEXIST},
        {"insert column count", db_insert_v16(&kDb, db, kAuth, 2, badColumn),
         OCPP_ERROR_v16::DATABASEINVALIDDATA},
        {"insert negative column", db_insert_v16(&kDb, db, kAuth, 1, negativeColumn),
         OCPP_ERROR_v16::DATABASEINVALIDDATA},
        {"insert null value", db_insert_v16(&kDb, db, kAuth, 1, nullValue),
         OCPP_ERROR_v16::DATABASEINVALIDDATA},
        {"insert over-long value", db_insert_v16(&kDb, db, kAuth, 1, tooLong),
         OCPP_ERROR_v16::DATABASEINVALIDDATA},
        {"insert no columns", db_insert_v16(&kDb, db, kAuth, 0, good),
         OCPP_ERROR_v16::DATABASEWRITEERROR},
        {"update column count", db_update_v16(&kDb, db, kAuth, 2, badColumn, 1, where),
         OCPP_ERROR_v16::DATABASEINVALIDDATA},
        {"update table count", db_update_v16(&kDb, db, kBadTable, 1, unknownName, 1, where),
         OCPP_ERROR_v16::DATABASENOTEXIST},
        {"update unknown condition", db_update_v16(&kDb, db, kAuth, 1, unknownName, 1, badWhere),
         OCPP_ERROR_v16::DATABASEWRITEERROR},
        {"delete unknown condition", db_delete_v16(&kDb, db, kAuth, 1, badWhere),
         OCPP_ERROR_v16::DATABASEWRITEERROR},
        {"delete null handle", db_delete_v16(&kDb, nullptr, kAuth, 1, where),
         OCPP_ERROR_v16::DATABASENOTEXIST},
        {"clear table count", db_clear_v16(&kDb, db, kBadTable), OCPP_ERROR_v16::DATABASENOTEXIST},
        {"drop table count", db_drop_v16(&kDb, db, kBadTable), OCPP_ERROR_v16::DATABASENOTEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
    }
    // Only the good insert reached the file.
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(statusOf("card1"), "Accepted");
}

TEST_F(TableLayer, LookupResultCodes) {
    sqlite_cell out = {};
    // No row holds -7, so a lookup that returned NONE without writing its output would show up
    // below.
    int number = -7;
    long long big = -7;
    struct Case {
        const char* name;
        OCPP_ERROR_v16 result;
        OCPP_ERROR_v16 expected;
    };
    // As above, the lookups run while the array is filled. Unlike the writes, they report each
    // failure as DATABASEREADERROR, so a caller can't tell a missing row from a null handle. A
    // column text such as "status, 1" must be refused, and so is a clause with a literal in it,
    // although card1 exists: values belong behind a question mark.
    const Case cases[] = {
        {"found", db_single_lookup_getstring_v16(&kDb, db, kAuth, "passID", "card1", "status", out),
         OCPP_ERROR_v16::NONE},
        {"no row",
         db_single_lookup_getstring_v16(&kDb, db, kAuth, "passID", "nobody", "status", out),
         OCPP_ERROR_v16::DATABASEREADERROR},
        {"table count",
         db_single_lookup_getstring_v16(&kDb, db, kBadTable, "passID", "card1", "status", out),
         OCPP_ERROR_v16::DATABASEREADERROR},
        {"null handle",
         db_single_lookup_getstring_v16(&kDb, nullptr, kAuth, "passID", "card1", "status", out),
         OCPP_ERROR_v16::DATABASEREADERROR},
        {"unknown column",
         db_single_lookup_getstring_v16(&kDb, db, kAuth, "passID", "card1", "status, 1", out),
         OCPP_ERROR_v16::DATABASEREADERROR},
        {"int", db_single_lookup_getint_v16(&kDb, db, kAuth, "passID", "passID", "expiry", &number),
         OCPP_ERROR_v16::NONE},
        {"int64",
         db_single_lookup_getint64_v16(&kDb, db, kAuth, "passID", "status", "expiry", &big),
         OCPP_ERROR_v16::NONE},
        {"max table count", db_single_lookup_getmax_v16(&kDb, db, kBadTable, "expiry", out),
         OCPP_ERROR_v16::DATABASEREADERROR},
        {"fields clause literal",
         db_lookup_getfileds_v16(&kDb, db, kAuth, 1, "status", "WHERE passID = 'card1'", &out),
         OCPP_ERROR_v16::DATABASEREADERROR},
        {"fields unknown column",
         db_lookup_getfileds_v16(&kDb, db, kAuth, 1, "status, nosuch", nullptr, &out),
         OCPP_ERROR_v16::DATABASEREADERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
    }
    // The lookup keys are the texts "passID" and "status", whose rows hold 200 and 300.
    EXPECT_EQ(number, 200);
    EXPECT_EQ(big, 300);
}

// A lookup key equal to a column's name matches only the row holding that text.
TEST_F(TableLayer, KeyEqualToAColumnNameFindsOnlyItsRow) {
    // Read as a column, the key would make the condition passID = passID, which is true for every
    // row, and card1's status could come back.
    EXPECT_EQ(statusOf("passID"), "Blocked");
    EXPECT_EQ(statusOf("status"), "Expired");
    const db_where_data passID[] = {{"passID", "passID"}};
    // Conditions are joined with AND: the passID row exists but is Blocked, so the pair matches
    // nothing.
    const db_where_data both[] = {{"passID", "passID"}, {"status", "Accepted"}};
    EXPECT_TRUE(db_exists_v16(&kDb, db, kAuth, 1, passID));
    EXPECT_FALSE(db_exists_v16(&kDb, db, kAuth, 2, both));
    // Without conditions db_exists_v16 answers false even though the table has rows. Update and
    // delete treat zero conditions the other way and touch every row.
    EXPECT_FALSE(db_exists_v16(&kDb, db, kAuth, 0, passID));
    EXPECT_FALSE(db_exists_v16(&kDb, db, kBadTable, 1, passID));

    const db_column_data blocked[] = {{1, "Invalid"}};
    ASSERT_EQ(db_update_v16(&kDb, db, kAuth, 1, blocked, 1, passID), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(statusOf("card1"), "Accepted");
    EXPECT_EQ(statusOf("passID"), "Invalid");
    ASSERT_EQ(db_delete_v16(&kDb, db, kAuth, 1, passID), OCPP_ERROR_v16::NONE);
    // Exactly one of the three rows goes; a condition that was always true would have emptied the
    // table.
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(statusOf("card1"), "Accepted");
    EXPECT_EQ(statusOf("status"), "Expired");
}

TEST_F(TableLayer, HostileTextsAreStoredAndReadBackUnchanged) {
    for (const char* text : kHostile) {
        SCOPED_TRACE(text);
        const db_column_data data[] = {{0, text}, {1, text}};
        ASSERT_EQ(db_insert_v16(&kDb, db, kAuth, 2, data), OCPP_ERROR_v16::NONE);
        const db_where_data where[] = {{"passID", text}, {"status", text}};
        EXPECT_TRUE(db_exists_v16(&kDb, db, kAuth, 2, where));
        sqlite_cell out[2] = {};
        // The texts in the last argument fill the question marks in order, and the fields arrive
        // in out in the order they are listed.
        ASSERT_EQ(db_lookup_getfileds_v16(&kDb, db, kAuth, 2, "passID, status",
                                          "WHERE passID = ? AND status = ?", out, {text, text}),
                  OCPP_ERROR_v16::NONE);
        EXPECT_STREQ(out[0], text);
        EXPECT_STREQ(out[1], text);
        const db_column_data note[] = {{0, text}};
        ASSERT_EQ(db_insert_v16(&kDb, db, kNotes, 1, note), OCPP_ERROR_v16::NONE);
    }
    // Nothing ran: both tables and every row are there, and the original rows untouched.
    EXPECT_EQ(count(), 3 + static_cast<int>(std::size(kHostile)));
    // Six texts were added to each table: auth holds 3 + 6 = 9 rows and notes holds 6.
    EXPECT_EQ(count(kNotes), static_cast<int>(std::size(kHostile)));
    EXPECT_EQ(statusOf("card1"), "Accepted");
    // Each delete must take only the row with that text. Pasted into the statement, "' OR '1'='1"
    // would delete the whole table, and the count of 3 below rules that out.
    for (const char* text : kHostile) {
        const db_where_data where[] = {{"passID", text}};
        ASSERT_EQ(db_delete_v16(&kDb, db, kAuth, 1, where), OCPP_ERROR_v16::NONE);
    }
    EXPECT_EQ(count(), 3);
}

TEST_F(TableLayer, WritesWithoutConditionsTouchEveryRow) {
    const db_column_data data[] = {{1, "Expired"}};
    // Zero conditions with a null pointer means the whole table. A caller that builds its
    // conditions at run time must make sure the number isn't 0 by mistake.
    ASSERT_EQ(db_update_v16(&kDb, db, kAuth, 1, data, 0, nullptr), OCPP_ERROR_v16::NONE);
    for (const char* id : {"card1", "passID", "status"})
        EXPECT_EQ(statusOf(id), "Expired");
    ASSERT_EQ(db_delete_v16(&kDb, db, kAuth, 0, nullptr), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(count(), 0);
    // The count has no error code: a bad table index or a null handle gives 0, just like an empty
    // table.
    EXPECT_EQ(count(kBadTable), 0);
    EXPECT_EQ(db_data_count_v16(&kDb, nullptr, kAuth), 0);
}

TEST_F(TableLayer, NullColumnAndEmptyTableLeaveTheOutput) {
    const db_column_data data[] = {{0, "nulls"}};
    ASSERT_EQ(db_insert_v16(&kDb, db, kAuth, 1, data), OCPP_ERROR_v16::NONE);
    sqlite_cell out = "kept";
    // The row is found but its status is NULL: the result is NONE and the output keeps its old
    // text. Callers must set the output beforehand to notice this.
    EXPECT_EQ(db_single_lookup_getstring_v16(&kDb, db, kAuth, "passID", "nulls", "status", out),
              OCPP_ERROR_v16::NONE);
    EXPECT_STREQ(out, "kept");
    // The maximum over no rows is a single NULL in SQL, not a missing row, so this is NONE with
    // the output untouched rather than a read error.
    EXPECT_EQ(db_single_lookup_getmax_v16(&kDb, db, kNotes, "note", out), OCPP_ERROR_v16::NONE);
    EXPECT_STREQ(out, "kept");
    // The column is declared INTEGER, so "300" is stored and compared as a number. The row added
    // above has a NULL expiry, which MAX and MIN skip.
    EXPECT_EQ(db_single_lookup_getmax_v16(&kDb, db, kAuth, "expiry", out), OCPP_ERROR_v16::NONE);
    EXPECT_STREQ(out, "300");
    EXPECT_EQ(db_single_lookup_getmin_v16(&kDb, db, kAuth, "expiry", out), OCPP_ERROR_v16::NONE);
    EXPECT_STREQ(out, "100");
}

TEST_F(TableLayer, AllRowsLookupStopsAtTheMaximum) {
    // The cells are one flat array, row after row: with two fields per row, field f of row r is at
    // out[r * 2 + f]. Two rows need four cells.
    sqlite_cell out[4] = {};
    ASSERT_EQ(db_lookup_getfileds_allrows_v16(&kDb, db, kAuth, 2, 2, "passID, expiry",
                                              "ORDER BY expiry DESC", out),
              OCPP_ERROR_v16::NONE);
    // Sorted downwards the rows are 300, 200, 100. The third, card1, matches too but is left out
    // without an error.
    EXPECT_STREQ(out[0], "status");
    EXPECT_STREQ(out[1], "300");
    EXPECT_STREQ(out[2], "passID");
    EXPECT_STREQ(out[3], "200");
    // No expiry is above 1000, and an empty result counts as a read error here as well.
    EXPECT_EQ(db_lookup_getfileds_allrows_v16(&kDb, db, kAuth, 2, 2, "passID, expiry",
                                              "WHERE expiry > ?", out, {1000}),
              OCPP_ERROR_v16::DATABASEREADERROR);
}

TEST_F(TableLayer, OpeningKeepsAnExistingTableOfOtherColumns) {
    // Closes the fixture's handle early. It is set to null so that TearDown doesn't close it a
    // second time if the next assertion ends the test.
    db_close_v16(db);
    db = nullptr;
    const std::string other = "/mnt/config/ocpp/database/other.sqlite3";
    ASSERT_EQ(sqliteTool(other.c_str(), {"CREATE TABLE auth (legacy TEXT);"}), "");
    // Opening adds only the missing notes table and doesn't compare the columns of auth. The
    // mismatch appears later, when the insert names passID and sqlite refuses it.
    db = db_open_v16(&kDb, other.c_str(), false);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(sqliteTool(other.c_str(), {".schema"}),
              "CREATE TABLE auth (legacy TEXT);\n"
              "CREATE TABLE notes (note VARCHAR(128));\n");
    const db_column_data data[] = {{0, "card1"}};
    EXPECT_EQ(db_insert_v16(&kDb, db, kAuth, 1, data), OCPP_ERROR_v16::DATABASEWRITEERROR);
}

TEST_F(TableLayer, OpeningFailsWithoutItsFolder) {
    // SQLite creates a missing file but not its folder, so no handle comes back.
    EXPECT_EQ(db_open_v16(&kDb, "/mnt/config/nosuch/layer.sqlite3", false), nullptr);
}

TEST_F(TableLayer, TransactionIsAllOrNothing) {
    {
        db_transaction_v16 transaction(db);
        ASSERT_TRUE(transaction.active());
        const db_column_data data[] = {{0, "card7"}};
        ASSERT_EQ(db_insert_v16(&kDb, db, kAuth, 1, data), OCPP_ERROR_v16::NONE);
        {
            // The inner object shares the outer transaction. Its commit returns true but makes
            // nothing final; that is up to the outer one.
            db_transaction_v16 inner(db);  // joins
            EXPECT_TRUE(inner.active());
            ASSERT_EQ(db_clear_v16(&kDb, db, kAuth), OCPP_ERROR_v16::NONE);
            EXPECT_TRUE(inner.commit());
        }
        // The same connection sees its own uncommitted changes, so the table looks empty before
        // the rollback.
        EXPECT_EQ(count(), 0);
        // Left without commit: rolled back.
    }
    // Both the insert of card7 and the inner clear are undone, which brings back the three
    // original rows.
    EXPECT_EQ(count(), 3);
    {
        db_transaction_v16 transaction(db);
        ASSERT_EQ(db_clear_v16(&kDb, db, kAuth), OCPP_ERROR_v16::NONE);
        EXPECT_TRUE(transaction.commit());
    }
    EXPECT_EQ(count(), 0);
    // Without a handle the object can be built but is not active, and commit reports false.
    db_transaction_v16 none(nullptr);
    EXPECT_FALSE(none.active());
    EXPECT_FALSE(none.commit());
}

TEST_F(TableLayer, BackupCopiesAConsistentFile) {
    const char* copy = "/mnt/config/ocpp/database/.bak/layer.sqlite3";
    // The copy is made while the fixture still has the source open. 0 means success.
    EXPECT_EQ(db_backup_v16(kFile, copy), 0);
    EXPECT_EQ(sqliteTool(copy, {"SELECT passID, status FROM auth ORDER BY expiry;"}),
              "card1|Accepted\npassID|Blocked\nstatus|Expired\n");
    // A missing target folder is an error and is not created on the way.
    EXPECT_NE(db_backup_v16(kFile, "/mnt/config/ocpp/database/nosuch/layer.sqlite3"), 0);
    EXPECT_FALSE(root.exists("/mnt/config/ocpp/database/nosuch"));
    // A failed copy leaves the earlier one.
    EXPECT_NE(db_backup_v16("/mnt/config/ocpp/database/missing.sqlite3", copy), 0);
    // The source is missing this time, yet the old copy must keep its three rows, so the target
    // can't be emptied before the source has been read.
    EXPECT_EQ(sqliteTool(copy, {"SELECT COUNT(*) FROM auth;"}), "3\n");
}

}  // namespace
