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
#include "tcp_listener.h"
#include "transporttiming.h"
#include "wait_until.h"
#include "websocketclientservicev16.h"
#include "websocketclientv16.h"
#include "websocketconnected.h"

namespace {

constexpr time_t kServerTime = 1893553445;  // 2030-01-02T03:04:05Z, the server's clock
// The client's log inside the sandbox. Several tests read it as the only evidence of steps that
// neither the results nor the server's events show.
constexpr const char* kLog = "/mnt/config/qv/log/corvexd.log";

using Clock = std::chrono::steady_clock;

// The cast truncates towards zero, so a gap of 1499.9 ms counts as 1499 and fails a lower bound of
// 1500.
long long msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A test adjusts timing and link data first, then starts the peer and the client, then reports
// NETWORK_UP to open the connection. Facade calls run on the client thread through client->exec or
// client->call, while the test thread watches the connection flag, the log and the server's
// events.
class OcppClientEndToEnd : public SandboxTest {
protected:
    // These are short defaults for every test. A test that needs other timing overrides it before
    // startServer or startClient, so that the new client thread finds the values in place.
    void SetUp() override {
        TransportTiming& t = transportTiming();
        t.reconnectDelayMs = 100;
        t.errorPauseMs = 20;
        t.watchdogMs = 5000;
        t.connectWaitMs = 10000;
        setLink(1);
        // The flag is global and outlives a test. A true left by an earlier one would let
        // connected(true) succeed before this client has opened anything.
        g_websocketConnected = false;
    }
    // The client goes first, while its server is still running, and the server's failures are read
    // after that, so they also cover what happened during the client's shutdown. Tests against a
    // plain listener have no server.
    void TearDown() override {
        client.reset();
        if (server) {
            EXPECT_EQ(server->failures(), "");
            server.reset();
        }
    }

