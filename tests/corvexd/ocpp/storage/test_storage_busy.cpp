// Another process (the sqlite3 tool) holds a write transaction on the property database:
// writes wait for it and then land, beside the tool's own change.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "databasepropertyv16.h"
#include "piped_process.h"
#include "qv_root.h"
#include "storage_fixture.h"
#include "wait_until.h"

namespace {

constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;

TEST_F(StorageTest, WritesWaitForAnotherProcessHoldingTheDatabase) {
    // IMMEDIATE takes the write lock at once; EXCLUSIVE can shut out readers as well, so both
    // kinds of waiting are covered.
    for (const char* begin : {"BEGIN IMMEDIATE;", "BEGIN EXCLUSIVE;"}) {
        SCOPED_TRACE(begin);
        DatabasePropertyV16 db(1, kOcppFolder);
        loadDefaults(db);
        // Gives HeartBeatInterval a known value before the lock is taken, and shows that this
        // write works when nobody holds the database.
        ASSERT_EQ(db.set_value_by_key(kConfiguration, 47, "43200"), OCPP_ERROR_v16::NONE);

        PipedProcess tool({kSqliteTool, qv_path(kPropertyFile)});
        ASSERT_TRUE(tool.started());
        ASSERT_TRUE(tool.send(".timeout 10000\n" + std::string(begin) +
                              "\nUPDATE configuration SET value = '55' WHERE key = "
                              "'LightIntensity';\nSELECT 'held';\n"));
        // The tool prints this line only after its UPDATE has run, so the lock is certainly held
        // from here on. Without this wait the writer thread could get in first and the test would
        // prove nothing.
        ASSERT_TRUE(tool.waitForLine("held", 10000));

        // -1 means that the call has not returned yet; the result codes are stored as int, with
        // NONE being 0.
        std::atomic<int> single{-1};
        std::atomic<int> several{-1};
        std::thread writer([&] {
            single = static_cast<int>(db.set_value_by_key(kConfiguration, 47, "77"));
            several =
                static_cast<int>(db.set_configuration_alternative_defvaule(cp::ChargePointTypeZK));
        });
        // Still waiting after several busy rounds.
        EXPECT_FALSE(waitUntil([&] { return single != -1; }, 350));
        // The commit releases the lock the writer waits for, and .quit lets the tool end so that
        // its exit code can be checked.
        ASSERT_TRUE(tool.send("COMMIT;\n.quit\n"));
        EXPECT_EQ(tool.wait(10000), 0);
        // The thread makes its calls in order, so a result in several means that single is set
        // too.
        EXPECT_TRUE(waitUntil([&] { return several != -1; }, 20000));
        writer.join();
        EXPECT_EQ(single, 0);
        EXPECT_EQ(several, 0);

        EXPECT_EQ(sqliteTool(kPropertyFile, {"PRAGMA integrity_check"}), "ok\n");
        // One row shows each writer: 77 from the single write, 55 from the tool, and 2 from the
        // change of several rows. A write that replaced the file's content with an older state
        // would lose the 55.
        EXPECT_EQ(sqliteTool(kPropertyFile,
                             {"select key, value from configuration where key in "
                              "('HeartBeatInterval', 'LightIntensity', 'RemoteControlType', "
                              "'SupportedFeatureProfilesMaxLength') order by key"}),
                  "HeartBeatInterval|77\nLightIntensity|55\nRemoteControlType|2\n"
                  "SupportedFeatureProfilesMaxLength|5\n");
        EXPECT_EQ(sqliteTool(kPropertyFile, {"select count(*) from configuration"}),
                  "84\n");  // PlugAndChargeId added
        // Empties the tables so that the second round loads its defaults afresh.
        db.clear_all();
    }
}

// Threads sharing one database object: every transaction stays its own.
TEST_F(StorageTest, ThreadsShareOneDatabaseObject) {
    // No defaults are loaded, so the table holds just the rows these calls create.
    DatabasePropertyV16 db(1, kOcppFolder);
    const int keys[] = {20, 22, 45, 47};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int key : keys) {
        // The key is captured by value because the loop variable is gone once the thread runs; the
        // rest is shared by reference and lives until the joins.
        threads.emplace_back([&, key] {
            for (int i = 0; i < 40; ++i) {
                if (db.set_value_by_key(kConfiguration, key, std::to_string(i).c_str()) !=
                    OCPP_ERROR_v16::NONE)
                    ++failures;
                // Only the thread for key 47 switches the type, so the last switch is known: i =
                // 39 is odd and picks ChargePointTypeZK, which leaves "2" under key 83.
                if (key == 47 && db.set_configuration_alternative_defvaule(
                                     i % 2 ? cp::ChargePointTypeZK : cp::ChargePointTypeZKC) !=
                                     OCPP_ERROR_v16::NONE)
                    ++failures;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    // The 160 single writes to four keys must update rows, not add one each time.
    EXPECT_EQ(sqliteTool(kPropertyFile, {"select count(*) from configuration"}), "10\n");
    for (int key : keys) {
        sqlite_cell value = {};
        db.get_value_by_key(kConfiguration, key, value);
        EXPECT_STREQ(value, "39") << key;
    }
    sqlite_cell remote = {};
    db.get_value_by_key(kConfiguration, 83, remote);
    EXPECT_STREQ(remote, "2");
}

}  // namespace
