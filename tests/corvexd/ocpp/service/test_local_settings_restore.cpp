// The restore asked by a local program, on the service object: the notice read from a real
// "/app-server-msq" made here, the configuration at the defaults of the unit's type, the
// other databases empty, the local setting files removed (and, for the quality-check
// configuration, the meter's stored total), the restore unmarked and the hard reset handed
// to the device side. The reset's grace goes through a sleeper that returns at once.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_server_message.h"
#include "app_server_queue.h"
#include "local_setting_files.h"
#include "ocppclockv16.h"
#include "qt_test_app.h"
#include "service_fixture.h"

namespace {

// Every pair gets one seeded row before the request and must count zero after it. A file path
// comes back on several lines because its database holds more than one of the tables, and each
// table is checked by itself.
const struct {
    const char* file;
    const char* table;
} kEmptiedTables[] = {
    {"/mnt/config/ocpp/database/ocpp16-statistics.sqlite3", "statistics"},
    {"/mnt/config/ocpp/database/ocpp16-white-list.sqlite3", "white_list"},
    {"/mnt/config/ocpp/database/ocpp16-white-list.sqlite3", "auth_cache"},
    {"/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3", "transaction_list"},
    {"/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3", "sampledvalue_list"},
    {"/mnt/config/ocpp/database/ocpp16-charging-profile.sqlite3",
     "charging_profile_ChargePointMaxProfile"},
    {"/mnt/config/ocpp/database/ocpp16-charging-profile.sqlite3",
     "charging_profile_TxDefaultProfile"},
};

struct RestoreCase {
    const char* name;
    // Both requests take no arguments, so a member pointer lets one test body run either of them.
    void (OCPPServiceV16::*request)();
    bool removesMeterFile;
};

class LocalSettingsRestore : public ServiceFixture,
                             public ::testing::WithParamInterface<RestoreCase> {
protected:
    // The sleeper and the unit file are both in place before makeService, so the service finds
    // them from its first moment.
    void SetUp() override {
        OCPPClockV16::setSleeper([](int64_t) {});
        ServiceFixture::SetUp();
        root.writeFile("/mnt/config/qv/etc/unit.conf", "[unit]\ncharge_point_type = 2\n");
        makeService(true);
    }
    // The sleeper is static state of the clock class and would carry over into later tests of the
    // same process, so it is taken out after the base has torn down.
    void TearDown() override {
        ServiceFixture::TearDown();
        OCPPClockV16::setSleeper(nullptr);
    }
    // count(*) gives one row even for an empty table, so no row at all means the query failed.
    // That case returns -1, which can't pass for the 0 expected after a restore.
    int rows(const char* file, const char* table) {
        const std::vector<std::string> count =
            query(file, std::string("SELECT count(*) FROM ") + table);
        return count.empty() ? -1 : std::stoi(count.front());
    }
    // Matches on the start of the recorded call, so whatever follows the name in the record does
    // not matter.
    bool resetAsked() {
        const std::vector<std::string> calls = device->calls();
        return std::any_of(calls.begin(), calls.end(),
                           [](const std::string& call) { return call.rfind("setReset", 0) == 0; });
    }
};

TEST_P(LocalSettingsRestore, RestoresRemovesAndResets) {
    const RestoreCase& c = GetParam();
    // Both values differ from the defaults expected below (43200 and 3), so those checks can't
    // pass unless the restore rewrites them.
    store(kConfigurationTable, "HeartBeatInterval", "77");
    store(kConfigurationTable, "RemoteControlType", "1");
    for (const auto& t : kEmptiedTables) {
        // The count of exactly 1 shows that the table was empty before and that the insert worked.
        // Without it a later 0 would prove nothing.
        query(t.file, std::string("INSERT INTO ") + t.table + " DEFAULT VALUES");
        ASSERT_EQ(rows(t.file, t.table), 1) << t.table;
    }
    for (const char* file : kLocalSettingFiles)
        root.writeFile(file, "station's own\n");
    // Kept out of the loop above because the two requests treat this file differently.
    root.writeFile(kMeterFile, "1234.5\n");
    // The queue is opened ahead of the request so that the notice has somewhere to arrive, and it
    // is drained afterwards.
    AppServerQueue appServer;
    ASSERT_TRUE(appServer.open());

    (service.get()->*c.request)();

    std::vector<std::string> notices;
    // Messages of other types are passed over. The size is tested first, so the first byte is not
    // looked at in a message that is too short.
    for (const std::string& m : appServer.drain())
        if (m.size() >= 4 && m[0] == RESTORE_MFG_DEFAULTS)
            notices.push_back(m);
    // The whole vector is compared, which checks three things at once: one notice and no second,
    // the full struct length, and zero in every byte after the type.
    std::string expected(sizeof(AppServerMessage), '\0');
    expected[0] = RESTORE_MFG_DEFAULTS;
    EXPECT_EQ(notices, std::vector<std::string>{expected});

    // An exact count catches a key lost in the restore as well as one left over from before it.
    EXPECT_EQ(rows("/mnt/config/ocpp/database/ocpp16-property.sqlite3", "configuration"), 84);
    const struct {
        const char* name;
        const char* value;
    } defaults[] = {
        {"HeartBeatInterval", "43200"},
        {"RemoteControlType", "3"},
        {"PlugAndChargeId", "Kit.Vessel.Node"},
        {"ReservationSupported", "0"},
    };
    for (const auto& d : defaults)
        EXPECT_EQ(stored(kConfigurationTable, d.name), d.value) << d.name;
    for (const auto& t : kEmptiedTables)
        EXPECT_EQ(rows(t.file, t.table), 0) << t.table;
    EXPECT_EQ(stored(kDynamicTable, "ScheduleRestoreDefaults"), "0");
    for (const char* file : kLocalSettingFiles)
        EXPECT_FALSE(root.exists(file)) << file;
    // With removesMeterFile false the file must still exist, with true it must be gone.
    EXPECT_EQ(root.exists(kMeterFile), !c.removesMeterFile);
    // The reset may reach the device later than the request returns, so events are run until it is
    // recorded, for 10 s at the most.
    EXPECT_TRUE(processEventsUntil([&] { return resetAsked(); }, 10000));
}

// The last argument turns the case's name into the end of the test's name, such as
// ".../ManufacturingDefaults". GoogleTest wants these unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Requests, LocalSettingsRestore,
                         ::testing::Values(RestoreCase{"ManufacturingDefaults",
                                                       &OCPPServiceV16::recvResetMFGDefault, false},
                                           RestoreCase{"QualityCheckConfiguration",
                                                       &OCPPServiceV16::recvSetOQCConfig, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
