// The local programs' settings requests on a whole station: request records sent on the
// real "/bos-msq" queue by ipc_peer, what they store read with the sqlite3 tool, burn-in
// mode in the record sent to the simulated board (segview), and the restore of the
// manufacturing defaults: the application server's notice on "/app-server-msq" (made here,
// as its reader does), the databases, the local setting files and the reset. A restore
// left scheduled is finished at the next start without removing files or resetting.
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_server_message.h"
#include "app_server_queue.h"
#include "bos_request.h"
#include "local_setting_files.h"
#include "qv_root.h"
#include "session_e2e.h"
#include "wait_until.h"

namespace {

constexpr const char* kPropertyDatabase = "ocpp16-property.sqlite3";
constexpr const char* kSystemActions = "/tmp/qv-system-actions";
constexpr const char* kWebRebootAnswer = "/tmp/webreboot-resp";
// The device side pauses 10 s before it asks for the reboot, after the 5 s grace and the
// board's reset stages.
constexpr int kRebootWaitMs = 40000;

constexpr const char* kStatisticsDatabase = "ocpp16-statistics.sqlite3";
// The tables a restore empties, by database; the statistics are apart, since the station
// goes on counting after the restore.
const std::pair<const char*, const char*> kEmptiedTables[] = {
    {"ocpp16-transaction-list.sqlite3", "transaction_list"},
    {"ocpp16-transaction-list.sqlite3", "sampledvalue_list"},
    {"ocpp16-white-list.sqlite3", "white_list"},
    {"ocpp16-white-list.sqlite3", "auth_cache"},
};
constexpr const char* kProfileDatabase = "ocpp16-charging-profile.sqlite3";

// Configuration values a type-1 unit has after the restore, whatever was set before.
const std::pair<const char*, const char*> kTypeOneDefaults[] = {
    {"HeartBeatInterval", "43200"}, {"SkipHeartBeat", "1"},
    {"RemoteControlType", "2"},     {"PlugAndChargeId", "Kit.Vessel.Node"},
    {"ReservationSupported", "0"},  {"CentralSystemURL", "ws://central-system.invalid/ocpp"},
};

// The type of a message of the application server's queue.
int32_t typeOf(const std::string& message) {
    int32_t type = -1;
    if (message.size() >= sizeof type)
        std::memcpy(&type, message.data(), sizeof type);
    return type;
}

class LocalSettingsEndToEnd : public SessionEndToEnd {
protected:
    void SetUp() override {
        SessionEndToEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        root.linkProgram("/usr/bin/ipc_peer", testProgram("ipc_peer"));
    }

    // The record sent on "/bos-msq" by ipc_peer, as a local program sends it; false while
    // the station has not made its queue.
    bool send(const BosRequest& request) {
        root.writeFile("/tmp/bos-request.bin",
                       std::string(reinterpret_cast<const char*>(&request), sizeof request));
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = kToolWaitMs;
        return qv_run({"/usr/bin/ipc_peer", "mq-send-file", BOS_MSQ_NAME,
                       root.real("/tmp/bos-request.bin")},
                      options)
            .ok();
    }
    void request(const BosRequest& r) {
        ASSERT_TRUE(waitUntil([&] { return send(r); }, kWaitMs, 100)) << "no /bos-msq";
    }
    static BosRequest record(BosRequestType type) {
        BosRequest r;
        std::memset(&r, 0, sizeof r);
        r.type = static_cast<uint8_t>(type);
        return r;
    }
    // A set-configuration request; entries with an empty key are not counted.
    void setConfiguration(const std::vector<std::pair<std::string, std::string>>& entries) {
        BosRequest r = record(BOS_SET_CONFIGURATION);
        BosConfigEntry fields[BOS_CONFIG_ENTRIES] = {};
        for (size_t i = 0; i < entries.size(); ++i) {
            std::memcpy(fields[i].key, entries[i].first.data(),
                        std::min(entries[i].first.size(), sizeof fields[i].key));
            std::memcpy(fields[i].value, entries[i].second.data(),
                        std::min(entries[i].second.size(), sizeof fields[i].value));
        }
        std::memcpy(r.payload, fields, sizeof fields);
        request(r);
    }
    void burnIn(uint8_t mode) {
        BosRequest r = record(BOS_SET_BURN_IN_MODE);
        r.payload[0] = mode;
        request(r);
    }

