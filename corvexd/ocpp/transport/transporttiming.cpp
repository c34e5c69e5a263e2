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
    // The step timer bounds the wait; any other event ends it sooner. It repeats: a wait
    // run inside this one (from a slot) may fire it, and a single shot would then be gone,
    // leaving this wait without a bound.
    QTimer step;
    step.start(transportTiming().pollStepMs.load());
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
