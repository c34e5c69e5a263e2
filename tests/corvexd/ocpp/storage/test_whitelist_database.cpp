/*
 * Runs DatabaseWhitelist on a real SQLite file and checks its effects from two sides: through the
 * class's own calls and through SQL that a helper runs on the same file. Rows written on one side
 * are read on the other, so column order, status texts and empty versus NULL values all count. The
 * tests rely on tables that start empty and on rows keeping the order in which they were added.
 * Output variables are often filled with a marker first, to show that a refused call leaves them
 * alone. Later tests cover changes grouped by update(), which are kept or undone as a whole, and a
 * database that cannot be opened.
 */
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "databasewhitelist.h"
#include "qv_root.h"
#include "storage_fixture.h"

namespace {

// The path as the class reports it. A test that touches the file system itself has to pass it
// through qv_path first.
constexpr const char* kWhitelistFile = "/mnt/config/ocpp/database/ocpp16-white-list.sqlite3";
// Table numbers taken by the class's calls: 0 selects white_list and 1 selects auth_cache. Any
// other number tried here is refused.
constexpr int kList = 0;
constexpr int kCache = 1;
constexpr OCPP_ERROR_v16 kOk = OCPP_ERROR_v16::NONE;

class WhitelistDatabase : public StorageTest {
protected:
    // As a member it is constructed before any SetUp runs, so a test that must prepare the path
    // beforehand cannot use this fixture.
    DatabaseWhitelist db{1, kOcppFolder};

