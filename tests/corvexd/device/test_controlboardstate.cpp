// The state reader against a receive record the test writes directly.
#include <QMetaObject>

#include "board_fixture.h"

namespace {

// The slot is called by name, and the direct connection runs it in the calling thread, so directly
// connected receivers have run by the time this returns. ASSERT_TRUE needs a void function, and a
// failure leaves only this helper, not the test that called it.
void poll(ControlBoardState& state) {
    ASSERT_TRUE(QMetaObject::invokeMethod(&state, "refreshData", Qt::DirectConnection));
}

class ControlBoardStateTest : public BoardTest {
protected:
    // Returns only what this one poll added: the log length is taken first and the older entries
    // are skipped. The log itself keeps growing, so signals from an earlier plain poll() are not
    // returned.
    std::vector<std::string> pollAndTake(ControlBoardState& state) {
        const size_t before = log.all().size();
        poll(state);
        const auto all = log.all();
        return {all.begin() + static_cast<long>(before), all.end()};
    }
    QObject context;
    CallLog log;
};

TEST_F(ControlBoardStateTest, FirstActivePollAndLaterChangesGiveTheirSignalsInOrder) {
    bridge_set(bridge(), BRIDGE_COM_RX_TIMEOUT);
    board("cb_ready", 1);
    board("resp_nb_ready", 1);
    board("resp_charger_ready", 1);
    board("Auth_situ_rcv", 3);
    board("evse_state", 2);
    // Set in the same poll as the new evse_state, so the fault travels as the second argument of
    // pilotSignalChanged: 32 is the mask with bit 5 set, not a current.
    boardFault(1u << CB_FAULT_leak_current);
    board("Plugged", 1);
    board("current_ampere", 320);
    board("cable_resistance", 2);
    board("vrms1", 23012);
    board("irms1", 16000);
    board("temperature_board", -5);
    ControlBoardState state(1, nullptr);
    recordSignals(&state, log, &context);

    // Both content and order are compared. Voltages are stored in hundredths and currents in
    // thousandths, so 23012 becomes 230.120 and 16000 becomes 16.000. Kinds 0 and 1 are the lowest
    // and highest voltage, 2 carries the current, 3 and 4 are the lowest and highest temperature.
    // A first reading sets both ends. The list needs extremes that start unset, because they
    // outlive a state object.
    EXPECT_EQ(pollAndTake(state),
              (std::vector<std::string>{
                  "controlboardRXChanged(1)", "activeChanged(1)",
                  "networkboardReadyStateChanged(1)", "chargerReadyStateChanged(1)",
                  "authorizationStateChanged(3)", "pilotSignalChanged(2,32)",
                  // the fault came with the pilot state: no faultChanged of its own
                  "chargingStateChanged(1)", "currentCapacityChanged(320)",
                  "cableResistanceStateChanged(2)", "recordMinMaxValuesChanged(0,230.120)",
                  "recordMinMaxValuesChanged(1,230.120)", "recordMinMaxValuesChanged(2,16.000)",
                  "recordMinMaxValuesChanged(3,-5.000)", "recordMinMaxValuesChanged(4,-5.000)"}));

    // Nothing changed: only the charging state, repeated on every poll.
    EXPECT_EQ(pollAndTake(state), std::vector<std::string>{"chargingStateChanged(1)"});

    // This time evse_state stays at 2, so the new fault gets a faultChanged of its own: bit 10,
    // which is 1024. The temperature of 3 is above the earlier -5, so only the maximum moves.
    boardFault(1u << CB_FAULT_OC1);
    board("main_state", 1);
    board("current_ampere", 160);
    board("temperature_board", 3);
    EXPECT_EQ(pollAndTake(state),
              (std::vector<std::string>{"chargingStateChanged(2)", "faultChanged(1024)",
                                        "currentCapacityChanged(160)",
                                        "recordMinMaxValuesChanged(4,3.000)"}));
    EXPECT_EQ(state.getFirmwareVersion(), QString());
}

// cb_ready is never set here, so the pilot state, current and echo in the record must stay
// unreported. The receive timeout comes from the bridge and does not depend on an active board.
TEST_F(ControlBoardStateTest, ABoardThatNeverBecomesActiveOnlyReportsTheReceiveTimeout) {
    board("evse_state", 2);
    board("current_ampere", 320);
    board("resp_nb_ready", 1);
    ControlBoardState state(1, nullptr);
    recordSignals(&state, log, &context);
    EXPECT_TRUE(pollAndTake(state).empty());
    bridge_set(bridge(), BRIDGE_COM_RX_TIMEOUT);
    EXPECT_EQ(pollAndTake(state), std::vector<std::string>{"controlboardRXChanged(1)"});
    // While the port is taken away for a reset or an update the flag is not looked at.
    bridge_set(bridge(), BRIDGE_TRANS_STOP);
    bridge_clear(bridge(), BRIDGE_COM_RX_TIMEOUT);
    EXPECT_TRUE(pollAndTake(state).empty());
    // The change made while the port was away is delayed, not lost: the next poll compares the
    // flag with the last reported value and sends the 0.
    bridge_clear(bridge(), BRIDGE_TRANS_STOP);
    EXPECT_EQ(pollAndTake(state), std::vector<std::string>{"controlboardRXChanged(0)"});
}

TEST_F(ControlBoardStateTest, AnInactiveBoardIsSilentUntilItReturns) {
    board("cb_ready", 1);
    board("evse_state", 1);
    boardVersion("v1.0");
    ControlBoardState state(1, nullptr);
    recordSignals(&state, log, &context);
    poll(state);
    EXPECT_EQ(state.getFirmwareVersion(), "v1.0");

    board("cb_ready", 0);
    board("evse_state", 2);
    boardVersion("ABCDEFGH");  // all eight characters, no terminating zero
    // evse_state changed in the same poll, but the loss of the board is all that is reported,
    // without even the repeated charging state.
    EXPECT_EQ(pollAndTake(state), std::vector<std::string>{"activeChanged(0)"});
    // The version follows the record even while the board is inactive.
    EXPECT_EQ(state.getFirmwareVersion(), "ABCDEFGH");
    EXPECT_TRUE(pollAndTake(state).empty());

    board("cb_ready", 1);
    // The pilot state that changed from 1 to 2 during the silence is reported now, after
    // activeChanged, because 1 was the last value sent.
    EXPECT_EQ(pollAndTake(state),
              (std::vector<std::string>{"activeChanged(1)", "pilotSignalChanged(2,0)",
                                        "chargingStateChanged(0)"}));
}

TEST_F(ControlBoardStateTest, ChargingStateFollowsMainStateFaultAndVehicleBits) {
    struct Case {
        const char* name;
        int previousMain;  // main_state seen by the poll before
        int main;
        uint64_t fault;
        int plugged, relay, pwm;
        const char* expected;  // null: no charging state
    };
    // Main state 0 gives 1 or 0 depending on Plugged, and 1 gives 2. Main state 2 gives 0 without
    // a fault and 3 with a fault that did not follow charging. After charging, a fault gives 0
    // once Plugged, Relay_on and PWM_on are all clear; while one of them is set, nothing is sent.
    // Main state 3 sends nothing.
    const Case cases[] = {
        {"IdleUnplugged", 0, 0, 0, 0, 0, 0, "chargingStateChanged(0)"},
        {"IdlePlugged", 0, 0, 0, 1, 0, 0, "chargingStateChanged(1)"},
        {"Charging", 0, 1, 0, 0, 0, 0, "chargingStateChanged(2)"},
        {"StoppedWithoutFault", 1, 2, 0, 1, 1, 1, "chargingStateChanged(0)"},
        {"FaultNotAfterCharging", 0, 2, 8, 1, 0, 0, "chargingStateChanged(3)"},
        {"FaultAfterChargingVehicleGone", 1, 2, 8, 0, 0, 0, "chargingStateChanged(0)"},
        {"FaultAfterChargingStillPlugged", 1, 2, 8, 1, 0, 0, nullptr},
        {"FaultAfterChargingRelayOn", 1, 2, 8, 0, 1, 0, nullptr},
        {"FaultAfterChargingPwmOn", 1, 2, 8, 0, 0, 1, nullptr},
        {"MainStateThree", 0, 3, 0, 1, 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> zero(sizeof(Common_Shm_CB_Inst_S), 0);
        // Clears the fault and vehicle bits of the previous row, which would otherwise take part
        // in this row's first poll.
        shm_write_bytes(rcv(), 0, zero.data(), zero.size());
        board("cb_ready", 1);
        board("main_state", c.previousMain);
        ControlBoardState state(1, nullptr);
        CallLog caseLog;
        QObject caseContext;
        // The context is declared last and so destroyed first, which ends the connection before
        // the log that the lambda refers to goes away.
        QObject::connect(
            &state, &ControlBoardState::chargingStateChanged, &caseContext,
            [&caseLog](ChargingStateType v) { caseLog.add(fmt("chargingStateChanged(%.0f)", v)); });
        poll(state);
        // The first poll only establishes the previous main state. It has to send exactly one
        // signal, so that calls[1] below belongs to the second poll.
        ASSERT_EQ(caseLog.all().size(), 1u);
        board("main_state", c.main);
        boardFault(c.fault);
        board("Plugged", c.plugged);
        board("Relay_on", c.relay);
        board("PWM_on", c.pwm);
        poll(state);
        const auto calls = caseLog.all();
        if (c.expected) {
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[1], c.expected);
            EXPECT_EQ(state.copy().cb_state.main_state, c.main);
        } else {
            EXPECT_EQ(calls.size(), 1u);
            // When no charging state is sent, the copy keeps the earlier main_state: 1 and not 2
            // for a fault after charging with the vehicle still there.
            EXPECT_EQ(state.copy().cb_state.main_state, c.previousMain);
        }
    }
}

TEST_F(ControlBoardStateTest, MainStateThreeFreezesTheCopiedVehicleBits) {
    board("cb_ready", 1);
    board("Plugged", 1);
    board("Relay_on", 1);
    ControlBoardState state(1, nullptr);
    poll(state);
    // The vehicle bits change together with main_state 3, so one poll sees both. The copy must
    // keep the values of the poll before: the two set bits stay 1, and three_phase stays 0
    // although the record now says 1.
    board("main_state", 3);
    board("Plugged", 0);
    board("Relay_on", 0);
    board("three_phase", 1);
    poll(state);
    const auto copy = state.copy();
    EXPECT_EQ(copy.cb_state.Plugged, 1);
    EXPECT_EQ(copy.cb_state.Relay_on, 1);
    EXPECT_EQ(copy.cb_state.three_phase, 0);
}

TEST_F(ControlBoardStateTest, MaximumCapacityComesFromTheDipSwitch) {
    struct Case {
        int dip;
        int expected;
    };
    // Bit 0x4 selects default_ampere and wins over 0x8, as 0xC shows. Without it, 0x8 gives 240
    // and a clear 0x8 gives 160; the two lowest bits make no difference, so 0x3 also gives 160.
    const Case cases[] = {{0x0, 160}, {0x8, 240}, {0x4, 125}, {0xC, 125}, {0x3, 160}};
    board("default_ampere", 125);
    ControlBoardState state(1, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dip);
        board("dip_switch", c.dip);
        // No poll runs between the rows, so the query has to read the switch from the record at
        // each call.
        EXPECT_EQ(state.getMaxCurrentCapacity(), c.expected);
    }
}

