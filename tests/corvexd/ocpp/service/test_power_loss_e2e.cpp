// A charging station killed while it charges (SIGKILL, as a power cut leaves it), with the
// vehicle played beside the simulated board: the next start books the StopTransaction the
// lost session never sent, once, and switches the outlet off; with ResumeCharging the
// session comes back after the cold-load delay for the same idTag without an Authorize,
// and a card after a restart that did not hold needs its Authorize again.
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session_e2e.h"
#include "station_processes.h"
#include "wait_until.h"

namespace {

constexpr const char* kDyingGasp = "/mnt/config/ocpp/tmp/check_dying_gasp";
constexpr const char* kRegisterFile = "/mnt/config/qv/etc/BuiltInMeterValue";
constexpr int kLossWaitMs = 30000;

class PowerLossTest : public SessionEndToEnd {
protected:
    void SetUp() override {
        SessionEndToEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        answerStartWith(4711);
    }

    // Sends a player command and returns its answer; event lines met on the way are kept.
    std::string command(const std::string& text) {
        player->send(text + "\n");
        return playerLine();
    }
    // Waits for an event line of the player (kept or still to come), and consumes it.
    bool playerEvent(const std::string& event) {
        for (;;) {
            for (auto it = events.begin(); it != events.end(); ++it)
                if (*it == event) {
                    events.erase(events.begin(), it + 1);
                    return true;
                }
            const std::string line = player->line();
            if (line == "<none>")
                return false;
            events.push_back(line);
        }
    }

    void answerStartWith(int transactionId) {
        answerAll({{"StartTransaction",
                    QJsonObject{{"transactionId", transactionId},
                                {"idTagInfo", QJsonObject{{"status", "Accepted"}}}}}});
    }

    int evseEnable() { return sentToBoard("evse_enable"); }
    // What the board is told of the authorization (4: waiting for the vehicle).
    int authorizationSituation() { return sentToBoard("Auth_situ_snd"); }

    // Plug-in and card: the session is answered and the outlet is on.
    void startSession(const std::string& tag) {
        const size_t starts = central->calls("StartTransaction").size();
        ASSERT_EQ(command("plug"), "ok plugged");
        ASSERT_NO_FATAL_FAILURE(card(tag));
        ASSERT_TRUE(waitForCalls("StartTransaction", starts + 1, kLossWaitMs)) << logTail();
        ASSERT_TRUE(playerEvent("relay on"));
        // The answered start writes the file the recovery reads.
        ASSERT_TRUE(waitUntil([&] { return root.exists(kDyingGasp); }, kLossWaitMs));
        // It draws, and the StartTransaction has left the queue.
        const double energy = energyRegister();
        ASSERT_TRUE(waitUntil([&] { return energyRegister() >= energy + 2; }, kLossWaitMs));
        ASSERT_TRUE(waitUntil([&] { return queuedMessages() == 0; }, kLossWaitMs));
    }

    // The transaction messages still queued, as the sqlite3 tool counts them.
    int queuedMessages() {
        return std::atoi(sql("SELECT count(*) FROM transaction_list;").c_str());
    }

    // The StartTransactions received, a copy sent again after a restart left out. A process
    // killed once its start went out, but before the answer took it off the queue, sends the
    // same start again when it comes back: sent at least once, as a transaction message must
    // be. Such a copy is the start before it, unchanged, over a later connection; any other
    // repeat stays in the list.
    std::vector<QJsonObject> sessionStarts() {
        std::vector<QJsonObject> starts;
        int connection = 0;
        int lastConnection = 0;
        for (const QJsonObject& event : central->events()) {
            if (event.value("event") == "connected") {
                ++connection;
                continue;
            }
            if (event.value("event") != "call" || event.value("action") != "StartTransaction")
                continue;
            const QJsonObject start = event.value("payload").toObject();
            const bool resent =
                !starts.empty() && start == starts.back() && connection > lastConnection;
            lastConnection = connection;
            if (!resent)
                starts.push_back(start);
        }
        return starts;
    }

