// Base of the classes over the control-board segments: one repeating timer that calls
// the subclass's refreshData() while polling is on. The timer lives on the object's
// thread and is only touched there; setPolling() may be called from any thread.
#pragma once

#include <QObject>
#include <atomic>

class QTimer;

class SharedMemory : public QObject {
    Q_OBJECT
public:
    explicit SharedMemory(QObject* parent);

    // Stores both values; starts and stops nothing.
    void setAutoRefresh(bool enabled, int msec);
    // Object's thread only. Start: when auto-refresh is enabled and the timer is idle,
    // starts it with the stored interval. Stop: when enabled and active, stops it.
    void startAutoRefresh();
    void stopAutoRefresh();

    // Any thread. Switches polling on or off: from the object's own thread at once;
    // from another thread no further poll starts once it returns (a poll already
    // running finishes), and the timer itself is started or stopped on its own thread.
    void setPolling(bool on);
    // True while the timer runs; object's thread only.
    bool isAutoRefreshActive() const;

protected:
    // The address of a row of qv_shm_mapping while a real segment is attached to it;
    // null otherwise (the stand-in area of an unattached row is not a segment).
    static void* segmentAddress(int row);

private slots:
    virtual void refreshData() = 0;
    void tick();
    void applyPolling();

private:
    bool autoRefresh_ = false;
    int interval_ = 0;
    QTimer* timer_;
    std::atomic<bool> polling_{true};
};
