/*
 * Decides when the WebSocket is opened, closed and opened again. Requests and network-up go
 * through updateParameters() to startService(); the client's signals set g_websocketConnected and,
 * after a delay, lead back to startService() with the stored m_request. The delays process this
 * thread's events, so other slots and requests can run inside them; the state test in
 * startService() then keeps a second opening from starting. A disconnect while a call waits for
 * its answer is remembered in m_reconnectPending and handled once the call has returned.
 */
#include "websocketclientservicev16.h"

#include <QElapsedTimer>
#include <algorithm>
#include <climits>

#include "chargepointlog.h"
#include "networkstatus.h"
#include "transporttiming.h"
#include "websocketclientv16.h"
#include "websocketconnected.h"

namespace {

// Active WAN device number of the cellular modem.
constexpr int kCellularDevice = 3;

// Null becomes a null QString, which compares equal to an empty one, so a missing protocol does
// not count as a change from an empty m_protocol.
QString latin1(const char* text) {
    return text ? QString::fromLatin1(text) : QString();
}

}  // namespace

int reconnectDelayMs(const NetworkLinkData& link) {
    // The fixed delay is passed on as it stands, without the clamp below; -1 here would make
    // delayForReconnect() wait forever.
    if (link.active_device != kCellularDevice)
        return transportTiming().reconnectDelayMs.load();
    // The interval comes from another process: saturated, never wrapped.
    const long long ms =
        static_cast<long long>(link.reconnect_interval) * transportTiming().secondMs.load();
    // With secondMs at 1000, an interval of 3000000 gives 3000000000 ms and is cut to INT_MAX
    // (2147483647); an interval of -5 gives 0, so no delay. The result can therefore not become
    // the -1 that means endless waiting.
    return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

void delayForReconnect(int ms) {
    if (ms == 0 || ms < -1)
        return;
    QElapsedTimer clock;
    clock.start();
    // The time is tested between steps, so the wait can overrun ms by the length of the last step.
    // Events handled here may change the connection, so callers must not rely on a state read
    // before the delay.
    while (ms == -1 || clock.elapsed() < ms) {
        pollThreadEvents();
        waitForThreadEvents();
    }
}

WebsocketClientServiceV16::WebsocketClientServiceV16(OCPPClientThreadV16*, bool autoReconnect,
                                                     QObject* parent)
    : QObject(parent), m_client(new WebsocketClientV16(this)), m_autoReconnect(autoReconnect) {
    connect(m_client, &WebsocketClientV16::connected, this,
            &WebsocketClientServiceV16::onConnected);
    connect(m_client, &WebsocketClientV16::disconnected, this,
            &WebsocketClientServiceV16::onDisconnected);
    connect(m_client, &WebsocketClientV16::socketDisconnectFailed, this,
            &WebsocketClientServiceV16::onSocketDisconnectFailed);
    connect(m_client, &WebsocketClientV16::connectFailed, this,
            &WebsocketClientServiceV16::onConnectFailed);
}

WebsocketClientServiceV16::~WebsocketClientServiceV16() {
    // The client is a child and goes with this object; nothing of it may call back here.
    disconnect(m_client, nullptr, this, nullptr);
}

void WebsocketClientServiceV16::updateParameters(OCPPClientServiceData_v16* data) {
    // The slash is added here, so baseUrl is expected without one at its end.
    const QUrl url(data->baseUrl + QLatin1Char('/') + data->identity, QUrl::TolerantMode);
    const QString protocol = latin1(data->protocol);
    // The secure flag is not compared: changing it alone keeps the present connection and takes
    // effect at the next opening.
    const bool changed = url != m_url || protocol != m_protocol || data->user != m_user ||
                         data->password != m_password;
    if (changed) {
        m_url = url;
        m_protocol = protocol;
        m_user = data->user;
        m_password = data->password;
    }
    // Built anew each time, so an Authorization header from earlier credentials cannot linger.
    m_request = QNetworkRequest(m_url);
    if (data->secure && !m_user.isEmpty()) {
        // HTTP Basic authentication: user "a" with password "b" gives "a:b", sent as "Basic YTpi".
        const QByteArray credentials = (m_user + QLatin1Char(':') + m_password).toLatin1();
        m_request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    }
    // If the close is still in progress, the startService() below does nothing; onDisconnected()
    // later opens with the new m_request, provided reconnection is on and the link is up.
    if (changed)
        stopService();
    startService(m_request, m_protocol, false);
}

int WebsocketClientServiceV16::prepareRequest(OCPPClientServiceData_v16* data) {
    PostChargePointLog(6, LOG_MODULE_WEBSOCKET, "%s - action=%s", "prepareRequest",
                       data && data->action ? data->action : "");
    if (data)
        updateParameters(data);
    // 1 does not mean connected: the call that follows waits for the connection itself.
    return 1;
}

void WebsocketClientServiceV16::freeRequest(OCPPClientServiceData_v16*) {}

void WebsocketClientServiceV16::printFault(OCPPClientServiceData_v16*) {}

void WebsocketClientServiceV16::onNetworkStatusChanged(NetworkConnectionStatus status,
                                                       OCPPClientServiceData_v16* data) {
    if (status == NETWORK_DOWN) {
        // Cleared before the close, so that the disconnect it causes does not start a
        // reconnection.
        m_autoReconnect = false;
        stopService();
        return;
    }
    // Overrides the value given to the constructor. Without a record only this flag changes and
    // nothing is opened.
    m_autoReconnect = true;
    if (data)
        updateParameters(data);
}

void WebsocketClientServiceV16::startService(const QNetworkRequest& request,
                                             const QString& protocol, bool force) {
    if (!m_client)
        return;
    const QAbstractSocket::SocketState state = m_client->state();
    // Without force, a socket that is connecting, connected or closing is left alone. This return
    // also keeps m_reconnectPending, so a refused opening does not lose the reconnection still
    // owed.
    if (state != QAbstractSocket::UnconnectedState && !force)
        return;
    m_reconnectPending = false;  // this opening is the reconnection
    PostChargePointLog(6, LOG_MODULE_SYSTEM,
                       "WebsocketClientServiceV16::startService(), state=%d [%s] [%s]",
                       static_cast<int>(state), request.url().toString().toUtf8().constData(),
                       protocol.toUtf8().constData());
    m_client->open(request, protocol);
}

void WebsocketClientServiceV16::stopService() {
    // An opening still in progress is not interrupted.
    if (m_client && m_client->state() == QAbstractSocket::ConnectedState)
        m_client->close();
}

void WebsocketClientServiceV16::restartService(const QNetworkRequest& request,
                                               const QString& protocol, bool force) {
    stopService();
    startService(request, protocol, force);
}

int WebsocketClientServiceV16::getWebSocketState() {
    // Reads the shared flag, not the socket: it changes when the connect, disconnect or error
    // slots run, not when a close is requested.
    return g_websocketConnected ? 1 : 0;
}

void WebsocketClientServiceV16::setPingInterval(int ms) {
    if (m_client)
        m_client->setPingInterval(ms);
}

void WebsocketClientServiceV16::setPDUTimeout(int ms) {
    if (m_client)
        m_client->setPDUTimeout(ms);
}

int WebsocketClientServiceV16::getCallErrorInfo(QString& errorCode, QString& errorDescription,
                                                QString& errorDetails) {
    return m_client ? m_client->getCallErrorInfo(errorCode, errorDescription, errorDetails) : 0;
}

void WebsocketClientServiceV16::onConnected() {
    g_websocketConnected = true;
}

void WebsocketClientServiceV16::delayReconnect(const char* who) {
    const NetworkLinkData link = networkLinkData();
    const int ms = reconnectDelayMs(link);
    // The cellular branch logs the interval as received, which can differ from the clamped delay;
    // the other rounds down, so 1500 ms shows as 1.
    if (link.active_device == kCellularDevice)
        PostChargePointLog(6, LOG_MODULE_WEBSOCKET, "%s - Reconnect websocket after %d seconds",
                           who, link.reconnect_interval);
    else
        PostChargePointLog(6, LOG_MODULE_WEBSOCKET, "%s - Reconnect websocket %d seconds", who,
                           ms / 1000);
    delayForReconnect(ms);
}

void WebsocketClientServiceV16::onDisconnected() {
    g_websocketConnected = false;
    PostChargePointLog(6, LOG_MODULE_SYSTEM,
                       "WebsocketClientServiceV16::onDisconnected(), state=%d",
                       static_cast<int>(m_client->state()));
    stopService();
    // Without a link, reopening is left to the next network-up or request.
    if (!m_autoReconnect || networkLinkData().linkup != 1)
        return;
    // State 2 means sent and unanswered, with waitForResponse() still on the stack. A delay here
    // would run inside that wait and hold up the call's result.
    if (m_client->callState() == 2) {
        // The call waiting for its answer ends first; the delay runs once it has returned.
        m_reconnectPending = true;
        return;
    }
    delayReconnect("onDisconnected");
    startService(m_request, m_protocol, false);
}

int WebsocketClientServiceV16::afterCall(int result) {
    // Queued rather than called directly, so the caller has its result before the delay begins.
    if (m_reconnectPending)
        QMetaObject::invokeMethod(this, &WebsocketClientServiceV16::reconnectAfterCall,
                                  Qt::QueuedConnection);
    return result;
}

void WebsocketClientServiceV16::reconnectAfterCall() {
    // A startService() that ran in between has already opened the socket and cleared the flag.
    if (!m_reconnectPending)
        return;
    m_reconnectPending = false;
    // Tested again because the network may have gone down since the disconnect.
    if (!m_autoReconnect || networkLinkData().linkup != 1)
        return;
    delayReconnect("onDisconnected");
    startService(m_request, m_protocol, false);
}

void WebsocketClientServiceV16::onConnectFailed() {
    g_websocketConnected = false;
    if (!m_autoReconnect || networkLinkData().linkup != 1)
        return;
    delayReconnect("onConnectFailed");
    startService(m_request, m_protocol, false);
}

void WebsocketClientServiceV16::onSocketDisconnectFailed() {
    g_websocketConnected = false;
    if (m_client->state() == QAbstractSocket::UnconnectedState)
        return;
    if (!m_autoReconnect || networkLinkData().linkup != 1)
        return;
    delayReconnect("onSocketDisconnectFailed");
    stopService();
    // Forced, because the old socket has not reached UnconnectedState and a plain start would
    // return at once.
    startService(m_request, m_protocol, true);
}

// The call runs before afterCall() is entered, so a disconnect during it is already noted there. A
// null record gives a null action, which the client replaces with the call's own name.
#define FORWARD_CALL(Name, Request, Response)                                                  \
    int WebsocketClientServiceV16::call___cs__##Name(OCPPClientServiceData_v16* data,          \
                                                     Request* request, Response* response) {   \
        if (!m_client)                                                                         \
            return 11;                                                                         \
        return afterCall(                                                                      \
            m_client->ws_call___cs__##Name(data ? data->action : nullptr, request, response)); \
    }

OCPP_CLIENT_CALLS_V16(FORWARD_CALL)

int WebsocketClientServiceV16::call___cs__Authorize(OCPPClientServiceData_v16* data,
                                                    cs__AuthorizeRequest* request,
                                                    cs__AuthorizeResponseV16* response,
                                                    int timeoutMs) {
    if (!m_client)
        return 11;
    return afterCall(m_client->ws_call___cs__Authorize(data ? data->action : nullptr, request,
                                                       response, timeoutMs));
}