    // The sessions since the board counted before, each with one start and ended by a
    // PowerLoss stop with the id its start was answered with (firstId on): together they
    // report all the board counted, within their whole-Wh figures. The outlet is off: the
    // board counts no more.
    void expectEveryWhBilled(double before, int sessions, int firstId) {
        const double counted = boardEnergy() - before;
        const std::vector<QJsonObject> starts = sessionStarts();
        const std::vector<QJsonObject> stops = central->calls("StopTransaction");
        std::string sent;
        for (const QJsonObject& start : central->calls("StartTransaction"))
            sent += compact(start) + "\n";
        ASSERT_EQ(starts.size(), static_cast<size_t>(sessions)) << sent << stationLogs();
        ASSERT_EQ(stops.size(), static_cast<size_t>(sessions)) << sent << stationLogs();
        double reported = 0;
        for (int i = 0; i < sessions; ++i) {
            EXPECT_EQ(stops[i].value("transactionId").toInt(), firstId + i) << compact(stops[i]);
            EXPECT_EQ(stops[i].value("reason"), "PowerLoss");
            EXPECT_GE(stops[i].value("timestamp").toString(),
                      starts[i].value("timestamp").toString());
            reported +=
                stops[i].value("meterStop").toDouble() - starts[i].value("meterStart").toDouble();
        }
        EXPECT_NEAR(reported, counted, sessions);
    }
    // The register as the meter keeps it, in Wh.
    double energyRegister() { return std::atof(root.readFile(kRegisterFile).c_str()); }

