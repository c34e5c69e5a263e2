// Entry of the central system's calls towards the charge-point core: a process-wide
// instance that holds the ChargePointControl once the control's thread has started.
// Until the request side is built, starting it only completes the start hand-shake.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <atomic>

class ChargePointControl;
class QWebSocket;

class OCPPServerThreadV16 : public QObject {
    Q_OBJECT
public:
    // The one instance, created on the first call (no parent, never deleted).
    static OCPPServerThreadV16* getInstance();

    // Stores the control and tells it that the request side runs, on the caller's thread.
    void startThread(ChargePointControl* control);
    ChargePointControl* control() const { return control_.load(); }

signals:
    // A CALL received on the OCPP-J connection (relayed from the WebSocket wrapper).
    void callReceived(QWebSocket* socket, const QByteArray& message, const QString& uniqueId,
                      const QString& action, const QJsonObject& payload);

private:
    OCPPServerThreadV16() = default;
    std::atomic<ChargePointControl*> control_{nullptr};
};
