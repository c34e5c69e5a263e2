/*
 * Checks the statistics table through its class and, for layout and stored text, through the
 * sqlite3 tool. Rows go in with addrow, the oldest is read with get_firstrow and handed back to
 * deleterow, which identifies a row by its four texts alone. The last test builds the object on a
 * folder that does not exist and pins what each call returns then.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "databasestatisticsv16.h"
#include "storage_fixture.h"

namespace {

class StatisticsDatabase : public StorageTest {
protected:
    DatabaseStatisticsV16 db{1, kOcppFolder};
};

TEST_F(StatisticsDatabase, ToolSeesTheTable) {
    EXPECT_EQ(db.path(), "/mnt/config/ocpp/database/ocpp16-statistics.sqlite3");
    EXPECT_EQ(sqliteTool(kStatisticsFile, {".schema"}),
              "CREATE TABLE statistics (timestamp VARCHAR(128),key VARCHAR(128),"
              "type VARCHAR(128),Result VARCHAR(128));\n");
    ASSERT_EQ(db.addrow("2026-03-01T10:00:00.500", "messagesSent", "3", ""), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(sqliteTool(kStatisticsFile, {"select * from statistics"}),
              "2026-03-01T10:00:00.500|messagesSent|3|\n");
}

TEST_F(StatisticsDatabase, FirstRowIsTheOldest) {
    db_statistics_info_v16 row = {};
    std::strcpy(row.key, "kept");
    // The return value is the number of rows read. On an empty table it is 0 and the caller's
    // struct stays as it was, so the struct must not be used without checking the result.
    EXPECT_EQ(db.get_firstrow(&row), 0);
    EXPECT_STREQ(row.key, "kept");
    EXPECT_EQ(db.count(), 0);

    ASSERT_EQ(db.addrow("2026-03-01T10:00:00.500", db_row_statistics_key_v16[2].name, "3", "0"),
              OCPP_ERROR_v16::NONE);
    // This row is added second but carries the earlier time, so insertion order would give the
    // wrong answer. The timestamps are text of fixed width, where "09:59:59.999" sorts before
    // "10:00:00.500" just as the times do.
    ASSERT_EQ(db.addrow("2026-03-01T09:59:59.999", db_row_statistics_key_v16[7].name, "", "1"),
              OCPP_ERROR_v16::NONE);
    EXPECT_EQ(db.count(), 2);
    ASSERT_EQ(db.get_firstrow(&row), 1);
    EXPECT_STREQ(row.timestamp, "2026-03-01T09:59:59.999");
    EXPECT_STREQ(row.key, "netConnection");
    EXPECT_STREQ(row.type, "");
    EXPECT_STREQ(row.Result, "1");

    // The texts just read are passed back unchanged, the empty type included; an empty text has to
    // match in the delete as well.
    ASSERT_EQ(db.deleterow(row.timestamp, row.key, row.type, row.Result), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(db.count(), 1);
    ASSERT_EQ(db.get_firstrow(&row), 1);
    EXPECT_STREQ(row.key, "messagesSent");
}

TEST_F(StatisticsDatabase, DeleteNeedsAllFourTexts) {
    const char* const t = "2026-03-01T10:00:00.500";
    ASSERT_EQ(db.addrow(t, "authorization", "1", "0"), OCPP_ERROR_v16::NONE);
    ASSERT_EQ(db.addrow(t, "authorization", "1", "0"), OCPP_ERROR_v16::NONE);
    ASSERT_EQ(db.addrow(t, "authorization", "1", "1"), OCPP_ERROR_v16::NONE);
    struct Case {
        const char* type;
        const char* result;
        int left;
    };
    // The cases run in turn on the same three rows, so left is what remains after all cases so
    // far: 3, 3, then 1.
    const Case cases[] = {
        {"2", "0", 3},  // no match: nothing goes
        {"1' OR '1'='1", "0", 3},
        {"1", "0", 1},  // both identical rows go
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Deleting nothing still returns NONE; only the count shows whether a row went.
        EXPECT_EQ(db.deleterow(t, "authorization", c.type, c.result), OCPP_ERROR_v16::NONE);
        EXPECT_EQ(db.count(), c.left);
    }
    EXPECT_EQ(db.addrow(t, nullptr, "1", "0"), OCPP_ERROR_v16::DATABASEINVALIDDATA);
}

TEST_F(StatisticsDatabase, HostileTextsAndClear) {
    // Pasted between quotes, this text would end the insert and empty the table. The count of 2
    // after adding it shows that it was stored as plain text.
    const char* const text = "x'); DELETE FROM statistics; --";
    ASSERT_EQ(db.addrow("2026-03-01T10:00:00.000", "messagesSent", "1", "1"), OCPP_ERROR_v16::NONE);
    ASSERT_EQ(db.addrow("2026-03-01T10:00:00.001", text, text, text), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(db.count(), 2);
    ASSERT_EQ(db.deleterow("2026-03-01T10:00:00.001", text, text, text), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(db.count(), 1);

    EXPECT_EQ(db.clear(), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(db.count(), 0);
    // Clearing removes the rows but keeps the table, so the same object can go on adding.
    EXPECT_EQ(db.addrow("2026-03-01T10:00:01.000", "messagesSent", "1", "1"), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(db.count(), 1);
}

TEST_F(StorageTest, StatisticsDatabaseWithoutItsFolder) {
    // Construction succeeds without the folder. Writes then return DATABASENOTEXIST, but count and
    // get_firstrow return 0, the same as for an empty table.
    DatabaseStatisticsV16 db(1, "/mnt/config/nosuch/");
    db_statistics_info_v16 row = {};
    EXPECT_EQ(db.addrow("t", "k", "", ""), OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.deleterow("t", "k", "", ""), OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.clear(), OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.count(), 0);
    EXPECT_EQ(db.get_firstrow(&row), 0);
}

}  // namespace
