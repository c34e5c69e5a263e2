// A load-management client station: every tick, while no connection is open, it
// connects to the master, sends its request and applies the current of the reply. When
// the master cannot be reached, refuses it or does not answer in time, it applies its
// own fallback current. Created and used on the load manager's thread only.
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>

#include "coretypes.h"
#include "llmenvironment.h"

class ChargePointManager;
class QTcpSocket;
class QTimer;

class CLoadManagerClient : public QObject {
    Q_OBJECT
public:
    CLoadManagerClient(ChargePointManager* manager, QObject* parent = nullptr);
    CLoadManagerClient(const LLMEnvironment& env, QObject* parent = nullptr);
    ~CLoadManagerClient() override;

    ChargePointLLMConnectionStatus connectionState() const { return state_; }
    // Stores the state and reports it to the protocol service.
    void setConnectionState(ChargePointLLMConnectionStatus state);
    // setConnectionState only when the state differs.
    void changeConnectionState(ChargePointLLMConnectionStatus state);

    // The master's address as the settings give it; empty when unusable.
    static QString masterAddress(const NetworkLinkData& settings);

public slots:
    void TCPConnected();
    void TCPDisconnected();
    void startRead();
    void onTimer();
    void OnError(QAbstractSocket::SocketError err);

private:
    void deadlineExpired();
    void applyFallback();
    void closeSocket();

    LLMEnvironment env_;
    QTcpSocket* socket_ = nullptr;
    QTimer* timer_ = nullptr;
    QTimer* deadline_ = nullptr;  // connection, then reply time-out
    ChargePointLLMConnectionStatus state_ = LLM_NOT_CONNECTED;
    bool connected_ = false;  // the current attempt got through
    QByteArray reply_;
};
