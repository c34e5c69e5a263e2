// The device service thread against control-board segments the test plays, a scripted
// protocol implementation, the simulated card reader, an injected sleeper and monotonic
// clock, and recorded system actions.
#include <fcntl.h>
#include <mqueue.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "board_fixture.h"
#include "deviceservicethread.h"
#include "protocolservice.h"
#include "qt_test_app.h"
#include "qv_string.h"
#include "recording_protocol.h"
#include "system_actions.h"
#include "text_count.h"
#include "unitreport.h"
#include "wait_until.h"

namespace {

// Answers the queries from settings the test changes, without recording them.
class ScriptedProtocol : public RecordingProtocol {
public:
    static ScriptedProtocol* last;
    static ProtocolServiceImplement* factory(ProtocolItem) { return last = new ScriptedProtocol; }

    std::atomic<bool> autoTerminate{false}, pluginCharging{false}, llmAllow{true},
        readerAvailable{true}, needReboot{false};
    std::atomic<int> currentAmp{16};
    // Whether a session can be put on record, and the outlet as the board had it then.
    std::atomic<bool> sessionRecordable{true};
    std::atomic<int64_t> enableWhenRecorded{-1};
    std::atomic<size_t> serviceTextLength{40};
    std::atomic<size_t> roomGiven{0};

    bool isAutoTerminateSession() override { return autoTerminate; }
    bool isPluginCharging() override { return pluginCharging; }
    bool isLLMAllowCharging() override { return llmAllow; }
    bool recordSessionStart() override {
        RecordingProtocol::recordSessionStart();
        enableWhenRecorded = shm_field_get(qv_shm_mapping[QV_SHM_CB_SND].address,
                                           *shm_field_find(kNbInstFields, "evse_enable"));
        return sessionRecordable;
    }
    bool isCardReaderAvailable() override { return readerAvailable; }
    bool isNeedReboot() override { return needReboot; }
    int getCurrentAmp() override { return currentAmp; }
    void ShowServiceState(char* buffer, size_t size) override {
        roomGiven = size;
        const size_t used = strnlen(buffer, size);
        if (used < size)
            qv_strlcpy(buffer + used, std::string(serviceTextLength, 'p').c_str(), size - used);
    }
};
ScriptedProtocol* ScriptedProtocol::last = nullptr;

class DeviceServiceTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        root.writeFile("/mnt/config/qv/etc/unit.conf", "[unit]\ncard_reader = simulated\n");
        setSystemActions(&actions);
        DeviceServiceThread::setTiming(
            [this](int ms) {
                std::lock_guard<std::mutex> lock(sleepMutex);
                sleeps.push_back(ms);
            },
            [this] { return clockMs.load(); });
        ProtocolService::setImplementationFactory(ScriptedProtocol::factory);
        protocol = std::make_unique<ProtocolService>(PROTOCOL_OCPP16J, 1, nullptr);
        ASSERT_NE(ScriptedProtocol::last, nullptr);
    }
    void TearDown() override {
        device.reset();
        protocol.reset();
        ProtocolService::setImplementationFactory(nullptr);
        DeviceServiceThread::setTiming(nullptr, nullptr);
        setSystemActions(nullptr);
        BoardTest::TearDown();
    }

    ScriptedProtocol& calls() { return *ScriptedProtocol::last; }
    int count(const std::string& call) {
        const auto all = calls().calls();
        return static_cast<int>(std::count(all.begin(), all.end(), call));
    }
    bool waitForCall(const std::string& call, int times = 1) {
        return waitUntil([&] { return count(call) >= times; }, 10000);
    }
    std::vector<int> sleepsSoFar() {
        std::lock_guard<std::mutex> lock(sleepMutex);
        return sleeps;
    }

    void start() { device = std::make_unique<DeviceServiceThread>(1, protocol.get(), nullptr); }
    // An active board offering its capacity, no vehicle; the device takes it up.
    void activeBoard() {
        board("evse_state", 1);
        board("dip_switch", 0);
        board("cb_ready", 1);
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const auto& c : calls().calls())
                    if (c.rfind("controlboardActiveChanged(", 0) == 0)
                        return true;
                return false;
            },
            10000));
    }
    template <typename... Args>
    void queued(const char* slot, Args... args) {
        ASSERT_TRUE(QMetaObject::invokeMethod(device.get(), slot, Qt::QueuedConnection, args...));
    }
    // setReset on the device thread, waited for; its result.
    bool reset() {
        bool result = false;
        EXPECT_TRUE(QMetaObject::invokeMethod(
            device.get(), "setReset", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, result)));
        return result;
    }

    RecordingSystemActions actions;
    std::mutex sleepMutex;
    std::vector<int> sleeps;
    std::atomic<qint64> clockMs{0};
    std::unique_ptr<ProtocolService> protocol;
    std::unique_ptr<DeviceServiceThread> device;
};

