// The OCPP-J client end to end: the facade on a client thread of the test's own, against
// the ocpp-rpc central system in strict mode started as a child process on 127.0.0.1.
#include <signal.h>

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QWebSocket>
#include <chrono>
#include <climits>
#include <fstream>
#include <future>
#include <iterator>

#include "central_system.h"
#include "client_thread.h"
#include "messageserializev16.h"
#include "networkstatus.h"
#include "qv_process.h"
#include "sandbox.h"
#include "transporttiming.h"
#include "wait_until.h"
#include "websocketclientservicev16.h"
#include "websocketclientv16.h"
#include "websocketconnected.h"

namespace {

constexpr time_t kServerTime = 1893553445;  // 2030-01-02T03:04:05Z, the server's clock
constexpr const char* kLog = "/mnt/config/qv/log/corvexd.log";

class OcppClientEndToEnd : public SandboxTest {
protected:
    void SetUp() override {
        TransportTiming& t = transportTiming();
        t.reconnectDelayMs = 100;
        t.errorPauseMs = 20;
        t.watchdogMs = 5000;
        t.connectWaitMs = 10000;
        setLink(1);
        g_websocketConnected = false;
    }
    void TearDown() override {
        client.reset();
        if (server) {
            EXPECT_EQ(server->failures(), "");
            server.reset();
        }
    }

    void setLink(int linkup, int device = 1, int interval = 0) {
        NetworkLinkData link{};
        link.linkup = linkup;
        link.active_device = device;
        link.reconnect_interval = interval;
        setNetworkLinkData(link);
    }
    void startServer(std::string cert = "", std::string key = "") {
        server = std::make_unique<CentralSystem>(root, std::move(cert), std::move(key));
        ASSERT_TRUE(server->start());
        client = std::make_unique<ClientThread>();
    }
    OCPPClientServiceData_v16 data(const char* action) const {
        return requestData(server->url(), action, secure, user, password);
    }
    void network(NetworkConnectionStatus status) {
        client->exec([this, status](OCPPClientServiceV16& facade) {
            OCPPClientServiceData_v16 d = data(nullptr);
            facade.onNetworkStatusChanged(status, &d);
        });
    }
    static bool connected(bool up, int timeout_ms = 20000) {
        return waitUntil([up] { return g_websocketConnected == up; }, timeout_ms, 5);
    }
    // A heartbeat as the client thread sends it: prepare, call.
    int heartbeat(time_t* serverTime = nullptr) {
        return client->call([this, serverTime](OCPPClientServiceV16& facade) {
            OCPPClientServiceData_v16 d = data("Heartbeat");
            facade.prepareRequest(&d);
            cs__HeartbeatRequest request;
            cs__HeartbeatResponse response;
            const int result = facade.call___cs__Heartbeat(&d, &request, &response);
            if (serverTime)
                *serverTime = response.currentTime.tv_sec;
            return result;
        });
    }
    bool logHas(const std::string& text) const {
        return root.exists(kLog) && root.readFile(kLog).find(text) != std::string::npos;
    }

