// The control-board device on the test's thread: its attempt series (with the pause
// counted instead of slept), the reset hold, the capacity limit and the echoes.
#include <atomic>

#include "board_fixture.h"
#include "qt_test_app.h"

namespace {

class ControlBoardDeviceTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        // Replaces the real pause between attempts, so a command that goes through all its
        // attempts returns at once and leaves its number of pauses in the counter. It has to be
        // set before the first command is posted.
        device.setSleeper([this](int ms) {
            EXPECT_EQ(ms, ControlBoardDevice::kAttemptPauseMs);
            ++pauses;
        });
        recordSignals(&device, log, &context);
    }
    // Starts the device and lets its poller see the board as written so far.
    void startAndSee(const std::string& signal) {
        // The board fields a test needs must be written before this call. Signals of the poller
        // arrive only while events are processed, so waiting for one that depends on those fields
        // shows that a poll has taken them in.
        device.startService();
        ASSERT_TRUE(processEventsUntil([&] { return has(signal); }, 5000)) << signal;
    }
    bool has(const std::string& signal) const {
        const auto calls = log.all();
        return std::find(calls.begin(), calls.end(), signal) != calls.end();
    }
    // Reads and resets in one step, so each count covers only the commands posted since the
    // previous call.
    int takePauses() { return pauses.exchange(0); }

    // These two are declared before the device and so outlive it, as its signals are recorded into
    // the log.
    QObject context;
    CallLog log;
    ControlBoardDevice device{1, nullptr};
    std::atomic<int> pauses{0};
};

struct CommandCase {
    const char* name;
    std::function<void(ControlBoardDevice&)> post;
    // Name of the field in the send record that the command must set; the test reads it back
    // through sent().
    const char* field;
    int64_t expected;
};

// None of the expected values is 0, since a 0 could not be told from a field that was never
// written. Neighbouring temperature limits differ by one so that a mix-up of positions shows, and
// the current of 100 stays below the capacity of 160 that the active-board test sets up.
const CommandCase kCommands[] = {
    {"EvseEnable", [](auto& d) { d.postEvseEnable(1); }, "evse_enable", 1},
    {"ChargeReserved", [](auto& d) { d.postChargeReserved(1); }, "charging_reserved", 1},
    {"BurinMode", [](auto& d) { d.postBurinMode(1); }, "BurnIn", 1},
    {"AuthorizationState", [](auto& d) { d.postAuthorizationState(7); }, "Auth_situ_snd", 7},
    {"NetworkboardReady", [](auto& d) { d.postNetworkboardReady(1); }, "nb_ready", 1},
    {"MotorLock", [](auto& d) { d.postMotorLock(1); }, "motor_lock", 1},
    {"Ventilation", [](auto& d) { d.postVentilation(1); }, "ventilation", 1},
    {"ChargerReady", [](auto& d) { d.postChargerReady(1); }, "charger_ready", 1},
    {"EVSEFault", [](auto& d) { d.postEVSEFault(1); }, "evse_fault", 1},
    {"LLMReduceCurrent", [](auto& d) { d.postLLMReduceCurrent(1); }, "llm_reduce_current", 1},
    {"CurrentCapacity", [](auto& d) { d.postCurrentCapacity(100); }, "assign_ampere", 100},
    {"OverVoltageHigh", [](auto& d) { d.postOverVoltageHighValue(2640); }, "overvoltage_high",
     2640},
    {"UnderVoltageLow", [](auto& d) { d.postUnderVoltageLowValue(1960); }, "undervoltage_low",
     1960},
    {"OverTemperatureHighBoard", [](auto& d) { d.postOverTemperatureHighBoardValue(85); },
     "overtemperature_high_board", 85},
    {"OverTemperatureHighPos1", [](auto& d) { d.postOverTemperatureHighPos1Value(86); },
     "overtemperature_high_position1", 86},
    {"OverTemperatureHighPos2", [](auto& d) { d.postOverTemperatureHighPos2Value(87); },
     "overtemperature_high_position2", 87},
    {"UnderTemperatureLowBoard", [](auto& d) { d.postUnderTemperatureLowBoardValue(-20); },
     "undertemperature_low_board", -20},
    {"UnderTemperatureLowPos1", [](auto& d) { d.postUnderTemperatureLowPos1Value(-21); },
     "undertemperature_low_position1", -21},
    {"UnderTemperatureLowPos2", [](auto& d) { d.postUnderTemperatureLowPos2Value(-22); },
     "undertemperature_low_position2", -22},
};

