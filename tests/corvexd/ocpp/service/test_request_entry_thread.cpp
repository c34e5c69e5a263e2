// The thread the request entry lives on. A thread with an event loop of its own (as
// ChargePointControl's) asks for the entry the moment the OCPP client thread exists; the
// central system's calls must still be dispatched, and answered, on the client thread that
// owns the WebSocket. One case per process: the entry is a process-wide singleton.
#include <QJsonArray>
#include <QThread>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "link_up.h"
#include "ocppclientthreadv16.h"
#include "ocppserverservicev16.h"
#include "ocppserverthreadv16.h"
#include "postmessagev16.h"
#include "qt_test_app.h"
#include "raw_server.h"

namespace {

// Asks for the entry as soon as it is let go, then runs its event loop.
class EagerAsker : public QThread {
public:
    std::atomic<bool> go{false};
    std::atomic<OCPPServerThreadV16*> entry{nullptr};

protected:
    void run() override {
        while (!go)
            std::this_thread::yield();
        entry = OCPPServerThreadV16::getInstance();
        exec();
    }
};

TEST(RequestEntryThread, CallsRunOnTheClientThreadWhenAnotherThreadAsksAtOnce) {
    quickTransportWithLinkUp();
    RawServer server;
    ASSERT_TRUE(server.listening());
    EagerAsker asker;
    asker.start();

    OCPPClientThreadV16 client(PROTOCOL_OCPP16J, 1, nullptr);
    asker.go = true;
    ASSERT_TRUE(processEventsUntil([&] { return asker.entry.load() != nullptr; }, 10000));
    OCPPServerThreadV16* entry = asker.entry;
    EXPECT_EQ(entry->thread(), client.thread());

    std::atomic<QThread*> dispatchedOn{nullptr};
    QObject::connect(
        entry->service(), &OCPPServerServiceV16::callReceived, entry->service(),
        [&] { dispatchedOn = QThread::currentThread(); }, Qt::DirectConnection);
    bool answered = false;
    server.onCall([&](QWebSocket*, const QJsonArray& frame) {
        answered = answered || (frame.at(0).toInt() == 4 && frame.at(1).toString() == "t1");
    });

    PostMessageV16 post;
    post.postSetHeader(
        &client, OCPPClientThreadV16::HEADER_CENTRAL_SYSTEM_URL,
        server.url().adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash).toString());
    post.postSetHeader(&client, OCPPClientThreadV16::HEADER_IDENTITY, "CP1");
    post.postNetworkStatusChanged(&client, NETWORK_UP);
    ASSERT_TRUE(processEventsUntil([&] { return server.lastPeer() != nullptr; }, 20000));
    RawServer::send(server.lastPeer(), QJsonArray{2, "t1", "FooBar", QJsonObject()});
    ASSERT_TRUE(processEventsUntil([&] { return answered; }, 20000));
    EXPECT_EQ(dispatchedOn.load(), client.thread());

    client.stop();
    asker.quit();
    asker.wait();
}

}  // namespace
