#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "createdir.h"
#include "sandbox.h"
#include "sqlite_query.h"
#include "wait_until.h"

namespace {

constexpr const char* kDb = "/mnt/config/ocpp/database/busy.sqlite3";

// Two connections to one file: holder has begun a write transaction, writer waits for it.
class SqliteBusy : public SandboxTest {
protected:
    void SetUp() override {
        ASSERT_EQ(createDirFor(kDb), 1);
        ASSERT_EQ(sqlite3_open(root.real(kDb).c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_open(root.real(kDb).c_str(), &writer), SQLITE_OK);
        ASSERT_EQ(sqlite3_command(holder, "CREATE TABLE t (v TEXT)"), 1);
        ASSERT_EQ(sqlite3_command(holder, "BEGIN IMMEDIATE"), 1);
    }
    void TearDown() override {
        sqlite3_close(writer);
        sqlite3_close(holder);
    }

    sqlite3* holder = nullptr;
    sqlite3* writer = nullptr;
};

// Another connection holds the write lock; the command waits for it rather than fail.
TEST_F(SqliteBusy, CommandWaitsWhileTheDatabaseIsBusy) {

    std::atomic<int> result{-1};
    std::thread t([&] { result = sqlite3_command(writer, "INSERT INTO t VALUES (?)", {"w"}); });
    // Still waiting after several busy rounds.
    EXPECT_FALSE(waitUntil([&] { return result != -1; }, 350));
    ASSERT_EQ(sqlite3_command(holder, "COMMIT"), 1);
    EXPECT_TRUE(waitUntil([&] { return result != -1; }, 10000));
    t.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sqlite3_exists(holder, "t", "v = ?", {"w"}), 1);
}

// With a bound, a lock that is never released is given up: the command fails with SQLite's
// busy code once the bound has passed, and the row is not there.
TEST_F(SqliteBusy, CommandGivesUpAtItsBusyBound) {

    std::atomic<int> result{-1};
    std::thread t(
        [&] { result = sqlite3_command(writer, "INSERT INTO t VALUES (?)", {"w"}, 300); });
    EXPECT_TRUE(waitUntil([&] { return result != -1; }, 10000)) << "still waiting";
    ASSERT_EQ(sqlite3_command(holder, "COMMIT"), 1);
    t.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sqlite3_errcode(writer), SQLITE_BUSY);
    EXPECT_EQ(sqlite3_exists(holder, "t", "v = ?", {"w"}), 0);
}

}  // namespace
