// The OCPP client thread end to end: the service object with its real client thread,
// posters and transport, against the ocpp-rpc central system in strict mode (a child
// process on 127.0.0.1). The station starts as registered (an accepted registration set on
// the service); the URL, identity and link reach the client thread through the posters. The OCPP log runs on a
// pool worker, so that answers that are only logged can be read back.
#include <QJsonArray>
#include <QJsonObject>
#include <atomic>
#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "central_system.h"
#include "central_system_fixture.h"
#include "chargepointmanager.h"
#include "client_thread_support.h"
#include "link_up.h"
#include "networkstatus.h"
#include "ocppclientthreadv16.h"
#include "ocppclockv16.h"
#include "ocppservicev16.h"
#include "postmessagev16.h"
#include "qt_test_app.h"
#include "qv_string.h"
#include "sandbox.h"
#include "service_fixture.h"
#include "threadpool.h"
#include "transporttiming.h"
#include "wait_until.h"
#include "websocketconnected.h"

namespace {

constexpr time_t kServerTime = 1893553445;  // 2030-01-02T03:04:05Z, the server's answers
constexpr const char* kOcppLog = "/mnt/config/ocpp/log/ocppd.log";
constexpr const char* kIdentity = "CP-E2E";

class ClientThreadEndToEnd : public CentralSystemServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        OCPPClockV16::set([this] { return wall.load() * 1000; }, [this] { return mono.load(); });
        // A reset's fixed waits take no time.
        OCPPClockV16::setSleeper([](int64_t) {});
        startConnected(kIdentity, [this] { service->setRegistrationStatus(0); });
        if (HasFatalFailure())
            return;
        // Let the URL's follow-up store finish before a test counts what is queued.
        fenceServiceThread();
    }
    void TearDown() override {
        CentralSystemServiceFixture::TearDown();
        OCPPClockV16::setSleeper(nullptr);
    }

    bool logHas(const std::string& text) const {
        return waitUntil(
            [&] {
                return root.exists(kOcppLog) &&
                       root.readFile(kOcppLog).find(text) != std::string::npos;
            },
            30000, 20);
    }
    // Posts an Authorize as the service does and waits for its answer.
    std::optional<AuthorizationStatus_v16> authorize(const char* idTag, int timeoutMs = 5000) {
        const quint32 sequence = service->expectAuthorization();
        service->postMessage()->postSendAuthorize(thread, timeoutMs, 1, idTag, sequence);
        AuthorizationStatus_v16 status{};
        if (!processEventsUntil([&] { return service->authorizationAnswered(sequence, &status); },
                                30000))
            return std::nullopt;
        return status;
    }
    size_t clockSettings() const {
        size_t n = 0;
        for (const RecordingSystemActions::Call& c : actions.calls())
            n += c.what == "setclock";
        return n;
    }

    std::atomic<int64_t> wall{1700000000};  // seconds
    std::atomic<int64_t> mono{5000000};
};

