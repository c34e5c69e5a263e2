// The replay of the transaction-message queue end to end: the service with its real client
// thread and transport, the queue's SQLite file, and the ocpp-rpc central system in strict
// mode. Messages are booked through the service; each replay step runs on the client thread
// (directly, or as the posted command), and the test stops the retry timer after reading its
// period, so that only the test's steps reach the queue.
#include <QCoreApplication>
#include <QJsonObject>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "central_system.h"
#include "central_system_fixture.h"
#include "chargepointmanager.h"
#include "client_thread_support.h"
#include "databasetransactionlistv16.h"
#include "deviceservicethread.h"
#include "link_up.h"
#include "networkstatus.h"
#include "ocppclientthreadv16.h"
#include "ocppservicev16.h"
#include "piped_process.h"
#include "postmessagev16.h"
#include "qt_test_app.h"
#include "qv_root.h"
#include "qv_string.h"
#include "sandbox.h"
#include "service_fixture.h"
#include "storage_fixture.h"
#include "system_actions.h"
#include "threadpool.h"
#include "transporttiming.h"
#include "wait_until.h"
#include "websocketconnected.h"

namespace {

constexpr const char* kTransactionFile =
    "/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3";
constexpr const char* kWhitelistFile = "/mnt/config/ocpp/database/ocpp16-white-list.sqlite3";
constexpr int kStop = 0;
constexpr int kStart = 1;
constexpr int kMeter = 2;
constexpr int kAttempts = 3;
constexpr int kRetrySeconds = 7;
constexpr int kNormalMs = 3000;
constexpr const char* kSessionTag = "TAG-1";

class TransactionReplay : public CentralSystemServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        root.linkProgram(kSqliteTool, "/usr/bin/sqlite3");
        startConnected("CP-REPLAY", [this] {
            service->setRegistrationStatus(0);
            store(kConfigurationTable, "TransactionMessageAttempts",
                  std::to_string(kAttempts).c_str());
            store(kConfigurationTable, "TransactionMessageRetryInterval",
                  std::to_string(kRetrySeconds).c_str());
            store(kConfigurationTable, "MeterValuesSampledData", "Energy.Active.Import.Register");
        });
        if (HasFatalFailure())
            return;
        fenceServiceThread();
        service->setTimerRunning(OCPPServiceV16::TIMER_TRANSACTION, false);
    }

    // Books a message as the service's producers do; its sequence number.
    int book(int operation, int transactionId) {
        timeval at{1700000100, 0};
        const MeterValueStruct_v16 value = energyReading();
        EXPECT_EQ(service->updateTransactionList(
                      DATABASE_OPERATION_ADD, -1, operation, 1, "TAG-1", 1234.5, &at, transactionId,
                      -1, operation == kStop ? Reason_Local : 4, METER_SAMPLING_PERIODIC, &value),
                  OCPP_ERROR_v16::NONE);
        return service->transactionList()->get_max_seqno();
    }
    void clearQueue() {
        ASSERT_EQ(service->transactionList()->clear(), OCPP_ERROR_v16::NONE);
    }
    // The queue as the file holds it: "seqNo|operation|transactionID" lines in order.
    static std::string queue() {
        return sqliteTool(kTransactionFile, {"select seqNo, operation, transactionID from "
                                             "transaction_list order by seqNo, operation"});
    }
    // One replay step on the client thread; the replay flag is down afterwards.
    void step() {
        run<bool>([this] {
            thread->SendTransactionRelatedMessage();
            return true;
        });
        EXPECT_FALSE(service->isTransactionReplaying());
    }
    int attempts() {
        return run<int>([this] { return thread->transactionAttempts(); });
    }
    // The retry timer's period after the last step's change has reached the service's
    // thread; the timer is stopped again.
    int retryInterval() {
        QCoreApplication::processEvents();
        const int ms = service->timerInterval(OCPPServiceV16::TIMER_TRANSACTION);
        service->setTimerRunning(OCPPServiceV16::TIMER_TRANSACTION, false);
        return ms;
    }
    // Waits for the new connection the transport opens after a request timed out.
    bool reconnected(size_t connections) {
        return server->waitForEvents("connected", connections + 1, 20000) && connected(true);
    }
    // A session of kSessionTag charging: a card starts it, the board confirms and its
    // StartTransaction is delivered; the queue is empty and the retry timer stopped after.
    void runningSession() {
        if (service->getCurrentStatus() == CHARGING_v16)
            return;
        store(kConfigurationTable, "RemoteControlType", "0");
        answerStart(811, "Accepted");
        service->chargepointStatusChanged(CHARGEPOINT_AVAILABLE, CHARGEPOINT_NO_ERROR, 0);
        ASSERT_EQ(service->startChargingProcess(false, 1, kSessionTag, 3), OCPP_ERROR_v16::NONE);
        service->chargingStarted();
        ASSERT_TRUE(processEventsUntil(
            [&] { return service->getCurrentStatus() == CHARGING_v16 && queue().empty(); }, 20000));
        clientThreadIdle();
        retryInterval();
    }
    // The stop the running session gets for an invalid id has reached the device side.
    bool stopRequested() { return service->getCurrentStatus() == WAIT_CONTROLBOARD_RESPONSE_v16; }
    // The board confirms the stop; the queue is replayed, a posted step per row, until the
    // StopTransaction it books has left, which is returned.
    QJsonObject boardStopped() {
        const size_t stops = server->calls("StopTransaction").size();
        service->chargingStopped();
        EXPECT_TRUE(
            processEventsUntil([&] { return service->getCurrentStatus() == IDLE_v16; }, 30000));
        const std::string rows = queue();
        for (char c : rows) {
            if (c == '\n')
                service->postMessage()->postSendTransactionRelatedMessage(thread);
        }
        EXPECT_TRUE(server->waitForCalls("StopTransaction", stops + 1, 30000));
        EXPECT_TRUE(processEventsUntil([&] { return queue().empty(); }, 30000));
        clientThreadIdle();
        retryInterval();
        const std::vector<QJsonObject> sent = server->calls("StopTransaction");
        EXPECT_EQ(sent.size(), stops + 1);
        return sent.size() > stops ? sent.back() : QJsonObject{};
    }
    // Returns once the client thread has no command left to run.
    void clientThreadIdle() {
        ASSERT_TRUE(waitUntil([&] { return thread->pending().empty(); }, 20000));
        run<bool>([] { return true; });
    }
    void answerStart(int transactionId, const char* status) {
        QJsonObject control{{"mode", "answer"}};
        control["answers"] = QJsonObject{
            {"StartTransaction", QJsonObject{{"transactionId", transactionId},
                                             {"idTagInfo", QJsonObject{{"status", status}}}}}};
        server->setControl(control);
    }
};

