// The load-management master: serves clients' requests on TCP port 54321 with the
// share of its load-sharing policy, and gives itself its own share every tick. Created
// and used on the load manager's thread only (its sockets and timers live there); the
// list in algorithm() is also read under its mutex by the web report.
//
// Each connection is read on its own, without blocking the thread: a request that comes
// in pieces is gathered up to its 204 bytes, and a silent peer is dropped after the
// request time-out without holding up the others. At most 64 connections wait at once;
// a newcomer beyond that closes the one that has waited longest.
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include "llmenvironment.h"

class ChargePointManager;
class CLoadManagementAlgorithm;
class QTcpServer;
class QTcpSocket;
class QTimer;

class CLoadManagerServer : public QObject {
    Q_OBJECT
public:
    CLoadManagerServer(ChargePointManager* manager, QObject* parent = nullptr);
    CLoadManagerServer(const LLMEnvironment& env, QObject* parent = nullptr);
    ~CLoadManagerServer() override;

    // Enters or refreshes data's station in the list and returns its allotted current.
    int DoLoadManaging(_ChargePointLLMData& data);

    CLoadManagementAlgorithm* algorithm() const { return algorithm_; }
    bool isListening() const;

public slots:
    void acceptConnection();
    void onTimer();
    void OnError(QAbstractSocket::SocketError err);

private:
    void readRequest(QTcpSocket* socket);
    void serve(QTcpSocket* socket, const QByteArray& request);
    void finish(QTcpSocket* socket);
    void refuseSize(QTcpSocket* socket, const QByteArray& bytes);

    LLMEnvironment env_;
    QTcpServer* tcpServer_ = nullptr;
    CLoadManagementAlgorithm* algorithm_ = nullptr;
    QTimer* timer_ = nullptr;
    void forget(QTcpSocket* socket);

    QHash<QTcpSocket*, QByteArray> pending_;  // connections still reading their request
    QList<QTcpSocket*> arrivals_;             // the same, oldest first
};
