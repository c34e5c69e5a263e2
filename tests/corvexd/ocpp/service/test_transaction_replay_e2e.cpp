// The transaction-message queue of a whole station in a sandbox (real boardlinkd simulating
// the board, corvexd, the strict central system), killed at chosen moments: messages booked
// while the central system was away reach it after the accepted registration once each, in
// booking order, with the transaction id of the StartTransaction answer handed down the
// session; a message whose answer never came is the one that may come again; a delivered
// one never does. Idle clock-aligned readings booked live arrive the same way. Every call is
// checked against the rows the sqlite3 tool read before the replay.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv_process.h"
#include "qv_root.h"
#include "scoped_env.h"
#include "station_e2e.h"
#include "wait_until.h"

namespace {

// The enumeration numbers of the queue's columns, as OCPP spells them.
const char* const kContexts[] = {"Interruption.Begin", "Interruption.End", "Other",
                                 "Sample.Clock",       "Sample.Periodic",  "Transaction.Begin",
                                 "Transaction.End",    "Trigger"};
const char* const kFormats[] = {"Raw", "SignedData"};
const char* const kMeasurands[] = {"Current.Export",
                                   "Current.Import",
                                   "Current.Offered",
                                   "Energy.Active.Export.Register",
                                   "Energy.Active.Import.Register",
                                   "Energy.Reactive.Export.Register",
                                   "Energy.Reactive.Import.Register",
                                   "Energy.Active.Export.Interval",
                                   "Energy.Active.Import.Interval",
                                   "Energy.Reactive.Export.Interval",
                                   "Energy.Reactive.Import.Interval",
                                   "Frequency",
                                   "Power.Active.Export",
                                   "Power.Active.Import",
                                   "Power.Factor",
                                   "Power.Offered",
                                   "Power.Reactive.Export",
                                   "Power.Reactive.Import",
                                   "RPM",
                                   "SoC",
                                   "Temperature",
                                   "Voltage"};
const char* const kPhases[] = {"L1",   "L2",   "L3",    "N",     "L1-N",
                               "L2-N", "L3-N", "L1-L2", "L2-L3", "L3-L1"};
const char* const kLocations[] = {"Body", "Cable", "EV", "Inlet", "Outlet"};
const char* const kUnits[] = {"Wh",      "kWh",        "varh", "kvarh",  "W", "kW",
                              "VA",      "kVA",        "var",  "kvar",   "A", "V",
                              "Celsius", "Fahrenheit", "K",    "Percent"};
const char* const kReasons[] = {"EmergencyStop", "EVDisconnected", "HardReset",   "Local",
                                "Other",         "PowerLoss",      "Reboot",      "Remote",
                                "SoftReset",     "UnlockCommand",  "DeAuthorized"};

template <size_t N>
QString named(const char* const (&list)[N], int n) {
    return n >= 0 && static_cast<size_t>(n) < N ? list[n] : QString("(no name for %1)").arg(n);
}

const char* const kActions[] = {"StopTransaction", "StartTransaction", "MeterValues"};

int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in milliseconds since 1970; -1 when it does not read.
int64_t textMs(const std::string& text) {
    struct tm t {};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec, &ms) != 7)
        return -1;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&t)) * 1000 + ms;
}

// One `transaction_list` row with its sampled values, as the sqlite3 tool shows them.
struct Row {
    int seqNo = 0;
    int operation = -1;
    int connector = 0;
    std::string idTag;
    double meter = 0;
    std::string timestamp;
    int transactionId = 0;
    int reservationId = 0;
    int stopReason = 0;
    QJsonArray sampled;  // as the calls carry them
};

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, separator))
        fields.push_back(field);
    if (!line.empty() && line.back() == separator)
        fields.emplace_back();
    return fields;
}