// Each kind of CALLERROR is one attempt; the last one drops the message, and the
// StopTransaction behind a dropped MeterValues leaves with the MeterValues' id.
TEST_F(TransactionReplay, EveryCallErrorCountsUntilTheMessageIsDropped) {
    const char* const codes[] = {
        "PropertyConstraintViolation",
        "GenericError",
        "NotImplemented",
        "NotSupported",
        "SecurityError",
        "InternalError",
        "ProtocolError",
        "FormationViolation",
        "OccurenceConstraintViolation",
        "OccurrenceConstraintViolation",
        "TypeConstraintViolation",
    };
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        clearQueue();
        ASSERT_EQ(book(kMeter, 4711), 1);
        ASSERT_EQ(book(kStop, 0), 2);
        const size_t meterCalls = server->calls("MeterValues").size();
        const size_t stopCalls = server->calls("StopTransaction").size();
        server->setMode("callerror", code);
        for (int attempt = 1; attempt < kAttempts; ++attempt) {
            SCOPED_TRACE(attempt);
            step();
            EXPECT_EQ(attempts(), attempt);
            EXPECT_EQ(retryInterval(), kRetrySeconds * 1000 * attempt);
            EXPECT_EQ(queue(), "1|2|4711\n2|0|0\n");
        }
        step();
        EXPECT_EQ(attempts(), 0);
        EXPECT_EQ(retryInterval(), kNormalMs);
        EXPECT_EQ(queue(), "2|0|4711\n");
        EXPECT_EQ(server->calls("MeterValues").size(), meterCalls + kAttempts);

        server->setMode("answer");
        step();
        EXPECT_EQ(queue(), "");
        const std::vector<QJsonObject> stops = server->calls("StopTransaction");
        EXPECT_EQ(stops.size(), stopCalls + 1);
        EXPECT_EQ(stops.empty() ? 0 : stops.back().value("transactionId").toInt(), 4711);
    }
}