    // The other fields of the link data stay zero. The interval is the reconnect interval that the
    // cellular test relies on, with device 3.
    void setLink(int linkup, int device = 1, int interval = 0) {
        NetworkLinkData link{};
        link.linkup = linkup;
        link.active_device = device;
        link.reconnect_interval = interval;
        setNetworkLinkData(link);
    }
    // The client is created only once the server has started. An ASSERT in here returns from this
    // helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void startServer(std::string cert = "", std::string key = "") {
        server = std::make_unique<CentralSystem>(root, std::move(cert), std::move(key));
        ASSERT_TRUE(server->start());
        client = std::make_unique<ClientThread>();
    }
    // The client alone, for a peer that is not the central system.
    void startClient(const std::string& url) {
        // With no server object, data() falls back to this URL, so it is set before the client
        // exists.
        peerUrl = url;
        client = std::make_unique<ClientThread>();
    }
    // Built anew for each use from the fixture's current members: a test that changes the password
    // affects the next request without further steps. The action may be null, as in network().
    OCPPClientServiceData_v16 data(const char* action) const {
        return requestData(server ? server->url() : peerUrl, action, secure, user, password);
    }
    // The data is a local of the lambda, so the pointer handed to the facade is valid only during
    // that call.
    void network(NetworkConnectionStatus status) {
        client->exec([this, status](OCPPClientServiceV16& facade) {
            OCPPClientServiceData_v16 d = data(nullptr);
            facade.onNetworkStatusChanged(status, &d);
        });
    }
    // The flag alone cannot tell a new connection from the old one that is not yet noticed as
    // lost. Tests of a reconnection therefore wait for the server's next "connected" event first,
    // or for the flag to fall, and then for this.
    static bool connected(bool up, int timeout_ms = 20000) {
        return waitUntil([up] { return g_websocketConnected == up; }, timeout_ms, 5);
    }
    // A heartbeat as the client thread sends it: prepare, call.
    int heartbeat(time_t* serverTime = nullptr) {
        // Returns the result of the call itself. The server time is copied out whatever that
        // result is, so it means something only after WEBSOCKET_OK.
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
    // A log that does not exist yet counts as not containing the text, so this can be polled from
    // the start.
    bool logHas(const std::string& text) const {
        return root.exists(kLog) && root.readFile(kLog).find(text) != std::string::npos;
    }
    // Gives the offset of the first occurrence, for comparing the order of two messages, or npos
    // if the text or the log is missing.
    size_t logPosition(const std::string& text) const {
        return root.exists(kLog) ? root.readFile(kLog).find(text) : std::string::npos;
    }

    std::string peerUrl;
    bool secure = false;
    QString user, password;
    std::unique_ptr<CentralSystem> server;
    // Declared after the server, so that plain member destruction, which runs in reverse order,
    // also ends the client first.
    std::unique_ptr<ClientThread> client;
};

// All ten calls run in one piece on the client thread over a single connection. The answers are
// checked there, and what the server received is checked afterwards.
TEST_F(OcppClientEndToEnd, TenCallsRoundTripWithParsedAnswers) {
    user = "CP1";  // over plain ws no credentials go out
    password = "secret";
    ASSERT_NO_FATAL_FAILURE(startServer());
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    // The server is another process, so its event may arrive after the client's flag is already
    // up; front() below needs at least one event.
    ASSERT_TRUE(server->waitForEvents("connected", 1, 5000));
    const QJsonObject hello = server->events("connected").front();
    EXPECT_EQ(hello.value("protocol").toString(), "ocpp1.6");
    EXPECT_EQ(hello.value("identity").toString(), "CP1");
    // The event must carry the key with a JSON null: a missing key would give an undefined value,
    // for which isNull() is false.
    EXPECT_TRUE(hello.value("authorization").isNull());

    // The requests refer to these arrays and to the meter structures below. They belong to the
    // test function and so outlive the lambda that uses them.
    char tag[] = "TAG1", vendor[] = "Quovant", model[] = "QV-AC", vendorId[] = "com.example",
         hello_[] = "hello", value[] = "1234";
    timeval now{1700000000, 0};
    cs__SampledValue sampled;
    sampled.value = value;
    cs__MeterValue meter;
    meter.timestamp = now;
    // Count and pointer must agree: one sampled value here, and likewise one meter value in the
    // MeterValues request, which points to this structure.
    meter.sampledValueCount = 1;
    meter.sampledValue = &sampled;

    const int results = client->call([&](OCPPClientServiceV16& f) {
        int failures = 0;
        // Records a failure and carries on, so one bad answer does not hide the others. The ASSERT
        // macros would not compile in this lambda, because they return nothing while it returns an
        // int.
        auto check = [&](const char* what, bool ok) {
            if (!ok) {
                ++failures;
                ADD_FAILURE() << what;
            }
        };
        OCPPClientServiceData_v16 d = data(nullptr);
        // One preparation serves all ten calls, unlike heartbeat(), which prepares each time. The
        // action is null here, yet each call must still go out under its own name, as the list of
        // actions below verifies.
        f.prepareRequest(&d);

        cs__AuthorizeRequest auth;
        auth.idTag = tag;
        cs__AuthorizeResponseV16 authR;
        // The order of the conditions matters: the result comes first, then each pointer is tested
        // before it is followed.
        check("Authorize", f.call___cs__Authorize(&d, &auth, &authR, 0) == 0 && authR.idTagInfo &&
                               authR.idTagInfo->parentIdTag &&
                               std::string(authR.idTagInfo->parentIdTag) == "PARENT1");
        // Answers with pointers in them are freed after their check, since the check still reads
        // them. Those of BootNotification and Heartbeat are used only for plain values and need no
        // such step.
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
        // The server answers with the sent text behind "echo:", so "hello" must come back as
        // "echo:hello", which shows that the data made the whole trip.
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
        // The id that StartTransaction was just answered with.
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
    // Must stop the test on a mismatch, because the loop below indexes ten action names and
    // calls[1] is read after it.
    ASSERT_EQ(calls.size(), 10u);
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].value("action").toString(), actions[i]);
    // Index 1 is the BootNotification; its vendor shows that the fields of a request, and not just
    // its name, reached the server.
    EXPECT_EQ(calls[1].value("payload").toObject().value("chargePointVendor").toString(),
              "Quovant");
    // Still one connection: none of the ten calls made the client reopen it.
    EXPECT_EQ(server->events("connected").size(), 1u);
}

// An error answer is still an answer, so the call returns a result specific to the code, such as 2
// for NotSupported or 10 for InternalError, and not one of the socket errors.
TEST_F(OcppClientEndToEnd, CallErrorsGiveTheirResults) {
    ASSERT_NO_FATAL_FAILURE(startServer());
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

// An unanswered call ends with the socket error, not with the timeout result that a call gets when
// no connection comes up in time. The second "connected" event shows that the client then gave up
// the old connection.
TEST_F(OcppClientEndToEnd, PduTimeoutThenReconnects) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    client->exec([](OCPPClientServiceV16& f) { f.setPDUTimeout(300); });
    server->setMode("silent");
    EXPECT_EQ(heartbeat(), WEBSOCKET_SOCKET_ERROR);
    // Set before the reconnection is awaited, so that the next heartbeat meets a server that
    // answers again.
    server->setMode("answer");
    ASSERT_TRUE(server->waitForEvents("connected", 2, 20000));
    ASSERT_TRUE(connected(true));
    time_t serverTime = 0;
    EXPECT_EQ(heartbeat(&serverTime), WEBSOCKET_OK);
    EXPECT_EQ(serverTime, kServerTime);
}

TEST_F(OcppClientEndToEnd, AHeldAnswerComesOnlyAfterItsRelease) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    // Only the second heartbeat is held; the first is answered at once and shows that the hold
    // counts occurrences.
    server->hold("Heartbeat", 2);
    EXPECT_EQ(heartbeat(), WEBSOCKET_OK);
    // The call blocks until its answer comes, so it needs a thread of its own while this one
    // releases the answer.
    std::future<int> second = std::async(std::launch::async, [this] { return heartbeat(); });
    // Without this wait the check below would prove nothing, as the call might not have reached
    // the server yet.
    ASSERT_TRUE(server->waitForHeld("Heartbeat", 2, 10000));
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    server->release("Heartbeat", 2);
    EXPECT_EQ(second.get(), WEBSOCKET_OK);

