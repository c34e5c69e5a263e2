// A charging station in a sandbox with the vehicle played beside the simulated board:
// boardlinkd, evplayer, corvexd with the simulated card reader and the strict central
// system. The fixture boots the station, drives sessions (cards, the player's commands,
// remote calls) and reads what the central system received, the queue file and the energy
// registers of the board and the station.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cb_inst.h"
#include "player_process.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "scoped_env.h"
#include "station_e2e.h"
#include "wait_until.h"

inline constexpr const char* kQueueFile =
    "/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3";
inline constexpr int kWaitMs = 20000;

inline std::string text(const QJsonValue& v) {
    return v.toString().toStdString();
}

inline std::string compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

inline std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items)
        out += (out.empty() ? "" : ", ") + s;
    return out;
}

// The energy register among the sampled values of a meter value; NaN when absent.
inline double energyOf(const QJsonObject& meterValue) {
    for (const QJsonValue& v : meterValue.value("sampledValue").toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value("measurand") == "Energy.Active.Import.Register" || !o.contains("measurand"))
            return std::stod(text(o.value("value")));
    }
    return std::nan("");
}

inline int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

inline bool follows(const std::vector<std::string>& actual, size_t i,
                    const std::vector<std::string>& expected, size_t j) {
    if (j == expected.size())
        return i == actual.size();
    const std::string& e = expected[j];
    if (!e.empty() && e.back() == '?') {
        const std::string name = e.substr(0, e.size() - 1);
        return (i < actual.size() && actual[i] == name &&
                follows(actual, i + 1, expected, j + 1)) ||
               follows(actual, i, expected, j + 1);
    }
    return i < actual.size() && actual[i] == e && follows(actual, i + 1, expected, j + 1);
}

// The statuses told are the expected ones in order; "X?" is a status that may come or not.
inline ::testing::AssertionResult toldInOrder(const std::vector<std::string>& actual,
                                              const std::vector<std::string>& expected) {
    if (follows(actual, 0, expected, 0))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "told: " << joined(actual) << "\nexpected: " << joined(expected);
}

class SessionEndToEnd : public StationEndToEnd {
protected:
    // The service's timers (the queue's pace, the held-back status) run ten times faster.
    static constexpr const char* kTimeScale = "10";

    void SetUp() override {
        StationEndToEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        root.linkProgram("/usr/bin/evplayer", testProgram("evplayer"));
        player = std::make_unique<PlayerProcess>();
        ASSERT_TRUE(player->started());
        // The rating before corvexd starts: it reads the capacity when the board turns active.
        ASSERT_EQ(player->ask("rating 32"), "ok rating 32 A");
        answerAll({});
    }
    void TearDown() override {
        stopDaemon(daemon);
        daemon = 0;
        player.reset();
        StationEndToEnd::TearDown();
    }

    // Registration accepted, StartTransaction answered with this test's id; plus overrides.
    void answerAll(const QJsonObject& overrides) {
        QJsonObject answers{
            {"BootNotification",
             QJsonObject{{"status", "Accepted"}, {"currentTime", "now"}, {"interval", 300}}},
            {"StartTransaction", QJsonObject{{"transactionId", kTransactionId},
                                             {"idTagInfo", QJsonObject{{"status", "Accepted"}}}}},
        };
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            answers.insert(it.key(), it.value());
        central->setControl(QJsonObject{{"mode", "answer"}, {"answers", answers}});
    }

