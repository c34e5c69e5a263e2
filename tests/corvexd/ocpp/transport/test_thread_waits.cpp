// The waits of the OCPP client thread for its events, on a thread of their own: a wait that
// another wait runs inside (a reconnection delay in a slot) must still end when nothing
// else comes, under either event dispatcher the daemon may run on.
#include <gtest/gtest.h>
#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>

#include "qt_test_app.h"
#include "scoped_env.h"
#include "transporttiming.h"
#include "websocketclientservicev16.h"

namespace {

constexpr int kStepMs = 20;

TEST(ThreadWaits, WaitEndsAfterAnotherWaitRanInsideIt) {
    const struct {
        const char* dispatcher;
        const char* noGlib;  // QT_NO_GLIB as the thread starts
    } cases[] = {
        {"Qt's own", "1"},
        {"GLib's", nullptr},
    };
    const int step = transportTiming().pollStepMs.exchange(kStepMs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dispatcher);
        ScopedEnv env("QT_NO_GLIB", c.noGlib);
        QObject context;  // the slot's object, on the waiting thread
        std::atomic<bool> innerEnded{false};
        std::unique_ptr<QThread> thread(QThread::create([&] {
            // Runs inside the wait below, past the wait's own step; the poll afterwards
            // fires every timer that is due by then.
            QMetaObject::invokeMethod(
                &context,
                [&] {
                    delayForReconnect(2 * kStepMs);
                    pollThreadEvents();
                    innerEnded = true;
                },
                Qt::QueuedConnection);
            waitForThreadEvents();
        }));
        context.moveToThread(thread.get());
        thread->start();
        const bool ended = thread->wait(30000);
        if (!ended) {
            // An event for the stuck wait, so that the thread can be joined.
            QMetaObject::invokeMethod(
                &context, [] {}, Qt::QueuedConnection);
            thread->wait();
        }
        EXPECT_TRUE(innerEnded);
        EXPECT_TRUE(ended) << "the wait did not end after the wait inside it";
    }
    transportTiming().pollStepMs = step;
}

}  // namespace
