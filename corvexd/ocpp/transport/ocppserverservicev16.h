// The server facade of the OCPP-J transport: picks its implementation by protocol item,
// holds the server object (the call dispatcher) the implementation creates and passes the
// received calls to it through a queued connection.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QWebSocket>

#include "coretypes.h"

class ChargePointControl;

// The implementation seam of the server facade.
class OCPPServerServiceImplementV16 {
public:
    // The server object, created on the first call with parent as its QObject parent.
    virtual QObject* initialize(QString faultLogPath, QObject* parent) = 0;
    virtual void startThread(ChargePointControl* control) = 0;
    virtual ~OCPPServerServiceImplementV16() = default;
};

class OCPPServerServiceV16 : public QObject {
    Q_OBJECT
public:
    OCPPServerServiceV16(ProtocolItem item, QString faultLogPath, QObject* parent = nullptr);
    ~OCPPServerServiceV16() override;

    // Item 1 (OCPP 1.6J) makes the WebSocket implementation; any other leaves none.
    void initialize(ProtocolItem item, QString faultLogPath);
    void startThread(ChargePointControl* control);
    // The dispatcher; null without implementation.
    QObject* service() const { return server_; }

signals:
    void callReceived(QWebSocket* socket, const QByteArray& message, const QString& uniqueId,
                      const QString& action, const QJsonObject& payload);

private:
    QObject* server_ = nullptr;
    OCPPServerServiceImplementV16* implementation_ = nullptr;
};
