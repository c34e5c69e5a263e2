/*
 * Drives the subclass's refreshData() from a timer: setPolling() records the request in an atomic
 * flag, applyPolling() starts or stops the timer on the object's thread, and tick() leads to the
 * refresh. setAutoRefresh() has to come first, since starting and stopping do nothing until it has
 * enabled auto-refresh.
 */
#include "sharedmemory.h"

#include <QThread>
#include <QTimer>

#include "qv_shm.h"

SharedMemory::SharedMemory(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    connect(timer_, &QTimer::timeout, this, &SharedMemory::tick);
}

void SharedMemory::setAutoRefresh(bool enabled, int msec) {
    autoRefresh_ = enabled;
    interval_ = msec;
}

void SharedMemory::startAutoRefresh() {
    if (autoRefresh_ && !timer_->isActive())
        timer_->start(interval_);
}

void SharedMemory::stopAutoRefresh() {
    if (autoRefresh_ && timer_->isActive())
        timer_->stop();
}

bool SharedMemory::isAutoRefreshActive() const {
    return timer_->isActive();
}

void SharedMemory::setPolling(bool on) {
    polling_.store(on);
    if (QThread::currentThread() == thread())
        applyPolling();
    else
        QMetaObject::invokeMethod(this, "applyPolling", Qt::QueuedConnection);
}

void SharedMemory::applyPolling() {
    // The latest request wins when several were queued.
    if (polling_.load())
        startAutoRefresh();
    else
        stopAutoRefresh();
}

void SharedMemory::tick() {
    // A timeout can still fire after another thread cleared the flag but before the queued
    // applyPolling() runs; this test drops it.
    if (polling_.load())
        refreshData();
}

void* SharedMemory::segmentAddress(int row) {
    if (row < 0 || row >= QV_SHM_ROWS || qv_shm_mapping[row].shmid == -1)
        return nullptr;
    return qv_shm_mapping[row].address;
}
