// Charging sessions of a whole station in a sandbox: boardlinkd simulating the board,
// evplayer playing the vehicle on it, corvexd with the simulated card reader, and the strict
// central system. Each session is checked by what the central system received: the
// StatusNotifications in order, Authorize, StartTransaction, the periodic MeterValues and the
// StopTransaction with its reason, the central system's transaction id and the readings at
// the end; meterStart and meterStop are the station's energy register, which follows what the
// board counts; the queue ends empty. The strict central system finds every call valid.
#include <mqueue.h>
#include <signal.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cb_inst.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "session_e2e.h"
#include "sized_queue.h"
#include "wait_until.h"

namespace {

// How a session begins and ends, and the statuses the central system is told in between.
// "SuspendedEV?": the device side may take up the plug-in's pilot state B only after it has
// turned the outlet on (offered current, the vehicle not drawing yet), or not at all.
enum class Begin { CardThenPlug, PlugThenCard, RemoteThenPlug, PlugAndCharge };
enum class End { SameCard, Unplug, RemoteStop, InvalidAtStart };

struct SessionCase {
    const char* name;
    const char* idTag;
    Begin begin;
    End end;
    const char* reason;
    std::vector<std::string> statuses;  // from the first change to Available again
};

class SessionStopTest : public SessionEndToEnd {
protected:
    void runSession(const SessionCase& c) {
        SCOPED_TRACE(c.name);
        const Mark m = mark();
        // The answer Invalid is held until the station charges, so that the stop follows a
        // start the station has told.
        const int startCall = static_cast<int>(m.starts) + 1;
        if (c.end == End::InvalidAtStart) {
            answerAll({{"StartTransaction",
                        QJsonObject{{"transactionId", kTransactionId},
                                    {"idTagInfo", QJsonObject{{"status", "Invalid"}}}}}});
            central->hold("StartTransaction", startCall);
        } else {
            answerAll({});
        }

        switch (c.begin) {
            case Begin::CardThenPlug:
                ASSERT_TRUE(startByCard(c.idTag, m.statuses));
                ev("plug");
                break;
            case Begin::PlugThenCard:
                ev("plug");
                ASSERT_TRUE(waitForStatus("Preparing", m.statuses)) << statusText();
                ASSERT_TRUE(startByCard(c.idTag, m.statuses, "Charging"));
                break;
            case Begin::PlugAndCharge:
                ev("plug");
                break;
            case Begin::RemoteThenPlug: {
                const QJsonObject answer =
                    callAndWait("RemoteStartTransaction",
                                {{"connectorId", 1}, {"idTag", QString::fromStdString(c.idTag)}});
                ASSERT_EQ(answer.value("result").toObject().value("status"), "Accepted")
                    << compact(answer);
                ASSERT_TRUE(waitForStatus("Preparing", m.statuses)) << statusText();
                ev("plug");
                break;
            }
        }
        ASSERT_TRUE(waitForCalls("StartTransaction", m.starts + 1, kWaitMs)) << stationLogs();
        if (c.end == End::InvalidAtStart) {
            // Nothing goes out while the answer is held: the station's own record shows
            // when it charges. The status held back meanwhile is told as it stands when the
            // answer comes, so Charging may already be SuspendedEVSE then.
            ASSERT_TRUE(waitUntil(
                [&] { return connectorRecord().find("Charging") != std::string::npos; }, kWaitMs))
                << connectorRecord();
            central->release("StartTransaction", startCall);
        } else {
            ASSERT_TRUE(waitForStatus("Charging", m.statuses)) << statusText();
            chargeUntilMeterValues();
        }
        ASSERT_FALSE(HasFatalFailure());

        switch (c.end) {
            case End::SameCard:
                present(c.idTag);
                break;
            case End::Unplug:
                ev("unplug");
                break;
            case End::RemoteStop: {
                const QJsonObject answer =
                    callAndWait("RemoteStopTransaction", {{"transactionId", kTransactionId}});
                ASSERT_EQ(answer.value("result").toObject().value("status"), "Accepted")
                    << compact(answer);
                break;
            }
            case End::InvalidAtStart:
                break;
        }
        ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1, kWaitMs)) << stationLogs();
        if (c.end != End::Unplug)
            ev("unplug");
        ASSERT_TRUE(waitForStatus("Available", m.statuses)) << statusText();