QJsonObject sampledValue(const std::vector<std::string>& f) {
    QJsonObject v{{"value", QString::fromStdString(f[2])}};
    const auto add = [&](const char* key, const QString& text, const std::string& field) {
        if (std::atoi(field.c_str()) >= 0)
            v.insert(key, text);
    };
    add("context", named(kContexts, std::atoi(f[3].c_str())), f[3]);
    add("format", named(kFormats, std::atoi(f[4].c_str())), f[4]);
    add("measurand", named(kMeasurands, std::atoi(f[5].c_str())), f[5]);
    add("phase", named(kPhases, std::atoi(f[6].c_str())), f[6]);
    add("location", named(kLocations, std::atoi(f[7].c_str())), f[7]);
    add("unit", named(kUnits, std::atoi(f[8].c_str())), f[8]);
    return v;
}

// A call as the central system shows it: the action and its payload.
struct Call {
    std::string action;
    QJsonObject payload;
    bool operator==(const Call& o) const { return action == o.action && payload == o.payload; }
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << c.action << " "
               << QJsonDocument(c.payload).toJson(QJsonDocument::Compact).toStdString();
}

// The call each row must become, in order: the StartTransaction answer's id goes to the
// next number's MeterValues or StopTransaction, and each MeterValues passes its id on.
std::vector<Call> expectedCalls(const std::vector<Row>& rows, int startAnswerId) {
    std::vector<Call> calls;
    std::map<int, int> handedOn;  // seqNo -> id
    for (const Row& r : rows) {
        const int id = handedOn.count(r.seqNo) ? handedOn[r.seqNo] : r.transactionId;
        QJsonObject p;
        int passOn = 0;
        const QJsonArray meterValue{QJsonObject{{"timestamp", QString::fromStdString(r.timestamp)},
                                                {"sampledValue", r.sampled}}};
        switch (r.operation) {
            case 1:
                p = {{"connectorId", r.connector},
                     {"idTag", QString::fromStdString(r.idTag)},
                     {"meterStart", static_cast<int>(r.meter)},
                     {"timestamp", QString::fromStdString(r.timestamp)}};
                if (r.reservationId >= 0)
                    p.insert("reservationId", r.reservationId);
                passOn = startAnswerId;
                break;
            case 2:
                p = {{"connectorId", r.connector},
                     {"transactionId", id},
                     {"meterValue", meterValue}};
                passOn = id;
                break;
            default:
                p = {{"idTag", QString::fromStdString(r.idTag)},
                     {"meterStop", static_cast<int>(r.meter)},
                     {"timestamp", QString::fromStdString(r.timestamp)},
                     {"transactionId", id},
                     {"reason", named(kReasons, r.stopReason)}};
                if (!r.sampled.isEmpty())
                    p.insert("transactionData", meterValue);
                break;
        }
        if (passOn != 0)
            handedOn[r.seqNo + 1] = passOn;
        calls.push_back({kActions[r.operation], p});
    }
    return calls;
}

// Adjacent repeats folded into one: the one repeat the replay may make is of the message
// at the head, whose answer never came.
std::vector<Call> folded(const std::vector<Call>& calls) {
    std::vector<Call> out;
    for (const Call& c : calls)
        if (out.empty() || !(out.back() == c))
            out.push_back(c);
    return out;
}

class TransactionReplayTest : public StationEndToEnd {
protected:
    // The replay's pace (3000 ms) and retry interval, and every service timer, run ten
    // times faster; the clock-aligned boundaries follow the wall clock.
    static constexpr const char* kTimeScale = "10";

    void SetUp() override {
        StationEndToEnd::SetUp();
        startAnswerId = 7000 + static_cast<int>(wallMs() % 1000);
    }