TEST_F(ControlBoardDeviceTest, CommandsBeforeStartFailEveryAttempt) {
    device.postEvseEnable(1);
    // There is a pause after each failed attempt, including the last, so the number of pauses
    // equals the number of attempts.
    EXPECT_EQ(takePauses(), ControlBoardDevice::kAttempts);
    // A firmware update also needs a started device, although it does not need an active board, as
    // the next test shows.
    device.postUpdateFirmware(UPDATE_FIRMWARE_ANNOUNCE);
    EXPECT_EQ(takePauses(), ControlBoardDevice::kAttempts);
    EXPECT_EQ(sendBytes(), std::vector<uint8_t>(79, 0));
    // Queries without a state reader.
    EXPECT_EQ(device.getCableResistance(), 4);
    EXPECT_EQ(device.getMaxCurrentCapacity(), 0);
    EXPECT_FALSE(device.isPlugged());
    EXPECT_EQ(device.getRMSVoltage(1), 0.0);
}

TEST_F(ControlBoardDeviceTest, CommandsToAnInactiveBoardAreDroppedAfterTwentyAttempts) {
    board("evse_state", 1);
    // The device is running here, but the time-out is raised and cb_ready is never set, so the
    // board does not become active. Waiting for the signal makes sure the poller has seen this
    // before commands are posted.
    bridge_set(bridge(), BRIDGE_COM_RX_TIMEOUT);
    startAndSee("controlboardRXChanged(1)");
    for (const CommandCase& c : kCommands) {
        SCOPED_TRACE(c.name);
        c.post(device);
        EXPECT_EQ(takePauses(), ControlBoardDevice::kAttempts);
    }
    // Clear and reset have no single field to compare, so they are not in the table and are
    // checked only by their pauses here.
    device.postClear();
    EXPECT_EQ(takePauses(), ControlBoardDevice::kAttempts);
    device.postReset(RESET_STAGE_REQUEST);
    EXPECT_EQ(takePauses(), ControlBoardDevice::kAttempts);
    EXPECT_EQ(sendBytes(), std::vector<uint8_t>(79, 0));

    // A board firmware update needs no active board.
    device.postUpdateFirmware(UPDATE_FIRMWARE_FREE_PORT);
    EXPECT_EQ(takePauses(), 0);
    // The mask picks out the two requests of the firmware update, because the time-out raised at
    // the start is held in the same bridge word.
    EXPECT_EQ(bridge_load(bridge()) & (BRIDGE_CLOSE_COM | BRIDGE_TRANS_STOP),
              BRIDGE_CLOSE_COM | BRIDGE_TRANS_STOP);
}

TEST_F(ControlBoardDeviceTest, CommandsToAnActiveBoardAreWrittenAtTheFirstAttempt) {
    board("cb_ready", 1);
    board("dip_switch", 0);  // capacity 160
    // The signal carries the active state, the reset flag, the capacity and the board version; the
    // version is empty because none was written.
    startAndSee("activeChanged(1,0,160,)");
    for (const CommandCase& c : kCommands) {
        SCOPED_TRACE(c.name);
        c.post(device);
        EXPECT_EQ(takePauses(), 0);
        EXPECT_EQ(sent(c.field), c.expected);
    }
    const auto logText = root.readFile("/mnt/config/qv/log/corvexd.log");
    EXPECT_NE(logText.find("Control Board Ready received."), std::string::npos);
}

// Commands queued at start run before the first poll on the same thread: they must see the
// board active from its record, or each would wait out its twenty attempts for nothing.
TEST_F(ControlBoardDeviceTest, CommandsBeforeTheFirstPollSeeTheBoardActive) {
    board("cb_ready", 1);
    device.startService();
    device.postEVSEFault(1);
    EXPECT_EQ(takePauses(), 0);
    EXPECT_EQ(sent("evse_fault"), 1);
    // Guards the point of the test: had a poll already reported the board active, the success
    // above would not show that the command looked at the record itself.
    EXPECT_FALSE(has("activeChanged(1,0,160,)")) << "no poll has run yet";
}

TEST_F(ControlBoardDeviceTest, ACurrentAboveTheCapacityIsRefusedNotClamped) {
    board("cb_ready", 1);
    board("dip_switch", 0);
    startAndSee("activeChanged(1,0,160,)");
    // The refusal is final and not a failed attempt: there is no pause, and the field keeps its 0
    // instead of receiving 160. The limit itself is allowed, as the next command shows.
    device.postCurrentCapacity(250);
    EXPECT_EQ(takePauses(), 0);
    EXPECT_EQ(sent("assign_ampere"), 0);
    device.postCurrentCapacity(160);
    EXPECT_EQ(sent("assign_ampere"), 160);

    // No events are processed before the next command, so the capacity is taken from the board's
    // record at that moment. It is now 0, so even 1 is refused and the 160 sent earlier stays.
    board("dip_switch", 0x4);  // the board's default capacity, 0 here
    device.postCurrentCapacity(1);
    EXPECT_EQ(sent("assign_ampere"), 160);
}

