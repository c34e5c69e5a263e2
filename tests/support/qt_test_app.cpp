#include "qt_test_app.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

#include <gtest/gtest.h>

namespace {

void failOnWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    const QByteArray text = message.toLocal8Bit();
    std::fprintf(stderr, "Qt: %s\n", text.constData());
    ADD_FAILURE() << "Qt warning: " << text.constData();
}

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qInstallMessageHandler(failOnWarning);
#if defined(__SANITIZE_THREAD__)
        qputenv("QT_NO_GLIB", "1");  // Qt's own dispatcher: fewer uninstrumented locks
#endif
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    // The application is never deleted: as in the daemon, the services' worker threads live
    // until the process ends, and one still starting would find no application.

private:
    QCoreApplication* app_ = nullptr;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

bool processEventsUntil(const std::function<bool()>& condition, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (condition())
            return true;
        if (timer.elapsed() >= timeout_ms)
            return false;
        QThread::msleep(2);
    }
}