    std::string sql(const std::string& query) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = kToolWaitMs;
        const RunResult r =
            qv_run({"/usr/bin/sqlite3", "-cmd", ".timeout 5000",
                    qv_path("/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3"), query},
                   options);
        EXPECT_TRUE(r.ok()) << query << ": " << r.output;
        return r.output;
    }

    // Both tables in one read transaction, rows by sequence number.
    std::vector<Row> readRows() {
        const std::string out =
            sql("BEGIN; SELECT 'm', seqNo, operation, connectorID, idTag, meterValue, timestamp, "
                "transactionID, reservationID, stopReason FROM transaction_list ORDER BY seqNo; "
                "SELECT 's', referenceID, value, context, format, measurand, phase, location, unit "
                "FROM sampledvalue_list ORDER BY rowid; COMMIT;");
        std::vector<Row> rows;
        std::map<int, QJsonArray> sampled;
        std::stringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            const std::vector<std::string> f = split(line, '|');
            if (f.size() == 10 && f[0] == "m") {
                Row r;
                r.seqNo = std::atoi(f[1].c_str());
                r.operation = std::atoi(f[2].c_str());
                r.connector = std::atoi(f[3].c_str());
                r.idTag = f[4];
                r.meter = std::atof(f[5].c_str());
                r.timestamp = f[6];
                r.transactionId = std::atoi(f[7].c_str());
                r.reservationId = std::atoi(f[8].c_str());
                r.stopReason = std::atoi(f[9].c_str());
                rows.push_back(r);
            } else if (f.size() == 9 && f[0] == "s") {
                sampled[std::atoi(f[1].c_str())].append(sampledValue(f));
            } else {
                ADD_FAILURE() << "unexpected line: " << line;
            }
        }
        for (Row& r : rows)
            r.sampled = sampled[r.seqNo];
        return rows;
    }
    int rowCount() { return std::atoi(sql("SELECT count(*) FROM transaction_list;").c_str()); }
    bool rowExists(int seqNo) {
        return sql("SELECT count(*) FROM transaction_list WHERE seqNo = " + std::to_string(seqNo) +
                   ";") != "0\n";
    }

    void book(const std::vector<std::string>& args) { run("/usr/bin/txbook", args); }

    // One session as its producers book it: start, two periodic readings, the stop.
    void bookSession(const std::string& tag) {
        book({"start", tag, "1000", "2030-01-02T03:04:05.250Z"});
        book({"meter", tag, "1200", "2030-01-02T03:19:05.000Z",
              "Energy.Active.Import.Register=1200.0", "Voltage=230.10"});
        book({"meter", tag, "1400", "2030-01-02T03:34:05.000Z",
              "Energy.Active.Import.Register=1400.0", "Voltage=229.95"});
        book({"stop", tag, "1500", "2030-01-02T03:40:00.500Z", "reason=EVDisconnected",
              "Energy.Active.Import.Register=1500.0", "Voltage=229.80"});
    }

    // Registration accepted, the StartTransaction answered with id (this test's by default).
    void answerWithId(int id = -1) {
        central->setControl(QJsonObject{
            {"mode", "answer"},
            {"answers",
             QJsonObject{
                 {"BootNotification",
                  QJsonObject{{"status", "Accepted"}, {"currentTime", "now"}, {"interval", 300}}},
                 {"StartTransaction",
                  QJsonObject{{"transactionId", id < 0 ? startAnswerId : id},
                              {"idTagInfo", QJsonObject{{"status", "Accepted"}}}}}}}});
    }

    void restartDaemon() {
        daemon = startDaemon(root, {"/usr/bin/corvexd"}, "/var/run/corvexd.pid");
        ASSERT_GT(daemon, 0);
    }

    // The transaction calls the central system received from event number `from` on.
    std::vector<Call> transactionCalls(size_t from = 0) {
        std::vector<Call> calls;
        const std::vector<QJsonObject> all = central->events();
        for (size_t i = from; i < all.size(); ++i) {
            const QJsonObject& e = all[i];
            const std::string action = e.value("action").toString().toStdString();
            if (e.value("event") == "call" &&
                std::find(std::begin(kActions), std::end(kActions), action) != std::end(kActions))
                calls.push_back({action, e.value("payload").toObject()});
        }
        return calls;
    }
    size_t eventCount() { return central->events().size(); }
    size_t callCount(const std::vector<Call>& calls, const Call& call) {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

    int startAnswerId = 0;

private:
    ScopedEnv scale_{"QV_TIME_SCALE", kTimeScale};
};