// Only a dropped MeterValues that knows its transaction id hands it on.
TEST_F(TransactionReplay, DroppedMessagesHandOnOnlyAKnownMeterValuesId) {
    const struct {
        const char* name;
        int operation, transactionId;  // the message dropped
        int nextOperation, nextId;     // the one behind it, as booked
        const char* left;              // the queue afterwards
    } cases[] = {
        {"MeterValues to MeterValues", kMeter, 4711, kMeter, 0, "2|2|4711\n"},
        {"MeterValues to StopTransaction", kMeter, 4711, kStop, 0, "2|0|4711\n"},
        {"MeterValues without an id", kMeter, 0, kStop, 55, "2|0|55\n"},
        {"StartTransaction to MeterValues", kStart, 17, kMeter, 0, "2|2|0\n"},
        {"StartTransaction to StopTransaction", kStart, 17, kStop, 0, "2|0|0\n"},
        {"StopTransaction", kStop, 4711, kMeter, 0, "2|2|0\n"},
    };
    const char* const actions[] = {"StopTransaction", "StartTransaction", "MeterValues"};
    server->setMode("callerror", "GenericError");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearQueue();
        ASSERT_EQ(book(c.operation, c.transactionId), 1);
        ASSERT_EQ(book(c.nextOperation, c.nextId), 2);
        size_t sent[3];
        for (int operation : {kStop, kStart, kMeter})
            sent[operation] = server->calls(actions[operation]).size();
        for (int attempt = 1; attempt <= kAttempts; ++attempt)
            step();
        EXPECT_EQ(queue(), c.left);
        EXPECT_EQ(attempts(), 0);
        // Dropping sends nothing further and stops no session.
        for (int operation : {kStop, kStart, kMeter}) {
            EXPECT_EQ(server->calls(actions[operation]).size(),
                      sent[operation] + (operation == c.operation ? kAttempts : 0))
                << actions[operation];
        }
        EXPECT_EQ(service->getCurrentStatus(), IDLE_v16);
    }
}

