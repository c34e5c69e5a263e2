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
        tool.send(".timeout 10000\nBEGIN IMMEDIATE;\ninsert into auth_cache values('WEB', '', '' ,"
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

// A reader on another thread sees the list before an update or after it, never between:
// every update empties the local list and fills it again with kRows rows, the last of them
// KEEP, so that a count or a look-up in the middle would show.
TEST_F(StorageTest, WhitelistReaderNeverSeesHalfAnUpdate) {
    constexpr int kRows = 8;
    constexpr int kRounds = 150;
    DatabaseWhitelist db(1, kOcppFolder);
    const auto fill = [&](int round) {
        OCPP_ERROR_v16 result = db.clear(0);
        for (int i = 1; i < kRows && result == OCPP_ERROR_v16::NONE; ++i) {
            const std::string tag = "R" + std::to_string(round) + "-" + std::to_string(i);
            result = db.set_id(tag.c_str(), "", "", 0, 0);
        }
        return result == OCPP_ERROR_v16::NONE ? db.set_id("KEEP", "", "", round % 5, 0) : result;
    };
    ASSERT_EQ(db.update([&] { return fill(0); }), OCPP_ERROR_v16::NONE);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    // One reader counts, the other looks up, so that neither waits for the other's lock.
    std::thread counter([&] {
        while (!done) {
            torn += db.count(0) != kRows;
            ++reads;
        }
    });
    std::thread looker([&] {
        while (!done) {
            int status = -1;
            torn += db.get_status("KEEP", &status, 0) != 0;
            ++reads;
        }
    });
    std::atomic<int> failures{0};
    std::thread writer([&] {
        for (int round = 1; round <= kRounds; ++round) {
            if (db.update([&] { return fill(round); }) != OCPP_ERROR_v16::NONE)
                ++failures;
        }
    });
    writer.join();
    EXPECT_TRUE(waitUntil([&] { return reads > 0; }, 10000));
    done = true;
    counter.join();
    looker.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(db.count(0), kRows);
}

}  // namespace
