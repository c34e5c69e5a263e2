// The local settings requests on the service object: a set-configuration request names its
// keys by their database keys and hands each value, as it stands, to the service thread;
// the web interface is answered once on its real queue, and not at all when it has none.
// Burn-in mode goes to the device side. A restore left scheduled is finished when the next
// service starts: the configuration at its defaults, the other databases empty, the local
// setting files left alone and no reset.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_setting_files.h"
#include "qv_root.h"
#include "service_fixture.h"
#include "web_ui_queue.h"

namespace {

constexpr const char* kDatabaseFolder = "/mnt/config/ocpp/database/";

struct Entry {
    std::string key, value;
};

class LocalSettings : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        makeService(true);
        ASSERT_TRUE(webUI.open());
    }

    // A set-configuration request as the core hands it on (count -1: every entry); the
    // answers given to the web interface, each as "code/status".
    std::vector<std::string> setConfiguration(const std::vector<Entry>& entries, int count = -1) {
        std::vector<ConfigFieldStruct> fields(std::max<size_t>(entries.size(), 1));
        for (size_t i = 0; i < entries.size(); ++i) {
            std::strncpy(fields[i].key, entries[i].key.c_str(), sizeof fields[i].key - 1);
            std::strncpy(fields[i].value, entries[i].value.c_str(), sizeof fields[i].value - 1);
        }
        webUI.drain();
        service->recvSetConfiguration(count < 0 ? static_cast<int>(entries.size()) : count,
                                      fields.data());
        std::vector<std::string> answers;
        for (const std::string& message : webUI.drain())
            answers.push_back(WebUIQueue::commandStatus(message));
        return answers;
    }
    // Returns once the service thread has applied the stores posted before: a store of a
    // new marker value posted after them is awaited.
    void fence() {
        const std::string marker = std::to_string(++fences_ + 100);
        ASSERT_EQ(setConfiguration({{"restart_counter", marker}}), kSuccess);
        ASSERT_TRUE(waitForText(kConfigurationTable, "RestartCounter", marker));
    }
    std::string configurationValue(const char* name) { return stored(kConfigurationTable, name); }

    static std::string databaseFile(const char* name) {
        return std::string(kDatabaseFolder) + name;
    }
    int rows(const char* database, const char* table) {
        const std::vector<std::string> count =
            query(databaseFile(database).c_str(), std::string("SELECT count(*) FROM ") + table);
        return count.empty() ? -1 : std::stoi(count.front());
    }

    const std::vector<std::string> kSuccess{"1/1"};
    const std::vector<std::string> kFailure{"1/0"};
    int fences_ = 0;
    WebUIQueue webUI;
};

struct SetCase {
    const char* name;
    std::vector<Entry> entries;
    int count;  // -1: every entry
    bool success;
    // Configuration values after the request, by OCPP name.
    std::vector<Entry> expected;
};

TEST_F(LocalSettings, SetConfigurationStoresByDatabaseKey) {
    const std::string overlong(600, '7');
    const SetCase cases[] = {
        {"KeyInCapitals", {{"SKIP_HEARTBEAT", "0"}}, -1, true, {{"SkipHeartBeat", "0"}}},
        {"OcppNameIsNoDatabaseKey", {{"SkipHeartBeat", "0"}}, -1, false, {{"SkipHeartBeat", "1"}}},
        {"LiveKeyCannotBeSet", {{"SSID", "corner-shop"}}, -1, false, {}},
        {"CountZero", {{"skip_heartbeat", "0"}}, 0, false, {{"SkipHeartBeat", "1"}}},
        // Stored forms as they stand, nothing checked.
        {"ValuesAsTheyStand",
         {{"ocpp16_9101", "1"}, {"pdu_timeout", "not a number"}},
         -1,
         true,
         {{"AllowOfflineTxForUnknownId", "1"}, {"PDUTimeout", "not a number"}}},
        {"UnknownKeysSkipped",
         {{"no_such_key", "5"}, {"skip_heartbeat", "0"}, {"SkipHeartBeat", "1"}},
         -1,
         true,
         {{"SkipHeartBeat", "0"}}},
        // Only the first count entries are read.
        {"CountBoundsTheEntries",
         {{"skip_heartbeat", "0"}, {"pdu_timeout", "45"}},
         1,
         true,
         {{"SkipHeartBeat", "0"}, {"PDUTimeout", "30"}}},
        // A value the store cannot carry whole fails the request where it stands: the
        // entries after it are not stored.
        {"OverlongValueEndsTheRequest",
         {{"skip_heartbeat", "0"}, {"server_userid", overlong}, {"pdu_timeout", "45"}},
         -1,
         false,
         {{"SkipHeartBeat", "0"}, {"BasicAuthId", ""}, {"PDUTimeout", "30"}}},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        store(kConfigurationTable, "SkipHeartBeat", "1");
        store(kConfigurationTable, "PDUTimeout", "30");
        store(kConfigurationTable, "AllowOfflineTxForUnknownId", "0");
        store(kConfigurationTable, "BasicAuthId", "");
        EXPECT_EQ(setConfiguration(c.entries, c.count), c.success ? kSuccess : kFailure);
        fence();
        for (const Entry& e : c.expected)
            EXPECT_EQ(configurationValue(e.key.c_str()), e.value) << e.key;
    }
}

