// Entry of the central system's requests into the core. Starts the request side on a
// thread of its own and, one second after that side holds it, emits threadStarted()
// (the first link of the start hand-shake). Request operations run on their caller's
// thread and call the OCPP service found behind the protocol seam, without a lock.
#pragma once

#include <QObject>

#include "coretypes.h"

class ChargePointManager;
class ExecThread;

class ChargePointControl : public QObject {
    Q_OBJECT
public:
    ChargePointControl(ChargePointManager* manager, QObject* parent = nullptr);
    // Stops the control's thread and waits for it; never terminates it.
    ~ChargePointControl() override;

    void initialize();
    // Called by the request side on the control's thread: waits 1 s, then emits
    // threadStarted().
    void setThreadStarted();
    // The OCPP service object behind the seam, walked anew each time; null when any
    // link is missing.
    QObject* serviceObject() const;

    // The wait of setThreadStarted, for tests.
    static void setStartDelayMs(int ms);

signals:
    void threadStarted();

private slots:
    void serviceThreadCallback();

private:
    ChargePointManager* manager_;
    ExecThread* thread_ = nullptr;
};