TEST_F(ControlBoardStateTest, QueriesScaleTheLiveRecord) {
    board("vrms1", 23012);
    board("vrms2", 22000);
    board("vrms3", 100);
    board("irms1", 16000);
    board("irms2", 500);
    board("irms3", 1);
    board("temperature_board", -3);
    board("current_ampere", 320);
    board("Auth_situ_rcv", 4);
    board("cable_resistance", 5);
    board("fw_image", 1);
    ControlBoardState state(1, nullptr);
    EXPECT_DOUBLE_EQ(state.getRMSVoltage(1), 230.12);
    EXPECT_DOUBLE_EQ(state.getRMSVoltage(2), 220.0);
    EXPECT_DOUBLE_EQ(state.getRMSVoltage(3), 1.0);
    // A phase number outside 1 to 3 falls back to phase 1, as here with 0 and below with 7.
    EXPECT_DOUBLE_EQ(state.getRMSVoltage(0), 230.12);
    EXPECT_DOUBLE_EQ(state.getRMSCurrent(2), 0.5);
    EXPECT_DOUBLE_EQ(state.getRMSCurrent(3), 0.001);
    EXPECT_DOUBLE_EQ(state.getRMSCurrent(7), 16.0);
    // The temperature comes back as an unsigned 16-bit pattern: -3 is 0xFFFD, or 65533. A caller
    // that needs the sign must convert it.
    EXPECT_EQ(state.getTemperature(), 0xFFFD);
    // The duty cycle is 0 until PWM_on is set, whatever current_ampere holds; after that it is
    // current_ampere itself, 320.
    EXPECT_EQ(state.getDutyCycle(), 0);
    board("PWM_on", 1);
    EXPECT_EQ(state.getDutyCycle(), 320);
    EXPECT_EQ(state.getAuthorizationState(), 4);
    EXPECT_EQ(state.getCableResistance(), 5);
    EXPECT_EQ(state.getFirmwareImage(), 1);
}

