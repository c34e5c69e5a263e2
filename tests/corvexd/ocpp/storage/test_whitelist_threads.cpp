// The authorization lists are written by the service's threads and, beside them, by the web
// back end's sqlite3 tool.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "databasewhitelist.h"
#include "piped_process.h"
#include "qv_root.h"
#include "storage_fixture.h"
#include "wait_until.h"

namespace {

constexpr const char* kWhitelistFile = "/mnt/config/ocpp/database/ocpp16-white-list.sqlite3";

TEST_F(StorageTest, WhitelistWritesWaitForTheWebBackEnd) {
    DatabaseWhitelist db(1, kOcppFolder);
    ASSERT_EQ(db.set_id("OLD", "", "", 0, 1), OCPP_ERROR_v16::NONE);

    PipedProcess tool({kSqliteTool, qv_path(kWhitelistFile)});
    ASSERT_TRUE(tool.started());
    ASSERT_TRUE(
        tool.send("BEGIN IMMEDIATE;\ninsert into auth_cache values('WEB', '', '' ,"
                  "'Blocked' ,'2026-01-01');\nSELECT 'held';\n"));
    ASSERT_TRUE(tool.waitForLine("held", 10000));

    std::atomic<int> stored{-1};
    std::thread writer([&] { stored = static_cast<int>(db.set_id("OLD", "", "P", 3, 1)); });
    EXPECT_FALSE(waitUntil([&] { return stored != -1; }, 350));
    ASSERT_TRUE(tool.send("COMMIT;\n.quit\n"));
    EXPECT_EQ(tool.wait(10000), 0);
    EXPECT_TRUE(waitUntil([&] { return stored != -1; }, 20000));
    writer.join();
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(sqliteTool(kWhitelistFile, {"select * from auth_cache"}),
              "OLD||P|Invalid|\nWEB|||Blocked|2026-01-01\n");
}

// Threads storing the same idTag on one object leave one row of it.
TEST_F(StorageTest, WhitelistSharedByThreads) {
    DatabaseWhitelist db(1, kOcppFolder);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const int table = t % 2;
            for (int i = 0; i < 40; ++i) {
                if (db.set_id("TAG", "", std::to_string(i).c_str(), i % 5, table) !=
                    OCPP_ERROR_v16::NONE)
                    ++failures;
                int status = -1;
                if (db.get_status("TAG", &status, table) != 0)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(sqliteTool(kWhitelistFile, {"select passID, parentID, status from white_list; "
                                          "select passID, parentID, status from auth_cache"}),
              "TAG|39|ConcurrentTx\nTAG|39|ConcurrentTx\n");
}

}  // namespace
