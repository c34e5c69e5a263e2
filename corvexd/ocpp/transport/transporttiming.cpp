#include "transporttiming.h"

#include <QCoreApplication>
#include <QTimer>

TransportTiming& transportTiming() {
    static TransportTiming timing;
    return timing;
}

void pollThreadEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void waitForThreadEvents() {
    // The step timer bounds the wait; any other event ends it sooner.
    QTimer step;
    step.setSingleShot(true);
    step.start(transportTiming().pollStepMs.load());
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