    // The first line of the dying-gasp file: the time of its last write.
    std::string dyingGaspTime() {
        std::istringstream in(root.readFile(kDyingGasp));
        std::string line;
        std::getline(in, line);
        return line;
    }
};

// Killed while charging and started again: one StopTransaction with reason PowerLoss, dated
// no earlier than the file, with the register, the session's id and idTag; the outlet the
// dead process left on goes off. A session that ended before the kill books nothing at the next start.
TEST_F(PowerLossTest, KilledWhileChargingBooksOnePowerLossStop) {
    startStation({"ResumeCharging=0"});
    ASSERT_TRUE(waitForCalls("BootNotification", 1)) << logTail();
    ASSERT_NO_FATAL_FAILURE(startSession("PL-CARD-1"));
    const QJsonObject start = central->calls("StartTransaction").front();
    EXPECT_EQ(start.value("idTag"), "PL-CARD-1");

    killDaemon();
    const std::string stamp = dyingGaspTime();
    ASSERT_FALSE(stamp.empty());
    // Nobody switched the outlet off: the vehicle still draws.
    EXPECT_EQ(evseEnable(), 1);

    startAgain();
    ASSERT_TRUE(waitForCalls("StopTransaction", 1, kLossWaitMs)) << logTail();
    ASSERT_TRUE(playerEvent("relay off"));
    EXPECT_EQ(evseEnable(), 0);
    // Done: the file is gone (no restart configured).
    ASSERT_TRUE(waitUntil([&] { return !root.exists(kDyingGasp); }, kLossWaitMs));

    const QJsonObject stop = central->calls("StopTransaction").front();
    EXPECT_EQ(stop.value("reason"), "PowerLoss");
    // The outlet drew until the new process switched it off: not dated before that.
    const std::string stopTime = stop.value("timestamp").toString().toStdString();
    EXPECT_GT(stopTime, stamp);
    EXPECT_EQ(stop.value("transactionId"), 4711);
    EXPECT_EQ(stop.value("idTag"), "PL-CARD-1");
    // The register as the meter keeps it, the outlet off.
    EXPECT_EQ(stop.value("meterStop").toInt(), static_cast<int>(energyRegister()))
        << QJsonDocument(stop).toJson().toStdString();
    EXPECT_GE(stop.value("meterStop").toInt(), start.value("meterStart").toInt() + 2);
    // Dated like the stop, its reading the End one.
    const QJsonArray data = stop.value("transactionData").toArray();
    ASSERT_EQ(data.size(), 1);
    EXPECT_EQ(data[0].toObject().value("timestamp").toString().toStdString(), stopTime);
    EXPECT_EQ(data[0].toObject().value("sampledValue").toArray()[0].toObject().value("context"),
              "Transaction.End");

    // A session that ends normally, then a kill: nothing more at the next start. The next
    // session's start follows the recovery's check, which runs first on the same thread.
    answerStartWith(4712);
    ASSERT_NO_FATAL_FAILURE(startSession("PL-CARD-2"));
    ASSERT_EQ(command("unplug"), "ok unplugged");
    ASSERT_TRUE(waitForCalls("StopTransaction", 2, kLossWaitMs)) << logTail();
    ASSERT_TRUE(waitUntil([&] { return !root.exists(kDyingGasp); }, kLossWaitMs));
    EXPECT_EQ(central->calls("StopTransaction")[1].value("reason"), "EVDisconnected");
    // Answered and gone from the queue: a kill before that sends it again, as it must.
    ASSERT_TRUE(waitUntil([&] { return queuedMessages() == 0; }, kLossWaitMs));
    killDaemon();
    startAgain();
    answerStartWith(4713);
    ASSERT_NO_FATAL_FAILURE(startSession("PL-CARD-3"));
    EXPECT_EQ(central->calls("StopTransaction").size(), 2u);
}

// Killed at random moments while charging and left dead a while, the vehicle drawing all
// along: the transactions report all the board counted over their sessions, what it drew
// while no process ran included.
TEST_F(PowerLossTest, EnergyDrawnWhileDownIsReported) {
    startStation({"ResumeCharging=0"});
    ASSERT_TRUE(waitForCalls("BootNotification", 1)) << logTail();
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> charging(0, 2000);
    std::uniform_int_distribution<int> down(1500, 3000);
    constexpr int kSessions = 3;
    const double before = boardEnergy();
    for (int i = 0; i < kSessions; ++i) {
        SCOPED_TRACE(i);
        answerStartWith(4800 + i);
        ASSERT_NO_FATAL_FAILURE(startSession("PL-DOWN-" + std::to_string(i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(charging(random)));
        ASSERT_NO_FATAL_FAILURE(killDaemon());
        const std::string stamp = dyingGaspTime();
        std::this_thread::sleep_for(std::chrono::milliseconds(down(random)));
        ASSERT_NO_FATAL_FAILURE(startAgain());
        ASSERT_TRUE(waitForCalls("StopTransaction", i + 1, kLossWaitMs)) << logTail();
        ASSERT_TRUE(playerEvent("relay off"));
        ASSERT_TRUE(waitUntil([&] { return !root.exists(kDyingGasp); }, kLossWaitMs));
        const QJsonObject stop = central->calls("StopTransaction").back();
        EXPECT_EQ(stop.value("reason"), "PowerLoss");
        EXPECT_GT(stop.value("timestamp").toString().toStdString(), stamp) << compact(stop);
    }
    expectEveryWhBilled(before, kSessions, 4800);
}

// Killed 0-100 ms after the outlet went on, before or after its StartTransaction was booked
// or sent: each session still gets one StartTransaction (sent again, unchanged, when the
// kill came before its answer was taken) and its PowerLoss stop under one id, and together
// they report all the board counted.
TEST_F(PowerLossTest, KilledJustAfterTheOutletWentOnStillBillsTheSession) {
    startStation({"ResumeCharging=0"});
    ASSERT_TRUE(waitForCalls("BootNotification", 1)) << logTail();
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> afterRelay(0, 100);
    constexpr int kSessions = 4;
    const double before = boardEnergy();
    for (int i = 0; i < kSessions; ++i) {
        SCOPED_TRACE(i);
        answerStartWith(4900 + i);
        ASSERT_EQ(command("plug"), "ok plugged");
        ASSERT_NO_FATAL_FAILURE(card("PL-ON-" + std::to_string(i)));
        ASSERT_TRUE(playerEvent("relay on"));
        std::this_thread::sleep_for(std::chrono::milliseconds(afterRelay(random)));
        ASSERT_NO_FATAL_FAILURE(killDaemon());
        // The vehicle draws on while no process runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ASSERT_NO_FATAL_FAILURE(startAgain());
        ASSERT_TRUE(waitForCalls("StopTransaction", i + 1, kLossWaitMs)) << logTail();
        ASSERT_TRUE(playerEvent("relay off"));
        ASSERT_TRUE(waitUntil([&] { return !root.exists(kDyingGasp); }, kLossWaitMs));
        ASSERT_TRUE(waitUntil([&] { return queuedMessages() == 0; }, kLossWaitMs));
    }
    expectEveryWhBilled(before, kSessions, 4900);
    const std::vector<QJsonObject> starts = sessionStarts();
    for (int i = 0; i < kSessions; ++i)
        EXPECT_EQ(starts[i].value("idTag"), QString::fromStdString("PL-ON-" + std::to_string(i)));
}

// A file left by a session whose stop was queued before the power went (the central system
// away, the StopTransaction still the queue's last message): nothing more is booked, the
// file goes, and the queued stop is delivered once.
TEST_F(PowerLossTest, StopQueuedBeforeTheLossIsNotBookedAgain) {
    startStation({"ResumeCharging=1", "ColdLoadPickupMaxDelay=120"});
    ASSERT_TRUE(waitForCalls("BootNotification", 1)) << logTail();
    ASSERT_NO_FATAL_FAILURE(startSession("PL-CARD-Q"));
    central->stop();
    ASSERT_EQ(command("unplug"), "ok unplugged");
    ASSERT_TRUE(waitUntil([&] { return !root.exists(kDyingGasp); }, kLossWaitMs));
    killDaemon();
    // As a power cut between the queued stop and the file's removal leaves it.
    root.writeFile(kDyingGasp, "2030-01-02T03:04:05.250Z\n");

    // Still away at the check: the stop is the queue's last message when it looks. A stop
    // booked again would keep the file for the delayed restart.
    startAgain(false);
    ASSERT_TRUE(waitUntil([&] { return !root.exists(kDyingGasp); }, kLossWaitMs)) << logTail();
    answerStartWith(4714);
    ASSERT_TRUE(central->start());
    ASSERT_TRUE(waitForCalls("StopTransaction", 1, kLossWaitMs)) << logTail();
    // A new session after the check: still the one stop, and no delayed restart came.
    ASSERT_NO_FATAL_FAILURE(startSession("PL-CARD-N"));
    const std::vector<QJsonObject> stops = central->calls("StopTransaction");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].value("reason"), "EVDisconnected");
    EXPECT_EQ(stops[0].value("idTag"), "PL-CARD-Q");
    EXPECT_EQ(central->calls("StartTransaction").back().value("idTag"), "PL-CARD-N");
}

// ResumeCharging 1, ColdLoadPickupMaxDelay 120: the stop is booked once even when the
// station dies again before the delayed restart; the restart is a new StartTransaction for
// the same idTag with no Authorize.
TEST_F(PowerLossTest, DelayedRestartResumesTheSessionWithoutAuthorize) {
    // No cache: an idTag that goes through the decision asks the central system.
    startStation(
        {"ResumeCharging=1", "ColdLoadPickupMaxDelay=120", "AuthorizationCacheEnabled=false"});
    ASSERT_TRUE(waitForCalls("BootNotification", 1)) << logTail();
    ASSERT_NO_FATAL_FAILURE(startSession("PL-CARD-R"));
    const size_t authorizes = central->calls("Authorize").size();
    EXPECT_EQ(authorizes, 1u);

    killDaemon();
    startAgain();
    ASSERT_TRUE(waitForCalls("StopTransaction", 1, kLossWaitMs)) << logTail();
    ASSERT_TRUE(waitUntil([&] { return queuedMessages() == 0; }, kLossWaitMs));
    // The booked stop is marked in the file that waits for the restart; killed again.
    ASSERT_NE(root.readFile(kDyingGasp).find("\nstop booked\n"), std::string::npos);
    killDaemon();
    answerStartWith(4720);
    startAgain();

    ASSERT_TRUE(waitForCalls("StartTransaction", 2, kLossWaitMs)) << logTail();
    ASSERT_TRUE(playerEvent("relay on")) << logTail();
    const QJsonObject restart = central->calls("StartTransaction")[1];
    EXPECT_EQ(restart.value("idTag"), "PL-CARD-R");
    EXPECT_EQ(central->calls("Authorize").size(), authorizes);
    const std::vector<QJsonObject> stops = central->calls("StopTransaction");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].value("reason"), "PowerLoss");
    EXPECT_EQ(stops[0].value("transactionId"), 4711);

    // The restarted session stops as any other, under its own id.
    ASSERT_EQ(command("unplug"), "ok unplugged");
    ASSERT_TRUE(waitForCalls("StopTransaction", 2, kLossWaitMs)) << logTail();
    EXPECT_EQ(central->calls("StopTransaction")[1].value("transactionId"), 4720);
}