TEST_F(DeviceServiceTest, StartHandShakeStartsTheServiceOnce) {
    start();
    activeBoard();
    // The board is ready, the charge-point control not yet: nothing is posted.
    EXPECT_EQ(sent("nb_ready"), 0);
    queued("setChargePointControlReady");
    ASSERT_TRUE(waitUntil([] { return sent("nb_ready") == 1; }, 10000));
    EXPECT_EQ(count("startService"), 0);

    board("resp_nb_ready", 1);
    ASSERT_TRUE(waitForCall("startService"));
    // A second echo, as after a board reset, starts nothing. The echo drops in the
    // same poll that shows the vehicle.
    board("resp_nb_ready", 0);
    board("evse_state", 2);
    ASSERT_TRUE(waitUntil([&] { return device->pilotSignal() == 2; }, 10000));
    board("resp_nb_ready", 1);
    ASSERT_TRUE(waitUntil(
        [&] {
            return occurrences(root.readFile("/mnt/config/qv/log/corvexd.log"),
                               "startService exit") >= 2;
        },
        10000));
    EXPECT_EQ(count("startService"), 1);
}

TEST_F(DeviceServiceTest, ACardReachesTheProtocolOnceWhileTheReaderIsEnabled) {
    start();
    ASSERT_TRUE(waitUntil([&] { return device->getCardReaderName() != ""; }, 10000));
    root.writeFile("/dev/shm/simutagid", "04A1B2C3\n");
    ASSERT_TRUE(waitForCall("cardreaderIdtagChanged(04A1B2C3)"));
    // The card disables the reader until the protocol side resumes it.
    root.writeFile("/dev/shm/simutagid", "11223344\n");
    queued("resumeCardReader");
    ASSERT_TRUE(waitForCall("cardreaderIdtagChanged(11223344)"));
    EXPECT_EQ(count("cardreaderIdtagChanged(04A1B2C3)"), 1);
}

TEST_F(DeviceServiceTest, FaultsAndPlugInBecomeTheConnectorStatus) {
    start();
    activeBoard();
    board("evse_state", 2);
    ASSERT_TRUE(waitForCall("chargepointStatusChanged(2,0,0)"));
    boardFault(1ull << 6);
    ASSERT_TRUE(waitForCall("chargepointStatusChanged(7,2,64)"));
    // evse_fault with auto-terminate: the session is ended, the word not evaluated.
    calls().autoTerminate = true;
    boardFault(1ull << 27);
    ASSERT_TRUE(waitForCall("terminateChargingSession(1)"));
    EXPECT_EQ(count("chargepointStatusChanged(7,5,134217728)"), 0);
    boardFault(0);
    ASSERT_TRUE(waitForCall("chargepointStatusChanged(2,0,0)", 2));
}

TEST_F(DeviceServiceTest, TheVehicleIsAwaitedForTheTimeOutOnTheMonotonicClock) {
    start();
    activeBoard();
    queued("setEVConnectionTimeOut", Q_ARG(int, 0));  // ignored
    queued("setChargingMode", Q_ARG(quint8, 1), Q_ARG(qint8, 0));
    // Waiting for the vehicle: Preparing.
    ASSERT_TRUE(waitForCall("chargepointStatusChanged(2,0,0)", 3));
    clockMs = 120999;
    const int before = count("chargepointStatusChanged(2,0,0)");
    ASSERT_TRUE(waitForCall("chargepointStatusChanged(2,0,0)", before + 5));
    EXPECT_EQ(count("chargingCancelled(0)"), 0);
    clockMs = 121000;
    ASSERT_TRUE(waitForCall("chargingCancelled(0)"));
    EXPECT_EQ(sent("Auth_situ_snd"), 0);
}

