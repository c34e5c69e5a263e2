// The reader of the module on "/dev/ttyS1": probes the REYAX, ELATEC and E680
// families, polls the one that answered from a 500 ms timer, tells a presented card
// from a held one, and runs the E680's working-mode duty cycle. Everything, the duty
// cycle's timers included, runs on the thread the reader lives on (the device-service
// thread), so a mode switch never overlaps a poll. One instance per process.
#pragma once

#include <QTimer>

#include "cardreader.h"

// The family of the last successful probe: 0 none yet, 1 REYAX, 2 E680, 3 ELATEC.
extern int module;

class LocalCardReader : public CardReader {
    Q_OBJECT
public:
    explicit LocalCardReader(QObject* parent);
    ~LocalCardReader() override;

    void initialize();
    void openDevice();   // the probe
    void closeDevice();  // state UNKNOWN, signalled
    void resetDevice();  // close, 1 s, probe, with the poll timer stopped meanwhile
    void setAlarm(ReaderAlarmType type);
    void checkTxpConfig();  // "/tmp/rfid-txp" and "/tmp/rfid-offtime" (REYAX)
    void getReaderOnOffTime();
    void startReaderOnTimer();
    void startPolling();
    void stopPolling();
    void enableReaderOnTimer(bool enable);
    void enableReaderOffTimer(bool enable);
    void setWorkingMode(bool on);

    int pollInterval() const { return pollTimer_->interval(); }
    bool isPolling() const { return pollTimer_->isActive(); }
    qint64 readerOnTime() const { return onTime_; }
    qint64 readerOffTime() const { return offTime_; }

public slots:
    void readIdtag();  // one poll
    void applyEnabled(bool enabled) override;
    void playAlarm(ReaderAlarmType type) override;
    void readerOnTimeout();   // an on phase of the duty cycle is over
    void readerOffTimeout();  // an off phase is over

private:
    // Re-polls a card until it is gone or held for 30 re-polls, then reports it.
    void longScan(int (*poll)(char* out, size_t size));

    QTimer* pollTimer_ = nullptr;
    char idBuffer_[21] = {};
    ReaderAlarmType pendingAlarm_ = ALARM_NONE;
    QTimer* onTimer_ = nullptr;
    QTimer* offTimer_ = nullptr;
    qint64 onTime_ = 200;
    qint64 offTime_ = 800;
};
