// The local authorization list and the cache of a whole station, driven by the strict
// central system (SendLocalList, GetLocalListVersion, ClearCache) and read back from the file
// with the sqlite3 tool, as the web back end reads it: Full and Differential updates with
// their versions, deletions and skipped entries, the maximum lengths, an update the database
// refuses half-way (all of it or nothing), the cache cleared alone, and a restart.
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv_process.h"
#include "qv_root.h"
#include "station_e2e.h"
#include "wait_until.h"

namespace {

constexpr const char* kListFile = "ocpp16-white-list.sqlite3";

class LocalListTest : public StationEndToEnd {
protected:
    // Output of the sqlite3 tool on a database of the station; "(sqlite3 failed)" on failure.
    std::string sql(const std::string& database, const std::string& query) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = kToolWaitMs;
        const RunResult r = qv_run({"/usr/bin/sqlite3", "-cmd", ".timeout 5000",
                                    qv_path("/mnt/config/ocpp/database/" + database), query},
                                   options);
        return r.ok() ? r.output : std::string("(sqlite3 failed) ") + r.output;
    }
    // The local list as stored, one "passID|passExpiryDate|parentID|status" line per row in
    // the order the rows were added.
    std::string list() {
        return sql(
            kListFile,
            "SELECT passID, passExpiryDate, parentID, status FROM white_list ORDER BY rowid;");
    }
    std::string storedVersion() {
        return sql("ocpp16-property.sqlite3",
                   "SELECT value FROM dynamic WHERE key='LocalAuthorizationListVersion';");
    }
    // The sizes counted for the list in the statistics, oldest first.
    std::string countedSizes() {
        return sql(
            "ocpp16-statistics.sqlite3",
            "SELECT Result FROM statistics WHERE key='whiteListCacheEntries' ORDER BY rowid;");
    }

    void startRegistered(std::vector<std::string> settings = {}) {
        startStation(std::move(settings));
        ASSERT_TRUE(waitForCalls("BootNotification", 1)) << stationLogs();
        ASSERT_TRUE(central->waitForEvents("connected", 1, 5000));
    }

    static QJsonObject entry(const char* idTag, const char* status, const char* parent = nullptr,
                             const char* expiry = nullptr) {
        QJsonObject info{{"status", status}};
        if (parent)
            info.insert("parentIdTag", parent);
        if (expiry)
            info.insert("expiryDate", expiry);
        return {{"idTag", idTag}, {"idTagInfo", info}};
    }
    static QJsonObject removal(const char* idTag) { return {{"idTag", idTag}}; }