    const std::vector<QJsonObject> calls = server->callEvents("Heartbeat");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].value("occurrence").toInt(), 2);
    // The server's stamps must run first call, second call, release. Equal stamps are allowed,
    // since neighbouring events can fall on the same tick.
    EXPECT_LE(CentralSystem::stamp(calls[0]), CentralSystem::stamp(calls[1]));
    EXPECT_LE(CentralSystem::stamp(calls[1]),
              CentralSystem::stamp(server->events("released").front()));
}

// The call ends as soon as the drop is noticed; the reconnection delay follows it.
TEST_F(OcppClientEndToEnd, ConnectionDroppedDuringCallReturnsThenReconnects) {
    // Far above the 500 ms limit checked below, so a call that waited for the delay before
    // returning would fail clearly. It is also what makes the log say "3 seconds".
    transportTiming().reconnectDelayMs = 3000;
    ASSERT_NO_FATAL_FAILURE(startServer());
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    server->setMode("drop");
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(heartbeat(), WEBSOCKET_SOCKET_ERROR);
    // About one poll step (100 ms) and the error pause; the reconnection delay is far longer.
    EXPECT_LT(msBetween(start, Clock::now()), 500);
    server->setMode("answer");
    ASSERT_TRUE(server->waitForEvents("connected", 2, 20000));
    ASSERT_TRUE(connected(true));
    const size_t callFailed = logPosition("Websocket error occurred (SocketError=Unknown");
    const size_t delayed = logPosition("onDisconnected - Reconnect websocket 3 seconds");
    ASSERT_NE(callFailed, std::string::npos);
    // Needed before the comparison: npos is the largest value, so a missing delay message would
    // otherwise pass as coming later.
    ASSERT_NE(delayed, std::string::npos);
    EXPECT_LT(callFailed, delayed);
    EXPECT_EQ(heartbeat(), WEBSOCKET_OK);
}

