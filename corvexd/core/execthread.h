// A thread with a 256 KB stack that only runs an event loop; long-lived worker objects
// of the daemon are moved onto one. The owner stops it with quit() and wait(); a thread
// that finishes schedules its own deletion, so an owner that keeps the pointer must
// delete it itself before the loop that would delete it ends (see ~ChargePointControl).
#pragma once

#include <QThread>

class ExecThread : public QThread {
    Q_OBJECT
public:
    explicit ExecThread(QObject* parent = nullptr);

protected:
    void run() override;
};
