// Another process (the sqlite3 tool) holds a write transaction on the property database:
// writes wait for it and then land, beside the tool's own change.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "databasepropertyv16.h"
#include "piped_process.h"
#include "qv_root.h"
#include "storage_fixture.h"
#include "wait_until.h"

namespace {

constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;

TEST_F(StorageTest, WritesWaitForAnotherProcessHoldingTheDatabase) {
    for (const char* begin : {"BEGIN IMMEDIATE;", "BEGIN EXCLUSIVE;"}) {
        SCOPED_TRACE(begin);
        DatabasePropertyV16 db(1, kOcppFolder);
        loadDefaults(db);
        ASSERT_EQ(db.set_value_by_key(kConfiguration, 47, "43200"), OCPP_ERROR_v16::NONE);

        PipedProcess tool({kSqliteTool, qv_path(kPropertyFile)});
        ASSERT_TRUE(tool.started());
        ASSERT_TRUE(tool.send(std::string(begin) +
                              "\nUPDATE configuration SET value = '55' WHERE key = "
                              "'LightIntensity';\nSELECT 'held';\n"));
        ASSERT_TRUE(tool.waitForLine("held", 10000));

        std::atomic<int> single{-1};
        std::atomic<int> several{-1};
        std::thread writer([&] {
            single = static_cast<int>(db.set_value_by_key(kConfiguration, 47, "77"));
            several =
                static_cast<int>(db.set_configuration_alternative_defvaule(cp::ChargePointTypeZK));
        });
        // Still waiting after several busy rounds.
        EXPECT_FALSE(waitUntil([&] { return single != -1; }, 350));
        ASSERT_TRUE(tool.send("COMMIT;\n.quit\n"));
        EXPECT_EQ(tool.wait(10000), 0);
        EXPECT_TRUE(waitUntil([&] { return several != -1; }, 20000));
        writer.join();
        EXPECT_EQ(single, 0);
        EXPECT_EQ(several, 0);

        EXPECT_EQ(sqliteTool(kPropertyFile, {"PRAGMA integrity_check"}), "ok\n");
        EXPECT_EQ(sqliteTool(kPropertyFile,
                             {"select key, value from configuration where key in "
                              "('HeartBeatInterval', 'LightIntensity', 'RemoteControlType', "
                              "'SupportedFeatureProfilesMaxLength') order by key"}),
                  "HeartBeatInterval|77\nLightIntensity|55\nRemoteControlType|2\n"
                  "SupportedFeatureProfilesMaxLength|5\n");
        EXPECT_EQ(sqliteTool(kPropertyFile, {"select count(*) from configuration"}),
                  "84\n");  // PlugAndChargeId added
        db.clear_all();
    }
}

}  // namespace