        // A card start asks the central system once; a remote start without authorization.
        const size_t authorizes = central->calls("Authorize").size() - m.authorize;
        EXPECT_EQ(authorizes, c.begin == Begin::RemoteThenPlug ? 0u : 1u);
        checkTransaction(m, c.idTag, c.reason, c.end != End::InvalidAtStart);
        EXPECT_TRUE(toldInOrder(statusesFrom(m.statuses), c.statuses));
    }
};

// Several sessions, one after the other on the same station.
TEST_F(SessionStopTest, CardAndUnplugStops) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const SessionCase cases[] = {
        {"card then plug-in, stopped by the same card",
         "SESCARD1",
         Begin::CardThenPlug,
         End::SameCard,
         "Local",
         {"Preparing", "SuspendedEV?", "Charging", "Finishing", "Available"}},
        {"plug-in then card, stopped by the unplug",
         "SESCARD2",
         Begin::PlugThenCard,
         End::Unplug,
         "EVDisconnected",
         {"Preparing", "SuspendedEV?", "Charging", "Finishing", "Available"}},
    };
    for (const SessionCase& c : cases) {
        runSession(c);
        ASSERT_FALSE(HasFatalFailure());
    }
}

TEST_F(SessionStopTest, RemoteAndDeAuthorizedStops) {
    boot({"StopTransactionOnInvalidId=1"});
    ASSERT_FALSE(HasFatalFailure());
    const SessionCase cases[] = {
        {"remote start then plug-in, stopped remotely",
         "SESREMO1",
         Begin::RemoteThenPlug,
         End::RemoteStop,
         "Remote",
         {"Preparing", "SuspendedEV?", "Charging", "Finishing", "Available"}},
        {"card then plug-in, the start answered Invalid",
         "SESINVA1",
         Begin::CardThenPlug,
         End::InvalidAtStart,
         "DeAuthorized",
         {"Preparing", "SuspendedEV?", "Charging?", "SuspendedEVSE", "Finishing", "Available"}},
    };
    for (const SessionCase& c : cases) {
        runSession(c);
        ASSERT_FALSE(HasFatalFailure());
    }
}

// With a plug-and-charge id the vehicle's plug-in is the card; the unplug ends the session.
TEST_F(SessionStopTest, PlugAndChargeEndsAtTheUnplug) {
    boot({"PlugAndChargeId=PLUGCHARGE01"});
    ASSERT_FALSE(HasFatalFailure());
    runSession({"plug-and-charge",
                "PLUGCHARGE01",
                Begin::PlugAndCharge,
                End::Unplug,
                "EVDisconnected",
                {"Preparing", "SuspendedEV?", "Charging", "Finishing", "Available"}});
}

// A start the vehicle never comes to: the card reader is off while the station waits for
// the vehicle, so the same card again is dropped; ConnectionTimeOut ends the start without a
// transaction and the station is free again.
TEST_F(SessionEndToEnd, VehicleNeverComes) {
    boot({"ConnectionTimeOut=3"});
    ASSERT_FALSE(HasFatalFailure());
    const Mark m = mark();

    ASSERT_TRUE(startByCard("SESTIME1", m.statuses));
    ASSERT_TRUE(waitForStatus("Available", m.statuses + 1)) << statusText() << stationLogs();
    EXPECT_TRUE(toldInOrder(statusesFrom(m.statuses), {"Preparing", "Available"}));
    EXPECT_EQ(central->calls("Authorize").size(), m.authorize + 1);

    // Free again: a vehicle plugged in now waits for a card, which starts the transaction.
    const Mark again = mark();
    ev("plug");
    ASSERT_TRUE(waitForStatus("Preparing", again.statuses)) << statusText();
    EXPECT_EQ(central->calls("StartTransaction").size(), m.starts);
    ASSERT_TRUE(startByCard("SESTIME1", again.statuses, "Charging"));
    ASSERT_TRUE(waitForCalls("StartTransaction", m.starts + 1)) << stationLogs();
    ASSERT_TRUE(waitForStatus("Charging", again.statuses)) << statusText();
    chargeUntilMeterValues();
    ASSERT_FALSE(HasFatalFailure());
    ev("unplug");
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1)) << stationLogs();
    ASSERT_TRUE(waitForStatus("Available", again.statuses)) << statusText();
    checkTransaction(again, "SESTIME1", "EVDisconnected");
    EXPECT_TRUE(toldInOrder(statusesFrom(again.statuses),
                            {"Preparing", "SuspendedEV?", "Charging", "Finishing", "Available"}));
}