TEST_F(ClientThreadEndToEnd, EveryRequestArrivesAndItsAnswerReachesTheService) {
    // Answers that are only logged are read back from the OCPP log.
    ASSERT_TRUE(service->ocppLog() && service->ocppLog()->receiving())
        << "the queue /ocpp-log-msq could not be created";
    PostMessageV16& post = *service->postMessage();
    EXPECT_EQ(server->events("connected").front().value("identity").toString(), kIdentity);

    EXPECT_EQ(authorize("TAG-1"), AUTHORIZATION_ACCEPTED_v16);

    BootNotificationReqStruct_v16 boot{};
    qv_copy_field(boot.chargePointVendor, "Quovant");
    qv_copy_field(boot.chargePointModel, "QV-AC");
    qv_copy_field(boot.firmwareVersion, "V7.0");
    // Registered anew: the answer's Accepted must reach the service.
    service->setRegistrationStatus(3);
    post.postSendBootNotification(thread, boot, true);
    ASSERT_TRUE(processEventsUntil([&] { return service->getRegistrationStatus() == 0; }, 20000));
    EXPECT_TRUE(logHas("\"interval\":300"));
    ASSERT_TRUE(waitUntil([&] { return clockSettings() == 1; }, 10000));
    EXPECT_EQ(actions.calls().back().wall.tv_sec, kServerTime);

    post.postHeartbeat(thread);
    ASSERT_TRUE(waitUntil([&] { return clockSettings() == 2; }, 20000));
    EXPECT_EQ(actions.calls().back().wall.tv_sec, kServerTime);

    post.postSendDataTransfer(thread, "com.example", "msg-1", "hello");
    EXPECT_TRUE(logHas("\"data\":echo:hello"));

    store(kDynamicTable, "FirmwareStatus", "Installing");
    post.postSendDiagnosticsStatusNotification(thread, DiagnosticsStatus_Uploaded);
    post.postSendFirmwareStatusNotification(thread, FirmwareStatus_Installed);
    post.postSendStatusNotification(thread, 1, ChargePointErrorCode_NoError, nullptr,
                                    ChargePointStatus_Available, {1700000000, 0}, nullptr, nullptr);
    ASSERT_TRUE(server->waitForCalls("StatusNotification", 1, 20000));
    EXPECT_TRUE(text(kDynamicTable, "FirmwareStatus").empty());
    // Its answer is taken before the calls below run on the client thread: run inside the
    // request while it still waits, a call would replace it as the one awaiting an answer.
    ASSERT_TRUE(logHas("[StatusNotification] : <info> RECV"));

    const timeval now{1700000000, 0};
    const auto start = run<std::tuple<int, int, bool>>([&] {
        int id = 0;
        bool notAccepted = true;
        const int r = thread->sendStartTransaction(1, "TAG-1", 1234.9, now, -1, &id, &notAccepted);
        return std::make_tuple(r, id, notAccepted);
    });
    EXPECT_EQ(start, std::make_tuple(1, 4711, false));
    EXPECT_EQ(text(kDynamicTable, "TransactionId"), "4711");
    EXPECT_EQ(text(kDynamicTable, "TransactionIdTagInfoStatus"), "0");
    EXPECT_EQ(text(kDynamicTable, "TransactionIdTagInfoParentID"), "PARENT1");

    MeterValueStruct_v16 value = energyReading();
    EXPECT_EQ(run<int>([&] { return thread->sendMeterValues(1, 4711, 1, value); }), 1);
    char tag[] = "TAG-1";
    EXPECT_EQ(run<int>([&] {
                  return thread->sendStopTransaction(1300.7, now, 4711, Reason_Local, tag, 1,
                                                     value);
              }),
              2);

    for (const char* action :
         {"Authorize", "BootNotification", "Heartbeat", "DataTransfer",
          "DiagnosticsStatusNotification", "FirmwareStatusNotification", "StatusNotification",
          "StartTransaction", "MeterValues", "StopTransaction"}) {
        EXPECT_EQ(server->calls(action).size(), 1u) << action;
    }
    EXPECT_EQ(server->calls("BootNotification").front().value("chargePointVendor").toString(),
              "Quovant");
    EXPECT_FALSE(server->calls("BootNotification").front().contains("iccid"));
    const QJsonObject status = server->calls("StatusNotification").front();
    EXPECT_FALSE(status.contains("info"));
    EXPECT_FALSE(status.contains("vendorId"));
    EXPECT_EQ(status.value("status").toString(), "Available");
    const QJsonObject started = server->calls("StartTransaction").front();
    EXPECT_EQ(started.value("meterStart").toInt(), 1234);
    EXPECT_FALSE(started.contains("reservationId"));
    EXPECT_EQ(server->calls("MeterValues").front().value("transactionId").toInt(), 4711);
    const QJsonObject stopped = server->calls("StopTransaction").front();
    EXPECT_EQ(stopped.value("meterStop").toInt(), 1300);
    EXPECT_EQ(stopped.value("reason").toString(), "Local");
    const QJsonObject sampled = stopped.value("transactionData")
                                    .toArray()
                                    .at(0)
                                    .toObject()
                                    .value("sampledValue")
                                    .toArray()
                                    .at(0)
                                    .toObject();
    EXPECT_EQ(sampled.value("value").toString(), "1234.5");
    EXPECT_EQ(sampled.value("measurand").toString(), "Energy.Active.Import.Register");
    EXPECT_FALSE(sampled.contains("phase"));
    EXPECT_FALSE(sampled.contains("location"));
}

// Every CALLERROR and a missing answer count as an attempt of the transaction replay.
TEST_F(ClientThreadEndToEnd, FailuresGiveTheirResults) {
    const struct {
        const char* errorCode;
        int result;  // of MeterValues, StartTransaction and StopTransaction
    } cases[] = {
        {"PropertyConstraintViolation", -1},
        {"InternalError", -1},
        {"NotSupported", -1},
        {"SecurityError", -1},
        {"GenericError", -1},
    };
    MeterValueStruct_v16 value = energyReading();
    char tag[] = "TAG-1";
    const timeval now{1700000000, 0};
    const auto transactionMessages = [&] {
        return run<std::tuple<int, int, int>>([&] {
            int id = 17;
            bool notAccepted = false;
            return std::make_tuple(
                thread->sendMeterValues(1, 4711, 1, value),
                thread->sendStartTransaction(1, tag, 10, now, 3, &id, &notAccepted),
                thread->sendStopTransaction(20, now, 4711, Reason_Local, tag, 0, value));
        });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errorCode);
        server->setMode("callerror", c.errorCode);
        EXPECT_EQ(transactionMessages(), std::make_tuple(c.result, c.result, c.result));
        EXPECT_EQ(authorize("TAG-1"), AUTHORIZATION_NO_ANSWER_v16);
    }
    // A BootNotification that fails is one more attempt; the registration stays.
    const long long attempts = service->getBootAttempts();
    const int registration = service->getRegistrationStatus();
    service->postMessage()->postSendBootNotification(thread, BootNotificationReqStruct_v16{}, true);
    ASSERT_TRUE(waitUntil([&] { return service->getBootAttempts() == attempts + 1; }, 20000));
    EXPECT_EQ(service->getRegistrationStatus(), registration);

    // No answer in time counts as an attempt; the transport then opens a new connection.
    const size_t connections = server->events("connected").size();
    service->postMessage()->postSetPDUTimeout(thread, 300);
    server->setMode("silent");
    EXPECT_EQ(run<int>([&] { return thread->sendMeterValues(1, 4711, 1, value); }), -1);
    ASSERT_TRUE(server->waitForEvents("connected", connections + 1, 20000));

    // Without a link nothing leaves.
    server->setMode("answer");
    const size_t sent = server->events("call").size();
    service->updateNetworkConnectStatus(NETWORK_DOWN);
    EXPECT_EQ(authorize("TAG-1"), AUTHORIZATION_NO_ANSWER_v16);
    EXPECT_EQ(transactionMessages(), std::make_tuple(0, 0, 0));
    EXPECT_EQ(server->events("call").size(), sent);
}