TEST_F(ControlBoardDeviceTest, AResetHoldsCommandsUntilTheBoardAnswersIt) {
    board("cb_ready", 1);
    boardVersion("2.07");
    startAndSee("activeChanged(1,0,160,2.07)");

    device.postReset(RESET_STAGE_REQUEST);
    EXPECT_EQ(takePauses(), 0);
    // The board is still active here; it is the accepted reset request that makes this command run
    // out of attempts and get dropped.
    device.postEvseEnable(1);
    EXPECT_EQ(takePauses(), ControlBoardDevice::kAttempts);
    EXPECT_EQ(sent("evse_enable"), 0);
    device.postReset(RESET_STAGE_FREE_PORT);  // the next stage passes at once
    EXPECT_EQ(takePauses(), 0);
    device.postNetworkboardReady(0);  // needs only an active board
    EXPECT_EQ(takePauses(), 0);

    // The board restarts: the activation carries the reset flag.
    board("cb_ready", 0);
    ASSERT_TRUE(processEventsUntil([&] { return has("activeChanged(0,1,160,2.07)"); }, 5000));
    board("cb_ready", 1);
    boardVersion("2.08");
    ASSERT_TRUE(processEventsUntil([&] { return has("activeChanged(1,1,160,2.08)"); }, 5000));
    // Being active again with a new version does not end the hold. That takes the echo of the
    // network-board-ready command, which is written next and reported as
    // communicationChannelAttached.
    EXPECT_FALSE(has("communicationChannelAttached()"));

    board("resp_nb_ready", 1);
    ASSERT_TRUE(processEventsUntil([&] { return has("communicationChannelAttached()"); }, 5000));
    device.postEvseEnable(1);
    EXPECT_EQ(takePauses(), 0);
    EXPECT_EQ(sent("evse_enable"), 1);
}

TEST_F(ControlBoardDeviceTest, EchoesBecomeTheHandShakeSignals) {
    board("cb_ready", 1);
    board("resp_charger_ready", 1);
    // The reading is in hundredths of a volt: 23012 is logged as 230.120. As the only reading, it
    // is both the minimum and the maximum.
    board("vrms1", 23012);
    startAndSee("chargerReadySignalAttached()");
    // The echo has to fall before it can signal again. Waiting for the other signal in between
    // makes sure a poll has seen the 0; if the field went back to 1 before that poll, the change
    // would go unnoticed.
    board("resp_charger_ready", 0);
    board("resp_nb_ready", 1);
    ASSERT_TRUE(processEventsUntil([&] { return has("communicationChannelAttached()"); }, 5000));
    board("resp_nb_ready", 0);
    board("resp_charger_ready", 1);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // Counts instead of using has(), because the first signal is already in the log and
            // would end the wait at once.
            const auto calls = log.all();
            return std::count(calls.begin(), calls.end(), "chargerReadySignalAttached()") == 2;
        },
        5000));
    const auto calls = log.all();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "communicationChannelAttached()"), 1);
    const auto logText = root.readFile("/mnt/config/qv/log/corvexd.log");
    EXPECT_NE(logText.find("System measured Minimum Voltage: 230.120"), std::string::npos);
    EXPECT_NE(logText.find("System measured Maximum Voltage: 230.120"), std::string::npos);
}

TEST_F(ControlBoardDeviceTest, BitQueriesAnswerThePollersCopy) {
    board("cb_ready", 1);
    board("evse_state", 3);
    board("Plugged", 1);
    board("Locked", 1);
    board("three_phase", 1);
    board("Completed", 1);
    // The pilot state is written together with the bits before the start, so once this signal is
    // seen the poller's copy holds all of them. The relay bit was not set, and its query must
    // answer false.
    startAndSee("pilotSignalChanged(3,0)");
    EXPECT_TRUE(device.isPlugged());
    EXPECT_TRUE(device.isLocked());
    EXPECT_TRUE(device.isThreePhase());
    EXPECT_TRUE(device.isChargingCompleted());
    EXPECT_FALSE(device.isRelayOn());
    EXPECT_EQ(device.getPilotSignalState(), 3);
    // The live record moves on; the copy follows only at the next poll.
    board("evse_state", 4);
    // No events are processed between the write and this query, so no poll can have refreshed the
    // copy and the old state 3 is the right answer.
    EXPECT_EQ(device.getPilotSignalState(), 3);
    ASSERT_TRUE(processEventsUntil([&] { return has("pilotSignalChanged(4,0)"); }, 5000));
    EXPECT_EQ(device.getPilotSignalState(), 4);
}

}  // namespace