// The same card again before the vehicle came cancels the start; another card at that
// moment is refused and changes nothing. No transaction is booked.
TEST_F(SessionEndToEnd, SameCardTwiceCancelsTheStart) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const Mark m = mark();
    ASSERT_TRUE(startByCard("SESCANC1", m.statuses));
    // Each card is taken by the reader: it is enabled again after each.
    present("SESCANC9");
    present("SESCANC1");
    ASSERT_TRUE(waitForStatus("Available", m.statuses + 1)) << statusText() << stationLogs();
    EXPECT_TRUE(toldInOrder(statusesFrom(m.statuses), {"Preparing", "Finishing", "Available"}));
    EXPECT_EQ(central->calls("StartTransaction").size(), m.starts);
    EXPECT_EQ(central->calls("Authorize").size(), m.authorize + 1);

    // The station is free again: the next card and vehicle charge.
    const Mark again = mark();
    ASSERT_TRUE(startByCard("SESCANC1", again.statuses));
    ev("plug");
    ASSERT_TRUE(waitForCalls("StartTransaction", m.starts + 1)) << stationLogs();
    ASSERT_TRUE(waitForStatus("Charging", again.statuses)) << statusText();
    chargeUntilMeterValues();
    ASSERT_FALSE(HasFatalFailure());
    ev("unplug");
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1)) << stationLogs();
    ASSERT_TRUE(waitForStatus("Available", again.statuses)) << statusText();
    checkTransaction(again, "SESCANC1", "EVDisconnected");
}

// A queued row of no known kind at the head of a stopped station's queue, as the sqlite3
// tool leaves it, is dropped with a log line: the next session's messages reach the
// central system behind it, and the queue ends empty.
TEST_F(SessionEndToEnd, QueuedRowOfUnknownKindIsDropped) {
    run("/usr/bin/txbook", {"meter", "SESOLD01", "500", "2030-01-02T03:04:05.000Z",
                            "Energy.Active.Import.Register=500.0"});
    sql("UPDATE transaction_list SET operation = 7;");
    ASSERT_EQ(sql("SELECT seqNo, operation FROM transaction_list;"), "1|7\n");
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const Mark m = mark();
    ASSERT_NO_FATAL_FAILURE(chargeByCard("SESODD01", m.statuses));
    present("SESODD01");
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1)) << stationLogs();
    ev("unplug");
    ASSERT_TRUE(waitForStatus("Available", m.statuses + 1)) << statusText();
    checkTransaction(m, "SESODD01", "Local");
    EXPECT_EQ(occurrences(ocppLog(), "Dropped queued message seq_no=1 of unknown operation 7"), 1);
}

// While the registration is Pending a card is refused (22) without asking the central
// system, and the connector is set by the pilot: Available with no vehicle, whatever it
// was (here Faulted), and SuspendedEVSE with one plugged in; the remembered error code
// stays. Nothing is notified, so the station's own record of the status is read.
TEST_F(SessionEndToEnd, CardsWhileTheRegistrationIsPending) {
    answerAll({{"BootNotification",
                QJsonObject{{"status", "Pending"}, {"currentTime", "now"}, {"interval", 300}}}});
    startStation();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForCalls("BootNotification", 1)) << stationLogs();
    const auto recorded = [&](const std::string& status, const std::string& error) {
        const std::string want =
            "ChargePointStatus: " + status + ", ChargePointErrorCode: " + error;
        return waitUntil([&] { return connectorRecord() == want; }, kWaitMs);
    };
    const std::string refused = "Charger is not able to start/stop charging. error=22";
    ASSERT_TRUE(recorded("Available", "NoError")) << connectorRecord() << "\n" << stationLogs();

    ev("ground on");
    ASSERT_TRUE(recorded("Faulted", "GroundFailure")) << connectorRecord() << "\n" << stationLogs();
    card("SESPEND1");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(recorded("Available", "GroundFailure")) << connectorRecord() << "\n" << stationLogs();
    EXPECT_TRUE(waitUntil([&] { return occurrences(ocppLog(), refused) == 1; }, kWaitMs));
    ev("ground off");
    ASSERT_TRUE(recorded("Available", "NoError")) << connectorRecord() << "\n" << stationLogs();

    ev("plug");
    ASSERT_TRUE(recorded("Preparing", "NoError")) << connectorRecord() << "\n" << stationLogs();
    card("SESPEND1");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(recorded("SuspendedEVSE", "NoError")) << connectorRecord() << "\n" << stationLogs();
    EXPECT_TRUE(waitUntil([&] { return occurrences(ocppLog(), refused) == 2; }, kWaitMs));
    ev("unplug");

    EXPECT_EQ(central->calls("Authorize").size(), 0u);
    EXPECT_EQ(central->calls("StartTransaction").size(), 0u);
    EXPECT_EQ(central->calls("StatusNotification").size(), 0u);
}