TEST_F(DeviceServiceTest, LoadManagementRefusingAHundredAndOneTimesCancelsTheCharge) {
    start();
    activeBoard();
    board("evse_state", 2);
    ASSERT_TRUE(waitUntil([&] { return device->pilotSignal() == 2; }, 10000));
    calls().llmAllow = false;
    queued("setChargingMode", Q_ARG(quint8, 1), Q_ARG(qint8, 0));
    ASSERT_TRUE(waitForCall("chargingCancelled(0)"));
    const auto slept = sleepsSoFar();
    EXPECT_EQ(std::count(slept.begin(), slept.end(), 300),
              DeviceServiceThread::kLLMRefusalsBeforeCancel);
    EXPECT_EQ(count("chargingStarted"), 0);
}

// The outlet goes on only for a session the protocol has put on record, and the record is
// made once a session, while the outlet is still off.
TEST_F(DeviceServiceTest, TheOutletGoesOnOnlyForARecordedSession) {
    start();
    activeBoard();
    board("evse_state", 2);
    ASSERT_TRUE(waitUntil([&] { return device->pilotSignal() == 2; }, 10000));
    calls().sessionRecordable = false;
    queued("setChargingMode", Q_ARG(quint8, 1), Q_ARG(qint8, 0));
    // Never recorded: refused like load management refuses, then cancelled, never on.
    ASSERT_TRUE(waitForCall("chargingCancelled(0)"));
    EXPECT_EQ(count("recordSessionStart"), DeviceServiceThread::kLLMRefusalsBeforeCancel);
    EXPECT_EQ(sent("evse_enable"), 0);
    EXPECT_EQ(count("chargingStarted"), 0);

    calls().sessionRecordable = true;
    const int before = count("recordSessionStart");
    queued("setChargingMode", Q_ARG(quint8, 1), Q_ARG(qint8, 0));
    ASSERT_TRUE(waitUntil([] { return sent("evse_enable") == 1; }, 10000));
    EXPECT_EQ(calls().enableWhenRecorded, 0);
    // Later checks while the board has not answered yet record nothing more.
    const int ticks = static_cast<int>(sleepsSoFar().size());
    ASSERT_TRUE(waitUntil([&] { return static_cast<int>(sleepsSoFar().size()) > ticks + 3; },
                          10000));
    EXPECT_EQ(count("recordSessionStart"), before + 1);
}

// A cable in the outlet while the pilot shows no vehicle is no start: the charge is reported
// started only once the vehicle shows and the outlet is switched on for it.
TEST_F(DeviceServiceTest, AChargeStartsOnlyOnceTheOutletIsOnForTheVehicle) {
    start();
    activeBoard();
    board("Plugged", 1);
    ASSERT_TRUE(waitForCall("chargingStateChanged(1)"));
    queued("setChargingMode", Q_ARG(quint8, 1), Q_ARG(qint8, 0));
    // Every tick while the vehicle is awaited re-evaluates the status.
    const auto statusReports = [&] {
        const auto all = calls().calls();
        return std::count_if(all.begin(), all.end(), [](const std::string& c) {
            return c.rfind("chargepointStatusChanged(", 0) == 0;
        });
    };
    const auto before = statusReports();
    ASSERT_TRUE(waitUntil(
        [&] { return statusReports() > before + 5 || count("chargingStarted") > 0; }, 10000));
    EXPECT_EQ(count("chargingStarted"), 0);
    EXPECT_EQ(count("chargingCancelled(0)"), 0);
    EXPECT_EQ(sent("evse_enable"), 0);

    board("evse_state", 2);
    ASSERT_TRUE(waitForCall("chargingStarted"));
    ASSERT_TRUE(waitUntil([] { return sent("evse_enable") == 1; }, 10000));
    EXPECT_EQ(count("chargingStarted"), 1);
}