    std::string configurationValue(const std::string& key) {
        return stationQuery(kPropertyDatabase,
                            "SELECT value FROM configuration WHERE key = '" + key + "';");
    }
    bool stores(const std::string& key, const std::string& value) {
        return waitUntil([&] { return configurationValue(key) == value; }, kWaitMs, 100);
    }
    // "table rows" for every table the restore empties that has rows, and for the
    // statistics counted before the restore.
    std::string leftRows() {
        std::string left;
        const std::string counted = stationQuery(
            kStatisticsDatabase,
            "SELECT count(*) FROM statistics WHERE timestamp <= '" + lastCounted + "';");
        if (counted != "0")
            left += "statistics " + counted + "\n";
        for (const auto& [database, table] : kEmptiedTables) {
            const std::string n =
                stationQuery(database, std::string("SELECT count(*) FROM ") + table);
            if (n != "0")
                left += std::string(table) + " " + n + "\n";
        }
        const std::string tables =
            stationQuery(kProfileDatabase, "SELECT name FROM sqlite_master WHERE type = 'table';");
        std::istringstream names(tables);
        for (std::string table; std::getline(names, table);) {
            const std::string n = stationQuery(kProfileDatabase, "SELECT count(*) FROM " + table);
            if (n != "0")
                left += table + " " + n + "\n";
        }
        return left;
    }
    bool rebootAsked() const {
        return root.readFile(kSystemActions).find("reboot\n") != std::string::npos;
    }

    // A running station registered with a local list entry and a charging profile, then
    // stopped and given what only a stopped station can be given: a queued transaction
    // message, a statistics row, an authorization cache row and the local setting files.
    // The unit is of type 1.
    void seedStoppedStation() {
        root.writeFile("/mnt/config/qv/etc/unit.conf",
                       "[unit]\ncard_reader = simulated\ncharge_point_type = 1\n");
        boot({"HeartBeatInterval=77", "SkipHeartBeat=0"});
        ASSERT_FALSE(HasFatalFailure());
        const QJsonObject listEntry{{"idTag", "LOCLIST1"},
                                    {"idTagInfo", QJsonObject{{"status", "Accepted"}}}};
        ASSERT_EQ(
            answerStatus("SendLocalList", {{"listVersion", 3},
                                           {"updateType", "Full"},
                                           {"localAuthorizationList", QJsonArray{listEntry}}}),
            "Accepted");
        installDefaultProfile();
        ASSERT_FALSE(HasFatalFailure());
        stopDaemon(daemon);
        daemon = 0;

        run("/usr/bin/txbook", {"start", "LOCTX001", "1000", "2030-01-02T03:04:05.250Z"});
        run("/usr/bin/txbook", {"meter", "LOCTX001", "1200", "2030-01-02T03:19:05.000Z",
                                "Energy.Active.Import.Register=1200.0"});
        stationQuery(
            kStatisticsDatabase,
            "INSERT INTO statistics VALUES ('2001-01-01T00:00:00.000Z', 'seeded', '0', '0');");
        lastCounted = stationQuery(kStatisticsDatabase, "SELECT max(timestamp) FROM statistics;");
        stationQuery("ocpp16-white-list.sqlite3",
                     "INSERT INTO auth_cache VALUES ('LOCCACHE', '', '', 'Accepted', "
                     "'2030-01-01T00:00:00.000Z');");
        for (const char* file : kLocalSettingFiles)
            root.writeFile(file, "station's own\n");
        root.writeFile(kMeterFile, "1234.5\n");
        // The boot answer's interval replaced the one set: either way not the default.
        ASSERT_NE(configurationValue("HeartBeatInterval"), "43200");
        for (const auto& [database, table] : kEmptiedTables)
            ASSERT_NE(stationQuery(database, std::string("SELECT count(*) FROM ") + table), "0")
                << table;
        ASSERT_EQ(stationQuery(kProfileDatabase,
                               "SELECT count(*) FROM charging_profile_TxDefaultProfile"),
                  "1");
    }