// Away at booking, at the first start and at the kill; back: after the accepted
// registration every message once, in order, the Start answer's id on the rest.
TEST_F(TransactionReplayTest, BookedWhileAwayArriveOnceInOrderAfterAKill) {
    central->stop();
    bookSession("TAG-AWAY");
    const std::vector<Row> rows = readRows();
    ASSERT_EQ(rows.size(), 4u);
    // As booked: whole rows and readings.
    EXPECT_EQ(rows[0].operation, 1);
    EXPECT_EQ(rows[0].idTag, "TAG-AWAY");
    EXPECT_EQ(rows[0].timestamp, "2030-01-02T03:04:05.250Z");
    EXPECT_EQ(rows[0].transactionId, 0);
    EXPECT_EQ(rows[0].reservationId, -1);
    EXPECT_TRUE(rows[0].sampled.isEmpty());
    EXPECT_EQ(rows[1].sampled,
              (QJsonArray{QJsonObject{{"value", "1200.0"},
                                      {"context", "Sample.Periodic"},
                                      {"format", "Raw"},
                                      {"measurand", "Energy.Active.Import.Register"},
                                      {"phase", "L1"},
                                      {"location", "Outlet"},
                                      {"unit", "Wh"}},
                          QJsonObject{{"value", "230.10"},
                                      {"context", "Sample.Periodic"},
                                      {"format", "Raw"},
                                      {"measurand", "Voltage"},
                                      {"phase", "L1"},
                                      {"location", "Outlet"},
                                      {"unit", "V"}}}));
    EXPECT_EQ(rows[3].operation, 0);
    EXPECT_EQ(rows[3].sampled.size(), 2);

    startStation();
    ASSERT_TRUE(waitUntil([&] { return root.exists("/mnt/config/ocpp/log/ocppd.log"); }, 10000));
    killDaemon();
    // The killed station lost nothing.
    EXPECT_EQ(readRows().size(), rows.size());
    restartDaemon();

    answerWithId();
    ASSERT_TRUE(central->start());
    ASSERT_TRUE(waitForCalls("StopTransaction", 1, 30000)) << stationLogs();
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 0; }, 5000));
    EXPECT_EQ(sql("SELECT count(*) FROM sampledvalue_list;"), "0\n");

    EXPECT_EQ(transactionCalls(), expectedCalls(rows, startAnswerId));
    // Nothing of the queue before the accepted registration.
    const std::vector<QJsonObject> all = central->events();
    const auto firstOf = [&](const std::string& action) {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].value("event") == "call" &&
                all[i].value("action").toString().toStdString() == action)
                return i;
        return all.size();
    };
    EXPECT_LT(firstOf("BootNotification"), firstOf("StartTransaction"));
}

// The first MeterValues' answer never comes: killed and started again, the station does not
// resend the delivered StartTransaction, sends that MeterValues again, then the rest.
TEST_F(TransactionReplayTest, MessageWithoutAnswerIsTheOneRepeatedAfterAKill) {
    bookSession("TAG-HELD");
    const std::vector<Row> rows = readRows();
    ASSERT_EQ(rows.size(), 4u);
    answerWithId();
    central->hold("MeterValues", 1);
    startStation();
    ASSERT_TRUE(central->waitForHeld("MeterValues", 1, kBootWaitMs)) << stationLogs();
    // The delivered Start is gone and its id already handed on.
    EXPECT_FALSE(rowExists(rows[0].seqNo));
    EXPECT_EQ(sql("SELECT transactionID FROM transaction_list WHERE seqNo = " +
                  std::to_string(rows[1].seqNo) + ";"),
              std::to_string(startAnswerId) + "\n");
    killDaemon();

    restartDaemon();
    ASSERT_TRUE(waitForCalls("StopTransaction", 1, 30000)) << stationLogs();
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 0; }, 5000));
    const std::vector<Call> expected = expectedCalls(rows, startAnswerId);
    const std::vector<Call> calls = transactionCalls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], expected[0]);
    EXPECT_EQ(calls[1], expected[1]);
    EXPECT_EQ(calls[2], expected[1]);
    EXPECT_EQ(calls[3], expected[2]);
    EXPECT_EQ(calls[4], expected[3]);
}