TEST_F(ControlBoardStateTest, WithoutTheReceiveSegmentQueriesAnswerTheCopy) {
    board("cb_ready", 1);
    board("cable_resistance", 3);
    board("default_ampere", 125);
    board("dip_switch", 4);
    ControlBoardState attached(1, nullptr);
    // Shows that the record does hold a usable capacity, so the 0 expected after the detach can
    // only come from the missing segment.
    ASSERT_EQ(attached.getMaxCurrentCapacity(), 125);
    qv_shm_detach(QV_SHM_CB_RCV);
    // Created after the detach and never given a record, so its copy is still empty. That is why
    // the queries below answer 0 and an empty version, although the board values were written.
    ControlBoardState state(1, nullptr);
    recordSignals(&state, log, &context);
    bridge_set(bridge(), BRIDGE_COM_RX_TIMEOUT);
    poll(state);
    // Only the bridge is read.
    EXPECT_EQ(log.all(), std::vector<std::string>{"controlboardRXChanged(1)"});
    EXPECT_EQ(state.getCableResistance(), 0);
    EXPECT_EQ(state.getMaxCurrentCapacity(), 0);
    EXPECT_EQ(state.getFirmwareVersion(), QString());
}

TEST_F(ControlBoardStateTest, ExtremesAreKeptForTheWholeProcess) {
    board("cb_ready", 1);
    board("vrms1", 23000);
    board("temperature_board", -12);
    ControlBoardState first(1, nullptr);
    poll(first);
    // A second object shows that the extremes are shared: it starts from the 230.00 and -12 that
    // the first one recorded.
    ControlBoardState second(1, nullptr);
    recordSignals(&second, log, &context);
    board("temperature_board", -2);  // not a new minimum; a new maximum
    board("vrms1", 22000);
    poll(second);
    const auto calls = log.all();
    // Looks for single entries instead of comparing the whole list, because the second object's
    // first poll sends other signals as well.
    auto has = [&](const std::string& s) {
        return std::find(calls.begin(), calls.end(), s) != calls.end();
    };
    // 220.00 is below the recorded 230.00, so it is a new minimum but no maximum. For the
    // temperature it is the reverse: -2 is above -12 and moves only the maximum.
    EXPECT_TRUE(has("recordMinMaxValuesChanged(0,220.000)"));
    EXPECT_FALSE(has("recordMinMaxValuesChanged(1,220.000)"));
    EXPECT_FALSE(has("recordMinMaxValuesChanged(3,-2.000)"));
    EXPECT_TRUE(has("recordMinMaxValuesChanged(4,-2.000)"));
}

}  // namespace