// The vehicle pausing, the board taking the PWM away and a ground fault, idle and while
// charging: each is told as it comes and charging resumes after it.
TEST_F(SessionEndToEnd, SuspensionsAndGroundFaults) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const Mark m = mark();
    const struct Step {
        const char* command;  // to the player, or "card"
        const char* status;   // the status it leads to
    } steps[] = {
        {"ground on", "Faulted/GroundFailure"},
        {"ground off", "Available"},
        {"card", "Preparing"},
        {"plug", "Charging"},
        {"pause", "SuspendedEV"},
        {"resume", "Charging"},
        {"pwm off", "SuspendedEVSE"},
        {"pwm on", "Charging"},
        {"ground on", "Faulted/GroundFailure"},
        {"ground off", "Charging"},
        {"card", "Finishing"},
        {"unplug", "Available"},
    };
    std::vector<std::string> expected;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        const size_t before = statuses().size();
        if (std::string(step.command) == "card" && std::string(step.status) == "Preparing")
            ASSERT_TRUE(startByCard("SESPAUS1", before));
        else if (std::string(step.command) == "card")
            present("SESPAUS1");
        else
            ev(step.command);
        ASSERT_TRUE(waitForStatus(step.status, before)) << statusText() << stationLogs();
        if (std::string(step.command) == "plug")
            expected.push_back("SuspendedEV?");
        expected.push_back(step.status);
        if (std::string(step.status) == "Charging")
            chargeUntilMeterValues();
        ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1)) << stationLogs();
    checkTransaction(m, "SESPAUS1", "Local");
    EXPECT_TRUE(toldInOrder(statusesFrom(m.statuses), expected));
}

// Remote requests the station must refuse, idle and while charging; a refusal changes
// neither the session nor the status told.
TEST_F(SessionEndToEnd, RefusedRemoteRequests) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const Mark m = mark();
    const auto status = [&](const char* action, const QJsonObject& payload) {
        const QJsonObject answer = callAndWait(action, payload);
        return text(answer.value("result").toObject().value("status"));
    };
    const struct Refusal {
        const char* name;
        const char* action;
        QJsonObject payload;
    } idle[] =
        {
            {"stop while idle", "RemoteStopTransaction", {{"transactionId", kTransactionId}}},
            {"start on connector 2",
             "RemoteStartTransaction",
             {{"connectorId", 2}, {"idTag", "SESREFU1"}}},
        },
      charging[] = {
          {"stop of another transaction",
           "RemoteStopTransaction",
           {{"transactionId", kTransactionId + 1}}},
          {"start while charging",
           "RemoteStartTransaction",
           {{"connectorId", 1}, {"idTag", "SESREFU2"}}},
          {"start on connector 2 while charging",
           "RemoteStartTransaction",
           {{"connectorId", 2}, {"idTag", "SESREFU2"}}},
      };
    for (const Refusal& r : idle) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(status(r.action, r.payload), "Rejected");
    }

    ASSERT_NO_FATAL_FAILURE(chargeByCard("SESREFU1", m.statuses));
    for (const Refusal& r : charging) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(status(r.action, r.payload), "Rejected");
    }
    // Still charging: readings go on and no stop was booked.
    chargeUntilMeterValues();
    EXPECT_EQ(central->calls("StopTransaction").size(), m.stops);

    EXPECT_EQ(status("RemoteStopTransaction", {{"transactionId", kTransactionId}}), "Accepted");
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1)) << stationLogs();
    ev("unplug");
    ASSERT_TRUE(waitForStatus("Available", m.statuses + 1)) << statusText();
    checkTransaction(m, "SESREFU1", "Remote");
    EXPECT_TRUE(toldInOrder(statusesFrom(m.statuses),
                            {"Preparing", "SuspendedEV?", "Charging", "Finishing", "Available"}));
}