// Killed as soon as the sqlite3 tool shows a delivered row gone, at each of the first three:
// that row never leaves again; the queue still drains in order.
TEST_F(TransactionReplayTest, DeliveredRowNeverLeavesAgain) {
    bookSession("TAG-GONE");
    const std::vector<Row> rows = readRows();
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<Call> expected = expectedCalls(rows, startAnswerId);
    answerWithId();
    startStation();
    for (size_t gone = 0; gone < 3; ++gone) {
        SCOPED_TRACE("killed after row " + std::to_string(rows[gone].seqNo) + " was gone");
        ASSERT_TRUE(waitUntil([&] { return !rowExists(rows[gone].seqNo); }, kBootWaitMs, 1))
            << stationLogs();
        killDaemon();
        const std::vector<Call> sent = transactionCalls();
        for (size_t i = 0; i <= gone; ++i)
            EXPECT_EQ(callCount(sent, expected[i]), 1u) << expected[i];
        restartDaemon();
    }
    ASSERT_TRUE(waitForCalls("StopTransaction", 1, 30000)) << stationLogs();
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 0; }, 5000));
    const std::vector<Call> calls = transactionCalls();
    EXPECT_EQ(folded(calls), expected);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(callCount(calls, expected[i]), 1u) << expected[i];
}

// Killed right after the central system let its StartTransaction answer go: as soon as any
// trace of the answer shows in the station's files, and 0, 2, 5, 10 and 20 ms after the
// release. The answer counts as recorded exactly when the Start has left the queue, with
// the session's TransactionId kept where the stop and the power-loss recovery read it; the
// Start goes again only when it was not recorded, and the session's StopTransaction carries
// the id the station kept, so no id it was given stays open.
struct KillMoment {
    const char* name;
    int delayMs;  // after the release; -1: as soon as the answer shows
};
void PrintTo(const KillMoment& moment, std::ostream* out) {
    *out << moment.name;
}

class AnsweredStartKillTest : public TransactionReplayTest,
                              public ::testing::WithParamInterface<KillMoment> {};

TEST_P(AnsweredStartKillTest, StartIsRecordedAtOnceWithItsId) {
    const KillMoment& c = GetParam();
    const int given = startAnswerId;
    const int again = given + 5;
    const auto dynamic = [&](const std::string& key) {
        return stationQuery("ocpp16-property.sqlite3",
                            "SELECT value FROM dynamic WHERE key = '" + key + "';");
    };
    const auto released = [&] {
        for (const QJsonObject& e : central->events())
            if (e.value("event") == "released" && e.value("action") == "StartTransaction" &&
                e.value("occurrence").toInt() == 1)
                return true;
        return false;
    };

    bookSession("TAG-KILL");
    const std::vector<Row> rows = readRows();
    ASSERT_EQ(rows.size(), 4u);
    answerWithId(given);
    central->hold("StartTransaction", 1);
    startStation();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(central->waitForHeld("StartTransaction", 1, kBootWaitMs)) << stationLogs();

    central->release("StartTransaction", 1);
    if (c.delayMs < 0) {
        ASSERT_TRUE(waitUntil(
            [&] {
                return !rowExists(rows[0].seqNo) || dynamic("TransactionId") != "" ||
                       dynamic("TransactionIdTagInfoStatus") != "";
            },
            30000, 1))
            << stationLogs();
    } else {
        ASSERT_TRUE(waitUntil(released, 30000, 1));
        usleep(static_cast<useconds_t>(c.delayMs) * 1000);
    }
    killDaemon();

    const bool left = rowExists(rows[0].seqNo);
    const std::string kept = dynamic("TransactionId");
    if (left) {
        // Nothing of the answer was kept.
        EXPECT_EQ(kept, "");
        EXPECT_EQ(dynamic("TransactionIdTagInfoStatus"), "");
    } else {
        EXPECT_EQ(kept, std::to_string(given));
    }

    // A Start sent again gets another id.
    answerWithId(again);
    restartDaemon();
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 0; }, 30000)) << stationLogs();
    std::vector<Call> starts, stops;
    for (const Call& call : transactionCalls()) {
        if (call.action == "StartTransaction")
            starts.push_back(call);
        else if (call.action == "StopTransaction")
            stops.push_back(call);
    }
    EXPECT_EQ(starts.size(), left ? 2u : 1u);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].payload.value("transactionId").toInt(), left ? again : given) << stops[0];
}