// The service has given up waiting for card A and waits for card B when A's answer
// comes: it must not decide for B.
TEST_F(ClientThreadEndToEnd, LateAuthorizeAnswerNeverDecidesForTheNextCard) {
    std::atomic<int> emitted{0};
    QObject watcher;
    QObject::connect(
        thread, &OCPPClientThreadV16::authorizationStateChanged, &watcher,
        [&](AuthorizationStatus_v16, quint32) { ++emitted; }, Qt::DirectConnection);
    const quint32 first = service->expectAuthorization();
    service->postMessage()->postSendAuthorize(thread, 5000, 1, "TAG-A", first);
    // Answered and signalled, but the main thread has not taken it yet.
    ASSERT_TRUE(waitUntil([&] { return emitted == 1; }, 20000));
    const quint32 second = service->expectAuthorization();
    server->setMode("callerror", "GenericError");
    service->postMessage()->postSendAuthorize(thread, 5000, 1, "TAG-B", second);
    AuthorizationStatus_v16 status{};
    ASSERT_TRUE(
        processEventsUntil([&] { return service->authorizationAnswered(second, &status); }, 20000));
    EXPECT_EQ(status, AUTHORIZATION_NO_ANSWER_v16);
    EXPECT_FALSE(service->authorizationAnswered(first, &status));
    EXPECT_EQ(server->calls("Authorize").size(), 2u);
}

// Sixty commands posted while the thread is held inside a request (the Heartbeat answer
// setting the clock): the newest fifty leave, in order.
TEST_F(ClientThreadEndToEnd, QueueKeepsTheNewestFifty) {
    PostMessageV16& post = *service->postMessage();
    actions.gate.setOpen(false);
    post.postHeartbeat(thread);
    ASSERT_TRUE(actions.gate.waitArrived(1, 20000));
    for (int i = 1; i <= 60; ++i)
        post.postSendDataTransfer(thread, "com.example",
                                  QString::asprintf("m%02d", i).toUtf8().constData(), "x");
    EXPECT_EQ(thread->pending().size(), 50u);
    actions.gate.setOpen(true);
    // Each request posts its log lines through a shallow queue that a paced worker drains:
    // under load fifty requests take a while.
    ASSERT_TRUE(server->waitForCalls("DataTransfer", 50, 90000));
    const std::vector<QJsonObject> sent = server->calls("DataTransfer");
    ASSERT_EQ(sent.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(sent[i].value("messageId").toString(), QString::asprintf("m%02d", i + 11));
}

// A loss counts from its own start, not from an earlier loss that ended.
TEST_F(ClientThreadEndToEnd, EachLossCountsFromItsOwnStart) {
    store(kConfigurationTable, "RestartTime", "60");
    store(kConfigurationTable, "RestartCounter", "3");
    service->setRestartCount(0);
    const auto check = [&](int64_t at) {
        wall = 1700000000 + at;
        mono = 5000000 + at * 1000;
        run<bool>([&] {
            ClientThreadData_v16 report;
            report.command = CLIENT_THREAD_GET_WEBSOCKET_STATE;
            thread->runCommand(report);
            thread->NetworkState();
            return true;
        });
    };
    check(0);
    server->stop();
    ASSERT_TRUE(connected(false));
    check(10);
    check(40);
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(connected(true));
    check(100);
    server->stop();
    ASSERT_TRUE(connected(false));
    check(200);
    check(250);
    EXPECT_FALSE(OCPPClientThreadV16::rebootRequested());
    EXPECT_FALSE(service->isNeedReboot());
    check(260);
    EXPECT_TRUE(OCPPClientThreadV16::rebootRequested());
    // The restart is a hard reset that needs the reboot, run at once: the service is idle.
    EXPECT_TRUE(service->isNeedReboot());
    EXPECT_EQ(service->getCurrentStatus(), RESET_v16);
    EXPECT_FALSE(service->isHardResetPending());
    EXPECT_EQ(service->getRestartCount(), 1);
    // The transport is not torn down while it is opening a connection.
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(connected(true));
}

}  // namespace
