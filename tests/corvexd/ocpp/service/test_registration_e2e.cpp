// A whole station in a sandbox against the ocpp-rpc central system in strict mode:
// boardlinkd simulating the board, the network status of an Ethernet link, corvexd with the
// simulated reader. Registration (Pending, Rejected, Accepted), heartbeats after the answer
// and at the pace of a changed interval, configuration requests (stored before they are
// answered, also across a kill), a central system that goes away, the network going down and
// up, and the statistics of the messages exchanged.
#include <signal.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "databasepropertyv16.h"
#include "ocpppropertylist_v16.h"
#include "qv_process.h"
#include "qv_root.h"
#include "station_e2e.h"
#include "wait_until.h"

namespace {

class RegistrationTest : public StationEndToEnd {
protected:
    std::string sql(const std::string& database, const std::string& query) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = kToolWaitMs;
        const RunResult r = qv_run(
            {"/usr/bin/sqlite3", "-cmd", ".timeout 5000",
             qv_path("/mnt/config/ocpp/database/" + database), query},
            options);
        return r.ok() ? r.output : std::string();
    }
    // The shown value of a key, asked again until the station answers (a call that comes
    // before its registration is through gets no answer).
    std::string shownValue(const std::string& key) {
        std::string value = "(no answer)";
        waitUntil(
            [&] {
                const QJsonObject got = central->waitForAnswer(
                    central->call("GetConfiguration",
                                  {{"key", QJsonArray{QString::fromStdString(key)}}}, 2000),
                    5000);
                if (!got.contains("result"))
                    return false;
                const QJsonArray keys =
                    got.value("result").toObject().value("configurationKey").toArray();
                value = keys.size() == 1
                            ? keys[0].toObject().value("value").toString().toStdString()
                            : "(no key)";
                return true;
            },
            kBootWaitMs);
        return value;
    }
};

// A new station writes a row for every configuration key that has a default, the empty
// defaults included, for the programs that list the file with the sqlite3 tool; a key
// without default has none.
TEST_F(RegistrationTest, FreshStationHasARowForEveryDefault) {
    startStation();
    ASSERT_TRUE(waitForCalls("BootNotification", 1)) << stationLogs();
    std::map<std::string, int> rows;
    std::vector<std::string> empty;
    std::istringstream lines(
        sql("ocpp16-property.sqlite3", "SELECT key, value FROM configuration;"));
    for (std::string line; std::getline(lines, line);) {
        const size_t bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        ++rows[line.substr(0, bar)];
        if (bar + 1 == line.size())
            empty.push_back(line.substr(0, bar));
    }
    const db_table& table = db_property_v16.tables[DATABASE_PROPERTY_TABLE_CONFIGURATION];
    size_t withDefault = 0;
    for (int key = 0; key < table.row_count; ++key) {
        const db_row& row = table.rows[key];
        SCOPED_TRACE(row.name);
        withDefault += row.value ? 1 : 0;
        EXPECT_EQ(rows.count(row.name) ? rows.at(row.name) : 0, row.value ? 1 : 0);
    }
    EXPECT_EQ(rows.size(), withDefault);
    std::sort(empty.begin(), empty.end());
    EXPECT_EQ(empty, (std::vector<std::string>{"BasicAuthId", "BasicAuthPwd", "FTPPassword",
                                               "FTPUserName"}));
}

