// The reader front on a device thread of its own, as the device-service thread runs
// it: the reader is built on that thread, its timers (duty cycle included) run there,
// and its reports reach other threads by queued connections. Also an ELATEC module
// that keeps sending card lines while a card is held.
#include <poll.h>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QMutex>
#include <QThread>

#include "cardreaderdevice.h"
#include "elatec.h"
#include "localcardreader.h"
#include "qt_test_app.h"
#include "reader_emulator.h"
#include "sandbox.h"
#include "serialport.h"
#include "wait_until.h"

namespace {

// Collects the front's reports on the test's main thread.
class Reports : public QObject {
public:
    void attach(CardReaderDevice* front) {
        connect(
            front, &CardReaderDevice::idtagChanged, this,
            [this](const QString& id) { cards.push_back(id); }, Qt::QueuedConnection);
        connect(
            front, &CardReaderDevice::stateChanged, this,
            [this](ReaderState s) { states.push_back(s); }, Qt::QueuedConnection);
    }
    std::vector<QString> cards;
    std::vector<int> states;
};

class DeviceThreadTest : public SandboxTest {
protected:
    void startFront(const char* setting) {
        root.writeFile("/mnt/config/qv/etc/unit.conf",
                       std::string("[unit]\ncard_reader = ") + setting + "\n");
        front = new CardReaderDevice(1, nullptr);
        reports.attach(front);
        front->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, front, &CardReaderDevice::startService);
        thread.start();
    }
    void TearDown() override {
        if (front) {
            // The reader and its timers are destroyed on their own thread.
            QObject anchor;
            anchor.moveToThread(&thread);
            CardReaderDevice* doomed = front;
            QMetaObject::invokeMethod(
                &anchor, [doomed] { delete doomed; }, Qt::BlockingQueuedConnection);
            thread.quit();
            thread.wait();
        }
    }

    QThread thread;
    CardReaderDevice* front = nullptr;
    Reports reports;
};

TEST_F(DeviceThreadTest, SimulatedCardReachesAnotherThread) {
    startFront("simulated");
    ASSERT_TRUE(processEventsUntil([this] { return !reports.states.empty(); }, 5000));
    EXPECT_EQ(READY, reports.states.front());
    root.writeFile("/dev/shm/simutagid", "C0FFEE01\n");
    ASSERT_TRUE(processEventsUntil([this] { return !reports.cards.empty(); }, 5000));
    EXPECT_EQ("C0FFEE01", reports.cards.front());
}

TEST_F(DeviceThreadTest, E680DutyCycleOnTheDeviceThread) {
    ModuleState state;
    state.card = std::string("\x1A\x2B\x3C\x4D", 4);
    ReaderEmulator emulator(ReaderEmulator::Family::Mixed);
    emulator.setResponder(e680Module(&state));
    startFront("local");
    ASSERT_TRUE(processEventsUntil([this] { return !reports.cards.empty(); }, 15000));
    EXPECT_EQ("1A2B3C4D", reports.cards.front());
    // Once a card was reported, the working mode keeps switching on the timers.
    const int switches = emulator.count("tx 03 11 01 13");
    ASSERT_TRUE(waitUntil([&] { return emulator.count("tx 03 11 01 13") > switches; }, 5000));
    TearDown();
    front = nullptr;
}

// The module sends a line whenever the previous one has been read; a 1 s read gap
// leaves ample time for the next line to arrive.
class HeldElatecTest : public SandboxTest {
protected:
    void SetUp() override {
        emulator.setResponder(elatecModule(&state));
        reader = std::make_unique<LocalCardReader>(nullptr);
        reader->setEnabled(true);
        reader->readIdtag();
        ASSERT_EQ(3, module);
        cardreader_set_read_gap(10);
        // A fresh open applies the longer gap.
        ELATEC_Close_ComPort();
        ASSERT_EQ(1, ELATEC_Open_ComPort(root.real("/dev/ttyS1").c_str()));
        port = JMY_hComm;
    }
    void TearDown() override {
        stopFeeding();
        reader.reset();
    }
    void feed(int lines) {
        feeder = std::thread([this, lines] {
            for (int sent = 0; sent < lines && !stop.load();) {
                // poll() hands over bytes still on their way, unlike FIONREAD.
                pollfd fd{port, POLLIN, 0};
                if (poll(&fd, 1, 0) == 0) {
                    emulator.send("\r\n04A22B1A\r\n");
                    ++sent;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void stopFeeding() {
        stop = true;
        if (feeder.joinable())
            feeder.join();
    }

    ModuleState state;
    ReaderEmulator emulator{ReaderEmulator::Family::Mixed};
    std::unique_ptr<LocalCardReader> reader;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread feeder;
};

TEST_F(HeldElatecTest, HeldCardIsALongScan) {
    QStringList cards, held;
    QObject::connect(reader.get(), &CardReader::idtagChanged,
                     [&](const QString& id) { cards << id; });
    QObject::connect(reader.get(), &CardReader::OnLongScanArchived,
                     [&](const QString& id) { held << id; });
    feed(40);
    reader->readIdtag();
    EXPECT_EQ(QStringList(), cards);
    EXPECT_EQ(QStringList{"04A22B1A"}, held);
}

TEST_F(HeldElatecTest, CardTakenAwayIsPresented) {
    QStringList cards, held;
    QObject::connect(reader.get(), &CardReader::idtagChanged,
                     [&](const QString& id) { cards << id; });
    QObject::connect(reader.get(), &CardReader::OnLongScanArchived,
                     [&](const QString& id) { held << id; });
    feed(6);  // the first read and 5 re-polls
    reader->readIdtag();
    EXPECT_EQ(QStringList{"04A22B1A"}, cards);
    EXPECT_EQ(QStringList(), held);
    EXPECT_EQ(5, emulator.count("wait 300"));
}

}  // namespace
