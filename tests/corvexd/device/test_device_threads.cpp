// The device objects on their own threads: pausing their polls from another thread,
// and queries made from other threads while they poll.
#include <QCoreApplication>
#include <QElapsedTimer>

#include "board_fixture.h"
#include "device_thread.h"
#include "metering.h"
#include "meteringdevice.h"
#include "outletbuiltinmetering.h"
#include "outletbuiltinmeteringprivate.h"
#include "qt_test_app.h"

namespace {

// The device under test lives on its own thread while the test's thread plays the board through
// board() and reads the signals from log. Signals delivered through context arrive only while the
// test's thread processes events, so waits go through processEventsUntil or quietFor.
class DeviceThreadsTest : public BoardTest {
protected:
    // Compares whole strings, so the arguments must match as well as the signal's name.
    bool has(const std::string& signal) const {
        const auto calls = log.all();
        return std::find(calls.begin(), calls.end(), signal) != calls.end();
    }
    // Runs the main thread's events for a while, for checks that something stays away.
    static void quietFor(int ms) {
        QElapsedTimer timer;
        timer.start();
        // The limit lies a second beyond ms, so the elapsed time normally ends the wait.
        processEventsUntil([&] { return timer.elapsed() >= ms; }, ms + 1000);
    }
    QObject context;
    CallLog log;
};

TEST_F(DeviceThreadsTest, PausingTheBoardPollFromAnotherThreadStopsIt) {
    board("cb_ready", 1);
    board("evse_state", 1);
    auto* device = new ControlBoardDevice(1, nullptr);
    recordSignals(device, log, &context);
    OnThread<ControlBoardDevice> thread(device, QThread::HighPriority);
    // The first report proves the poll is running; without it, the silence checked after the pause
    // would prove nothing.
    ASSERT_TRUE(processEventsUntil([&] { return has("pilotSignalChanged(1,0)"); }, 5000));

    device->setEnabled(false);  // from the test's thread, as the firmware update does
    // Starts true so that the check also fails if the lambda never runs.
    bool timerActive = true;
    thread.run(
        [&] { timerActive = device->findChild<ControlBoardState*>()->isAutoRefreshActive(); });
    EXPECT_FALSE(timerActive);
    board("evse_state", 2);
    quietFor(400);
    EXPECT_FALSE(has("pilotSignalChanged(2,0)"));

    device->setEnabled(true);
    // The value written during the pause is reported now, so it was the pause that held it back.
    ASSERT_TRUE(processEventsUntil([&] { return has("pilotSignalChanged(2,0)"); }, 5000));
}

TEST_F(DeviceThreadsTest, PausingTheMeterFromAnotherThreadStopsIt) {
    board("cb_ready", 1);
    board("act_energy", 10);
    auto* front = new MeteringDevice(1, nullptr);
    QObject::connect(front, &MeteringDevice::stateChanged, &context,
                     [this](MeterState s) { log.add(fmt("stateChanged(%.0f)", s)); });
    OnThread<MeteringDevice> thread(front);
    ASSERT_TRUE(processEventsUntil([&] { return has("stateChanged(0)"); }, 5000));

    front->setEnabled(false);
    bool timerActive = true;
    thread.run([&] {
        timerActive = front->findChild<OutletBuiltinMeteringPrivate*>()->isAutoRefreshActive();
    });
    EXPECT_FALSE(timerActive);
    // Losing cb_ready is the change a running poll would report as stateChanged(1).
    board("cb_ready", 0);
    quietFor(1500);
    EXPECT_FALSE(has("stateChanged(1)"));
    front->setEnabled(true);
    ASSERT_TRUE(processEventsUntil([&] { return has("stateChanged(1)"); }, 5000));
}

TEST_F(DeviceThreadsTest, QueriesAndDirectCommandsFromAnotherThreadWhileThePollRuns) {
    board("cb_ready", 1);
    board("dip_switch", 0);
    auto* device = new ControlBoardDevice(1, nullptr);
    // Cuts each pause the device asks for to 1 ms, whatever its length.
    device->setSleeper([](int) { QThread::msleep(1); });
    recordSignals(device, log, &context);
    OnThread<ControlBoardDevice> thread(device, QThread::HighPriority);
    ASSERT_TRUE(processEventsUntil([&] { return has("activeChanged(1,0,160,)"); }, 5000));

    for (int i = 0; i < 300; ++i) {
        // evse_state cycles through 1, 2 and 3, and vrms1 rises from 22000, so the bounds below
        // hold whichever pass a query sees.
        board("evse_state", 1 + i % 3);
        board("Plugged", i % 2);
        board("vrms1", 22000 + i);
        // The device service calls these directly, in its own thread.
        device->postAuthorizationState(static_cast<quint8>(i % 8));
        device->postCurrentCapacity(static_cast<quint16>(i % 160));
        EXPECT_LE(device->getPilotSignalState(), 3);
        EXPECT_GE(device->getRMSVoltage(1), 220.0);
        EXPECT_EQ(device->getMaxCurrentCapacity(), 160);
        (void)device->isPlugged();
        if (i % 50 == 0)
            QCoreApplication::processEvents();
    }
    // The last pass has i = 299, which leaves 3 here and 139 below. Nothing is waited for, so both
    // posts must have taken effect by the time they return.
    EXPECT_EQ(sent("Auth_situ_snd"), 299 % 8);
    EXPECT_EQ(sent("assign_ampere"), 299 % 160);
}

TEST_F(DeviceThreadsTest, MeterValuesReadFromAnotherThreadAreNeverTorn) {
    board("cb_ready", 1);
    board("act_energy", 1);  // the baseline, whichever refresh takes it
    auto* front = new MeteringDevice(1, nullptr);
    OnThread<MeteringDevice> thread(front);
    // The private part exists only once the front has built its meter, so the thread gets a turn
    // before the lookup.
    thread.run([] {});
    auto* priv = front->findChild<OutletBuiltinMeteringPrivate*>();
    ASSERT_NE(priv, nullptr);
    // Refreshes on the meter's thread and returns when done, whereas the queued call in the loop
    // only posts the refresh and lets it overlap the reads.
    const auto refreshNow = [&] {
        thread.run(
            [priv] { QMetaObject::invokeMethod(priv, "refreshData", Qt::DirectConnection); });
    };
    refreshNow();
    for (uint32_t energy = 2; energy < 300; ++energy) {
        board("act_energy", energy);
        board("act_power", static_cast<int64_t>(energy) * 10);
        QMetaObject::invokeMethod(priv, "refreshData", Qt::QueuedConnection);
        const MeterValue total = front->meterValues(4);
        if (total.present) {
            EXPECT_EQ(total.unit, 0);
            EXPECT_NE(std::string(total.value).find('.'), std::string::npos) << total.value;
        }
        const MeterValue power = front->meterValues(0);
        if (power.present) {
            EXPECT_EQ(power.unit, 4);
        }
    }
    board("act_energy", 300);
    refreshNow();
    // The total sums counter differences, so refreshes that skip readings lose nothing: 300 less
    // the baseline of 1 gives 299.0.
    EXPECT_STREQ(front->meterValues(4).value, "299.0");
}

}  // namespace