// Every replaced socket is deleted by the client thread's polling: one socket remains.
TEST_F(OcppClientEndToEnd, ReconnectsAfterServerRestartWithoutLeakingSockets) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    // The server's events add up over its restarts, so the round is also the number of "connected"
    // events expected: 2 after the first restart, 3 after the second.
    for (size_t round = 2; round <= 3; ++round) {
        server->stop();
        // The drop must be seen before the server returns, otherwise the flag of the old
        // connection could pass for the new one.
        ASSERT_TRUE(connected(false));
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(server->waitForEvents("connected", round, 20000));
        ASSERT_TRUE(connected(true));
        EXPECT_EQ(heartbeat(), WEBSOCKET_OK);
    }
    // Counted on the client thread, which owns these objects. The search covers children at every
    // depth below the facade.
    const auto sockets = [this] {
        return client->call([](OCPPClientServiceV16& f) {
            return static_cast<int>(f.findChildren<QWebSocket*>().size());
        });
    };
    EXPECT_TRUE(waitUntil([&] { return sockets() == 1; }, 5000, 10)) << sockets();
}

TEST_F(OcppClientEndToEnd, FollowsTheNetworkStateDownAndUp) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    // The link data changes before the status is reported, so both agree when the client handles
    // the change; the way back up keeps the same order.
    setLink(0);
    network(NETWORK_DOWN);
    ASSERT_TRUE(server->waitForEvents("disconnected", 1, 20000));
    ASSERT_TRUE(connected(false));
    const int reconnecting = client->call([](OCPPClientServiceV16& f) {
        return static_cast<WebsocketClientServiceV16*>(f.service())->autoReconnect() ? 1 : 0;
    });
    // After a reported network loss the client must not try to reopen by itself; the later
    // NETWORK_UP starts the connection again.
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
    ASSERT_NO_FATAL_FAILURE(startServer());
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    ASSERT_TRUE(server->restart());
    ASSERT_TRUE(server->waitForEvents("connected", 2, 20000));
    // The interval of 0 from the link data appears here, not the 100 ms delay set for the fixture.
    EXPECT_TRUE(logHas("onDisconnected - Reconnect websocket after 0 seconds"));
}

// A server that stops answering pings: the link is declared lost and opened again.
TEST_F(OcppClientEndToEnd, MissingPongsCloseAndReconnect) {
    // Lowered together with the ping interval set below, so that three missing pongs take a
    // fraction of a second.
    transportTiming().minPingIntervalMs = 50;
    transportTiming().maxMissingPongs = 3;
    ASSERT_NO_FATAL_FAILURE(startServer());
    client->exec([](OCPPClientServiceV16& f) { f.setPingInterval(50); });
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    // A first pong proves that pings work, so that their later absence can only come from stopping
    // the server.
    ASSERT_TRUE(waitUntil([&] { return logHas("pong("); }, 10000, 10));
    // SIGSTOP freezes the process while the kernel keeps its TCP connection open. The client sees
    // no disconnect, only silence, which is the case the pongs are there for.
    ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
    // The outcome is kept and asserted after SIGCONT, so that a failed wait does not leave the
    // server frozen for the teardown.
    const bool lost = waitUntil([&] { return logHas("Unable to receive PONG"); }, 20000, 10);
    ::kill(server->pid(), SIGCONT);
    ASSERT_TRUE(lost);
    ASSERT_TRUE(server->waitForEvents("connected", 2, 20000));
    ASSERT_TRUE(connected(true));
    // No log line may show the ping counter below zero.
    EXPECT_FALSE(logHas("m_nPingCount=-"));
}

