// The connection manager of the OCPP-J client: keeps the connection's URL, subprotocol
// and credentials, opens the WebSocket before each request and on network-up, closes it
// when the parameters change or the network goes down, reconnects after a disconnect, and
// forwards the ten calls to the WebsocketClientV16 it owns. Created and used on the OCPP
// client thread only.
#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include "coretypes.h"
#include "ocppclientcalls_v16.h"
#include "ocppclientservicedata_v16.h"
#include "ocpppayload_v16.h"

struct NetworkLinkData;
class OCPPClientThreadV16;
class WebsocketClientV16;

class WebsocketClientServiceV16 : public QObject {
    Q_OBJECT
public:
    // clientThread is not used by the transport; it may be null.
    WebsocketClientServiceV16(OCPPClientThreadV16* clientThread, bool autoReconnect,
                              QObject* parent = nullptr);
    ~WebsocketClientServiceV16() override;

    // Takes the record's connection parameters and makes sure a connection is being
    // opened; returns 1.
    int prepareRequest(OCPPClientServiceData_v16* data);
    void freeRequest(OCPPClientServiceData_v16* data);
    void printFault(OCPPClientServiceData_v16* data);
    // Down: no reconnection, the connection is closed. Up: reconnection on, connection
    // opened with the record's parameters.
    void onNetworkStatusChanged(NetworkConnectionStatus status, OCPPClientServiceData_v16* data);

    void startService(const QNetworkRequest& request, const QString& protocol, bool force);
    void stopService();
    void restartService(const QNetworkRequest& request, const QString& protocol, bool force);

    int getWebSocketState();  // 1 connected, 0 not
    void setPingInterval(int ms);
    void setPDUTimeout(int ms);
    int getCallErrorInfo(QString& errorCode, QString& errorDescription, QString& errorDetails);

    bool autoReconnect() const { return m_autoReconnect; }
    const QNetworkRequest& request() const { return m_request; }
    WebsocketClientV16* client() const { return m_client; }

    // WEBSOCKET_RESULT_v16 values; 11 without a call client.
    int call___cs__Authorize(OCPPClientServiceData_v16* data, cs__AuthorizeRequest* request,
                             cs__AuthorizeResponseV16* response, int timeoutMs);
#define OCPP_CLIENT_MEMBER_V16(Name, Request, Response) \
    OCPP_CLIENT_CALL_DECL_V16(Name, Request, Response);
    OCPP_CLIENT_CALLS_V16(OCPP_CLIENT_MEMBER_V16)
#undef OCPP_CLIENT_MEMBER_V16

public slots:
    void onConnected();
    void onDisconnected();
    void onSocketDisconnectFailed();
    // An opening failed: with reconnection on, tried again after the reconnection delay.
    void onConnectFailed();

private:
    void updateParameters(OCPPClientServiceData_v16* data);
    void delayReconnect(const char* who);
    // Passes a call's result on; a reconnection the call held back is queued behind it.
    int afterCall(int result);
    void reconnectAfterCall();

    WebsocketClientV16* m_client;
    bool m_autoReconnect;
    QUrl m_url;
    QString m_protocol;
    QString m_user;
    QString m_password;
    QNetworkRequest m_request;
    bool m_reconnectPending = false;  // a disconnect during a call awaits its reconnection
};

// The reconnection delay in milliseconds for the link's active WAN device: the cellular
// modem's reconnect interval (saturated at INT_MAX ms, negative gives 0), else the fixed
// delay.
int reconnectDelayMs(const NetworkLinkData& link);

// Waits ms milliseconds while processing the calling thread's events in poll steps; 0 or
// a negative value other than -1 returns at once; -1 never returns.
void delayForReconnect(int ms);
