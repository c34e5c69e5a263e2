// The control-board device against the real board simulator (boardlinkd --beBBox):
// its first poll, the hand-shake echoes, and commands as bytes of the send record.
#include <atomic>

#include "board_fixture.h"
#include "device_thread.h"
#include "qt_test_app.h"
#include "station_processes.h"

namespace {

class DeviceProcessTest : public SandboxTest {
protected:
    void SetUp() override {
        root.linkProgram("/usr/sbin/boardlinkd", testProgram("boardlinkd"));
        // Attach only: the daemon must create its segments itself, create-exclusive.
        simulator = startSimulatedBoard(root);
        ASSERT_NE(simulator, nullptr);
    }
    void TearDown() override {
        if (simulator) {
            EXPECT_EQ(simulator->stop(), 0);
        }
    }
    bool has(const std::string& signal) const {
        const auto calls = log.all();
        return std::find(calls.begin(), calls.end(), signal) != calls.end();
    }
    bool waitFor(const std::string& signal) {
        return processEventsUntil([&] { return has(signal); }, 10000);
    }
    static std::vector<uint8_t> sendBytes() {
        std::vector<uint8_t> bytes(sizeof(Common_Shm_NB_Inst_S));
        shm_read_bytes(bytes.data(), qv_shm_mapping[QV_SHM_CB_SND].address, 0, bytes.size());
        return bytes;
    }

    std::unique_ptr<BackgroundProcess> simulator;
    QObject context;
    CallLog log;
};

TEST_F(DeviceProcessTest, FirstPollHandShakeAndCommandsAgainstTheSimulator) {
    auto* device = new ControlBoardDevice(1, nullptr);
    std::atomic<int> pauses{0};
    device->setSleeper([&pauses](int) { ++pauses; });
    recordSignals(device, log, &context);
    OnThread<ControlBoardDevice> thread(device, QThread::HighPriority);

    // The simulator's board: active, no vehicle, cable code 2, pilot offering 32 A,
    // dip switch 15 with a default capacity of 0, version "s.41".
    ASSERT_TRUE(waitFor("cableResistanceStateChanged(2)"));
    const auto calls = log.all();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 5),
              (std::vector<std::string>{"activeChanged(1,0,0,s.41)", "pilotSignalChanged(1,0)",
                                        "chargingStateChanged(0)", "currentCapacityChanged(320)",
                                        "cableResistanceStateChanged(2)"}));
    // Later polls of an unchanged board only repeat the charging state.
    for (size_t i = 5; i < calls.size(); ++i)
        EXPECT_EQ(calls[i], "chargingStateChanged(0)");

    // The network-board-ready bit goes to the board, whose echo attaches the channel.
    QMetaObject::invokeMethod(device, "postNetworkboardReady", Q_ARG(quint8, 1));
    ASSERT_TRUE(waitFor("communicationChannelAttached()"));
    QMetaObject::invokeMethod(device, "postChargerReady", Q_ARG(quint8, 1));
    ASSERT_TRUE(waitFor("chargerReadySignalAttached()"));
    QMetaObject::invokeMethod(device, "postAuthorizationState", Q_ARG(quint8, 7));
    ASSERT_TRUE(waitFor("authorizationStateChanged(7)"));

    QMetaObject::invokeMethod(device, "postEvseEnable", Q_ARG(quint8, 1));
    QMetaObject::invokeMethod(device, "postMotorLock", Q_ARG(quint8, 1));
    QMetaObject::invokeMethod(device, "postUnderTemperatureLowBoardValue", Q_ARG(int, -20));
    QMetaObject::invokeMethod(device, "postOverVoltageHighValue", Q_ARG(quint16, 2640));
    // Above the board's capacity (0 here): refused without a retry, nothing written.
    QMetaObject::invokeMethod(device, "postCurrentCapacity", Q_ARG(quint16, 160));
    // The stage enumerations cross the queued invocation under their own names.
    QMetaObject::invokeMethod(device, "postUpdateFirmware",
                              Q_ARG(UpdateFirmwareStage, UPDATE_FIRMWARE_UNIT_START));
    thread.run([] {});
    EXPECT_EQ(pauses.load(), 0);
    std::vector<uint8_t> expected(79, 0);
    expected[0] = 0x87;  // nb_ready, Auth_situ_snd 7
    expected[1] = 0x05;  // charger_ready, motor_lock
    expected[4] = 0x01;  // nb_upgrade
    expected[28] = 0x01;
    expected[30] = 0x50;
    expected[31] = 0x0A;
    expected[40] = 0xEC;
    expected[41] = 0xFF;
    EXPECT_EQ(sendBytes(), expected);

    // The board goes inactive (written into its record here): commands are dropped
    // after their whole attempt series.
    shm_field_set(qv_shm_mapping[QV_SHM_CB_RCV].address, *shm_field_find(kCbInstFields, "cb_ready"),
                  0);
    ASSERT_TRUE(waitFor("activeChanged(0,0,0,s.41)"));
    QMetaObject::invokeMethod(device, "postEvseEnable", Q_ARG(quint8, 0));
    thread.run([] {});
    EXPECT_EQ(pauses.load(), ControlBoardDevice::kAttempts);
    EXPECT_EQ(sendBytes(), expected);

    // A reset needs an active board too; once the board is back it is written.
    shm_field_set(qv_shm_mapping[QV_SHM_CB_RCV].address, *shm_field_find(kCbInstFields, "cb_ready"),
                  1);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const auto calls = log.all();
            return std::count(calls.begin(), calls.end(), "activeChanged(1,0,0,s.41)") == 2;
        },
        10000));
    QMetaObject::invokeMethod(device, "postReset", Q_ARG(ResetStage, RESET_STAGE_FREE_PORT));
    thread.run([] {});
    expected[0] |= 0x40;  // reset_evse
    EXPECT_EQ(sendBytes(), expected);
    EXPECT_EQ(
        bridge_load(qv_shm_mapping[QV_SHM_BRIDGE].address) & (BRIDGE_CLOSE_COM | BRIDGE_TRANS_STOP),
        BRIDGE_CLOSE_COM | BRIDGE_TRANS_STOP);
    // Give the port back before the simulator stops.
    QMetaObject::invokeMethod(device, "postReset", Q_ARG(ResetStage, RESET_STAGE_PORT_BACK));
    thread.run([] {});
}

}  // namespace