// The board restarts while the vehicle charges: the session goes on, without a stop, and
// the readings continue once the board is back.
TEST_F(SessionEndToEnd, BoardRestartMidSession) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const Mark m = mark();
    ASSERT_NO_FATAL_FAILURE(chargeByCard("SESBOOT1", m.statuses));

    const size_t restart = statuses().size();
    ev("reboard");
    ASSERT_TRUE(waitForEvent("board ready"));
    ASSERT_TRUE(waitForStatus("Charging", restart)) << statusText() << stationLogs();
    const double energyBack = stationRegister();
    chargeUntilMeterValues();
    ASSERT_FALSE(HasFatalFailure());
    // The vehicle draws again and the station reads it.
    EXPECT_GT(
        energyOf(
            central->calls("MeterValues").back().value("meterValue").toArray().first().toObject()),
        energyBack);
    EXPECT_EQ(central->calls("StopTransaction").size(), m.stops);

    present("SESBOOT1");
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1)) << stationLogs();
    ev("unplug");
    ASSERT_TRUE(waitForStatus("Available", restart)) << statusText();
    checkTransaction(m, "SESBOOT1", "Local");
    // The new board may offer no current for a moment before the vehicle draws again.
    EXPECT_TRUE(toldInOrder(statusesFrom(m.statuses),
                            {"Preparing", "SuspendedEV?", "Charging", "Faulted/PowerMeterFailure",
                             "SuspendedEVSE?", "SuspendedEV?", "Charging", "Finishing",
                             "Available"}));
}

// boardlinkd is killed and started again while the vehicle charges: the board's side starts
// as new, the station's commands stay in the send record. The session goes on without a
// stop: the relay is on again and the register keeps counting what the board counts.
class BoardLinkRestartTest : public SessionEndToEnd {
protected:
    // Kills the simulating boardlinkd and starts it again `gap` later. Its first record shows
    // no vehicle and its own energy counter until the player writes them again, which no
    // board does: corvexd is held over that moment.
    void restartBoardLink(std::chrono::milliseconds gap) {
        ASSERT_EQ(::kill(board->pid(), SIGKILL), 0);
        ASSERT_EQ(board->wait(10000), 128 + SIGKILL);
        std::this_thread::sleep_for(gap);
        events.clear();
        ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
        board = startSimulatedBoard(root);
        const bool over = board && waitForEvent("board started over");
        ASSERT_EQ(::kill(daemon, SIGCONT), 0);
        ASSERT_TRUE(over) << root.readFile("/tmp/boardlinkd.log");
    }
};

TEST_F(BoardLinkRestartTest, TheSessionGoesOn) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const Mark m = mark();
    ASSERT_NO_FATAL_FAILURE(chargeByCard("SESLINK1", m.statuses));

    for (const int gapMs : {200, 3000}) {
        SCOPED_TRACE("started again " + std::to_string(gapMs) + " ms after the kill");
        restartBoardLink(std::chrono::milliseconds(gapMs));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitUntil([] { return boardAnswer("Relay_on") == 1; }, kWaitMs))
            << "evse_enable " << sentToBoard("evse_enable") << "\n"
            << statusText() << logTail();
        const double energyBack = stationRegister();
        chargeUntilMeterValues();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GT(energyOf(central->calls("MeterValues")
                               .back()
                               .value("meterValue")
                               .toArray()
                               .first()
                               .toObject()),
                  energyBack);
        EXPECT_EQ(central->calls("StopTransaction").size(), m.stops);
    }

    const size_t end = statuses().size();
    present("SESLINK1");
    ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1)) << stationLogs();
    ev("unplug");
    ASSERT_TRUE(waitForStatus("Available", end)) << statusText();
    checkTransaction(m, "SESLINK1", "Local");
    EXPECT_TRUE(toldInOrder(statusesFrom(m.statuses),
                            {"Preparing", "SuspendedEV?", "Charging", "Finishing", "Available"}));
}

// A session's MeterValues lie between its StartTransaction and its StopTransaction: none
// after the stop, none with transaction id 0, none dated after the stop. Sessions sampled
// each second are started remotely and ended by the unplug, each answered with its own id;
// the stop's final readings take two seconds, so the sampling runs on while the stop is booked.
class SessionSamplingTest : public SessionEndToEnd {
protected:
    static constexpr int kFirstId = 7001;

