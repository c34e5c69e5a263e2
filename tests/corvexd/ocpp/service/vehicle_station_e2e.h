// A whole station in a sandbox (StationEndToEnd) with evplayer playing the vehicle beside the
// simulated board: the player's commands, cards at the simulated reader, and the
// StatusNotifications the central system received, in order.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player_process.h"
#include "scoped_env.h"
#include "station_e2e.h"
#include "wait_until.h"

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
inline int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The items from number `from` on; none when there are not that many.
inline std::vector<std::string> itemsFrom(const std::vector<std::string>& all, size_t from) {
    return from < all.size() ? std::vector<std::string>(all.begin() + from, all.end())
                             : std::vector<std::string>{};
}

class VehicleStationEndToEnd : public StationEndToEnd {
protected:
    // The service's timers (the queue's pace, the held-back status) run ten times faster.
    static constexpr const char* kTimeScale = "10";
    static constexpr int kWaitMs = 20000;
    static constexpr int kTransactionId = 4321;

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

    // The statuses told are the expected ones in order; "X?" is a status that may come or not.
    static ::testing::AssertionResult toldInOrder(const std::vector<std::string>& actual,
                                                  const std::vector<std::string>& expected) {
        if (follows(actual, 0, expected, 0))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "told: " << joined(actual) << "\nexpected: " << joined(expected);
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
    // The log line of a card the station read before its charger was ready, and ignored.
    static constexpr const char* kIgnored = "ChargerReady is not set yet, ignore any card swiping";
    // A card at the reader, presented again when the reader took it before the service was
    // ready for cards (just after a start). Returns once the service has logged the card as
    // read, or, when it logs neither, after a second.
    void card(const std::string& tag) {
        const std::string read = "[ReaderPassid] : <info> connectorId:1,id:" + tag + "\n";
        for (;;) {
            const std::string log = ocppLog();
            const int ignored = occurrences(log, kIgnored);
            const int passed = occurrences(log, read);
            present(tag);
            ASSERT_FALSE(HasFatalFailure());
            bool again = false;
            waitUntil(
                [&] {
                    const std::string now = ocppLog();
                    again = occurrences(now, kIgnored) > ignored;
                    return again || occurrences(now, read) > passed;
                },
                1000);
            if (!again)
                return;
        }
    }
    // A card that starts a session: the station is told Preparing (or `status`). A card the
    // station read before its charger was ready is ignored, with a log line: presented again.
    ::testing::AssertionResult startByCard(const std::string& card, size_t from,
                                           const std::string& status = "Preparing") {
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
    std::vector<std::string> statusesFrom(size_t from) const { return itemsFrom(statuses(), from); }
    std::string statusText() const { return "statuses: " + joined(statuses()) + "\n"; }
    // Whether a status notified from number `from` on is `status`.
    bool told(const std::string& status, size_t from) const {
        const std::vector<std::string> s = statusesFrom(from);
        return std::find(s.begin(), s.end(), status) != s.end();
    }
    bool waitForStatus(const std::string& status, size_t from, int timeout_ms = kWaitMs) const {
        return waitUntil([&] { return told(status, from); }, timeout_ms);
    }

    // Lets the vehicle draw until the station has sent a periodic reading of it.
    void chargeUntilMeterValues() {
        const size_t seen = central->calls("MeterValues").size();
        ASSERT_TRUE(waitForCalls("MeterValues", seen + 2, kWaitMs)) << stationLogs();
    }

    std::unique_ptr<PlayerProcess> player;
    std::vector<std::string> events;

private:
    static bool follows(const std::vector<std::string>& actual, size_t i,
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

    ScopedEnv scale_{"QV_TIME_SCALE", kTimeScale};
};