TEST_F(RegistrationTest, PendingThenAcceptedThenHeartbeatsAtTheAnswersAndAChangedInterval) {
    answer("BootNotification", {{"status", "Pending"}, {"currentTime", "now"}, {"interval", 1}});
    startStation();
    ASSERT_TRUE(waitForCalls("BootNotification", 1)) << stationLogs();
    const QJsonObject boot = central->calls("BootNotification").front();
    EXPECT_FALSE(boot.value("chargePointVendor").toString().isEmpty());
    EXPECT_FALSE(boot.value("chargePointModel").toString().isEmpty());
    EXPECT_TRUE(central->events("handshake").back().value("identity") == "E2E-STATION");

    // Pending: the next attempt follows at the answer's interval; nothing else is sent.
    answer("BootNotification",
           {{"status", "Accepted"}, {"currentTime", "2030-01-02T03:04:05.000Z"}, {"interval", 1}});
    ASSERT_TRUE(waitForCalls("BootNotification", 2, 10000)) << stationLogs();
    EXPECT_TRUE(central->calls("Heartbeat").empty());

    // Accepted with interval 1: heartbeats every second; the clock follows the answer.
    ASSERT_TRUE(waitForCalls("Heartbeat", 3, 15000)) << stationLogs();
    EXPECT_EQ(central->calls("BootNotification").size(), 2u);
    EXPECT_TRUE(waitUntil(
        [&] {
            return root.readFile("/tmp/qv-system-actions").find("setclock 1893553445.") !=
                   std::string::npos;
        },
        5000))
        << root.readFile("/tmp/qv-system-actions");

    // The OCPP name of the key; stored under the station's own spelling.
    QJsonObject changed =
        callAndWait("ChangeConfiguration", {{"key", "HeartbeatInterval"}, {"value", "3"}});
    EXPECT_EQ(changed.value("result").toObject().value("status"), "Accepted");
    const QJsonObject got =
        callAndWait("GetConfiguration", {{"key", QJsonArray{"HeartBeatInterval"}}});
    const QJsonArray keys = got.value("result").toObject().value("configurationKey").toArray();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_TRUE(waitUntil(
        [&] {
            return sql("ocpp16-property.sqlite3",
                       "SELECT value FROM configuration WHERE key='HeartBeatInterval';") == "3\n";
        },
        5000));
    // Heartbeats go on after the change (their pace is not checked here).
    const size_t before = central->calls("Heartbeat").size();
    ASSERT_TRUE(waitForCalls("Heartbeat", before + 2, 15000));

    // Every message exchanged was counted: the sent BootNotifications (operation 1) and
    // Heartbeats (4), and the received ChangeConfiguration (1) and GetConfiguration (9).
    std::string rows;
    EXPECT_TRUE(waitUntil(
        [&] {
            rows = sql("ocpp16-statistics.sqlite3", "SELECT key, type, Result FROM statistics;");
            for (const char* row : {"messagesSent|1|0", "messagesSent|4|0", "messagesReceived|1|0",
                                    "messagesReceived|9|0", "netConnection||1"})
                if (rows.find(row) == std::string::npos)
                    return false;
            return true;
        },
        5000))
        << rows;
}

TEST_F(RegistrationTest, HeartbeatsFollowAChangedIntervalsPace) {
    constexpr int64_t kIntervalMs = 2000;
    // Accepted with the default answer's interval of 300 s: no heartbeat comes on its own.
    startStation();
    ASSERT_TRUE(waitForCalls("BootNotification", 1)) << stationLogs();
    ASSERT_TRUE(waitUntil(
        [&] {
            return sql("ocpp16-property.sqlite3",
                       "SELECT value FROM configuration WHERE key='HeartBeatInterval';") == "300\n";
        },
        5000));

    const QJsonObject changed =
        callAndWait("ChangeConfiguration", {{"key", "HeartbeatInterval"}, {"value", "2"}});
    ASSERT_EQ(changed.value("result").toObject().value("status"), "Accepted");
    const int64_t changedAt = CentralSystem::stamp(changed);
    auto heartbeatStamps = [&] {
        std::vector<int64_t> stamps;
        for (const QJsonObject& e : central->callEvents("Heartbeat"))
            stamps.push_back(CentralSystem::stamp(e));
        return stamps;
    };
    ASSERT_TRUE(waitUntil([&] { return heartbeatStamps().size() >= 3; }, 15000, 50))
        << stationLogs();

    // The server's stamps: all come after the change, each the new interval after the last.
    const std::vector<int64_t> stamps = heartbeatStamps();
    EXPECT_GE(stamps[0], changedAt);
    for (size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE("heartbeat " + std::to_string(i + 1) + " after the change");
        EXPECT_NEAR(stamps[i] - stamps[i - 1], kIntervalMs, kIntervalMs / 10);
    }
}

