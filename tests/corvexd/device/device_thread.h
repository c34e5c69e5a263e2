// A device object on a thread of its own, as the device service runs it; deleted on
// that thread before the thread ends.
#pragma once

#include <QMetaObject>
#include <QThread>

template <class T>
class OnThread {
public:
    explicit OnThread(T* object, QThread::Priority priority = QThread::InheritPriority)
        : object_(object) {
        object_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::started, object_, &T::startService);
        thread_.start(priority);
    }
    ~OnThread() {
        object_->deleteLater();
        thread_.quit();
        thread_.wait();
    }
    T* operator->() const { return object_; }
    T* get() const { return object_; }
    // Runs fn on the object's thread and waits for it.
    template <class F>
    void run(F fn) {
        QMetaObject::invokeMethod(object_, fn, Qt::BlockingQueuedConnection);
    }

private:
    QThread thread_;
    T* object_;
};