    // Returns what the statements print: one line per row with the columns joined by '|'. A
    // statement that prints nothing gives "", which the tests take as success, since an error text
    // would differ.
    std::string tool(const std::string& sql) { return sqliteTool(kWhitelistFile, {sql}); }
    // The error code is dropped on purpose of brevity: a look-up that writes nothing returns
    // "untouched", which differs from a row whose parent is empty.
    std::string parentOf(const char* idTag, int table) {
        sqlite_cell out = {};
        std::strcpy(out, "untouched");
        db.get_parentid(idTag, out, table);
        return out;
    }
};

// The whole schema text is compared because the inserts used in these tests name no columns.
// Swapping or adding a column would put their values in the wrong place or make them fail.
TEST_F(WhitelistDatabase, FileLayoutIsTheOneTheWebBackEndReads) {
    EXPECT_EQ(db.path(), kWhitelistFile);
    EXPECT_EQ(sqliteTool(kWhitelistFile, {".schema"}),
              "CREATE TABLE white_list (passID VARCHAR(128),passExpiryDate VARCHAR(128),"
              "parentID VARCHAR(128),status VARCHAR(128));\n"
              "CREATE TABLE auth_cache (passID VARCHAR(128),passExpiryDate VARCHAR(128),"
              "parentID VARCHAR(128),status VARCHAR(128),cacheDate VARCHAR(128));\n");
}

TEST_F(WhitelistDatabase, WebBackEndStatementsWorkOnTheClassRows) {
    ASSERT_EQ(tool("insert into white_list values('W1', '2030-01-02T03:04:05.006', 'P1' ,"
                   "'Blocked')"),
              "");
    ASSERT_EQ(tool("insert into auth_cache values('C1', '', 'P2' ,'Expired' ,'2026-01-01')"), "");

    sqlite_cell expiry = {};
    EXPECT_EQ(db.get_expirydate("W1", expiry, kList), kOk);
    EXPECT_STREQ(expiry, "2030-01-02T03:04:05.006");
    EXPECT_EQ(parentOf("W1", kList), "P1");
    EXPECT_EQ(parentOf("C1", kCache), "P2");
    // No status has the number -7, so a call that returned 0 without writing the result would be
    // noticed.
    int status = -7;
    EXPECT_EQ(db.get_status("W1", &status, kList), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(db.get_status("C1", &status, kCache), 0);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(db.check_id_exists("C1", kCache));
    EXPECT_FALSE(db.check_id_exists("C1", kList));

    // Now the other direction: the class writes and the SQL reads. Status 0 must appear as
    // "Accepted" and 4 as "ConcurrentTx".
    ASSERT_EQ(db.set_id("W2", "", "P3", 0, kList), kOk);
    ASSERT_EQ(db.set_id("C2", "2031-01-01T00:00:00.000", "", 4, kCache), kOk);
    EXPECT_EQ(tool("select * from white_list"),
              "W1|2030-01-02T03:04:05.006|P1|Blocked\nW2||P3|Accepted\n");
    EXPECT_EQ(tool("select * from auth_cache"),
              "C1||P2|Expired|2026-01-01\nC2|2031-01-01T00:00:00.000||ConcurrentTx|\n");
    // The tool prints NULL and an empty text alike, so the listing above cannot tell them apart.
    // This query shows that set_id leaves cacheDate NULL.
    EXPECT_EQ(tool("select passID from auth_cache where cacheDate is null"), "C2\n");

    // The open class object must see deletions made from outside: its counts go to 0 for the cache
    // and stay at 2 for the list, then reach 0 there too.
    EXPECT_EQ(tool("delete from auth_cache where passID is not ''"), "");
    EXPECT_EQ(db.count(kCache), 0);
    EXPECT_EQ(db.count(kList), 2);
    EXPECT_EQ(tool("delete from white_list where passID is not ''"), "");
    EXPECT_EQ(db.count(kList), 0);
}

TEST_F(WhitelistDatabase, SetIdUpdatesTheRowsOfItsIdTag) {
    ASSERT_EQ(db.set_id("TAG", "2030-01-01T00:00:00.000", "P", 0, kList), kOk);
    // The second call replaces all values of the row. The empty expiry date overwrites the stored
    // one instead of meaning "leave as it is".
    ASSERT_EQ(db.set_id("TAG", "", "Q", 1, kList), kOk);
    EXPECT_EQ(db.count(kList), 1);
    EXPECT_EQ(tool("select * from white_list"), "TAG||Q|Blocked\n");

    // Rows loaded twice by the web back end are all updated; look-ups answer the first.
    ASSERT_EQ(tool("insert into auth_cache values('D', '', 'first' ,'Accepted' ,'');"
                   "insert into auth_cache values('D', '', 'second' ,'Accepted' ,'')"),
              "");
    EXPECT_EQ(parentOf("D", kCache), "first");
    ASSERT_EQ(db.set_id("D", "", "both", 3, kCache), kOk);
    EXPECT_EQ(tool("select parentID, status from auth_cache"), "both|Invalid\nboth|Invalid\n");
    // One delete_id removes both rows of the idTag, while the row in the other table stays.
    ASSERT_EQ(db.delete_id("D", kCache), kOk);
    EXPECT_EQ(db.count(kCache), 0);
    EXPECT_EQ(db.count(kList), 1);
}

TEST_F(WhitelistDatabase, StatusTextsReadBackAsTheirNumbers) {
    // Each number goes through its text and back, for example 2 is stored as "Expired" and read as
    // 2. The listing at the end pins the texts themselves, which a round trip alone would not.
    for (int value = 0; value <= 4; ++value) {
        const std::string tag = "T" + std::to_string(value);
        ASSERT_EQ(db.set_id(tag.c_str(), "", "", value, kCache), kOk);
        int status = -7;
        EXPECT_EQ(db.get_status(tag.c_str(), &status, kCache), 0) << tag;
        EXPECT_EQ(status, value);
    }
    EXPECT_EQ(tool("select status from auth_cache"),
              "Accepted\nBlocked\nExpired\nInvalid\nConcurrentTx\n");
}

TEST_F(WhitelistDatabase, UnknownStatusIsStoredEmptyAndReadsAsNone) {
    // A number outside 0 to 4 is no error for set_id: the row is written with an empty status.
    ASSERT_EQ(db.set_id("TAG", "", "", 7, kList), kOk);
    EXPECT_EQ(tool("select * from white_list"), "TAG|||\n");
    ASSERT_EQ(tool("insert into white_list values('LOWER', '', '' ,'expired')"), "");
    // The three tags stand for an empty status, a text in the wrong case and a missing row. All
    // give -1 and leave the output at 9, so a caller cannot tell them apart by the result.
    for (const char* tag : {"TAG", "LOWER", "ABSENT"}) {
        int status = 9;
        EXPECT_EQ(db.get_status(tag, &status, kList), -1) << tag;
        EXPECT_EQ(status, 9) << tag;
    }
}

TEST_F(WhitelistDatabase, FirstRowIsTheEarliestAdded) {
    // get_firstrow returns the number of rows it filled in, 0 or 1. On an empty table it must
    // leave the caller's structure as it was.
    db_whitelist_info row = {};
    std::strcpy(row.idTag, "kept");
    EXPECT_EQ(db.get_firstrow(&row, kCache), 0);
    EXPECT_STREQ(row.idTag, "kept");

    // The rows are added as C, A, B, so an answer sorted by idTag would give A and be caught.
    ASSERT_EQ(db.set_id("C", "2030-01-01T00:00:00.000", "PC", 0, kCache), kOk);
    ASSERT_EQ(db.set_id("A", "2030-01-02T00:00:00.000", "PA", 1, kCache), kOk);
    ASSERT_EQ(db.set_id("B", "", "", 2, kCache), kOk);
    ASSERT_EQ(db.set_id("C", "", "PC2", 3, kCache), kOk);  // an update keeps its place
    ASSERT_EQ(db.get_firstrow(&row, kCache), 1);
    EXPECT_STREQ(row.idTag, "C");
    EXPECT_STREQ(row.parentIdTag, "PC2");
    EXPECT_STREQ(row.expiryDate, "");
    EXPECT_STREQ(row.status, "Invalid");

    ASSERT_EQ(db.delete_id("C", kCache), kOk);
    ASSERT_EQ(db.get_firstrow(&row, kCache), 1);
    EXPECT_STREQ(row.idTag, "A");
    EXPECT_STREQ(row.parentIdTag, "PA");
    EXPECT_STREQ(row.expiryDate, "2030-01-02T00:00:00.000");
    EXPECT_STREQ(row.status, "Blocked");
    ASSERT_EQ(db.delete_id("A", kCache), kOk);
    ASSERT_EQ(db.get_firstrow(&row, kCache), 1);
    EXPECT_STREQ(row.idTag, "B");
}

TEST_F(WhitelistDatabase, LongTextsAreStoredWholeAndHandedOutWithinTheirFields) {
    // Each text is longer than its field in db_whitelist_info. Those fields hand out at most 20,
    // 20, 29 and 15 characters, while the columns keep the full text.
    const std::string tag = "ABCDEFGHIJKLMNOPQRSTUVWXY";               // 25
    const std::string parent = "parent-idtag-of-thirty-chars-x";       // 30
    const std::string expiry = "2030-01-01T00:00:00.000+00:00:extra";  // 35
    const std::string status = "ConcurrentTxConcurrentTx";             // 24
    ASSERT_EQ(tool("insert into white_list values('" + tag + "', '" + expiry + "', '" + parent +
                   "' ,'" + status + "')"),
              "");
    ASSERT_EQ(db.set_id(tag.c_str(), "", "", 0, kCache), kOk);
    EXPECT_EQ(tool("select passID from auth_cache"), tag + "\n");
    EXPECT_TRUE(db.check_id_exists(tag.c_str(), kCache));
    // Look-ups compare the whole idTag, so the 20-character form handed out by get_firstrow does
    // not find a row stored with 25.
    EXPECT_FALSE(db.check_id_exists(tag.substr(0, 20).c_str(), kCache));

    db_whitelist_info row;
    // Filling the structure with 'x' exposes a missing terminator: the text read back would run on
    // past the expected length.
    std::memset(&row, 'x', sizeof(row));
    ASSERT_EQ(db.get_firstrow(&row, kCache), 1);
    EXPECT_EQ(std::string(row.idTag), tag.substr(0, 20));
    ASSERT_EQ(db.get_firstrow(&row, kList), 1);
    EXPECT_EQ(std::string(row.idTag), tag.substr(0, 20));
    EXPECT_EQ(std::string(row.parentIdTag), parent.substr(0, 20));
    // The first 29 characters are "2030-01-01T00:00:00.000+00:00", so a time with its offset still
    // fits whole. The status is cut to "ConcurrentTxCon".
    EXPECT_EQ(std::string(row.expiryDate), expiry.substr(0, 29));
    EXPECT_EQ(std::string(row.status), status.substr(0, 15));
}

TEST_F(WhitelistDatabase, ClearingOneListLeavesTheOther) {
    ASSERT_EQ(db.set_id("L", "", "", 0, kList), kOk);
    ASSERT_EQ(db.set_id("C1", "", "", 0, kCache), kOk);
    ASSERT_EQ(db.set_id("C2", "", "", 0, kCache), kOk);
    EXPECT_EQ(db.count(kCache), 2);
    EXPECT_EQ(db.count(2), 0);
    EXPECT_EQ(db.clear(kCache), kOk);
    EXPECT_EQ(db.count(kCache), 0);
    EXPECT_EQ(db.count(kList), 1);
    // The cache was just emptied, so C3 gives clear_all a row to remove in each table.
    ASSERT_EQ(db.set_id("C3", "", "", 0, kCache), kOk);
    EXPECT_EQ(db.clear_all(), kOk);
    EXPECT_EQ(tool("select count(*) from white_list; select count(*) from auth_cache"), "0\n0\n");
}

// idTags that name a column or hold quotes match only their own row.
TEST_F(WhitelistDatabase, IdTagsAreValuesNotSql) {
    // SQLite reads a double-quoted name as a column, so "passID" pasted into a statement could
    // compare the column with itself and match every row. The tag with OR would close a
    // single-quoted text and make the condition true for all rows.
    const char* const tags[] = {"passID",     "status",       "parentID",  "it's",
                                "say \"hi\"", "x' OR '1'='1", "\"passID\""};
    // This row belongs to none of the tags. It must survive every deletion, which shows that no
    // condition matched more than its own row.
    ASSERT_EQ(db.set_id("OTHER", "", "parent-of-other", 0, kList), kOk);
    for (const char* tag : tags)
        ASSERT_EQ(db.set_id(tag, "", (std::string("parent-of-") + tag).c_str(), 1, kList), kOk)
            << tag;
    // One other row plus seven tags makes 8, and each round of the loop below must lower the count
    // by exactly one.
    const int rows = 1 + static_cast<int>(std::size(tags));
    EXPECT_EQ(db.count(kList), rows);

    int deleted = 0;
    for (const char* tag : tags) {
        SCOPED_TRACE(tag);
        EXPECT_TRUE(db.check_id_exists(tag, kList));
        EXPECT_FALSE(db.check_id_exists(tag, kCache));
        EXPECT_EQ(parentOf(tag, kList), std::string("parent-of-") + tag);
        sqlite_cell expiry = {};
        EXPECT_EQ(db.get_expirydate(tag, expiry, kList), kOk);
        int status = -7;
        EXPECT_EQ(db.get_status(tag, &status, kList), 0);
        EXPECT_EQ(status, 1);

        ASSERT_EQ(db.delete_id(tag, kList), kOk);
        ++deleted;
        EXPECT_EQ(db.count(kList), rows - deleted);
        EXPECT_FALSE(db.check_id_exists(tag, kList));
        EXPECT_EQ(parentOf("OTHER", kList), "parent-of-other");
    }
    EXPECT_EQ(tool("select * from white_list"), "OTHER||parent-of-other|Accepted\n");
}

TEST_F(WhitelistDatabase, TableNumbersOutsideTheTwoListsAreRefused) {
    // The same idTag is put in both tables, so a wrong number that fell back to either of them
    // would find or change something.
    ASSERT_EQ(db.set_id("TAG", "2030-01-01T00:00:00.000", "P", 0, kList), kOk);
    ASSERT_EQ(db.set_id("TAG", "2030-01-01T00:00:00.000", "P", 0, kCache), kOk);
    for (int table : {2, 3, -1}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(db.set_id("NEW", "", "", 0, table), OCPP_ERROR_v16::DATABASENOTEXIST);
        EXPECT_EQ(db.delete_id("TAG", table), OCPP_ERROR_v16::DATABASENOTEXIST);
        EXPECT_EQ(db.clear(table), OCPP_ERROR_v16::DATABASENOTEXIST);
        EXPECT_EQ(db.count(table), 0);
        EXPECT_FALSE(db.check_id_exists("TAG", table));
        sqlite_cell out = {};
        std::strcpy(out, "untouched");
        EXPECT_EQ(db.get_expirydate("TAG", out, table), OCPP_ERROR_v16::DATABASENOTEXIST);
        EXPECT_EQ(db.get_parentid("TAG", out, table), OCPP_ERROR_v16::DATABASENOTEXIST);
        EXPECT_STREQ(out, "untouched");
        int status = 9;
        EXPECT_EQ(db.get_status("TAG", &status, table), -1);
        EXPECT_EQ(status, 9);
        db_whitelist_info row = {};
        std::strcpy(row.idTag, "kept");
        EXPECT_EQ(db.get_firstrow(&row, table), 0);
        EXPECT_STREQ(row.idTag, "kept");
    }
    // The refused clear, delete and insert calls must have left exactly one row in each table.
    EXPECT_EQ(tool("select count(*) from white_list; select count(*) from auth_cache"), "1\n1\n");
}

TEST_F(WhitelistDatabase, NullTextsAreRefused) {
    ASSERT_EQ(db.set_id("TAG", "2030-01-01T00:00:00.000", "P", 0, kList), kOk);
    // Null is refused with its own code, while an empty text is a valid value. Calls without an
    // error code answer as if there were no row: false, -1 or 0.
    const auto invalid = OCPP_ERROR_v16::DATABASEINVALIDDATA;
    EXPECT_EQ(db.set_id(nullptr, "", "", 0, kList), invalid);
    // The status given here is 1 while the stored row has 0, so a partial write before the refusal
    // would show as "Blocked" in the last check.
    EXPECT_EQ(db.set_id("TAG", nullptr, "", 1, kList), invalid);
    EXPECT_EQ(db.set_id("TAG", "", nullptr, 1, kList), invalid);
    EXPECT_EQ(db.delete_id(nullptr, kList), invalid);
    EXPECT_FALSE(db.check_id_exists(nullptr, kList));
    sqlite_cell out = {};
    EXPECT_EQ(db.get_expirydate(nullptr, out, kList), invalid);
    EXPECT_EQ(db.get_expirydate("TAG", nullptr, kList), invalid);
    EXPECT_EQ(db.get_parentid(nullptr, out, kList), invalid);
    EXPECT_STREQ(out, "");
    int status = 9;
    EXPECT_EQ(db.get_status(nullptr, &status, kList), -1);
    EXPECT_EQ(status, 9);
    EXPECT_EQ(db.get_status("TAG", nullptr, kList), -1);
    EXPECT_EQ(db.get_firstrow(nullptr, kList), 0);
    EXPECT_EQ(tool("select * from white_list"), "TAG|2030-01-01T00:00:00.000|P|Accepted\n");
}

// A change made of several calls is kept whole or not at all, across both tables and
// through nested updates; a refusal deep inside (a trigger of the file) undoes the calls
// before it.
TEST_F(WhitelistDatabase, UpdateKeepsAllOrNothing) {
    ASSERT_EQ(db.set_id("OLD1", "", "P", 0, kList), kOk);
    ASSERT_EQ(db.set_id("OLD2", "2030-01-01T00:00:00.000", "", 1, kList), kOk);
    ASSERT_EQ(db.set_id("CACHED", "", "", 0, kCache), kOk);
    // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction
    // open. The calls made before it are therefore undone only if update() rolls back.
    ASSERT_EQ(tool("CREATE TRIGGER refuse BEFORE INSERT ON white_list WHEN NEW.passID = 'BAD' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              "");
    const std::string before =
        "OLD1||P|Accepted\nOLD2|2030-01-01T00:00:00.000||Blocked\nCACHED|||Accepted|\n";
    // Both tables are read through the tool rather than through db, so the comparison is made on
    // what the file holds.
    const auto rows = [&] { return tool("select * from white_list; select * from auth_cache"); };
    ASSERT_EQ(rows(), before);

    struct Case {
        const char* name;
        // The code returned by the change decides its fate: NONE keeps the calls, and anything
        // else undoes them.
        std::function<OCPP_ERROR_v16()> change;
    } failing[] = {
        {"set_id refused after a clear and an insert",
         [&] {
             // The lambdas use EXPECT because ASSERT returns without a value, which does not
             // compile in a function that returns one.
             EXPECT_EQ(db.clear(kList), kOk);
             EXPECT_EQ(db.set_id("NEW", "", "", 0, kList), kOk);
             return db.set_id("BAD", "", "", 0, kList);
         }},
        {"refused after writes to the other table",
         [&] {
             EXPECT_EQ(db.delete_id("CACHED", kCache), kOk);
             EXPECT_EQ(db.set_id("C2", "", "", 0, kCache), kOk);
             EXPECT_EQ(db.set_id("OLD1", "", "Q", 3, kList), kOk);
             return db.set_id("BAD", "", "", 0, kList);
         }},
        {"nested update that committed its part",
         [&] {
             // The inner update succeeds, yet its work is only final when the outer one ends well.
             // The count of 0 after it shows that later calls in the same change see its effect,
             // and the refusal then brings everything back.
             EXPECT_EQ(db.update([&] {
                 EXPECT_EQ(db.delete_firstrow(kList), kOk);
                 return db.clear_all();
             }),
                       kOk);
             EXPECT_EQ(db.count(kList), 0);
             return db.set_id("BAD", "", "", 0, kList);
         }},
        {"a code of the change itself",
         [&] {
             // No statement fails in this case; the returned code alone must be enough to undo
             // both calls.
             EXPECT_EQ(db.clear_all(), kOk);
             EXPECT_EQ(db.set_id("NEW", "", "", 0, kCache), kOk);
             return OCPP_ERROR_v16::DATABASEOUTOFBUFFER;
         }},
    };
    for (const Case& c : failing) {
        SCOPED_TRACE(c.name);
        const OCPP_ERROR_v16 result = db.update(c.change);
        EXPECT_NE(result, kOk);
        // Each case must end in the state it began with, and this also gives the next case the
        // same starting rows.
        EXPECT_EQ(rows(), before);
        EXPECT_EQ(db.count(kList), 2);
    }
    // The caller gets the code of the change itself, not a general failure code.
    EXPECT_EQ(db.update([] { return OCPP_ERROR_v16::DATABASEOUTOFBUFFER; }),
              OCPP_ERROR_v16::DATABASEOUTOFBUFFER);

    // The same calls without the refusal are kept together.
    ASSERT_EQ(db.update([&] {
        EXPECT_EQ(db.clear(kList), kOk);
        EXPECT_EQ(db.set_id("NEW", "", "", 0, kList), kOk);
        EXPECT_EQ(db.delete_id("CACHED", kCache), kOk);
        return db.update([&] { return db.set_id("C2", "", "R", 4, kCache); });
    }),
              kOk);
    EXPECT_EQ(rows(), "NEW|||Accepted\nC2||R|ConcurrentTx|\n");
}

// The earliest added row goes, whatever its idTag: a 25-character one loaded by the web
// back end (whose first 20 characters name no row), or one of two rows of the same idTag.
TEST_F(WhitelistDatabase, DeleteFirstRowDeletesExactlyTheEarliestRow) {
    const std::string longTag = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25
    for (int table : {kList, kCache}) {
        SCOPED_TRACE(table);
        const std::string name = table == kList ? "white_list" : "auth_cache";
        // auth_cache has a fifth column, and an insert that names no columns must give a value for
        // each.
        const std::string extra = table == kList ? "" : ", ''";
        const auto insert = [&](const std::string& tag, const std::string& parent) {
            return "insert into " + name + " values('" + tag + "', '', '" + parent +
                   "', 'Accepted'" + extra + ");";
        };
        ASSERT_EQ(tool(insert(longTag, "whole") + insert("D", "first") + insert("D", "second")),
                  "");
        ASSERT_EQ(db.set_id("OWN", "", "own", 0, table), kOk);

        const auto parents = [&] { return tool("select parentID from " + name); };
        ASSERT_EQ(parents(), "whole\nfirst\nsecond\nown\n");
        // Deleting by the idTag from get_firstrow would miss this row, since that text is cut to
        // 20 characters.
        EXPECT_EQ(db.delete_firstrow(table), kOk);
        EXPECT_EQ(parents(), "first\nsecond\nown\n");
        // Only one of the two D rows goes, unlike delete_id, which removes both. The look-up that
        // follows then answers "second".
        EXPECT_EQ(db.delete_firstrow(table), kOk);
        EXPECT_EQ(parents(), "second\nown\n");
        EXPECT_EQ(parentOf("D", table), "second");
        EXPECT_EQ(db.delete_firstrow(table), kOk);
        EXPECT_EQ(db.delete_firstrow(table), kOk);
        EXPECT_EQ(db.count(table), 0);

        db_whitelist_info row = {};
        std::strcpy(row.idTag, "kept");
        // An empty table and an unknown table number fail with different codes, so a caller
        // emptying a table row by row can tell the end from a wrong number.
        EXPECT_EQ(db.delete_firstrow(table), OCPP_ERROR_v16::DATABASEREADERROR);
        EXPECT_EQ(db.get_firstrow(&row, table), 0);
        EXPECT_STREQ(row.idTag, "kept");
    }
    EXPECT_EQ(db.delete_firstrow(2), OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.delete_firstrow(-1), OCPP_ERROR_v16::DATABASENOTEXIST);
}

// Uses the base fixture because the path has to be blocked before a DatabaseWhitelist is
// constructed.
TEST_F(StorageTest, WhitelistThatCannotBeOpenedReadsEmptyAndRefusesWrites) {
    // A directory in place of the database file makes SQLite fail to open it.
    std::filesystem::create_directories(qv_path(kWhitelistFile));
    DatabaseWhitelist db(1, kOcppFolder);
    const auto missing = OCPP_ERROR_v16::DATABASENOTEXIST;
    for (int table : {kList, kCache}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(db.set_id("TAG", "", "", 0, table), missing);
        EXPECT_EQ(db.delete_id("TAG", table), missing);
        EXPECT_EQ(db.clear(table), missing);
        EXPECT_EQ(db.delete_firstrow(table), missing);
        EXPECT_EQ(db.count(table), 0);
        EXPECT_FALSE(db.check_id_exists("TAG", table));
        sqlite_cell out = {};
        std::strcpy(out, "untouched");
        // For the two look-ups only failure and an unchanged output are required, not a particular
        // code.
        EXPECT_NE(db.get_expirydate("TAG", out, table), kOk);
        EXPECT_NE(db.get_parentid("TAG", out, table), kOk);
        EXPECT_STREQ(out, "untouched");
        int status = 9;
        EXPECT_EQ(db.get_status("TAG", &status, table), -1);
        EXPECT_EQ(status, 9);
        db_whitelist_info row = {};
        std::strcpy(row.idTag, "kept");
        EXPECT_EQ(db.get_firstrow(&row, table), 0);
        EXPECT_STREQ(row.idTag, "kept");
    }
    EXPECT_EQ(db.clear_all(), missing);
    // The change itself reports success, but without a database update() must still return the
    // error.
    EXPECT_EQ(db.update([] { return OCPP_ERROR_v16::NONE; }), missing);
}

}  // namespace