// A fault that stops the board between the outlet going on and the board's answer cancels
// the session, and the outlet goes off with it.
TEST_F(DeviceServiceTest, AFaultStopBeforeTheStartSwitchesTheOutletOff) {
    start();
    activeBoard();
    board("evse_state", 2);
    ASSERT_TRUE(waitUntil([&] { return device->pilotSignal() == 2; }, 10000));
    queued("setChargingMode", Q_ARG(quint8, 1), Q_ARG(qint8, 0));
    ASSERT_TRUE(waitUntil([] { return sent("evse_enable") == 1; }, 10000));
    EXPECT_EQ(count("chargingStarted"), 0);

    boardFault(1ull << 6);  // ground fault
    board("main_state", 2);
    ASSERT_TRUE(waitForCall("chargingCancelled(0)"));
    EXPECT_TRUE(waitUntil([] { return sent("evse_enable") == 0; }, 10000));
    EXPECT_EQ(count("chargingStarted"), 0);
}

TEST_F(DeviceServiceTest, EvseFaultWhileEnabledTogglesTheEnableInsteadOfAStatus) {
    start();
    activeBoard();
    queued("setEvseEnable", Q_ARG(quint8, 1));
    ASSERT_TRUE(waitUntil([] { return sent("evse_enable") == 1; }, 10000));
    boardFault(1ull << 27);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto slept = sleepsSoFar();
            return std::count(slept.begin(), slept.end(), 500) == 1;
        },
        10000));
    // Switched off and on again, after the pause.
    ASSERT_TRUE(waitUntil([] { return sent("evse_enable") == 1; }, 10000));
    EXPECT_EQ(count("chargepointStatusChanged(7,5,134217728)"), 0);
    EXPECT_EQ(count("terminateChargingSession(1)"), 0);
}

TEST_F(DeviceServiceTest, ResetNeedsAReadyBoardAndRebootsThroughTheSystemActions) {
    start();
    EXPECT_FALSE(reset());
    auto reboots = [this] {
        int n = 0;
        for (const auto& c : actions.calls())
            n += c.what == "reboot";
        return n;
    };
    EXPECT_EQ(reboots(), 0);
    // The unit runs on: the protocol service hears it.
    EXPECT_EQ(count("rebootFailed"), 1);

    activeBoard();
    queued("setChargePointControlReady");
    // A failed reboot is one attempt, reported to the protocol service, whose reset asks
    // again if it may; the activation goes on with capacity 0.
    actions.setResult(-1);
    EXPECT_FALSE(reset());
    EXPECT_EQ(reboots(), 1);
    auto slept = sleepsSoFar();
    EXPECT_EQ(std::count(slept.begin(), slept.end(), DeviceServiceThread::kRebootPauseMs), 1);
    EXPECT_EQ(count("rebootFailed"), 2);
    ASSERT_TRUE(waitForCall("controlboardActiveChanged(0,)"));

    actions.setResult(0);
    EXPECT_TRUE(reset());
    EXPECT_EQ(reboots(), 2);
    EXPECT_EQ(count("rebootFailed"), 2);
}

TEST_F(DeviceServiceTest, TheDeviceStateReportIsBoundedAndTerminated) {
    mq_attr attr{};
    attr.mq_maxmsg = 2;
    attr.mq_msgsize = UNIT_REPORT_SIZE;
    const mqd_t queue = mq_open(UNIT_REPORT_QUEUE, O_CREAT | O_RDONLY, 0600, &attr);
    ASSERT_NE(queue, mqd_t(-1));
    start();
    calls().serviceTextLength = 5000;
    queued("UnitReport");
    std::vector<char> message(UNIT_REPORT_SIZE + 1, '#');
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    const ssize_t n = mq_timedreceive(queue, message.data(), message.size(), nullptr, &deadline);
    mq_close(queue);
    mq_unlink(UNIT_REPORT_QUEUE);
    ASSERT_EQ(n, UNIT_REPORT_SIZE);
    EXPECT_EQ(message[0], UNIT_REPORT_TYPE);
    const std::string text(message.data() + 1);
    EXPECT_EQ(text.size(), 2047u);
    EXPECT_EQ(text.rfind("Device Service Report:\n\tchargepointcontrol_ready=0\n"
                         "\tcontrolboard_ready=0, controlboard_active=0\n",
                         0),
              0u);
    EXPECT_NE(text.find("\tmeterValues="), std::string::npos);
    EXPECT_EQ(text.back(), 'p');
    // The protocol side was given the whole scratch buffer to append within.
    EXPECT_EQ(calls().roomGiven.load(), static_cast<size_t>(UNIT_REPORT_SCRATCH_SIZE));
}

}  // namespace
