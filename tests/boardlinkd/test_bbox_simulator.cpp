/*
 * Checks the simulated board through the two shared records it works on: a test writes a field of
 * the send record, runs step(), and looks at the receive record and the printed messages. The
 * fixture owns the records, the bridge flags and a memory stream that stands for the log. Each
 * test first assigns a simulator with that log and calls init(), then alternates changes and
 * steps. Reading the messages also empties them, so every check covers the steps since the
 * previous one.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "bbox_simulator.h"
#include "cb_bridge.h"
#include "cb_inst.h"
#include "nb_inst.h"
#include "qv_string.h"

namespace {

// The simulator over records in memory, its messages captured.
class BBoxSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pattern shows up in any field that init() fails to write. The send record starts as
        // zeros instead, which is why a first step without changes prints nothing.
        std::memset(&cb, 0xAA, sizeof cb);  // whatever was there before
        std::memset(&nb, 0, sizeof nb);
        std::memset(&bridge, 0, sizeof bridge);
        // Two flags are set so that a test can tell clearing one from clearing the whole word.
        bridge_set(&bridge, BRIDGE_COM_RX_TIMEOUT | BRIDGE_CLOSE_COM);
        log = open_memstream(&text, &size);
    }
    void TearDown() override {
        // The stream must be closed before the buffer is freed, since closing flushes into it and
        // may still move it; the buffer belongs to the caller.
        std::fclose(log);
        std::free(text);
    }
    std::string messages() {
        // text and size are valid only after a flush. The size follows the stream position, so a
        // call with nothing written since the last rewind gives an empty string.
        std::fflush(log);
        std::string out(text, size);
        std::fseek(log, 0, SEEK_SET);  // the next call sees only what follows
        return out;
    }
    // The name must be in the field table, since the lookup result is dereferenced at once; the
    // same holds for received().
    void setSend(const char* name, int64_t value) {
        shm_field_set(&nb, *shm_field_find(kNbInstFields, name), value);
    }
    int64_t received(const char* name) {
        return shm_field_get(&cb, *shm_field_find(kCbInstFields, name));
    }

    Common_Shm_CB_Inst_S cb;
    Common_Shm_NB_Inst_S nb;
    Common_Shm_Bridge_S bridge;
    FILE* log = nullptr;
    char* text = nullptr;
    size_t size = 0;
    // Members are built before SetUp() opens the stream, so this one has no log and each test
    // replaces it.
    BBoxSimulator sim{&cb, &nb, &bridge, nullptr};
};

TEST_F(BBoxSimulatorTest, StartsAsAnActiveSimulatedBoard) {
    sim = BBoxSimulator(&cb, &nb, &bridge, log);
    sim.init();
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&cb);
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x08);
    EXPECT_EQ(b[2], 0x51);
    EXPECT_EQ(b[3], 0x08);
    EXPECT_EQ(cb.cb_fault.word(), 0u);
    EXPECT_EQ(cb.measure_value.act_power, 14);
    EXPECT_EQ(cb.measure_value.act_energy, 1234u);
    EXPECT_EQ(cb.measure_value.vrms3, 22333u);
    EXPECT_EQ(cb.measure_value.irms2, 22u);
    EXPECT_EQ(cb.measure_value.temperature_board, 40);
    EXPECT_EQ(cb.measure_value.frequence, 5990);
    EXPECT_EQ(cb.measure_value.debug6, 666);
    EXPECT_EQ(cb.current_ampere, 320);
    EXPECT_EQ(cb.dip_switch, 15);
    EXPECT_EQ(qv_field_text(cb.version), "s.41");
    // All 8 bytes are compared, so 0xAA left behind the four letters would fail; the 32 data bytes
    // are checked in the same way.
    EXPECT_EQ(std::string(cb.model, 8), std::string("Simu\0\0\0\0", 8));
    EXPECT_EQ(std::string(cb.data, 32), std::string(32, '\0'));
    EXPECT_EQ(bridge_load(&bridge), BRIDGE_CLOSE_COM);  // only com_rx_timeout cleared
}

// The rows run in order on one simulator, so each starts from the state the rows before it left.
// Where a command has no answer in the receive record, the row names a field that must stay as it
// was: nb_upgrade expects current_ampere to be still 160, set by the assign_ampere row just above,
// and evse_enable expects Relay_on to stay 0.
TEST_F(BBoxSimulatorTest, AnswersCommandsAsTheBoardWould) {
    const struct {
        const char* field;
        int value;
        const char* message;
        const char* target;
        int expected;
    } cases[] = {
        {"Auth_situ_snd", 5, "shmptr_nb_inst->nb_basic.Auth_situ_snd changed.", "Auth_situ_rcv", 5},
        {"nb_ready", 1, "shmptr_nb_inst->nb_basic.nb_ready changed.", "resp_nb_ready", 1},
        {"charger_ready", 1, "shmptr_nb_inst->nb_basic.charger_ready changed.",
         "resp_charger_ready", 1},
        {"evse_fault", 1, "shmptr_nb_inst->nb_basic.evse_fault changed.", "evse_fault", 1},
        {"dutycycle_on", 1, "shmptr_nb_inst->nb_basic.dutycycle_on changed.", "PWM_on", 1},
        {"pwm_n12_on", 1, "shmptr_nb_inst->nb_basic.pwm_n12_on changed.", "evse_state", 6},
        {"charging_reserved", 1, "shmptr_nb_inst->nb_extend.charging_reserved changed.",
         "resp_charging_reserved", 1},
        {"assign_ampere", 160, "shmptr_nb_inst->assign_ampere changed.", "current_ampere", 160},
        {"nb_upgrade", 1, "shmptr_nb_inst->nb_extend.nb_upgrade changed.", "current_ampere", 160},
        {"evse_enable", 1, "shmptr_nb_inst->evse_enable changed.", "Relay_on", 0},
        {"undertemperature_low_position2", -3,
         "shmptr_nb_inst->undertemperature_low_position2 changed.", "Relay_on", 0},
        {"NB_cmd", 7, "shmptr_nb_inst->NB_cmd changed.", "Relay_on", 0},
        // Turned off again: answers follow, set-only reactions stay.
        {"nb_ready", 0, "shmptr_nb_inst->nb_basic.nb_ready changed.", "resp_nb_ready", 0},
        {"evse_fault", 0, "shmptr_nb_inst->nb_basic.evse_fault changed.", "evse_fault", 0},
        {"dutycycle_on", 0, "shmptr_nb_inst->nb_basic.dutycycle_on changed.", "PWM_on", 1},
        {"pwm_n12_on", 0, "shmptr_nb_inst->nb_basic.pwm_n12_on changed.", "evse_state", 6},
    };
    sim = BBoxSimulator(&cb, &nb, &bridge, log);
    sim.init();
    sim.step();
    EXPECT_EQ(messages(), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + std::to_string(c.value));
        setSend(c.field, c.value);
        sim.step();
        EXPECT_EQ(messages(), std::string(c.message) + "\n");
        EXPECT_EQ(received(c.target), c.expected);
        // A second step with the same record must be silent, which shows that the simulator has
        // taken the new value as its base for comparison.
        sim.step();  // reported once only
        EXPECT_EQ(messages(), "");
    }
    // Unwatched fields change nothing and print nothing.
    setSend("llm_reduce_current", 1);
    setSend("led_brightness", 80);
    setSend("voltage", 230);
    sim.step();
    EXPECT_EQ(messages(), "");
}

TEST_F(BBoxSimulatorTest, MotorLockOnlyClearsLockedWhenItBecomesOne) {
    sim = BBoxSimulator(&cb, &nb, &bridge, log);
    sim.init();
    cb.cb_state.Locked = 1;
    setSend("motor_lock", 1);
    sim.step();
    EXPECT_EQ(cb.cb_state.Locked, 0);
    // Set again by hand, so that a reaction to the change from 1 to 0 would be seen. Both changes
    // print a message, but just the first one touches Locked.
    cb.cb_state.Locked = 1;
    setSend("motor_lock", 0);
    sim.step();
    EXPECT_EQ(messages(),
              "shmptr_nb_inst->nb_basic.motor_lock changed.\n"
              "shmptr_nb_inst->nb_basic.motor_lock changed.\n");
    EXPECT_EQ(cb.cb_state.Locked, 1);
}

// Values present before init() still count as changes, so the first step compares with zeros and
// not with what init() found. The messages come in the simulator's own order: Upgrade is set last
// here and reported first.
TEST_F(BBoxSimulatorTest, ASendRecordSetBeforeStartIsReportedFieldByField) {
    setSend("nb_ready", 1);
    setSend("assign_ampere", 100);
    setSend("Upgrade", 1);
    sim = BBoxSimulator(&cb, &nb, &bridge, log);
    sim.init();
    sim.step();
    EXPECT_EQ(messages(),
              "shmptr_nb_inst->nb_basic.Upgrade changed.\n"
              "shmptr_nb_inst->nb_basic.nb_ready changed.\n"
              "shmptr_nb_inst->assign_ampere changed.\n");
    EXPECT_EQ(cb.current_ampere, 100);
    EXPECT_EQ(cb.cb_state.resp_nb_ready, 1);
}

}  // namespace
