// The one WebSocket of the OCPP-J connection: opens it with the subprotocol, relays its
// state signals, keeps it alive with pings, guards opening and closing with watchdogs and
// turns received messages into CALL, CALLRESULT and CALLERROR signals. Lives on the OCPP
// client thread with its owner (WebsocketClientV16), which starts and stops its timers.
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QWebSocketProtocol>

class QTimer;
class QWebSocket;

// Trusted certificates of the central system besides the system's store, when present.
#define OCPP_CACERT_FILE "/mnt/config/ocpp/cacert.pem"

class WampSocketV16 : public QObject {
    Q_OBJECT
public:
    explicit WampSocketV16(QObject* parent = nullptr);
    // Closes the socket (code 1000) without relaying its last signals.
    ~WampSocketV16() override;

    // Opens a new socket with request (URL and headers); a non-empty protocol is offered
    // as the subprotocol. The previous socket is disconnected from this object, aborted
    // and deleted later, so none of its signals reach the new connection.
    void open(const QNetworkRequest& request, const QString& protocol);
    void close();
    void abort();

    QAbstractSocket::SocketState state() const;
    QAbstractSocket::SocketError error() const;  // -1 without a socket
    QWebSocketProtocol::CloseCode closeCode() const;
    QString stateString() const;
    QString errorString(QAbstractSocket::SocketError error) const;
    QString closeCodeString() const;

    // The current socket, null before the first open. Frames are sent on it.
    QWebSocket* socket() const { return m_websocket; }
    // Number of opens so far: tells a caller whether the socket was replaced.
    quint64 openCount() const { return m_openCount; }

    void startPingPongTimer(bool start);
    // Below 1: no pings. Otherwise at least the minimum ping interval.
    void setPingInterval(int msec);
    int pingInterval() const { return m_nPingInterval; }
    bool isPingTimerActive() const;
    // Pings sent and not yet answered; never negative.
    int pingCount() const { return m_nPingCount; }

    void startCheckConnection(bool start);
    void startCheckDisconnection(bool start);
    bool isCheckConnectionActive() const;
    bool isCheckDisconnectionActive() const;

    // Recognises one received text message (as UTF-8 bytes) and emits its frame signal. A
    // frame nested deeper than kMaxFrameDepth is never parsed. A CALL whose unique id is not
    // a string is dropped; one that is not well-formed (an id over 36 characters, an action
    // that is not a string, a payload that is not an object, or nested too deep) is handed
    // on as malformedCallReceived, to be refused.
    void onMessageReceived(const QByteArray& message);

signals:
    void connected();
    void disconnected();
    void error(QAbstractSocket::SocketError error);
    void callReceived(QWebSocket* socket, const QByteArray& message, const QString& uniqueId,
                      const QString& action, const QJsonObject& payload);
    void callResultReceived(const QByteArray& message, const QString& uniqueId,
                            const QJsonObject& payload);
    void callErrorReceived(const QByteArray& message, const QString& uniqueId,
                           const QString& errorCode, const QString& errorDesc,
                           const QJsonObject& errorDetails);
    void malformedCallReceived(QWebSocket* socket, const QByteArray& message,
                               const QString& uniqueId);
    void socketDisconnectFailed();

private slots:
    void onPong(quint64 elapsedTime, const QByteArray& payload);
    void onSslErrors(const QList<QSslError>& errors);
    void onTextMessageReceived(const QString& message);
    // Binary frames are not OCPP-J: logged and ignored.
    void onBinaryMessageReceived(const QByteArray& message);
    void onTimerPing();
    void onCheckConnection();
    void onCheckDisconnection();

private:
    void retireSocket();
    void startWatchdog(QTimer* timer, bool start);

    QWebSocket* m_websocket = nullptr;
    QTimer* m_pingTimer;
    QTimer* m_connectionTimer;
    QTimer* m_disconnectionTimer;
    int m_nPingCount = 0;
    int m_nPingInterval = 0;
    quint64 m_openCount = 0;
};
