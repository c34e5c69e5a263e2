// The reader of a unit without a module: a tester writes a card id into
// "/dev/shm/simutagid" and the reader, polling every 500 ms, claims the file by
// renaming it, reports the id and deletes it. A file is claimed once it ends with a
// line feed or has not changed since the previous poll, so an id still being written
// is never reported. Lives on the device-service thread.
#pragma once

#include <sys/types.h>
#include <QTimer>

#include "cardreader.h"

class SimulatedCardReader : public CardReader {
    Q_OBJECT
public:
    explicit SimulatedCardReader(QObject* parent);

    void initialize();
    void startPolling();
    void stopPolling();
    bool isPolling() const { return pollTimer_->isActive(); }

public slots:
    void readIdtag();  // one poll
    void applyEnabled(bool enabled) override;
    void playAlarm(ReaderAlarmType) override {}

private:
    QTimer* pollTimer_ = nullptr;
    // Size and change time of the file at the previous poll; size -1 for none.
    off_t lastSize_ = -1;
    long long lastChange_ = 0;
};