// A server that takes the connection but never answers the handshake: every call that
// gives up waiting aborts the opening, and the next attempt follows one delay later.
TEST_F(OcppClientEndToEnd, FailedOpeningsAreOneDelayApart) {
    constexpr int kWait = 200, kDelay = 1500;
    transportTiming().connectWaitMs = kWait;
    transportTiming().reconnectDelayMs = kDelay;
    // Long enough to stay out of the way: only the calls that give up may abort an opening here.
    transportTiming().watchdogMs = 60000;
    TcpListener listener(TcpListener::Mode::Hold);
    ASSERT_TRUE(listener.listening());
    startClient(listener.url());
    network(NETWORK_UP);
    ASSERT_TRUE(listener.waitForAccepts(1, 10000));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(heartbeat(), WEBSOCKET_SOCKET_TIMEOUT);
    // One attempt from NETWORK_UP and one after each of the two calls that gave up.
    ASSERT_TRUE(listener.waitForAccepts(3, 10000));
    const std::vector<Clock::time_point> attempts = listener.accepts();
    for (size_t i = 1; i < attempts.size(); ++i) {
        SCOPED_TRACE(i);
        const long long gap = msBetween(attempts[i - 1], attempts[i]);
        EXPECT_GE(gap, kDelay);
        // With these values a gap must lie from 1500 ms to below 200 + 1500 + 750 = 2450 ms. Two
        // delays in a row would take at least 3000 ms and fail.
        EXPECT_LT(gap, kWait + kDelay + kDelay / 2);
    }
    EXPECT_FALSE(g_websocketConnected);
}

// ---- Watchdogs ----

// An opening that hangs is aborted when the connection watchdog expires and tried again.
TEST_F(OcppClientEndToEnd, ConnectionWatchdogAbortsAHangingOpening) {
    transportTiming().watchdogMs = 300;
    TcpListener listener(TcpListener::Mode::Hold);
    ASSERT_TRUE(listener.listening());
    startClient(listener.url());
    network(NETWORK_UP);
    // No call is made in this test, so a second attempt can only follow from the watchdog ending
    // the first.
    ASSERT_TRUE(listener.waitForAccepts(2, 10000));
    EXPECT_TRUE(logHas("Connection timeout (SocketState=ConnectingState)"));
    EXPECT_TRUE(logHas("onDisconnected - Reconnect websocket"));
    EXPECT_FALSE(g_websocketConnected);
}

// The server stops altogether: the pings go unanswered and the connection is closed (the
// close frame goes out and the socket is closed without waiting for the peer). The
// openings that follow hang at the stopped server until the connection watchdog aborts
// them, and no call goes out until the server is back.
TEST_F(OcppClientEndToEnd, MissingPongsWithTheServerKeptStopped) {
    TransportTiming& t = transportTiming();
    t.minPingIntervalMs = 50;
    t.maxMissingPongs = 3;
    t.watchdogMs = 1000;
    // Shorter than the watchdog, so the heartbeat below can give up on its own wait while an
    // opening still hangs.
    t.connectWaitMs = 300;
    ASSERT_NO_FATAL_FAILURE(startServer());
    client->exec([](OCPPClientServiceV16& f) { f.setPingInterval(50); });
    network(NETWORK_UP);
    ASSERT_TRUE(connected(true));
    ASSERT_TRUE(waitUntil([&] { return logHas("pong("); }, 10000, 10));
    ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
    // Resumes the server on every way out of the test, a failed ASSERT included, before TearDown
    // has to stop it. A second SIGCONT to a running process does nothing.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server->pid()};

    EXPECT_TRUE(waitUntil([&] { return logHas("Unable to receive PONG"); }, 20000, 10));
    EXPECT_TRUE(connected(false));
    // The kernel still accepts TCP connections for a stopped process, so these openings get past
    // the connect and hang in the handshake, hence ConnectingState.
    EXPECT_TRUE(waitUntil(
        [&] { return logHas("Connection timeout (SocketState=ConnectingState)"); }, 20000, 10));
    EXPECT_EQ(heartbeat(), WEBSOCKET_SOCKET_TIMEOUT);
    EXPECT_FALSE(g_websocketConnected);

    ASSERT_EQ(::kill(server->pid(), SIGCONT), 0);
    ASSERT_TRUE(connected(true));
    EXPECT_EQ(heartbeat(), WEBSOCKET_OK);
    // Exactly one heartbeat arrived: the one that timed out was not sent late, after the
    // connection came back.
    EXPECT_EQ(server->inbound("Heartbeat").size(), 1u);
}

