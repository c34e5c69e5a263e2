// The charge point's synchronous OCPP-J calls: one CALL at a time over the WampSocketV16
// it owns, blocking the calling thread (the OCPP client thread, where it lives) until the
// matching answer, the PDU time-out or a disconnect, while that thread's events keep
// flowing. Owned by the connection manager.
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QVariant>

#include "ocppclientcalls_v16.h"
#include "ocpppayload_v16.h"
#include "websocketresult_v16.h"

class WampSocketV16;


// The answer to the pending CALL.
struct CallMessageResponse {
    int messageTypeId = 0;  // 3 CALLRESULT, 4 CALLERROR
    QString resultUniqueId;
    QJsonObject payload;
    QString errorUniqueId;
    QString errorCode;
    QString errorDescription;
    QJsonObject errorDetails;
};

class WebsocketClientV16 : public QObject {
    Q_OBJECT
public:
    explicit WebsocketClientV16(QObject* parent = nullptr);
    ~WebsocketClientV16() override;

    void open(const QNetworkRequest& request, const QString& protocol);
    void close();
    void abort();
    void setPingInterval(int ms);
    void setPDUTimeout(int ms);
    int pduTimeout() const { return m_pduTimeout; }
    QAbstractSocket::SocketState state() const;
    int callState() const { return m_callState; }
    WampSocketV16* socket() const { return m_socket; }

    // A new 36-character unique id.
    static QString getUUID();
    // -1: no deadline. Both keep the thread's events flowing while they wait.
    bool waitForConnected(int msecs);
    bool waitForResponse(int msecs);
    // Sends one CALL [2, new unique id, action, payload]; nothing without a socket.
    void sendMessage(const QString& action, const QMap<QString, QVariant>& payload);
    const QByteArray& lastCall() const { return m_lastCall; }

    // WEBSOCKET_RESULT_v16 of a CALLERROR code; both spellings of the occurrence violation.
    static int getSocketErrorCode(const char* errorCode);
    // The last CALLERROR's code, description and compact details; returns 1.
    int getCallErrorInfo(QString& errorCode, QString& errorDescription, QString& errorDetails);

    // The ten calls: action null means the operation's own action name. The request is
    // only read; the response is filled as the result says (WEBSOCKET_RESULT_v16).
    int ws_call___cs__Authorize(const char* action, cs__AuthorizeRequest* request,
                                cs__AuthorizeResponseV16* response, int timeoutMs);
#define WS_CALL_MEMBER(Name, Request, Response) \
    int ws_call___cs__##Name(const char* action, Request* request, Response* response);
    OCPP_CLIENT_CALLS_V16(WS_CALL_MEMBER)
#undef WS_CALL_MEMBER

signals:
    void connected();
    void disconnected();
    void socketDisconnectFailed();
    // An opening ended without a connection (refused, TLS check failed, time-out).
    void connectFailed();

public slots:
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onCallResultReceived(const QByteArray& message, const QString& uniqueId,
                              const QJsonObject& payload);
    void onCallErrorReceived(const QByteArray& message, const QString& uniqueId,
                             const QString& errorCode, const QString& errorDesc,
                             const QJsonObject& errorDetails);

private:
    template <class Request, class Response, class Ops>
    int call(const Ops& ops, const char* action, Request* request, Response* response,
             int timeoutMs);

    WampSocketV16* m_socket;
    QString m_pendingUniqueId;
    CallMessageResponse m_response;
    QByteArray m_lastCall;
    int m_callState = 0;  // 0 idle, 1 preparing, 2 sent, 3 answered
    bool m_connected = false;
    bool m_openConnected = false;  // the current opening reached the connected state
    int m_pduTimeout;
};