// No answer within the PDU time-out is an attempt; a request that cannot leave (link
// down, central system gone) is none and starts the count again; a delivery brings the
// normal interval back.
TEST_F(TransactionReplay, NoAnswerCountsAndNoConnectionDoesNot) {
    ASSERT_EQ(book(kMeter, 4711), 1);
    ASSERT_EQ(book(kStop, 0), 2);
    service->postMessage()->postSetPDUTimeout(thread, 300);
    ASSERT_TRUE(waitUntil([&] { return thread->pending().empty(); }, 10000));
    run<bool>([] { return true; });  // the command has run
    server->setMode("silent");
    const auto silentStep = [&](int expectedAttempts) {
        SCOPED_TRACE(expectedAttempts);
        const size_t connections = server->events("connected").size();
        const size_t calls = server->events("call").size();
        step();
        const bool linkUp = service->isNetworkLinkup();
        const int registration = service->getRegistrationStatus();
        // A step that may not send counts no attempt: what held it back, and what the
        // central system got meanwhile over which connection (a step's own time-out
        // closes the socket, so its state after the step tells nothing).
        EXPECT_EQ(attempts(), expectedAttempts) << [&] {
            std::string seen = "after the step: link " + std::to_string(linkUp) +
                               ", registration " + std::to_string(registration) +
                               "; calls before the step " + std::to_string(calls) + "; events:";
            for (const QJsonObject& event : server->events()) {
                const QString kind = event.value("event").toString();
                if (kind == "connected" || kind == "disconnected" || kind == "call")
                    seen += " " + (kind + ":" + event.value("action").toString()).toStdString();
            }
            return seen;
        }();
        EXPECT_EQ(retryInterval(), kRetrySeconds * 1000 * expectedAttempts);
        EXPECT_EQ(queue(), "1|2|4711\n2|0|0\n");
        ASSERT_TRUE(reconnected(connections));
    };
    silentStep(1);
    silentStep(2);

    // Link down: nothing leaves, the count starts again.
    size_t calls = server->events("call").size();
    service->updateNetworkConnectStatus(NETWORK_DOWN);
    step();
    EXPECT_EQ(attempts(), 0);
    EXPECT_EQ(retryInterval(), kNormalMs);
    EXPECT_EQ(queue(), "1|2|4711\n2|0|0\n");
    EXPECT_EQ(server->events("call").size(), calls);
    service->updateNetworkConnectStatus(NETWORK_UP);
    ASSERT_TRUE(connected(true));

    silentStep(1);
    // The central system gone: the same.
    server->stop();
    ASSERT_TRUE(connected(false));
    step();
    EXPECT_EQ(attempts(), 0);
    EXPECT_EQ(retryInterval(), kNormalMs);
    EXPECT_EQ(queue(), "1|2|4711\n2|0|0\n");

    ASSERT_TRUE(server->start());
    ASSERT_TRUE(connected(true));
    silentStep(1);
    server->setMode("answer");
    step();
    EXPECT_EQ(attempts(), 0);
    EXPECT_EQ(retryInterval(), kNormalMs);
    EXPECT_EQ(queue(), "2|0|4711\n");
    step();
    EXPECT_EQ(queue(), "");
}

// While the service is busy (here: updating the local list, then waiting for an
// authorization) a step sends nothing and leaves the count and the interval as they are.
TEST_F(TransactionReplay, BusyStatesSendNothing) {
    ASSERT_EQ(book(kMeter, 4711), 1);
    server->setMode("callerror", "GenericError");
    step();
    ASSERT_EQ(attempts(), 1);
    ASSERT_EQ(retryInterval(), kRetrySeconds * 1000);
    const size_t calls = server->events("call").size();
    const auto refusedStep = [&](int state) {
        SCOPED_TRACE(state);
        ASSERT_EQ(service->getCurrentStatus(), state);
        service->setTransactionReplaying(true);
        step();
        EXPECT_EQ(attempts(), 1);
        EXPECT_EQ(retryInterval(), kRetrySeconds * 1000);
        EXPECT_EQ(queue(), "1|2|4711\n");
        EXPECT_EQ(server->events("call").size(), calls);
    };

    // SendLocalList holds state 9 while its write waits for the web back end's lock.
    PipedProcess tool({kSqliteTool, qv_path(kWhitelistFile)});
    ASSERT_TRUE(tool.started());
    ASSERT_TRUE(tool.send(".timeout 10000\nBEGIN IMMEDIATE;\nSELECT 'held';\n"));
    ASSERT_TRUE(tool.waitForLine("held", 10000));
    std::atomic<int> listResult{-1};
    std::thread list([&] {
        listResult = static_cast<int>(service->setSendLocalList(1, 0, nullptr, UpdateType_Full));
    });
    EXPECT_TRUE(
        waitUntil([&] { return service->getCurrentStatus() == UPDATE_LOCAL_LIST_v16; }, 10000));
    refusedStep(UPDATE_LOCAL_LIST_v16);
    ASSERT_TRUE(tool.send("COMMIT;\n.quit\n"));
    EXPECT_EQ(tool.wait(10000), 0);
    list.join();
    EXPECT_EQ(listResult, 0);
    ASSERT_EQ(service->getCurrentStatus(), IDLE_v16);

    // A cancel request leaves the service waiting for the authorization (state 4).
    service->doCharging(CHARGING_MODE_CANCEL, false, 1, "TAG-1", 0);
    refusedStep(WAIT_AUTHORIZATION_v16);
}