    bool secure = false;
    QString user, password;
    std::unique_ptr<CentralSystem> server;
    std::unique_ptr<ClientThread> client;
};

TEST_F(OcppClientEndToEnd, TenCallsRoundTripWithParsedAnswers) {
    user = "CP1";  // over plain ws no credentials go out
    password = "secret";
    startServer();
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    ASSERT_TRUE(server->waitForEvents("connected", 1, 5000));
    const QJsonObject hello = server->events("connected").front();
    EXPECT_EQ(hello.value("protocol").toString(), "ocpp1.6");
    EXPECT_EQ(hello.value("identity").toString(), "CP1");
    EXPECT_TRUE(hello.value("authorization").isNull());

    char tag[] = "TAG1", vendor[] = "Quovant", model[] = "QV-AC", vendorId[] = "com.example",
         hello_[] = "hello", value[] = "1234";
    timeval now{1700000000, 0};
    cs__SampledValue sampled;
    sampled.value = value;
    cs__MeterValue meter;
    meter.timestamp = now;
    meter.sampledValueCount = 1;
    meter.sampledValue = &sampled;

    const int results = client->call([&](OCPPClientServiceV16& f) {
        int failures = 0;
        auto check = [&](const char* what, bool ok) {
            if (!ok) {
                ++failures;
                ADD_FAILURE() << what;
            }
        };
        OCPPClientServiceData_v16 d = data(nullptr);
        f.prepareRequest(&d);

        cs__AuthorizeRequest auth;
        auth.idTag = tag;
        cs__AuthorizeResponseV16 authR;
        check("Authorize", f.call___cs__Authorize(&d, &auth, &authR, 0) == 0 && authR.idTagInfo &&
                               authR.idTagInfo->parentIdTag &&
                               std::string(authR.idTagInfo->parentIdTag) == "PARENT1");
        MessageSerializeV16::ws_free__AuthorizeResponse(&authR);

        cs__BootNotificationRequestV16 boot;
        boot.chargePointVendor = vendor;
        boot.chargePointModel = model;
        cs__BootNotificationResponseV16 bootR;
        check("BootNotification", f.call___cs__BootNotification(&d, &boot, &bootR) == 0 &&
                                      bootR.interval == 300 &&
                                      bootR.currentTime.tv_sec == kServerTime);

        cs__DataTransferRequest dt;
        dt.vendorId = vendorId;
        dt.data = hello_;
        cs__DataTransferResponse dtR;
        check("DataTransfer", f.call___cs__DataTransfer(&d, &dt, &dtR) == 0 && dtR.data &&
                                  std::string(dtR.data) == "echo:hello");
        MessageSerializeV16::ws_free__DataTransferResponse(&dtR);

        cs__DiagnosticsStatusNotificationRequest diag;
        cs__DiagnosticsStatusNotificationResponse diagR;
        check("DiagnosticsStatusNotification",
              f.call___cs__DiagnosticsStatusNotification(&d, &diag, &diagR) == 0);

        cs__FirmwareStatusNotificationRequest fw;
        fw.status = FirmwareStatus_Installed;
        cs__FirmwareStatusNotificationResponse fwR;
        check("FirmwareStatusNotification",
              f.call___cs__FirmwareStatusNotification(&d, &fw, &fwR) == 0);

        cs__HeartbeatRequest hb;
        cs__HeartbeatResponse hbR;
        check("Heartbeat",
              f.call___cs__Heartbeat(&d, &hb, &hbR) == 0 && hbR.currentTime.tv_sec == kServerTime);

        cs__MeterValuesRequest mv;
        mv.connectorId = 1;
        mv.meterValueCount = 1;
        mv.meterValue = &meter;
        cs__MeterValuesResponse mvR;
        check("MeterValues", f.call___cs__MeterValues(&d, &mv, &mvR) == 0);

        cs__StartTransactionRequest start;
        start.connectorId = 1;
        start.idTag = tag;
        start.timestamp = now;
        cs__StartTransactionResponse startR;
        check("StartTransaction", f.call___cs__StartTransaction(&d, &start, &startR) == 0 &&
                                      startR.transactionId == 4711 && startR.idTagInfo);
        MessageSerializeV16::ws_free__StartTransactionResponse(&startR);

        cs__StatusNotificationRequest sn;
        sn.connectorId = 1;
        sn.status = ChargePointStatus_Available;
        sn.errorCode = ChargePointErrorCode_NoError;
        cs__StatusNotificationResponse snR;
        check("StatusNotification", f.call___cs__StatusNotification(&d, &sn, &snR) == 0);

        cs__StopTransactionRequest stop;
        stop.transactionId = 4711;
        stop.meterStop = 10;
        stop.timestamp = now;
        cs__StopTransactionResponse stopR;
        check("StopTransaction",
              f.call___cs__StopTransaction(&d, &stop, &stopR) == 0 && stopR.idTagInfo);
        MessageSerializeV16::ws_free__StopTransactionResponse(&stopR);
        return failures;
    });
    EXPECT_EQ(results, 0);

    const std::vector<QJsonObject> calls = server->events("call");
    const char* const actions[] = {"Authorize",
                                   "BootNotification",
                                   "DataTransfer",
                                   "DiagnosticsStatusNotification",
                                   "FirmwareStatusNotification",
                                   "Heartbeat",
                                   "MeterValues",
                                   "StartTransaction",
                                   "StatusNotification",
                                   "StopTransaction"};
    ASSERT_EQ(calls.size(), 10u);
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].value("action").toString(), actions[i]);
    EXPECT_EQ(calls[1].value("payload").toObject().value("chargePointVendor").toString(),
              "Quovant");
    EXPECT_EQ(server->events("connected").size(), 1u);
}

