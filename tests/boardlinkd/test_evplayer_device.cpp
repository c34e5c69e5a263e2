// corvexd's device side (the device service thread with a scripted protocol side) over the
// board simulator and evplayer, both real processes: a whole charge played on the vehicle's
// side turns into the connector statuses the device side derives.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deviceservicethread.h"
#include "nb_inst.h"
#include "player_process.h"
#include "protocolservice.h"
#include "qt_test_app.h"
#include "qv_shm.h"
#include "recording_protocol.h"
#include "sandbox.h"
#include "shm_field.h"
#include "station_processes.h"
#include "system_actions.h"
#include "wait_until.h"

namespace {

// A protocol side that lets charging go on: a current limit of 16 A, no automatic end of the
// session, no plug-in charging, load management allowing.
class ChargingProtocol : public RecordingProtocol {
public:
    static ChargingProtocol* last;
    static ProtocolServiceImplement* factory(ProtocolItem) { return last = new ChargingProtocol; }

    bool isAutoTerminateSession() override { return false; }
    bool isPluginCharging() override { return false; }
    bool isLLMAllowCharging() override { return true; }
    bool isCardReaderAvailable() override { return true; }
    bool isNeedReboot() override { return false; }
    int getCurrentAmp() override { return 16; }
};
ChargingProtocol* ChargingProtocol::last = nullptr;

int64_t sent(const char* name) {
    return shm_field_get(qv_shm_mapping[QV_SHM_CB_SND].address,
                         *shm_field_find(kNbInstFields, name));
}

class EvPlayerDeviceTest : public SandboxTest {
protected:
    void SetUp() override {
        prepareStationRoot(root);
        board = startSimulatedBoard(root);
        ASSERT_NE(board, nullptr);
        player = std::make_unique<PlayerProcess>();
        ASSERT_TRUE(player->started());
        ASSERT_EQ(player->ask("rating 32"), "ok rating 32 A");

        setSystemActions(&actions);
        DeviceServiceThread::setTiming([](int) {}, [] { return qint64{0}; });
        ProtocolService::setImplementationFactory(ChargingProtocol::factory);
        protocol = std::make_unique<ProtocolService>(PROTOCOL_OCPP16J, 1, nullptr);
        ASSERT_NE(ChargingProtocol::last, nullptr);
        device = std::make_unique<DeviceServiceThread>(1, protocol.get(), nullptr);
    }
    void TearDown() override {
        device.reset();
        protocol.reset();
        ProtocolService::setImplementationFactory(nullptr);
        DeviceServiceThread::setTiming(nullptr, nullptr);
        setSystemActions(nullptr);
        player.reset();
        if (board) {
            EXPECT_EQ(board->stop(), 0);
        }
    }

    int count(const std::string& call) {
        const auto all = ChargingProtocol::last->calls();
        return static_cast<int>(std::count(all.begin(), all.end(), call));
    }
    bool waitForCall(const std::string& call, int times) {
        return processEventsUntil([&] { return count(call) >= times; }, 20000);
    }
    template <typename... Args>
    void queued(const char* slot, Args... args) {
        ASSERT_TRUE(QMetaObject::invokeMethod(device.get(), slot, Qt::QueuedConnection, args...));
    }
    std::string calls() {
        std::string text;
        for (const auto& c : ChargingProtocol::last->calls())
            if (c.rfind("is", 0) != 0 && c.rfind("get", 0) != 0)
                text += c + "\n";
        return text;
    }

    RecordingSystemActions actions;
    std::unique_ptr<BackgroundProcess> board;
    std::unique_ptr<PlayerProcess> player;
    std::unique_ptr<ProtocolService> protocol;
    std::unique_ptr<DeviceServiceThread> device;
};

TEST_F(EvPlayerDeviceTest, AChargePlayedOnTheVehicleSideGivesTheConnectorStatuses) {
    // The board turns active with the rating the player gave it.
    ASSERT_TRUE(waitForCall("controlboardActiveChanged(320,s.41)", 1)) << calls();
    ASSERT_TRUE(waitUntil([] { return sent("assign_ampere") == 320; }, 20000));

    struct Step {
        const char* name;
        const char* command;  // for the player, or null: start charging, as the protocol does
        const char* answer;
        std::vector<const char*> events;  // the player's lines that follow on their own
        const char* status;
    };
    const Step steps[] = {
        {"plug", "plug", "ok plugged", {}, "2,0,0"},
        {"start", nullptr, nullptr, {"relay on"}, "3,0,0"},
        {"pause", "pause", "ok paused", {}, "4,0,0"},
        {"resume", "resume", "ok resumed", {}, "3,0,0"},
        {"pwm off", "pwm off", "ok pwm off", {}, "5,0,0"},
        {"pwm on", "pwm on", "ok pwm on", {}, "3,0,0"},
        {"ground fault", "ground on", "ok ground on", {}, "7,2,64"},
        {"ground fault cleared", "ground off", "ok ground off", {}, "3,0,0"},
        // The meter fails while the board is away; the charge goes on.
        {"board restart", "reboard", "ok board restarting", {"board ready", "relay on"}, "3,0,0"},
        // Back before the send record's clear gave up: the clear wipes it, and what the
        // session had posted is posted again.
        {"short board restart", "reboard 1500", "ok board restarting", {"board ready", "relay on"},
         "3,0,0"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string status = "chargepointStatusChanged(" + std::string(step.status) + ")";
        const int before = count(status);
        if (step.command) {
            EXPECT_EQ(player->ask(step.command), step.answer);
        } else {
            queued("setChargingMode", Q_ARG(quint8, 1), Q_ARG(qint8, 0));
        }
        for (const char* event : step.events)
            EXPECT_EQ(player->line(), event);
        EXPECT_TRUE(waitForCall(status, before + 1)) << calls();
    }
    EXPECT_EQ(count("chargingStarted"), 1) << calls();
    EXPECT_EQ(sent("evse_enable"), 1);

    // Stopping: the relay opens with the vehicle still plugged, then the vehicle leaves.
    const int finishing = count("chargepointStatusChanged(6,0,0)");
    queued("setChargingMode", Q_ARG(quint8, 0), Q_ARG(qint8, 0));
    EXPECT_EQ(player->line(), "relay off");
    EXPECT_TRUE(waitForCall("chargepointStatusChanged(6,0,0)", finishing + 1)) << calls();
    EXPECT_TRUE(waitForCall("chargingStopped", 1)) << calls();
    const int available = count("chargepointStatusChanged(1,0,0)");
    EXPECT_EQ(player->ask("unplug"), "ok unplugged");
    EXPECT_TRUE(waitForCall("chargepointStatusChanged(1,0,0)", available + 1)) << calls();
}

}  // namespace