// The answer to the running session's StartTransaction decides on the session; one for
// another session decides nothing. In every case the id is handed on and the row is gone.
TEST_F(TransactionReplay, StartAnswerDecidesOnlyForTheRunningSession) {
    const struct {
        const char* name;
        const char* status;
        const char* stopOnInvalidId;
        bool running;  // the StartTransaction is the one booked last
        bool checkBefore;
        bool terminated;
        bool checkAfter;
    } cases[] = {
        {"invalid stops the session", "Invalid", "1", true, false, true, false},
        {"invalid checks the energy", "Invalid", "0", true, false, false, true},
        {"accepted ends the check", "Accepted", "1", true, true, false, false},
        {"blocked checks the energy", "Blocked", "0", true, false, false, true},
        {"invalid for another session", "Invalid", "1", false, false, false, false},
        {"accepted for another session", "Accepted", "0", false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runningSession();
        if (HasFatalFailure())
            return;
        clearQueue();
        store(kConfigurationTable, "StopTransactionOnInvalidId", c.stopOnInvalidId);
        answerStart(812, c.status);
        ASSERT_EQ(book(kStart, 0), 1);
        ASSERT_EQ(book(kMeter, 0), 2);
        if (!c.running) {
            ASSERT_EQ(book(kStart, 0), 3);
        }
        service->SetCheckMaxEnergyOnInvalidId(c.checkBefore, false);
        ASSERT_EQ(service->isCheckEnergyLimit(), c.checkBefore);
        step();
        EXPECT_EQ(service->getCurrentStatus(),
                  c.terminated ? WAIT_CONTROLBOARD_RESPONSE_v16 : CHARGING_v16);
        EXPECT_EQ(service->isCheckEnergyLimit(), c.checkAfter);
        EXPECT_EQ(queue(), c.running ? "2|2|812\n" : "2|2|812\n3|1|0\n");
        EXPECT_EQ(attempts(), 0);
        EXPECT_EQ(retryInterval(), kNormalMs);
        if (c.terminated) {
            // Stopped as deauthorized, by the session's own idTag.
            EXPECT_EQ(service->stopIdTag(), kSessionTag);
            EXPECT_EQ(service->getConnectorStatus(), CHARGEPOINT_SUSPENDED_EVSE);
            const QJsonObject stop = boardStopped();
            EXPECT_EQ(stop.value("reason").toString().toStdString(), "DeAuthorized");
            EXPECT_EQ(stop.value("idTag").toString().toStdString(), kSessionTag);
        }
    }
}

// The delivered StartTransaction is gone from the file before the session is stopped:
// while the web back end holds the file, the step waits before it stops anything.
TEST_F(TransactionReplay, DeliveryIsStoredBeforeTheSessionIsStopped) {
    runningSession();
    ASSERT_FALSE(HasFatalFailure());
    clearQueue();
    store(kConfigurationTable, "StopTransactionOnInvalidId", "1");
    answerStart(812, "Invalid");
    ASSERT_EQ(book(kStart, 0), 1);
    PipedProcess tool({kSqliteTool, qv_path(kTransactionFile)});
    ASSERT_TRUE(tool.started());
    ASSERT_TRUE(tool.send(".timeout 10000\nBEGIN IMMEDIATE;\nSELECT 'held';\n"));
    ASSERT_TRUE(tool.waitForLine("held", 10000));

    service->postMessage()->postSendTransactionRelatedMessage(thread);
    ASSERT_TRUE(server->waitForCalls("StartTransaction", 1, 20000));
    // Well within the step's wait for the file (10 s).
    EXPECT_FALSE(waitUntil([&] { return stopRequested(); }, 4000));
    ASSERT_TRUE(tool.send("SELECT count(*) FROM transaction_list;\n"));
    EXPECT_TRUE(tool.waitForLine("1", 10000));
    ASSERT_TRUE(tool.send("COMMIT;\n.quit\n"));
    EXPECT_EQ(tool.wait(10000), 0);

    ASSERT_TRUE(waitUntil([&] { return stopRequested(); }, 20000));
    EXPECT_EQ(service->stopIdTag(), kSessionTag);
    EXPECT_EQ(queue(), "");
    EXPECT_TRUE(waitUntil([&] { return !service->isTransactionReplaying(); }, 10000));
}

}  // namespace