    // Boots the station with a short sampling interval and waits for its first status. The
    // queue drains between two readings: a status notification waits behind the queue.
    void boot(std::vector<std::string> settings = {}) {
        settings.push_back("MeterValueSampleInterval=2");
        startStation(settings);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForStatus("Available", 0)) << statusText() << stationLogs();
    }

    // A command to the vehicle player; its own event lines ("relay on", ...) are kept.
    void ev(const std::string& command) {
        player->send(command + "\n");
        std::string reply = playerLine();
        ASSERT_EQ(reply.rfind("ok", 0), 0u) << command << ": " << reply;
    }
    // The next answer line of the player; event lines before it are kept in `events`.
    std::string playerLine() {
        for (;;) {
            const std::string line = player->line();
            if (line == "<none>" || line.rfind("ok", 0) == 0 || line.rfind("error", 0) == 0)
                return line;
            events.push_back(line);
        }
    }
    // Waits for an event line of the player (10 s per line read).
    bool waitForEvent(const std::string& event) {
        for (;;) {
            if (std::find(events.begin(), events.end(), event) != events.end())
                return true;
            const std::string line = player->line();
            if (line == "<none>")
                return false;
            events.push_back(line);
        }
    }
    std::string ocppLog() const { return root.readFile("/mnt/config/ocpp/log/ocppd.log"); }
    // Presents a card to the simulated reader; returns once the reader has taken it.
    void present(const std::string& card) {
        root.writeFile("/dev/shm/simutagid", card + "\n");
        ASSERT_TRUE(waitUntil([&] { return !root.exists("/dev/shm/simutagid"); }, kWaitMs));
    }
    // A card that starts a session: the station is told Preparing (or `status`). A card the
    // station read before its charger was ready is ignored, with a log line: presented again.
    ::testing::AssertionResult startByCard(const std::string& card, size_t from,
                                           const std::string& status = "Preparing") {
        static const std::string kIgnored = "ChargerReady is not set yet, ignore any card swiping";
        for (;;) {
            const int ignored = occurrences(ocppLog(), kIgnored);
            present(card);
            bool again = false;
            const bool taken = waitUntil(
                [&] {
                    again = occurrences(ocppLog(), kIgnored) > ignored;
                    return again || told(status, from);
                },
                kWaitMs);
            if (!taken)
                return ::testing::AssertionFailure() << card << " not taken\n" << statusText();
            if (!again)
                return ::testing::AssertionSuccess();
        }
    }

    // The StatusNotifications received, "Status" or "Status/ErrorCode", "c0:" before one of
    // connector 0.
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const QJsonObject& p : central->calls("StatusNotification")) {
            std::string s = text(p.value("status"));
            if (p.value("errorCode") != "NoError")
                s += "/" + text(p.value("errorCode"));
            if (p.value("connectorId").toInt() != 1)
                s = "c" + std::to_string(p.value("connectorId").toInt()) + ":" + s;
            out.push_back(s);
        }
        return out;
    }
    std::vector<std::string> statusesFrom(size_t from) const {
        const std::vector<std::string> all = statuses();
        return from < all.size() ? std::vector<std::string>(all.begin() + from, all.end())
                                 : std::vector<std::string>{};
    }
    std::string statusText() const { return "statuses: " + joined(statuses()) + "\n"; }
    // Whether a status notified from number `from` on is `status`.
    bool told(const std::string& status, size_t from) const {
        const std::vector<std::string> s = statusesFrom(from);
        return std::find(s.begin(), s.end(), status) != s.end();
    }
    bool waitForStatus(const std::string& status, size_t from, int timeout_ms = kWaitMs) const {
        return waitUntil([&] { return told(status, from); }, timeout_ms);
    }

    std::string sql(const std::string& query) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 10000;
        const RunResult r = qv_run(
            {"/usr/bin/sqlite3", "-cmd", ".timeout 5000", qv_path(kQueueFile), query}, options);
        EXPECT_TRUE(r.ok()) << query << ": " << r.output;
        return r.output;
    }
    // The connector status the station last worked out, as it keeps it among its values.
    std::string connectorRecord() {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 10000;
        const RunResult r = qv_run({"/usr/bin/sqlite3", "-cmd", ".timeout 5000",
                                    qv_path("/mnt/config/ocpp/database/ocpp16-property.sqlite3"),
                                    "SELECT value FROM dynamic WHERE key = 'chargerStatus';"},
                                   options);
        return r.output;
    }
    bool queueEmpty() {
        return sql("SELECT count(*) FROM transaction_list;") == "0\n" &&
               sql("SELECT count(*) FROM sampledvalue_list;") == "0\n";
    }
    // The board's energy counter in Wh, as the simulator keeps it.
    double boardEnergy() const {
        const auto r = cb_inst_snapshot(qv_shm_mapping[QV_SHM_CB_RCV].address);
        return r.measure_value.act_energy + (r.measure_value.debug6 >> 11) / 32.0;
    }
    // The station's energy register in Wh: what it has read off the board since it began,
    // kept in its file.
    double stationRegister() const {
        const std::string kept = root.readFile("/mnt/config/qv/etc/BuiltInMeterValue");
        return kept.empty() ? 0 : std::stod(kept);
    }

    // What a session's calls must show; counts and energy figures taken when it begins.
    struct Mark {
        size_t statuses, authorize, starts, meters, stops;
        double board, station;
    };
    Mark mark() const {
        return {statuses().size(),
                central->calls("Authorize").size(),
                central->calls("StartTransaction").size(),
                central->calls("MeterValues").size(),
                central->calls("StopTransaction").size(),
                boardEnergy(),
                stationRegister()};
    }

    // The transaction of a session begun at `m` and stopped since: one StartTransaction of
    // idTag, periodic MeterValues with the answer's id, one StopTransaction with reason, the
    // id and the readings at the end (with periodic ones when `readings`). meterStart and
    // meterStop are the station's register; between them lies what the board counted.
    void checkTransaction(const Mark& m, const std::string& idTag, const std::string& reason,
                          bool readings = true) {
        const std::vector<QJsonObject> starts = central->calls("StartTransaction");
        const std::vector<QJsonObject> stops = central->calls("StopTransaction");
        ASSERT_EQ(starts.size(), m.starts + 1);
        ASSERT_EQ(stops.size(), m.stops + 1);
        const QJsonObject start = starts.back();
        const QJsonObject stop = stops.back();
        EXPECT_EQ(start.value("connectorId").toInt(), 1) << compact(start);
        EXPECT_EQ(text(start.value("idTag")), idTag);
        EXPECT_FALSE(start.contains("reservationId")) << compact(start);
        const double meterStart = start.value("meterStart").toDouble();
        const double meterStop = stop.value("meterStop").toDouble();
        EXPECT_EQ(meterStart, std::floor(m.station)) << compact(start);
        // Nothing is drawn once the outlet is off: the register stands at the stop's figure.
        EXPECT_EQ(meterStop, std::floor(stationRegister())) << compact(stop);
        EXPECT_GT(meterStop, meterStart) << compact(stop);
        EXPECT_NEAR(meterStop - meterStart, boardEnergy() - m.board, 1.0) << compact(stop);

        EXPECT_EQ(stop.value("transactionId").toInt(), kTransactionId) << compact(stop);
        EXPECT_EQ(text(stop.value("reason")), reason) << compact(stop);
        const QJsonArray data = stop.value("transactionData").toArray();
        ASSERT_FALSE(data.isEmpty()) << compact(stop);
        const QJsonObject last = data.last().toObject();
        for (const QJsonValue& v : last.value("sampledValue").toArray())
            EXPECT_EQ(v.toObject().value("context"), "Transaction.End") << compact(stop);
        EXPECT_EQ(std::floor(energyOf(last)), meterStop) << compact(stop);

        // The periodic readings of the session carry the id and a register between the two.
        const std::vector<QJsonObject> meters = central->calls("MeterValues");
        std::vector<QJsonObject> periodic;
        for (size_t i = m.meters; i < meters.size(); ++i)
            if (meters[i].contains("transactionId"))
                periodic.push_back(meters[i]);
        if (readings) {
            EXPECT_FALSE(periodic.empty()) << "no MeterValues in the session";
        }
        double previous = meterStart;
        for (const QJsonObject& p : periodic) {
            EXPECT_EQ(p.value("connectorId").toInt(), 1) << compact(p);
            EXPECT_EQ(p.value("transactionId").toInt(), kTransactionId) << compact(p);
            const QJsonObject value = p.value("meterValue").toArray().first().toObject();
            for (const QJsonValue& v : value.value("sampledValue").toArray())
                EXPECT_EQ(v.toObject().value("context"), "Sample.Periodic") << compact(p);
            const double energy = energyOf(value);
            EXPECT_GE(energy, previous) << compact(p);
            EXPECT_LE(std::floor(energy), meterStop) << compact(p);
            previous = energy;
        }
        ASSERT_TRUE(waitUntil([&] { return queueEmpty(); }, 5000)) << "the queue kept rows";
    }

    // Lets the vehicle draw until the station has sent a periodic reading of it.
    void chargeUntilMeterValues() {
        const size_t seen = central->calls("MeterValues").size();
        ASSERT_TRUE(waitForCalls("MeterValues", seen + 2, kWaitMs)) << stationLogs();
    }

    static constexpr int kTransactionId = 4321;
    std::unique_ptr<PlayerProcess> player;
    std::vector<std::string> events;

private:
    ScopedEnv scale_{"QV_TIME_SCALE", kTimeScale};
};