INSTANTIATE_TEST_SUITE_P(KilledAfterTheRelease, AnsweredStartKillTest,
                         ::testing::Values(KillMoment{"AsSoonAsItShows", -1},
                                           KillMoment{"At0ms", 0}, KillMoment{"At2ms", 2},
                                           KillMoment{"At5ms", 5}, KillMoment{"At10ms", 10},
                                           KillMoment{"At20ms", 20}),
                         [](const ::testing::TestParamInfo<KillMoment>& info) {
                             return std::string(info.param.name);
                         });

// Idle clock-aligned readings in the utility mode, booked live by the station while the
// central system is away: back without a restart, and again after a kill while booking,
// each arrives once, in booking order, dated one interval before it was taken. The
// simulator's readings pass strict validation.
TEST_F(TransactionReplayTest, IdleClockAlignedReadingsArriveOnceInOrder) {
    constexpr int64_t kIntervalMs = 2000;
    startStation({"ClockAlignedUtilityMode=2", "ClockAlignedDataInterval=2"});
    ASSERT_TRUE(waitForCalls("MeterValues", 1)) << stationLogs();

    // Every reading the station takes, all eight, Temperature without a phase.
    const QJsonArray live = central->calls("MeterValues")
                                .front()
                                .value("meterValue")
                                .toArray()[0]
                                .toObject()
                                .value("sampledValue")
                                .toArray();
    EXPECT_EQ(live.size(), 8) << QJsonDocument(live).toJson().toStdString();
    for (const QJsonValue& v : live) {
        const QJsonObject o = v.toObject();
        EXPECT_EQ(o.value("context"), "Sample.Clock");
        EXPECT_EQ(o.contains("phase"), o.value("measurand") != "Temperature")
            << o.value("measurand").toString().toStdString();
    }

    // When each row first showed, and when the read before it began.
    std::map<std::string, std::pair<int64_t, int64_t>> seen;  // timestamp -> (before, at)
    int64_t lastRead = 0;
    const auto track = [&] {
        const int64_t start = wallMs();
        const std::vector<Row> rows = readRows();
        const int64_t now = wallMs();
        for (const Row& r : rows)
            seen.emplace(r.timestamp, std::make_pair(lastRead, now));
        lastRead = start;
        return rows;
    };
    // Away right after a delivered MeterValues, so that none is under way; until the
    // station has booked `count` readings.
    const auto awayWhileBooking = [&](size_t count) {
        const size_t answered = central->calls("MeterValues").size();
        ASSERT_TRUE(waitForCalls("MeterValues", answered + 1, 10000));
        ASSERT_TRUE(waitUntil([&] { return rowCount() == 0; }, 5000));
        central->stop();
        lastRead = wallMs();
        ASSERT_TRUE(waitUntil([&] { return track().size() >= count; }, 15000, 20));
    };
    const auto check = [&](const std::vector<Row>& rows, size_t since) {
        for (const Row& r : rows) {
            SCOPED_TRACE("row " + std::to_string(r.seqNo) + " dated " + r.timestamp);
            EXPECT_EQ(r.operation, 2);
            ASSERT_TRUE(seen.count(r.timestamp));
            // Taken between the poll before it showed (less the time a reading takes) and
            // the poll that showed it.
            const int64_t taken = textMs(r.timestamp) + kIntervalMs;
            EXPECT_GE(taken, seen[r.timestamp].first - 1000);
            EXPECT_LE(taken, seen[r.timestamp].second);
        }
        const std::vector<Call> expected = expectedCalls(rows, 0);
        ASSERT_TRUE(waitUntil(
            [&] { return callCount(transactionCalls(since), expected.back()) > 0; }, 30000))
            << stationLogs();
        // First the rows, in booking order, then only newer readings.
        const std::vector<Call> calls = transactionCalls(since);
        ASSERT_GE(calls.size(), expected.size());
        EXPECT_EQ(std::vector<Call>(calls.begin(), calls.begin() + expected.size()), expected);
        for (const Call& c : expected)
            EXPECT_EQ(callCount(calls, c), 1u) << c;
    };

    // Back without a restart.
    awayWhileBooking(2);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Row> first = track();
    size_t since = eventCount();
    ASSERT_TRUE(central->start());
    check(first, since);
    ASSERT_FALSE(HasFatalFailure());

    // Killed while booking: on the next boundary, as the reading is being taken.
    awayWhileBooking(2);
    ASSERT_FALSE(HasFatalFailure());
    const int64_t boundary = textMs(track().back().timestamp) + 2 * kIntervalMs;
    waitUntil(
        [&] {
            track();
            return wallMs() >= boundary + 30;
        },
        5000, 1);
    killDaemon();
    const std::vector<Row> second = track();
    ASSERT_GE(second.size(), 2u);
    since = eventCount();
    ASSERT_TRUE(central->start());
    restartDaemon();
    check(second, since);
}