TEST_F(OcppClientEndToEnd, CallErrorsGiveTheirResults) {
    startServer();
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    // ocpp-rpc sends the corrected spelling "OccurrenceConstraintViolation" for OCPP 1.6.
    const struct {
        const char* code;
        int result;
    } cases[] = {{"NotSupported", 2},
                 {"OccurenceConstraintViolation", 3},
                 {"InternalError", 10},
                 {"SecurityError", 8},
                 {"GenericError", 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        server->setMode("callerror", c.code);
        EXPECT_EQ(heartbeat(), c.result);
    }
}

TEST_F(OcppClientEndToEnd, PduTimeoutThenReconnects) {
    startServer();
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    client->exec([](OCPPClientServiceV16& f) { f.setPDUTimeout(300); });
    server->setMode("silent");
    EXPECT_EQ(heartbeat(), WEBSOCKET_SOCKET_ERROR);
    server->setMode("answer");
    ASSERT_TRUE(server->waitForEvents("connected", 2, 20000));
    ASSERT_TRUE(connected(true));
    time_t serverTime = 0;
    EXPECT_EQ(heartbeat(&serverTime), WEBSOCKET_OK);
    EXPECT_EQ(serverTime, kServerTime);
}

TEST_F(OcppClientEndToEnd, AHeldAnswerComesOnlyAfterItsRelease) {
    startServer();
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    server->hold("Heartbeat", 2);
    EXPECT_EQ(heartbeat(), WEBSOCKET_OK);
    std::future<int> second = std::async(std::launch::async, [this] { return heartbeat(); });
    ASSERT_TRUE(server->waitForHeld("Heartbeat", 2, 10000));
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    server->release("Heartbeat", 2);
    EXPECT_EQ(second.get(), WEBSOCKET_OK);

    const std::vector<QJsonObject> calls = server->callEvents("Heartbeat");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].value("occurrence").toInt(), 2);
    EXPECT_LE(CentralSystem::stamp(calls[0]), CentralSystem::stamp(calls[1]));
    EXPECT_LE(CentralSystem::stamp(calls[1]),
              CentralSystem::stamp(server->events("released").front()));
}

TEST_F(OcppClientEndToEnd, ConnectionDroppedDuringCallThenReconnects) {
    startServer();
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    server->setMode("drop");
    EXPECT_EQ(heartbeat(), WEBSOCKET_SOCKET_ERROR);
    server->setMode("answer");
    ASSERT_TRUE(server->waitForEvents("connected", 2, 20000));
    ASSERT_TRUE(connected(true));
    EXPECT_EQ(heartbeat(), WEBSOCKET_OK);
}

// Every replaced socket is deleted by the client thread's polling: one socket remains.
TEST_F(OcppClientEndToEnd, ReconnectsAfterServerRestartWithoutLeakingSockets) {
    startServer();
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    for (size_t round = 2; round <= 3; ++round) {
        server->stop();
        ASSERT_TRUE(connected(false));
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(server->waitForEvents("connected", round, 20000));
        ASSERT_TRUE(connected(true));
        EXPECT_EQ(heartbeat(), WEBSOCKET_OK);
    }
    const auto sockets = [this] {
        return client->call([](OCPPClientServiceV16& f) {
            return static_cast<int>(f.findChildren<QWebSocket*>().size());
        });
    };
    EXPECT_TRUE(waitUntil([&] { return sockets() == 1; }, 5000, 10)) << sockets();
}