    void TearDown() override {
        SessionEndToEnd::TearDown();
        if (logQueue_ != static_cast<mqd_t>(-1)) {
            mq_close(logQueue_);
            mq_unlink("/ocpp-log-msq");
        }
    }

    // Every post to the OCPP log waits out the sender's retries: the daemon finds a queue of
    // that name whose messages are too large for it, so it has no log, and the one message
    // room of the queue is taken at once.
    void blockTheLog() {
        mq_unlink("/ocpp-log-msq");
        logQueue_ = openSizedQueue("/ocpp-log-msq", O_RDONLY | O_EXCL, 0600, 1, 20000);
        ASSERT_NE(logQueue_, static_cast<mqd_t>(-1)) << "cannot create /ocpp-log-msq";
    }

    void runSessions(int sessions) {
        startStation({"MeterValueSampleInterval=1"});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForStatus("Available", 0)) << statusText() << stationLogs();
        for (int k = 0; k < sessions; ++k) {
            SCOPED_TRACE("session " + std::to_string(k + 1));
            const Mark m = mark();
            answerAll({{"StartTransaction",
                        QJsonObject{{"transactionId", kFirstId + k},
                                    {"idTagInfo", QJsonObject{{"status", "Accepted"}}}}}});
            const QJsonObject answer = callAndWait(
                "RemoteStartTransaction", {{"connectorId", 1}, {"idTag", "SAMPLED1"}});
            ASSERT_EQ(answer.value("result").toObject().value("status"), "Accepted")
                << compact(answer);
            ASSERT_TRUE(waitForStatus("Preparing", m.statuses)) << statusText();
            ev("plug");
            ASSERT_TRUE(waitForCalls("StartTransaction", m.starts + 1, kWaitMs)) << logTail();
            ASSERT_TRUE(waitForStatus("Charging", m.statuses)) << statusText();
            ev("unplug");
            ASSERT_TRUE(waitForCalls("StopTransaction", m.stops + 1, kWaitMs)) << logTail();
            ASSERT_TRUE(waitForStatus("Available", m.statuses + 1)) << statusText();
        }
        // Whatever was booked reaches the central system.
        ASSERT_TRUE(waitUntil([&] { return queueEmpty(); }, kWaitMs)) << "the queue kept rows";
    }

    // The MeterValues the central system received out of their transaction, one line each.
    std::vector<std::string> misplacedMeterValues() const {
        std::map<int, QDateTime> stopped;
        std::map<int, std::vector<QJsonObject>> open;
        std::vector<std::string> faults;
        const auto when = [](const QJsonValue& v) {
            return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        };
        for (const QJsonObject& call : central->events("call")) {
            const std::string action = text(call.value("action"));
            const QJsonObject payload = call.value("payload").toObject();
            const int id = payload.value("transactionId").toInt();
            if (action == "MeterValues") {
                if (id == 0)
                    faults.push_back("without a transaction: " + compact(payload));
                else if (stopped.count(id))
                    faults.push_back("after its stop: " + compact(payload));
                else
                    open[id].push_back(payload);
            } else if (action == "StopTransaction") {
                const QDateTime stop = when(payload.value("timestamp"));
                EXPECT_TRUE(stop.isValid()) << compact(payload);
                for (const QJsonObject& meter : open[id])
                    for (const QJsonValue& value : meter.value("meterValue").toArray())
                        if (when(value.toObject().value("timestamp")) > stop)
                            faults.push_back("dated after its stop at " +
                                             text(payload.value("timestamp")) + ": " +
                                             compact(meter));
                stopped[id] = stop;
            }
        }
        return faults;
    }

private:
    mqd_t logQueue_ = static_cast<mqd_t>(-1);
};

TEST_F(SessionSamplingTest, NoMeterValuesOutsideTheTransaction) {
    runSessions(5);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> faults = misplacedMeterValues();
    EXPECT_TRUE(faults.empty()) << faults.size() << " misplaced:\n" << joined(faults);
}

// The same with a daemon slowed down by its log (each session takes some 13 s).
TEST_F(SessionSamplingTest, NoMeterValuesOutsideTheTransactionWhenSlow) {
    blockTheLog();
    ASSERT_FALSE(HasFatalFailure());
    runSessions(3);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> faults = misplacedMeterValues();
    EXPECT_TRUE(faults.empty()) << faults.size() << " misplaced:\n" << joined(faults);
}

}  // namespace