TEST_F(RegistrationTest, RejectedIsRetriedAtTheStoredInterval) {
    answer("BootNotification", {{"status", "Rejected"}, {"currentTime", "now"}, {"interval", 0}});
    startStation({"BootNotificationInterval=1"});
    ASSERT_TRUE(waitForCalls("BootNotification", 2)) << stationLogs();
    EXPECT_TRUE(central->calls("Heartbeat").empty());
    central->setControl(QJsonObject{{"mode", "answer"}});
    const size_t attempts = central->calls("BootNotification").size();
    ASSERT_TRUE(waitForCalls("BootNotification", attempts + 1, 10000));
    // Accepted: the answer's interval (300 s) becomes the heartbeat interval.
    EXPECT_TRUE(waitUntil(
        [&] {
            return sql("ocpp16-property.sqlite3",
                       "SELECT value FROM configuration WHERE key='HeartBeatInterval';") ==
                   "300\n";
        },
        5000));
}

TEST_F(RegistrationTest, ConfigurationRequestsAreAnsweredValid) {
    startStation();
    ASSERT_TRUE(waitForCalls("BootNotification", 1)) << stationLogs();
    ASSERT_TRUE(central->waitForEvents("connected", 1, 5000));

    const QJsonObject all = callAndWait("GetConfiguration", {});
    EXPECT_EQ(all.value("result").toObject().value("configurationKey").toArray().size(),
              OCPP_PROPERTY_COUNT);
    const QJsonObject some =
        callAndWait("GetConfiguration",
                    {{"key", QJsonArray{"HeartbeatInterval", "NoSuchKey", "ChargePointId"}}});
    const QJsonObject result = some.value("result").toObject();
    EXPECT_EQ(result.value("configurationKey").toArray().size(), 2);
    EXPECT_EQ(result.value("unknownKey").toArray(), QJsonArray{"NoSuchKey"});

    struct Case {
        const char* key;
        const char* value;
        const char* status;
    } const cases[] = {
        {"MeterValueSampleInterval", "30", "Accepted"},
        {"MeterValueSampleInterval", "-1", "Rejected"},
        {"NumberOfConnectors", "2", "Rejected"},
        {"NoSuchKey", "1", "NotSupported"},
        {"LocalAuthorizeOffline", "TRUE", "Accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        const QJsonObject a =
            callAndWait("ChangeConfiguration", {{"key", c.key}, {"value", c.value}});
        EXPECT_EQ(a.value("result").toObject().value("status").toString().toStdString(), c.status);
    }
}

// Streams of changes: a GetConfiguration sent as soon as the last change is answered shows
// the last values; killed right after the last Accepted, the station comes back with them.
TEST_F(RegistrationTest, AcceptedChangesShowAtOnceAndSurviveAKill) {
    startStation();
    ASSERT_TRUE(waitForCalls("BootNotification", 1)) << stationLogs();
    ASSERT_EQ(shownValue("FTPUserName"), "");

    // Six changes of each of two keys (user names prefix + i, attempts base + i), sent one
    // at a time, each once the one before was answered; the id of the last one.
    const auto stream = [&](const std::string& prefix, int base) {
        int id = 0;
        for (int i = 1; i <= 6; ++i) {
            const std::string name = prefix + std::to_string(i);
            const std::string attempts = std::to_string(base + i);
            central->call("ChangeConfiguration",
                          {{"key", "FTPUserName"}, {"value", QString::fromStdString(name)}});
            id =
                central->call("ChangeConfiguration", {{"key", "TransactionMessageAttempts"},
                                                      {"value", QString::fromStdString(attempts)}});
        }
        return id;
    };
    const auto shown = [](const QJsonObject& answer) {
        const QJsonArray keys =
            answer.value("result").toObject().value("configurationKey").toArray();
        return keys.size() == 1 ? keys[0].toObject().value("value").toString().toStdString()
                                : std::string("(no key)");
    };
    const auto accepted = [](const QJsonObject& answer) {
        return answer.value("result").toObject().value("status") == "Accepted";
    };

    const int lastChange = stream("user-", 10);
    const int getName = central->call("GetConfiguration", {{"key", QJsonArray{"FTPUserName"}}});
    const int getAttempts =
        central->call("GetConfiguration", {{"key", QJsonArray{"TransactionMessageAttempts"}}});
    EXPECT_TRUE(accepted(central->waitForAnswer(lastChange, 30000)));
    EXPECT_EQ(shown(central->waitForAnswer(getName, 10000)), "user-6");
    EXPECT_EQ(shown(central->waitForAnswer(getAttempts, 10000)), "16");

    const QJsonObject last = central->waitForAnswer(stream("kill-", 20), 30000);
    ::kill(daemon, SIGKILL);
    ASSERT_TRUE(accepted(last));
    ASSERT_TRUE(waitUntil([&] { return !processAlive(daemon); }, 5000));
    daemon = 0;
    // The file holds the last accepted values as the killed station left it.
    EXPECT_EQ(
        sql("ocpp16-property.sqlite3", "SELECT value FROM configuration WHERE key='FTPUserName';"),
        "kill-6\n");
    EXPECT_EQ(sql("ocpp16-property.sqlite3",
                  "SELECT value FROM configuration WHERE key='TransactionMessageAttempts';"),
              "26\n");

    // Started again on the same root, the station shows them.
    daemon = startDaemon(root, {"/usr/bin/corvexd"}, "/var/run/corvexd.pid");
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(waitForCalls("BootNotification", 2)) << stationLogs();
    EXPECT_EQ(shownValue("FTPUserName"), "kill-6");
    EXPECT_EQ(shownValue("TransactionMessageAttempts"), "26");
}

// A change the database does not take is Rejected and leaves the value shown; once the
// database takes writes again, so does the station.
TEST_F(RegistrationTest, ChangeThatCannotBeStoredIsRejected) {
    startStation();
    ASSERT_TRUE(waitForCalls("BootNotification", 1)) << stationLogs();
    ASSERT_EQ(shownValue("ConnectionTimeOut"), "120");
    const auto status = [](const QJsonObject& answer) {
        return answer.value("result").toObject().value("status").toString().toStdString();
    };

    // A folder where SQLite keeps the file's journal: no write can begin.
    const std::string journal =
        root.real("/mnt/config/ocpp/database/ocpp16-property.sqlite3-journal");
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::create_directory(journal); }, 5000));
    EXPECT_EQ(
        status(callAndWait("ChangeConfiguration", {{"key", "ConnectionTimeOut"}, {"value", "90"}})),
        "Rejected");
    EXPECT_EQ(shownValue("ConnectionTimeOut"), "120");
    ASSERT_TRUE(std::filesystem::remove(journal));
    EXPECT_EQ(sql("ocpp16-property.sqlite3",
                  "SELECT value FROM configuration WHERE key='ConnectionTimeOut';"),
              "120\n");

    EXPECT_EQ(
        status(callAndWait("ChangeConfiguration", {{"key", "ConnectionTimeOut"}, {"value", "90"}})),
        "Accepted");
    EXPECT_EQ(shownValue("ConnectionTimeOut"), "90");
}

TEST_F(RegistrationTest, FollowsTheCentralSystemAndTheNetwork) {
    answer("BootNotification", {{"status", "Accepted"}, {"currentTime", "now"}, {"interval", 1}});
    startStation();
    ASSERT_TRUE(waitForCalls("Heartbeat", 1)) << stationLogs();

    // The central system goes away and comes back: a new connection, no new registration.
    ASSERT_TRUE(central->restart());
    ASSERT_TRUE(central->waitForEvents("connected", 2, 30000)) << stationLogs();
    const size_t heartbeats = central->calls("Heartbeat").size();
    ASSERT_TRUE(waitForCalls("Heartbeat", heartbeats + 1, 10000));

    // The link goes down: the connection is closed and nothing is sent; up again: back.
    network(false);
    ASSERT_TRUE(central->waitForEvents("disconnected", 2, 15000)) << stationLogs();
    network(true);
    ASSERT_TRUE(central->waitForEvents("connected", 3, 30000)) << stationLogs();
    const size_t after = central->calls("Heartbeat").size();
    ASSERT_TRUE(waitForCalls("Heartbeat", after + 1, 10000));
    EXPECT_EQ(central->calls("BootNotification").size(), 1u);
}

}  // namespace