// Without the web interface's queue the answer is lost: the request is still carried out,
// and the queue is not made by the service.
TEST_F(LocalSettings, AnswerWithoutTheWebInterfaceIsLost) {
    store(kConfigurationTable, "SkipHeartBeat", "1");
    webUI.remove();
    EXPECT_EQ(setConfiguration({{"skip_heartbeat", "0"}}), std::vector<std::string>{});
    EXPECT_TRUE(waitForText(kConfigurationTable, "SkipHeartBeat", "0"));
    EXPECT_EQ(mq_unlink(CGI_MSQ_NAME), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(LocalSettings, BurnInModeReachesTheDeviceSide) {
    for (const int mode : {1, 0}) {
        service->recvSetBurnInMode(static_cast<quint8>(mode));
        const std::string call = "setBurnInMode(" + std::to_string(mode) + ")@device";
        EXPECT_TRUE(processEventsUntil(
            [&] {
                const std::vector<std::string> calls = device->calls();
                return std::find(calls.begin(), calls.end(), call) != calls.end();
            },
            10000))
            << call;
    }
}

// The restore a start finds scheduled, for a unit of type 1: the configuration anew with
// that type's defaults, every other database emptied, the files kept and no reset.
TEST_F(LocalSettings, ScheduledRestoreRunsAtStart) {
    root.writeFile("/mnt/config/qv/etc/unit.conf", "[unit]\ncharge_point_type = 1\n");
    store(kConfigurationTable, "HeartBeatInterval", "77");
    store(kConfigurationTable, "RemoteControlType", "1");
    store(kStaticTable, "ChargePointSerialNumber", "2Z16-1-2450-00042");
    const struct {
        const char* database;
        const char* table;
    } seeded[] = {
        {"ocpp16-statistics.sqlite3", "statistics"},
        {"ocpp16-white-list.sqlite3", "white_list"},
        {"ocpp16-white-list.sqlite3", "auth_cache"},
        {"ocpp16-transaction-list.sqlite3", "transaction_list"},
        {"ocpp16-transaction-list.sqlite3", "sampledvalue_list"},
        {"ocpp16-charging-profile.sqlite3", "charging_profile_TxDefaultProfile"},
        {"ocpp16-charging-profile.sqlite3", "charging_profile_TxProfile"},
    };
    for (const auto& s : seeded) {
        query(databaseFile(s.database).c_str(),
              std::string("INSERT INTO ") + s.table + " DEFAULT VALUES");
        ASSERT_EQ(rows(s.database, s.table), 1) << s.table;
    }
    for (const char* file : kLocalSettingFiles)
        root.writeFile(file, "kept\n");
    store(kDynamicTable, "ScheduleRestoreDefaults", "1");

    service.reset();
    delete facade;
    facade = nullptr;
    makeService(true);

    EXPECT_EQ(stored(kDynamicTable, "ScheduleRestoreDefaults"), "0");
    EXPECT_EQ(text(kDynamicTable, "ScheduleRestoreDefaults"), "0");
    EXPECT_EQ(rows("ocpp16-property.sqlite3", "configuration"), 84);
    const Entry expected[] = {
        {"HeartBeatInterval", "43200"},         {"RemoteControlType", "2"},
        {"PlugAndChargeId", "Kit.Vessel.Node"}, {"ReservationSupported", "0"},
        {"ChargePointId", "2Z16-1-2450-00042"},
    };
    for (const Entry& e : expected) {
        EXPECT_EQ(configurationValue(e.key.c_str()), e.value) << e.key;
        // The held texts were loaded again after the restore.
        EXPECT_EQ(text(kConfigurationTable, e.key.c_str()), e.value) << e.key;
    }
    for (const auto& s : seeded)
        EXPECT_EQ(rows(s.database, s.table), 0) << s.table;
    for (const char* file : kLocalSettingFiles)
        EXPECT_TRUE(root.exists(file)) << file;
    for (const std::string& call : device->calls())
        EXPECT_EQ(call.find("setReset"), std::string::npos) << call;
}

}  // namespace