// The booking tool refuses what it cannot book as asked, and books nothing then.
TEST(TransactionBookingTool, RefusesBadInput) {
    SandboxRoot root;
    root.linkProgram("/usr/bin/txbook", testProgram("txbook"));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* error;
    } const cases[] = {
        {"TooFewArguments", {"start", "TAG", "1000"}, "usage"},
        {"UnknownMessage", {"begin", "TAG", "1000", "2030-01-02T03:04:05Z"}, "begin"},
        {"LongIdTag", {"start", "ABCDEFGHIJKLMNOPQRSTU", "1", "2030-01-02T03:04:05Z"}, "idTag"},
        {"MeterNotANumber", {"meter", "TAG", "12a", "2030-01-02T03:04:05Z"}, "12a"},
        {"NegativeMeter", {"meter", "TAG", "-1", "2030-01-02T03:04:05Z"}, "-1"},
        {"BadTime", {"meter", "TAG", "1", "2030-13-02T03:04:05Z"}, "date-time"},
        {"UnknownMeasurand", {"meter", "TAG", "1", "2030-01-02T03:04:05Z", "Bogus=1"}, "Bogus"},
        {"ValueOnAStart", {"start", "TAG", "1", "2030-01-02T03:04:05Z", "Voltage=1"}, "Voltage"},
        {"BadTransactionId", {"stop", "TAG", "1", "2030-01-02T03:04:05Z", "tx=x"}, "tx=x"},
        {"UnknownReason", {"stop", "TAG", "1", "2030-01-02T03:04:05Z", "reason=Nope"}, "Reason"},
        {"EmptyValue", {"meter", "TAG", "1", "2030-01-02T03:04:05Z", "Voltage="}, "Voltage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{"/usr/bin/txbook"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunOptions options;
        options.capture_output = true;
        options.merge_stderr = true;
        options.timeout_ms = kToolWaitMs;
        const RunResult r = qv_run(argv, options);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.output.find("txbook: "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
    }
    EXPECT_FALSE(root.exists("/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3"));
}

}  // namespace