// ---- TLS ----

class OcppClientTls : public OcppClientEndToEnd {
protected:
    void SetUp() override {
        OcppClientEndToEnd::SetUp();
        // Real paths, because openssl and the server are processes of their own that open these
        // files.
        cert = root.real("/tmp/cs-cert.pem");
        key = root.real("/tmp/cs-key.pem");
        RunOptions options;
        options.capture_output = true;
        options.merge_stderr = true;
        options.timeout_ms = 30000;
        const RunResult made =
            qv_run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                    "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                   options);
        ASSERT_TRUE(made.ok()) << made.output;
        secure = true;
        user = "CP1";
        password = "secret";
    }
    // The server's certificate trusted through the station's CA file, then connected.
    void connectTrusted() {
        // A self-signed certificate is its own issuer, so the file itself serves as the CA file.
        // It is written before startServer creates the client.
        std::ifstream in(cert);
        root.writeFile("/mnt/config/ocpp/cacert.pem",
                       std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_NO_FATAL_FAILURE(startServer(cert, key));
        network(NETWORK_UP);
        ASSERT_TRUE(connected(true));
        ASSERT_TRUE(server->waitForEvents("connected", 1, 5000));
    }
    std::string cert, key;
};

// No CA file is written here, which is the only difference in setup from the trusted case.
TEST_F(OcppClientTls, SelfSignedServerIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startServer(cert, key));
    network(NETWORK_UP);
    ASSERT_TRUE(waitUntil([&] { return logHas("TLS certificate check failed"); }, 20000, 10));
    EXPECT_FALSE(g_websocketConnected);
    // The WebSocket handshake comes after TLS, so a refused certificate means the server never
    // sees a client connect.
    EXPECT_TRUE(server->events("connected").empty());
}

// New credentials close the connection; the reconnection carries the new header.
TEST_F(OcppClientTls, ChangedPasswordReopensWithTheNewHeader) {
    ASSERT_NO_FATAL_FAILURE(connectTrusted());
    if (HasFatalFailure())
        return;
    // Changed while connected; the next data() carries it. Preparing a request is enough to
    // trigger the reopening, so no call is made.
    password = "changed";
    client->exec([this](OCPPClientServiceV16& facade) {
        OCPPClientServiceData_v16 d = data("Heartbeat");
        facade.prepareRequest(&d);
    });
    ASSERT_TRUE(server->waitForEvents("connected", 2, 20000));
    EXPECT_EQ(server->events("disconnected").size(), 1u);
    const QJsonObject again = server->events("connected").at(1);
    EXPECT_EQ(again.value("password").toString(), "changed");
    // A Basic header is the Base64 form of user, colon and password, so it must differ from the
    // one sent before the change.
    EXPECT_EQ(again.value("authorization").toString(), "Basic Q1AxOmNoYW5nZWQ=");
    ASSERT_TRUE(connected(true));
    EXPECT_EQ(heartbeat(), WEBSOCKET_OK);
    // The heartbeat prepares again with the same password, and unchanged credentials must not
    // reopen the connection.
    EXPECT_EQ(server->events("connected").size(), 2u);
}

TEST_F(OcppClientTls, TrustedThroughTheStationCaFile) {
    ASSERT_NO_FATAL_FAILURE(connectTrusted());
    if (HasFatalFailure())
        return;
    const QJsonObject hello = server->events("connected").front();
    EXPECT_EQ(hello.value("password").toString(), "secret");
    EXPECT_EQ(hello.value("authorization").toString(), "Basic Q1AxOnNlY3JldA==");
    EXPECT_EQ(heartbeat(), WEBSOCKET_OK);
    EXPECT_FALSE(logHas("TLS certificate check failed"));
}

}  // namespace
