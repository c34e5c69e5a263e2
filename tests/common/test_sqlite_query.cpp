/*
 * Runs the sqlite_query helpers against a real database file in the sandbox. Each test starts with
 * a table of four rows, whose keys include column names and a text with both kinds of quotes, and
 * with a second table that has no rows. The lookup, command and existence helpers answer 1 for
 * success and 0 for failure or no match, while the statement helpers give SQLite's own codes.
 * Outputs are often preset to a marker, so a test can tell a value that was written from one left
 * alone.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "createdir.h"
#include "sandbox.h"
#include "sqlite_query.h"

namespace {

constexpr const char* kDb = "/mnt/config/ocpp/database/test.sqlite3";
// Has a single and a double quote, so it would end a literal of either kind if it were pasted into
// the SQL.
const char* const kQuoted = "O'Brien \"x\"";

class SqliteQuery : public SandboxTest {
protected:
    void SetUp() override {
        // Must come before the open: SQLite creates a missing database file but not its folders.
        ASSERT_EQ(createDirFor(kDb), 1);
        ASSERT_EQ(sqlite3_open(root.real(kDb).c_str(), &db), SQLITE_OK);
        // Uses sqlite3_exec() because the string holds two statements, which sqlite3_command()
        // refuses.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE auth (idTag TEXT, passID TEXT, expiry INTEGER, "
                               "big INTEGER, note TEXT);"
                               "CREATE TABLE empty (v INTEGER);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        const struct {
            const char* idTag;
            const char* passID;
            int expiry;
            // 5000000000 does not fit in 32 bits, so a lookup that narrows the value is noticed.
            long long big;
            const char* note;
        } rows[] = {
            {"card1", "p1", 100, 5000000000LL, "first"},
            {"passID", "p2", 200, 0, nullptr},
            {"idTag", "p3", 300, -1, "third"},
            {kQuoted, "p4", 400, 4, "quote"},
        };
        for (const auto& r : rows) {
            ASSERT_EQ(sqlite3_command(db, "INSERT INTO auth VALUES (?, ?, ?, ?, ?)",
                                      {r.idTag, r.passID, r.expiry, r.big, r.note}),
                      1);
        }
    }
    // Also runs when SetUp() stopped early; closing a null handle does nothing.
    void TearDown() override { sqlite3_close(db); }

    int count(const char* table) {
        // Starts at -1 so that a failed count cannot pass for an empty table.
        int n = -1;
        EXPECT_EQ(sqlite3_get_data_count(db, table, &n), 1);
        return n;
    }

    sqlite3* db = nullptr;
};

TEST_F(SqliteQuery, LookupMatchesOnlyItsOwnRow) {
    // SQLite reads a double-quoted word that names a column as that column. Pasted that way, the
    // key "idTag" would compare the column with itself and match every row, so 300 shows that the
    // key was taken as a value.
    struct Case {
        const char* key;
        int found;
        int expiry;
    } cases[] = {
        {"card1", 1, 100},      {"passID", 1, 200},  // a column name as key
        {"idTag", 1, 300},                           // the key column's own name
        {kQuoted, 1, 400},      {"card1\" OR \"1\" == \"1", 0, 0},
        {"x' OR 1=1 --", 0, 0}, {"", 0, 0},
        {"CARD1", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        int expiry = -7;
        EXPECT_EQ(sqlite3_single_lookup_getint(db, "auth", "idTag", c.key, "expiry", &expiry),
                  c.found);
        // A miss must leave the output as it was; -7 is no stored expiry.
        EXPECT_EQ(expiry, c.found ? c.expiry : -7);
        char pass[16] = "untouched";
        EXPECT_EQ(sqlite3_single_lookup_getstring(db, "auth", "idTag", c.key, "passID", pass,
                                                  sizeof pass),
                  c.found);
        if (!c.found) {
            EXPECT_STREQ(pass, "untouched");
        }
    }
}

TEST_F(SqliteQuery, LookupValuesAndNulls) {
    long long big = 0;
    EXPECT_EQ(sqlite3_single_lookup_getint64(db, "auth", "idTag", "card1", "big", &big), 1);
    EXPECT_EQ(big, 5000000000LL);

    int n = -7;
    // The row is found, so the result is 1 although the value is NULL. The integer getter then
    // writes 0, while the string getter below writes nothing.
    EXPECT_EQ(sqlite3_single_lookup_getint(db, "auth", "idTag", "passID", "note", &n), 1);
    EXPECT_EQ(n, 0) << "NULL reads as 0";

    char note[16] = "untouched";
    EXPECT_EQ(
        sqlite3_single_lookup_getstring(db, "auth", "idTag", "passID", "note", note, sizeof note),
        1);
    EXPECT_STREQ(note, "untouched") << "NULL leaves the buffer";

    // The text is cut to the destination and terminated; the byte after it stays.
    struct {
        char dst[4];
        char guard;
    } small;
    std::memset(&small, 'Z', sizeof small);
    EXPECT_EQ(sqlite3_single_lookup_getstring(db, "auth", "idTag", "card1", "note", small.dst,
                                              sizeof small.dst),
              1);
    EXPECT_STREQ(small.dst, "fir");
    EXPECT_EQ(small.guard, 'Z');
}

TEST_F(SqliteQuery, CountMaxAndMin) {
    EXPECT_EQ(count("auth"), 4);
    EXPECT_EQ(count("empty"), 0);

    char text[32] = "untouched";
    // An aggregate over no rows still yields one row, holding NULL, hence the result 1 with the
    // text untouched.
    EXPECT_EQ(sqlite3_single_lookup_getmax(db, "empty", "v", text, sizeof text), 1);
    EXPECT_STREQ(text, "untouched") << "MAX of no rows is NULL";
    EXPECT_EQ(sqlite3_single_lookup_getmax(db, "auth", "expiry", text, sizeof text), 1);
    EXPECT_STREQ(text, "400");
    // Text is compared byte by byte, and the capital 'O' sorts before the lower-case first letters
    // of the other keys.
    EXPECT_EQ(sqlite3_single_lookup_getmin(db, "auth", "idTag", text, sizeof text), 1);
    EXPECT_STREQ(text, kQuoted);
    char two[2];
    EXPECT_EQ(sqlite3_single_lookup_getmax(db, "auth", "expiry", two, sizeof two), 1);
    EXPECT_STREQ(two, "4");
}

TEST_F(SqliteQuery, CommandResults) {
    // The cases run in order on one database and build on each other: "insert" takes the table
    // from 4 rows to 5, and "trailing semicolon" deletes that row again. Moving a case changes the
    // expected counts. The refused ones must change nothing: "two statements" does not even run
    // its first DELETE, and "too many values" would empty the table if it ran.
    struct Case {
        const char* name;
        const char* sql;
        SqlParams params;
        int result;
        int rows;  // rows of auth afterwards
    } cases[] = {
        {"insert", "INSERT INTO auth (idTag) VALUES (?)", {"new"}, 1, 5},
        {"select with rows", "SELECT * FROM auth", {}, 0, 5},
        {"create existing", "CREATE TABLE auth (x)", {}, 0, 5},
        {"not sql", "INSERT INTO", {}, 0, 5},
        {"two statements", "DELETE FROM auth WHERE idTag = 'new'; DROP TABLE auth", {}, 0, 5},
        {"too few values", "INSERT INTO auth (idTag, note) VALUES (?, ?)", {"a"}, 0, 5},
        {"too many values", "DELETE FROM auth", {"a"}, 0, 5},
        {"trailing semicolon", "DELETE FROM auth WHERE idTag = ?;", {"new"}, 1, 4},
        {"update quoted", "UPDATE auth SET note = ? WHERE idTag = ?", {"a;b'c\"d", kQuoted}, 1, 4},
        {"empty", "", {}, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sqlite3_command(db, c.sql, c.params), c.result);
        EXPECT_EQ(count("auth"), c.rows);
    }
    // Reads back what "update quoted" stored: the semicolon and both quotes arrive unchanged.
    char note[32] = "";
    EXPECT_EQ(
        sqlite3_single_lookup_getstring(db, "auth", "idTag", kQuoted, "note", note, sizeof note),
        1);
    EXPECT_STREQ(note, "a;b'c\"d");
    EXPECT_EQ(sqlite3_command(db, nullptr), 0);
}

TEST_F(SqliteQuery, ExistsWithBoundValues) {
    // NULL is matched with IS, since "= NULL" is never true. The real 2.0e2 equals the stored
    // integer 200.
    struct Case {
        const char* condition;
        SqlParams params;
        int result;
    } cases[] = {
        {"idTag = ?", {kQuoted}, 1},
        {"idTag = ?", {"passID"}, 1},
        {"idTag = ?", {"nobody"}, 0},
        {"idTag = ? AND expiry > ?", {"card1", 50}, 1},
        {"idTag = ? AND expiry > ?", {"card1", 150}, 0},
        {"note IS ?", {nullptr}, 1},
        {"expiry = ?", {2.0e2}, 1},
        {"idTag ==", {}, 0},   // not valid SQL
        {"idTag = ?", {}, 0},  // value missing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        EXPECT_EQ(sqlite3_exists(db, "auth", c.condition, c.params), c.result);
    }
}

TEST_F(SqliteQuery, ErrorLines) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(sqlite3_exists(db, "auth", "idTag =="), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind() with position 0 tests for a prefix, leaving the message that follows the colon open.
    EXPECT_EQ(err.rfind("sqlite3_prepare_v2 failed for \"SELECT * FROM auth WHERE idTag ==\": ", 0),
              0u)
        << err;

    // A non-null start value, so the null check below shows that a failed prepare clears the
    // pointer. It is not a statement and must not be used as one.
    sqlite3_stmt* stmt = reinterpret_cast<sqlite3_stmt*>(&stmt);
    EXPECT_NE(sqlite3_prepare_statement(db, &stmt, "SELEC 1"), SQLITE_OK);
    EXPECT_EQ(stmt, nullptr);
    EXPECT_EQ(sqlite3_prepare_statement(db, &stmt, nullptr), SQLITE_MISUSE);
    ASSERT_EQ(sqlite3_prepare_statement(db, &stmt, "SELECT 1"), SQLITE_OK);
    EXPECT_EQ(sqlite3_run_query(db, stmt), SQLITE_ROW);
    // Each call makes one step: "SELECT 1" gives its single row first and the end only on the
    // second call.
    EXPECT_EQ(sqlite3_run_query(db, stmt), SQLITE_DONE);
    // A statement left open would make sqlite3_close() in TearDown() fail with SQLITE_BUSY.
    sqlite3_finalize(stmt);

    ASSERT_EQ(sqlite3_prepare_statement(db, &stmt, "INSERT INTO auth (idTag) VALUES (?)"),
              SQLITE_OK);
    // Two values for one placeholder: the second has no place to go.
    EXPECT_EQ(sqlite3_bind_params(stmt, {"x", "y"}), SQLITE_RANGE);
    sqlite3_finalize(stmt);
}

TEST_F(SqliteQuery, NamesAreNeverPasted) {
    // Table and column names cannot be bound like values, so bad ones have to be refused. Each
    // case spoils one name and keeps the others valid, and the key "card1" exists, so the 0 comes
    // from that name.
    struct Case {
        const char* table;
        const char* keyColumn;
        const char* column;
    } cases[] = {
        {"auth; DROP TABLE auth", "idTag", "expiry"},
        {"auth", "idTag OR 1=1 OR idTag", "expiry"},
        {"auth", "idTag", "expiry FROM auth --"},
        {"", "idTag", "expiry"},
        {nullptr, "idTag", "expiry"},
        {"auth", nullptr, "expiry"},
        {"1auth", "idTag", "expiry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table ? c.table : "(null)");
        int v = -7;
        EXPECT_EQ(sqlite3_single_lookup_getint(db, c.table, c.keyColumn, "card1", c.column, &v), 0);
        EXPECT_EQ(v, -7);
    }
    int n = 0;
    EXPECT_EQ(sqlite3_get_data_count(db, "auth;DROP TABLE auth", &n), 0);
    sqlite_cell cells[2];
    EXPECT_EQ(sqlite3_lookup_getfileds(db, "auth", 2, "idTag, (SELECT 1)", nullptr, cells), 0);
    // The table is still there with its four rows, so no DROP was carried out.
    EXPECT_EQ(count("auth"), 4);
}

TEST_F(SqliteQuery, FieldsOfOneAndManyRows) {
    const std::string longNote(1500, 'n');
    ASSERT_EQ(sqlite3_command(db, "INSERT INTO auth (idTag, expiry, note) VALUES (?, ?, ?)",
                              {"long", 500, longNote}),
              1);

    sqlite_cell one[3];
    // Only this cell needs a marker, as the note of "passID" is NULL.
    std::strcpy(one[2], "untouched");
    EXPECT_EQ(sqlite3_lookup_getfileds(db, "auth", 3, "idTag, expiry, note", "WHERE idTag = ?", one,
                                       {"passID"}),
              1);
    EXPECT_STREQ(one[0], "passID");
    EXPECT_STREQ(one[1], "200");
    EXPECT_STREQ(one[2], "untouched") << "NULL leaves its cell";

    EXPECT_EQ(sqlite3_lookup_getfileds(db, "auth", 3, "idTag, expiry, note", "WHERE idTag = ?", one,
                                       {"long"}),
              1);
    // A cell keeps one byte for the terminator, so the long text is cut to SQLITE_CELL_SIZE - 1
    // characters.
    EXPECT_EQ(std::string(one[2]), longNote.substr(0, SQLITE_CELL_SIZE - 1));
    EXPECT_EQ(sqlite3_lookup_getfileds(db, "auth", 1, "idTag", "WHERE idTag = ?", one, {"nobody"}),
              0);

    struct Case {
        const char* name;
        int maxRows;
        int result;
        // Ordered by falling expiry: the row inserted above has 500 and comes first, then 400,
        // 300, 200 and 100.
        std::vector<std::string> tags;  // column 0 of the copied rows
    } cases[] = {
        {"none allowed", 0, 0, {}},
        {"fewer than match", 2, 1, {"long", "O'Brien \"x\""}},
        {"all", 10, 1, {"long", "O'Brien \"x\"", "idTag", "passID", "card1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for ten rows of two columns, the largest maxRows used here.
        std::vector<sqlite_cell> cells(20);
        for (auto& cell : cells)
            std::strcpy(cell, "-");
        EXPECT_EQ(sqlite3_lookup_getfileds_allrows(db, "auth", 2, c.maxRows, "idTag, expiry",
                                                   "WHERE expiry > ? ORDER BY expiry DESC",
                                                   cells.data(), {50}),
                  c.result);
        // Rows lie one after another, two cells each, so the tag of row r is at r * 2 and its
        // expiry follows.
        for (size_t r = 0; r < c.tags.size(); ++r)
            EXPECT_EQ(cells[r * 2], c.tags[r]);
        // The first cell after the copied rows: index 4 when two rows were allowed, 10 when all
        // five fit, and 0 when none was.
        EXPECT_STREQ(cells[c.tags.size() * 2], "-") << "nothing past the copied rows";
    }

    std::vector<sqlite_cell> all(8);
    EXPECT_EQ(sqlite3_lookup_getfileds_allrows(db, "empty", 1, 8, "*", nullptr, all.data()), 0);
}

}  // namespace