    // The configuration at the type-1 defaults, every emptied table empty and the restore
    // no longer scheduled.
    void expectRestored() {
        EXPECT_EQ(stationQuery(kPropertyDatabase, "SELECT count(*) FROM configuration;"), "84");
        for (const auto& [key, value] : kTypeOneDefaults)
            EXPECT_EQ(configurationValue(key), value) << key;
        EXPECT_EQ(configurationValue("ChargePointId"),
                  stationQuery(kPropertyDatabase,
                               "SELECT value FROM static WHERE key = 'ChargePointSerialNumber';"));
        EXPECT_EQ(leftRows(), "");
        EXPECT_EQ(dynamicValue("ScheduleRestoreDefaults"), "0");
    }

    // The time of the newest statistics row before the restore.
    std::string lastCounted;
};

// The cases of a set-configuration request, each checked in the property database; a
// request that must change nothing is followed by one that does, so its turn has passed.
TEST_F(LocalSettingsEndToEnd, SetConfigurationByDatabaseKey) {
    boot({"SkipHeartBeat=1", "ClockAlignedUtilityMode=1", "PDUTimeout=30"});
    ASSERT_FALSE(HasFatalFailure());

    // The key's case does not matter; the value is stored as it stands.
    setConfiguration({{"SKIP_HEARTBEAT", "0"}});
    EXPECT_TRUE(stores("SkipHeartBeat", "0"));
    // The OCPP name is no database key; a live key (the Wi-Fi SSID) has none; entries
    // without a key are not counted, so a request of them has none.
    setConfiguration({{"SkipHeartBeat", "1"}, {"SSID", "corner-shop"}});
    setConfiguration({{"", "1"}, {"", "2"}});
    setConfiguration({{"pdu_timeout", "31"}});
    EXPECT_TRUE(stores("PDUTimeout", "31"));
    EXPECT_EQ(configurationValue("SkipHeartBeat"), "0");

    // Clock-aligned utility mode: on from 1 to 2, off from 2 to 1, each logged once.
    const std::string on = "Clock Aligned Utiltiy Mode is changed. New value is on";
    const std::string off = "Clock Aligned Utiltiy Mode is changed. New value is off";
    setConfiguration({{"clock_aligned_utility_mode", "2"}});
    EXPECT_TRUE(stores("ClockAlignedUtilityMode", "2"));
    EXPECT_TRUE(waitUntil([&] { return occurrences(ocppLog(), on) == 1; }, kWaitMs, 100))
        << logTail();
    setConfiguration({{"clock_aligned_utility_mode", "1"}});
    EXPECT_TRUE(stores("ClockAlignedUtilityMode", "1"));
    EXPECT_TRUE(waitUntil([&] { return occurrences(ocppLog(), off) == 1; }, kWaitMs, 100))
        << logTail();
    // 1 again: no change of mode, nothing logged.
    setConfiguration({{"clock_aligned_utility_mode", "1"}, {"pdu_timeout", "32"}});
    EXPECT_TRUE(stores("PDUTimeout", "32"));
    EXPECT_EQ(occurrences(ocppLog(), on) + occurrences(ocppLog(), off), 2) << logTail();
}

TEST_F(LocalSettingsEndToEnd, BurnInModeReachesTheBoardRecord) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    for (const uint8_t mode : {1, 0, 1}) {
        SCOPED_TRACE(static_cast<int>(mode));
        burnIn(mode);
        EXPECT_TRUE(waitUntil([&] { return shown("NBBasic", "BurnIn") == mode; }, kWaitMs, 100));
    }
}

struct RestoreCase {
    const char* name;
    BosRequestType type;
    bool removesMeterFile;
};

class RestoreByRequest : public LocalSettingsEndToEnd,
                         public ::testing::WithParamInterface<RestoreCase> {};