// After a delayed restart that did not hold, or a resumed session that ended, the same card
// is authorized again.
TEST_F(PowerLossTest, CardAfterTheRestartIsAuthorizedAgain) {
    const struct {
        const char* name;
        bool unplugWhileDown;  // the restart finds no vehicle: its connection time-out
    } cases[] = {
        {"restart cancelled by the connection time-out", true},
        {"resumed session ended by the unplug", false},
    };
    // The cold-load delay is only waited out here: a minute runs in a second.
    ScopedEnv scale("QV_TIME_SCALE", "60");
    startStation({"ResumeCharging=1", "ColdLoadPickupMaxDelay=120", "ConnectionTimeOut=3",
                  "AuthorizationCacheEnabled=false"});
    ASSERT_TRUE(waitForCalls("BootNotification", 1)) << logTail();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::string("PL-") + (c.unplugWhileDown ? "GONE" : "BACK");
        const size_t stops = central->calls("StopTransaction").size();
        const size_t starts = central->calls("StartTransaction").size();
        ASSERT_NO_FATAL_FAILURE(startSession(tag));
        killDaemon();
        if (c.unplugWhileDown) {
            ASSERT_EQ(command("unplug"), "ok unplugged");
        }
        startAgain();
        ASSERT_TRUE(waitForCalls("StopTransaction", stops + 1, kLossWaitMs)) << logTail();
        if (c.unplugWhileDown) {
            // The restart finds no vehicle: the board is told to wait for one, then, at
            // the connection time-out, that nothing is waited for.
            ASSERT_TRUE(waitUntil([&] { return authorizationSituation() == 4; }, kLossWaitMs));
            ASSERT_TRUE(waitUntil([&] { return authorizationSituation() == 0; }, kLossWaitMs));
            EXPECT_FALSE(root.exists(kDyingGasp));
        } else {
            ASSERT_TRUE(waitForCalls("StartTransaction", starts + 2, kLossWaitMs)) << logTail();
            ASSERT_TRUE(playerEvent("relay on"));
            ASSERT_EQ(command("unplug"), "ok unplugged");
            ASSERT_TRUE(waitForCalls("StopTransaction", stops + 2, kLossWaitMs)) << logTail();
        }
        // The same card, then the vehicle: authorized first, then a session. The reader
        // takes the card once it is enabled again.
        const size_t authorizes = central->calls("Authorize").size();
        const size_t before = central->calls("StartTransaction").size();
        ASSERT_NO_FATAL_FAILURE(card(tag));
        ASSERT_TRUE(waitForCalls("Authorize", authorizes + 1, kLossWaitMs)) << logTail();
        EXPECT_EQ(central->calls("Authorize").back().value("idTag").toString().toStdString(), tag);
        ASSERT_EQ(command("plug"), "ok plugged");
        ASSERT_TRUE(waitForCalls("StartTransaction", before + 1, kLossWaitMs)) << logTail();
        ASSERT_TRUE(playerEvent("relay on"));
        const size_t ended = central->calls("StopTransaction").size();
        ASSERT_EQ(command("unplug"), "ok unplugged");
        ASSERT_TRUE(waitForCalls("StopTransaction", ended + 1, kLossWaitMs)) << logTail();
        ASSERT_TRUE(waitUntil([&] { return queuedMessages() == 0; }, kLossWaitMs));
    }
}

}  // namespace