TEST_F(OcppClientEndToEnd, FollowsTheNetworkStateDownAndUp) {
    startServer();
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    setLink(0);
    network(NETWORK_DOWN);
    ASSERT_TRUE(server->waitForEvents("disconnected", 1, 20000));
    ASSERT_TRUE(connected(false));
    const int reconnecting = client->call([](OCPPClientServiceV16& f) {
        return static_cast<WebsocketClientServiceV16*>(f.service())->autoReconnect() ? 1 : 0;
    });
    EXPECT_EQ(reconnecting, 0);
    setLink(1);
    network(NETWORK_UP);
    ASSERT_TRUE(server->waitForEvents("connected", 2, 20000));
    ASSERT_TRUE(connected(true));
    EXPECT_EQ(heartbeat(), WEBSOCKET_OK);
}

// The cellular modem's own reconnect interval applies; 0 means at once.
TEST_F(OcppClientEndToEnd, CellularReconnectInterval) {
    setLink(1, 3, 0);
    startServer();
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    ASSERT_TRUE(server->restart());
    ASSERT_TRUE(server->waitForEvents("connected", 2, 20000));
    EXPECT_TRUE(logHas("onDisconnected - Reconnect websocket after 0 seconds"));
}

// A server that stops answering pings: the link is declared lost and opened again.
TEST_F(OcppClientEndToEnd, MissingPongsCloseAndReconnect) {
    transportTiming().minPingIntervalMs = 50;
    transportTiming().maxMissingPongs = 3;
    startServer();
    client->exec([](OCPPClientServiceV16& f) { f.setPingInterval(50); });
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    ASSERT_TRUE(waitUntil([&] { return logHas("pong("); }, 10000, 10));
    ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
    const bool lost = waitUntil([&] { return logHas("Unable to receive PONG"); }, 20000, 10);
    ::kill(server->pid(), SIGCONT);
    ASSERT_TRUE(lost);
    ASSERT_TRUE(server->waitForEvents("connected", 2, 20000));
    ASSERT_TRUE(connected(true));
    EXPECT_FALSE(logHas("m_nPingCount=-"));
}

// ---- TLS ----

class OcppClientTls : public OcppClientEndToEnd {
protected:
    void SetUp() override {
        OcppClientEndToEnd::SetUp();
        cert = root.real("/tmp/cs-cert.pem");
        key = root.real("/tmp/cs-key.pem");
        const RunResult made =
            qv_run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                    "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                   {true, true, 30000});
        ASSERT_TRUE(made.ok()) << made.output;
        secure = true;
        user = "CP1";
        password = "secret";
    }
    std::string cert, key;
};

TEST_F(OcppClientTls, SelfSignedServerIsRefused) {
    startServer(cert, key);
    network(NETWORK_UP);
    ASSERT_TRUE(waitUntil([&] { return logHas("TLS certificate check failed"); }, 20000, 10));
    EXPECT_FALSE(g_websocketConnected);
    EXPECT_TRUE(server->events("connected").empty());
}

TEST_F(OcppClientTls, TrustedThroughTheStationCaFile) {
    std::ifstream in(cert);
    root.writeFile("/mnt/config/ocpp/cacert.pem",
                   std::string(std::istreambuf_iterator<char>(in), {}));
    startServer(cert, key);
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    ASSERT_TRUE(server->waitForEvents("connected", 1, 5000));
    const QJsonObject hello = server->events("connected").front();
    EXPECT_EQ(hello.value("password").toString(), "secret");
    EXPECT_EQ(hello.value("authorization").toString(), "Basic Q1AxOnNlY3JldA==");
    EXPECT_EQ(heartbeat(), WEBSOCKET_OK);
    EXPECT_FALSE(logHas("TLS certificate check failed"));
}

}  // namespace