    // The answer's status, "CALLERROR <code>", or what the central system reported.
    std::string sendLocalList(int version, const char* type, const QJsonArray& entries,
                              bool withList = true) {
        QJsonObject payload{{"listVersion", version}, {"updateType", type}};
        if (withList)
            payload.insert("localAuthorizationList", entries);
        const QJsonObject answer = callAndWait("SendLocalList", payload);
        if (answer.contains("error"))
            return "CALLERROR " +
                   answer.value("error").toObject().value("code").toString().toStdString();
        if (!answer.contains("result"))
            return "(no answer) " + QJsonDocument(answer).toJson().toStdString();
        return answer.value("result").toObject().value("status").toString().toStdString();
    }
    int listVersion() {
        const QJsonObject answer = callAndWait("GetLocalListVersion", {});
        return answer.value("result").toObject().value("listVersion").toInt(-1);
    }
    // The version is stored before the update is answered: asked right after the answer,
    // the station and the file show it.
    ::testing::AssertionResult answersVersion(int expected) {
        const int got = listVersion();
        if (got == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "GetLocalListVersion answers " << got;
    }
    ::testing::AssertionResult storesVersion(const std::string& expected) {
        const std::string got = storedVersion();
        if (got == expected + "\n")
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "stored version " << got;
    }
    ::testing::AssertionResult countsSizes(const std::string& expected) {
        std::string got;
        if (waitUntil([&] { return (got = countedSizes()) == expected; }, 5000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "counted sizes:\n" << got;
    }
};

TEST_F(LocalListTest, FullAndDifferentialUpdatesWithTheirVersions) {
    startRegistered();
    EXPECT_EQ(listVersion(), 0);
    EXPECT_EQ(list(), "");

    // Full: the rows in order, the expiry without zone, the parent as given.
    ASSERT_EQ(sendLocalList(5, "Full",
                            {entry("TAG-A", "Accepted", "PARENT-1", "2031-02-03T04:05:06.789Z"),
                             entry("TAG-B", "Blocked"), entry("TAG-C", "Accepted", "PARENT-1")}),
              "Accepted");
    EXPECT_EQ(list(),
              "TAG-A|2031-02-03T04:05:06.789|PARENT-1|Accepted\n"
              "TAG-B|||Blocked\n"
              "TAG-C||PARENT-1|Accepted\n");
    EXPECT_TRUE(answersVersion(5));
    EXPECT_TRUE(storesVersion("5"));

    // Differential at the stored version: refused, nothing changes.
    EXPECT_EQ(sendLocalList(5, "Differential", {entry("TAG-X", "Accepted")}), "VersionMismatch");
    EXPECT_EQ(sendLocalList(4, "Differential", {entry("TAG-X", "Accepted")}), "VersionMismatch");
    EXPECT_EQ(list(),
              "TAG-A|2031-02-03T04:05:06.789|PARENT-1|Accepted\n"
              "TAG-B|||Blocked\n"
              "TAG-C||PARENT-1|Accepted\n");

    // One above: an entry without idTagInfo deletes, an update keeps the row in place, an
    // empty idTag (the schema allows it) is skipped with or without idTagInfo, a removal of
    // an idTag the list lacks is no error.
    ASSERT_EQ(sendLocalList(6, "Differential",
                            {entry("TAG-D", "Invalid"), removal("TAG-A"),
                             entry("TAG-B", "Accepted", "PARENT-2"), entry("", "Accepted"),
                             removal(""), removal("TAG-NONE")}),
              "Accepted");
    EXPECT_EQ(list(),
              "TAG-B||PARENT-2|Accepted\n"
              "TAG-C||PARENT-1|Accepted\n"
              "TAG-D|||Invalid\n");
    EXPECT_EQ(sql(kListFile, "SELECT count(*) FROM white_list WHERE passID='';"), "0\n");
    EXPECT_TRUE(answersVersion(6));

    // A Differential without entries stores its version and keeps the list.
    ASSERT_EQ(sendLocalList(7, "Differential", {}, false), "Accepted");
    EXPECT_TRUE(answersVersion(7));
    EXPECT_TRUE(storesVersion("7"));
    EXPECT_EQ(list(),
              "TAG-B||PARENT-2|Accepted\n"
              "TAG-C||PARENT-1|Accepted\n"
              "TAG-D|||Invalid\n");

    // A Differential sent right behind a Full of the same version, without waiting for the
    // Full's answer, already meets the Full's version.
    const int full = central->call(
        "SendLocalList", {{"listVersion", 8},
                          {"updateType", "Full"},
                          {"localAuthorizationList", QJsonArray{entry("TAG-E", "Accepted")}}});
    const int behind = central->call(
        "SendLocalList", {{"listVersion", 8},
                          {"updateType", "Differential"},
                          {"localAuthorizationList", QJsonArray{entry("TAG-F", "Accepted")}}});
    EXPECT_EQ(central->waitForAnswer(full, 15000).value("result").toObject().value("status"),
              "Accepted");
    EXPECT_EQ(central->waitForAnswer(behind, 15000).value("result").toObject().value("status"),
              "VersionMismatch");
    EXPECT_EQ(list(), "TAG-E|||Accepted\n");
    EXPECT_TRUE(storesVersion("8"));

    // A Full without entries empties the list; its version is 0.
    ASSERT_EQ(sendLocalList(9, "Full", {}), "Accepted");
    EXPECT_EQ(list(), "");
    EXPECT_TRUE(storesVersion("0"));
    EXPECT_TRUE(answersVersion(0));

    // The list's size is counted once per applied update, after it was applied (refused
    // updates count nothing).
    EXPECT_TRUE(countsSizes("3\n3\n3\n1\n0\n"));
}

TEST_F(LocalListTest, FailedUpdatesKeepTheOldListAndItsVersion) {
    startRegistered({"LocalAuthListMaxLength=4", "SendLocalListMaxLength=3"});
    ASSERT_EQ(sendLocalList(3, "Full",
                            {entry("OLD-1", "Accepted"), entry("OLD-2", "Blocked", "P"),
                             entry("OLD-3", "Accepted", "", "2032-01-01T00:00:00.000Z")}),
              "Accepted");
    const std::string old = list();
    ASSERT_EQ(old,
              "OLD-1|||Accepted\n"
              "OLD-2||P|Blocked\n"
              "OLD-3|2032-01-01T00:00:00.000||Accepted\n");
    ASSERT_TRUE(answersVersion(3));

    // Above SendLocalListMaxLength (4 > 3, within LocalAuthListMaxLength): refused as out of
    // room, which the request side answers with a CALLERROR.
    EXPECT_EQ(sendLocalList(4, "Full",
                            {entry("NEW-1", "Accepted"), entry("NEW-2", "Accepted"),
                             entry("NEW-3", "Accepted"), entry("NEW-4", "Accepted")}),
              "CALLERROR InternalError");
    EXPECT_EQ(list(), old);
    EXPECT_EQ(listVersion(), 3);

    // An idTag the database refuses in the middle of an update: the whole update is undone,
    // for a Full one its deletion of the old list too.
    ASSERT_EQ(sql(kListFile,
                  "CREATE TRIGGER refuse_bad BEFORE INSERT ON white_list "
                  "WHEN NEW.passID='BAD' BEGIN SELECT RAISE(ABORT,'no'); END;"),
              "");
    EXPECT_EQ(sendLocalList(8, "Full",
                            {entry("NEW-1", "Accepted"), entry("BAD", "Accepted"),
                             entry("NEW-3", "Accepted")}),
              "Failed");
    EXPECT_EQ(list(), old);
    EXPECT_EQ(sendLocalList(9, "Differential",
                            {removal("OLD-1"), entry("OLD-2", "Accepted"),
                             entry("NEW-1", "Accepted"), entry("BAD", "Accepted")}),
              "Failed");
    EXPECT_EQ(list(), old);
    EXPECT_TRUE(storesVersion("3"));
    EXPECT_EQ(listVersion(), 3);
    // The version was not moved: a Differential one above the old one still applies.
    EXPECT_EQ(sendLocalList(4, "Differential", {entry("NEW-5", "Accepted")}), "Accepted");
    EXPECT_TRUE(answersVersion(4));
    ASSERT_EQ(sql(kListFile, "DROP TRIGGER refuse_bad;"), "");

    // ClearCache empties the cache (rows as the web back end loads them) and nothing else.
    const std::string withNew = list();
    ASSERT_EQ(sql(kListFile,
                  "INSERT INTO auth_cache VALUES ('CACHE-1','','','Accepted','2030-01-01');"
                  "INSERT INTO auth_cache VALUES ('CACHE-2','','P','Blocked','2030-01-02');"),
              "");
    ASSERT_EQ(sql(kListFile, "SELECT count(*) FROM auth_cache;"), "2\n");
    const QJsonObject cleared = callAndWait("ClearCache", {});
    EXPECT_EQ(cleared.value("result").toObject().value("status"), "Accepted");
    EXPECT_EQ(sql(kListFile, "SELECT count(*) FROM auth_cache;"), "0\n");
    EXPECT_EQ(list(), withNew);
    EXPECT_EQ(listVersion(), 4);
    EXPECT_TRUE(storesVersion("4"));

    // Only the applied updates were counted.
    EXPECT_TRUE(countsSizes("3\n4\n"));
}

// The list and its version are stored together: when the database refuses either of them
// the update is answered Failed and the old list stays in force with the old version.
TEST_F(LocalListTest, EitherStoreRefusedKeepsTheOldListAndItsVersion) {
    startRegistered();
    ASSERT_EQ(
        sendLocalList(3, "Full", {entry("OLD-1", "Accepted"), entry("OLD-2", "Blocked", "P")}),
        "Accepted");
    const std::string old = list();
    ASSERT_TRUE(storesVersion("3"));
    const struct {
        const char* name;
        const char* database;
        const char* plant;
        const char* remove;
    } cases[] = {
        {"list refused", kListFile,
         "CREATE TRIGGER refuse BEFORE INSERT ON white_list BEGIN SELECT RAISE(ABORT,'no'); END;",
         "DROP TRIGGER refuse;"},
        {"version refused", "ocpp16-property.sqlite3",
         "CREATE TRIGGER refuse_update BEFORE UPDATE ON dynamic "
         "WHEN NEW.key='LocalAuthorizationListVersion' BEGIN SELECT RAISE(ABORT,'no'); END;"
         "CREATE TRIGGER refuse_insert BEFORE INSERT ON dynamic "
         "WHEN NEW.key='LocalAuthorizationListVersion' BEGIN SELECT RAISE(ABORT,'no'); END;",
         "DROP TRIGGER refuse_update; DROP TRIGGER refuse_insert;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sql(c.database, c.plant), "");
        EXPECT_EQ(sendLocalList(4, "Full", {entry("NEW-1", "Accepted")}), "Failed");
        EXPECT_EQ(sendLocalList(4, "Differential", {removal("OLD-1"), entry("NEW-2", "Accepted")}),
                  "Failed");
        EXPECT_EQ(list(), old);
        EXPECT_TRUE(storesVersion("3"));
        EXPECT_TRUE(answersVersion(3));
        ASSERT_EQ(sql(c.database, c.remove), "");
    }
    // Both stores taken again: the next update applies with its version.
    EXPECT_EQ(sendLocalList(4, "Differential", {entry("NEW-3", "Accepted")}), "Accepted");
    EXPECT_EQ(list(), old + "NEW-3|||Accepted\n");
    EXPECT_TRUE(storesVersion("4"));
    EXPECT_TRUE(answersVersion(4));
    // Only the applied updates were counted.
    EXPECT_TRUE(countsSizes("2\n3\n"));
}

TEST_F(LocalListTest, ListAndVersionSurviveARestart) {
    startRegistered();
    ASSERT_EQ(sendLocalList(12, "Full",
                            {entry("KEEP-1", "Accepted", "P-1", "2033-04-05T06:07:08.000Z"),
                             entry("KEEP-2", "Expired"), entry("KEEP-3", "ConcurrentTx")}),
              "Accepted");
    // Killed right after the answer: the list and its version are in the files.
    ::kill(daemon, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !processAlive(daemon); }, 5000));
    daemon = 0;
    EXPECT_TRUE(storesVersion("12"));
    const std::string kept = list();
    EXPECT_EQ(kept,
              "KEEP-1|2033-04-05T06:07:08.000|P-1|Accepted\n"
              "KEEP-2|||Expired\n"
              "KEEP-3|||ConcurrentTx\n");

    // Smaller maximum lengths for the next start.
    run("/usr/bin/propset", {"LocalAuthListMaxLength=2"});
    daemon = startDaemon(root, {"/usr/bin/corvexd"}, "/var/run/corvexd.pid");
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(waitForCalls("BootNotification", 2)) << stationLogs();
    ASSERT_TRUE(central->waitForEvents("connected", 2, 10000));

    EXPECT_TRUE(answersVersion(12));
    EXPECT_EQ(list(), kept);
    // Above LocalAuthListMaxLength: refused, the kept list and version stay.
    EXPECT_EQ(sendLocalList(13, "Full",
                            {entry("NEW-1", "Accepted"), entry("NEW-2", "Accepted"),
                             entry("NEW-3", "Accepted")}),
              "CALLERROR InternalError");
    EXPECT_EQ(list(), kept);
    EXPECT_EQ(listVersion(), 12);
    EXPECT_EQ(sendLocalList(12, "Differential", {removal("KEEP-1")}), "VersionMismatch");
    EXPECT_EQ(list(), kept);
}

}  // namespace
