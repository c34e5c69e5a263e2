// The OCPP-J client's watchdogs and forced reopening on the test's main thread, against
// peers that misbehave: a listener that never answers the opening handshake, and one that
// answers it and then never reads again, so that a big message and a close stay pending.
#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QWebSocket>

#include "link_up.h"
#include "messageserializev16.h"
#include "qt_test_app.h"
#include "raw_server.h"
#include "sandbox.h"
#include "tcp_listener.h"
#include "transporttiming.h"
#include "wampsocketv16.h"
#include "websocketclientservicev16.h"
#include "websocketclientv16.h"
#include "websocketconnected.h"

namespace {

constexpr const char* kLog = "/mnt/config/qv/log/corvexd.log";
// More than the socket buffers of a peer that does not read can take.
constexpr int kBigMessage = 16 << 20;

class Watchdogs : public SandboxTest {
protected:
    void SetUp() override {
        quickTransportWithLinkUp();
        transportTiming().watchdogMs = 300;
    }
    bool logHas(const std::string& text) const {
        return root.exists(kLog) && root.readFile(kLog).find(text) != std::string::npos;
    }
    static QNetworkRequest request(const TcpListener& peer) {
        return QNetworkRequest(QUrl(QString::fromStdString(peer.url() + "/CP1")));
    }
    // Events processed as the client thread does, deferred deletes included.
    static bool pollUntil(const std::function<bool()>& condition, int timeout_ms) {
        return processEventsUntil(
            [&] {
                pollThreadEvents();
                return condition();
            },
            timeout_ms);
    }
};

TEST_F(Watchdogs, DisconnectionWatchdogReportsACloseThatDoesNotComplete) {
    TcpListener peer(TcpListener::Mode::Mute);
    ASSERT_TRUE(peer.listening());
    WebsocketClientV16 client;
    QSignalSpy failed(&client, &WebsocketClientV16::socketDisconnectFailed);
    client.open(request(peer), "ocpp1.6");
    ASSERT_TRUE(client.waitForConnected(5000));
    client.socket()->socket()->sendBinaryMessage(QByteArray(kBigMessage, 'x'));
    client.close();
    ASSERT_TRUE(pollUntil([&] { return failed.count() == 1; }, 10000));
    EXPECT_NE(client.state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(logHas("Disconnection timeout (SocketState=ClosingState)"));
}

TEST_F(Watchdogs, ExpiryLeavesASettledSocketAlone) {
    RawServer server;
    ASSERT_TRUE(server.listening());
    WampSocketV16 socket;
    QSignalSpy connected(&socket, &WampSocketV16::connected);
    QSignalSpy disconnected(&socket, &WampSocketV16::disconnected);
    QSignalSpy failed(&socket, &WampSocketV16::socketDisconnectFailed);
    socket.open(QNetworkRequest(server.url()), "ocpp1.6");
    ASSERT_TRUE(pollUntil([&] { return connected.count() == 1; }, 10000));

    socket.startCheckConnection(true);
    ASSERT_TRUE(pollUntil([&] { return !socket.isCheckConnectionActive(); }, 10000));
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(disconnected.count(), 0);
    EXPECT_FALSE(logHas("Connection timeout"));

    socket.abort();
    socket.startCheckDisconnection(true);
    ASSERT_TRUE(pollUntil([&] { return !socket.isCheckDisconnectionActive(); }, 10000));
    EXPECT_EQ(failed.count(), 0);
    EXPECT_FALSE(logHas("Disconnection timeout"));
}

// A socket still opening has no connection to send a close frame on: it is aborted (a
// client torn down in the middle of an opening closes its socket this way).
TEST_F(Watchdogs, CloseOfASocketStillOpeningAbortsIt) {
    TcpListener hanging(TcpListener::Mode::Hold);
    ASSERT_TRUE(hanging.listening());
    WampSocketV16 socket;
    socket.open(request(hanging), "ocpp1.6");
    ASSERT_EQ(socket.state(), QAbstractSocket::ConnectingState);
    socket.close();
    EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
}

// A reopening replaces a socket that never reported its disconnect: until the new socket
// is connected, a call neither counts it as connected nor sends on it.
TEST_F(Watchdogs, ReopeningWhileConnectedWaitsForTheNewSocket) {
    transportTiming().connectWaitMs = 300;
    RawServer server;
    ASSERT_TRUE(server.listening());
    TcpListener hanging(TcpListener::Mode::Hold);
    ASSERT_TRUE(hanging.listening());
    WebsocketClientV16 client;
    client.setPDUTimeout(300);
    client.open(QNetworkRequest(server.url()), "ocpp1.6");
    ASSERT_TRUE(client.waitForConnected(5000));
    client.open(request(hanging), "ocpp1.6");
    cs__HeartbeatRequest heartbeat;
    cs__HeartbeatResponse response;
    EXPECT_EQ(client.ws_call___cs__Heartbeat(nullptr, &heartbeat, &response),
              WEBSOCKET_SOCKET_TIMEOUT);
}

// New credentials close the connection; the close stays pending, so the disconnection
// watchdog has the manager open a new socket by force, with the new header.
TEST_F(Watchdogs, CloseThatDoesNotCompleteIsReopenedByForce) {
    TcpListener peer(TcpListener::Mode::Mute);
    ASSERT_TRUE(peer.listening());
    WebsocketClientServiceV16 manager(nullptr, false);
    OCPPClientServiceData_v16 data;
    data.protocol = "ocpp1.6";
    data.secure = true;
    data.user = QStringLiteral("CP1");
    data.password = QStringLiteral("secret");
    data.baseUrl = QString::fromStdString(peer.url());
    data.identity = QStringLiteral("CP1");
    manager.onNetworkStatusChanged(NETWORK_UP, &data);
    ASSERT_TRUE(pollUntil([] { return g_websocketConnected.load(); }, 10000));

    manager.client()->socket()->socket()->sendBinaryMessage(QByteArray(kBigMessage, 'x'));
    data.password = QStringLiteral("changed");
    manager.prepareRequest(&data);
    ASSERT_TRUE(pollUntil([&] { return peer.requests().size() == 2; }, 10000));
    ASSERT_TRUE(pollUntil([] { return g_websocketConnected.load(); }, 10000));
    EXPECT_TRUE(logHas("Disconnection timeout (SocketState=ClosingState)"));
    EXPECT_TRUE(logHas("onSocketDisconnectFailed - Reconnect websocket"));
    const std::vector<std::string> requests = peer.requests();
    EXPECT_NE(requests[0].find("Authorization: Basic Q1AxOnNlY3JldA=="), std::string::npos);
    EXPECT_NE(requests[1].find("Authorization: Basic Q1AxOmNoYW5nZWQ="), std::string::npos);
}

}  // namespace