// Asked while offline (nothing is sent, so nothing leaves the queue but the restore): the
// notice to the application server, the databases at their defaults and empty, the
// local setting files gone, the reset asked for.
TEST_P(RestoreByRequest, RestoresAndResets) {
    const RestoreCase& c = GetParam();
    // Made before any station runs: a station's own queues take whatever the queue-memory
    // limit leaves, and a stopped station's stay.
    AppServerQueue appServer;
    ASSERT_TRUE(appServer.open());
    seedStoppedStation();
    ASSERT_FALSE(HasFatalFailure());
    network(false);
    // The device side takes a reset only once the board and the charge-point control are
    // both ready, which it shows by setting nb_ready; the stopped station left it set.
    run("/usr/bin/segview", {"nb_ready", "0"});
    launchDaemon();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return shown("NBBasic", "nb_ready") == 1; }, kWaitMs, 100));
    // The meter keeps its total again at its first reading, adding the board's counter as a
    // second line: a save after the request would bring back a file the request removed.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string total = root.exists(kMeterFile) ? root.readFile(kMeterFile) : "";
            const size_t end = total.find('\n');
            return end != std::string::npos && end + 1 < total.size();
        },
        kWaitMs, 50));
    ASSERT_NE(
        stationQuery("ocpp16-transaction-list.sqlite3", "SELECT count(*) FROM transaction_list"),
        "0");
    appServer.drain();

    request(record(c.type));
    // Status messages may come beside the notice: the notice is the one of its type.
    std::vector<std::string> notices;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const std::string& m : appServer.drain())
                if (typeOf(m) == RESTORE_MFG_DEFAULTS)
                    notices.push_back(m);
            return !notices.empty();
        },
        kWaitMs, 50));
    // The meter's stored total goes before the restore begins.
    EXPECT_EQ(root.exists(kMeterFile), !c.removesMeterFile);
    std::string expected(sizeof(AppServerMessage), '\0');
    expected[0] = RESTORE_MFG_DEFAULTS;
    EXPECT_EQ(notices.front(), expected);

    ASSERT_TRUE(waitUntil([&] { return rebootAsked(); }, kRebootWaitMs)) << logTail();
    EXPECT_EQ(root.readFile(kWebRebootAnswer), "SUCCESS\n");
    expectRestored();
    for (const char* file : kLocalSettingFiles)
        EXPECT_FALSE(root.exists(file)) << file;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RestoreByRequest,
    ::testing::Values(RestoreCase{"ManufacturingDefaults", BOS_RESET_MFG_DEFAULT, false},
                      RestoreCase{"QualityCheckConfiguration", BOS_SET_OQC_CONFIG, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ScheduleRestoreDefaults left at 1: the next start restores the databases, keeps the files
// and does not reset: no reset is asked of the service, and none reaches the board, which
// takes requests in order (a burn-in mode asked after the start shows after it).
TEST_F(LocalSettingsEndToEnd, ScheduledRestoreAtStartKeepsFilesAndRuns) {
    AppServerQueue appServer;  // before any station runs, as above
    ASSERT_TRUE(appServer.open());
    seedStoppedStation();
    ASSERT_FALSE(HasFatalFailure());
    run("/usr/bin/propset", {"ScheduleRestoreDefaults=1"});
    appServer.drain();
    network(false);
    launchDaemon();
    ASSERT_FALSE(HasFatalFailure());
    burnIn(1);
    ASSERT_TRUE(waitUntil([&] { return shown("NBBasic", "BurnIn") == 1; }, kWaitMs, 100));
    EXPECT_EQ(shown("NBBasic", "reset_evse"), 0);
    EXPECT_EQ(ocppLog().find("reset 1 asked"), std::string::npos) << logTail();

    expectRestored();
    for (const char* file : kLocalSettingFiles)
        EXPECT_TRUE(root.exists(file)) << file;
    EXPECT_TRUE(root.exists(kMeterFile));
    const std::vector<std::string> messages = appServer.drain();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return typeOf(m) == RESTORE_MFG_DEFAULTS; }),
              1);
    EXPECT_FALSE(rebootAsked()) << root.readFile(kSystemActions);
    EXPECT_TRUE(processAlive(daemon));
}

}  // namespace
