/*
 * Answers the commands in the send record the way a control board would, working on shared records
 * alone with no serial port. init() publishes one fixed receive record. Each step() then walks the
 * watch table, compares the send record with the private copy seen_, logs what differs and, where
 * a row asks for it, writes an answer into the receive record. Rows find their fields by name in
 * kNbInstFields and kCbInstFields, so a renamed field must be renamed here too. run() calls init()
 * once and then step() until stop is requested.
 */
#include "bbox_simulator.h"

#include <cstring>

#include "cb_bridge.h"
#include "cb_inst.h"

namespace {

// The two OnOne reactions act on a change to 1 only. A change back to 0 is logged but leaves the
// target as it is.
enum class Reaction {
    None,
    Copy,        // target := the new value
    ClearOnOne,  // when it became 1: target := 0
    SetOnOne,    // when it became 1: target := value
};

struct Watch {
    const char* field;    // name in the send record
    const char* message;  // printed when it changed
    Reaction reaction;
    const char* target;  // field of the receive record
    // Read by SetOnOne alone; the other rows carry 0 as filler.
    int value;
};

// Handled from top to bottom in each round. When pwm_n12_on goes from 0 to 1, for example, its row
// logs the message and sets evse_state to 6.
const Watch kWatches[] = {
    {"Auth_situ_snd", "shmptr_nb_inst->nb_basic.Auth_situ_snd changed.", Reaction::Copy,
     "Auth_situ_rcv", 0},
    {"Upgrade", "shmptr_nb_inst->nb_basic.Upgrade changed.", Reaction::None, nullptr, 0},
    {"BurnIn", "shmptr_nb_inst->nb_basic.BurnIn changed.", Reaction::None, nullptr, 0},
    {"reset_evse", "shmptr_nb_inst->nb_basic.reset_evse changed.", Reaction::None, nullptr, 0},
    {"nb_ready", "shmptr_nb_inst->nb_basic.nb_ready changed.", Reaction::Copy, "resp_nb_ready", 0},
    {"motor_lock", "shmptr_nb_inst->nb_basic.motor_lock changed.", Reaction::ClearOnOne, "Locked",
     0},
    {"ventilation", "shmptr_nb_inst->nb_basic.ventilation changed.", Reaction::None, nullptr, 0},
    {"charger_ready", "shmptr_nb_inst->nb_basic.charger_ready changed.", Reaction::Copy,
     "resp_charger_ready", 0},
    {"evse_fault", "shmptr_nb_inst->nb_basic.evse_fault changed.", Reaction::Copy, "evse_fault", 0},
    {"dutycycle_on", "shmptr_nb_inst->nb_basic.dutycycle_on changed.", Reaction::SetOnOne, "PWM_on",
     1},
    {"pwm_n12_on", "shmptr_nb_inst->nb_basic.pwm_n12_on changed.", Reaction::SetOnOne, "evse_state",
     6},
    {"nb_upgrade", "shmptr_nb_inst->nb_extend.nb_upgrade changed.", Reaction::None, nullptr, 0},
    {"charging_reserved", "shmptr_nb_inst->nb_extend.charging_reserved changed.", Reaction::Copy,
     "resp_charging_reserved", 0},
    {"assign_ampere", "shmptr_nb_inst->assign_ampere changed.", Reaction::Copy, "current_ampere",
     0},
    {"fallback_amps", "shmptr_nb_inst->fallback_amps changed.", Reaction::None, nullptr, 0},
    {"evse_enable", "shmptr_nb_inst->evse_enable changed.", Reaction::None, nullptr, 0},
    {"overvoltage_high", "shmptr_nb_inst->overvoltage_high changed.", Reaction::None, nullptr, 0},
    {"overtemperature_high_board", "shmptr_nb_inst->overtemperature_high_board changed.",
     Reaction::None, nullptr, 0},
    {"overtemperature_high_position1", "shmptr_nb_inst->overtemperature_high_position1 changed.",
     Reaction::None, nullptr, 0},
    {"overtemperature_high_position2", "shmptr_nb_inst->overtemperature_high_position2 changed.",
     Reaction::None, nullptr, 0},
    {"undervoltage_low", "shmptr_nb_inst->undervoltage_low changed.", Reaction::None, nullptr, 0},
    {"undertemperature_low_board", "shmptr_nb_inst->undertemperature_low_board changed.",
     Reaction::None, nullptr, 0},
    {"undertemperature_low_position1", "shmptr_nb_inst->undertemperature_low_position1 changed.",
     Reaction::None, nullptr, 0},
    {"undertemperature_low_position2", "shmptr_nb_inst->undertemperature_low_position2 changed.",
     Reaction::None, nullptr, 0},
    {"NB_cmd", "shmptr_nb_inst->NB_cmd changed.", Reaction::None, nullptr, 0},
};

}  // namespace

BBoxSimulator::BBoxSimulator(void* rcv, const void* snd, void* bridge, FILE* log)
    : rcv_(rcv), snd_(snd), bridge_(bridge), log_(log) {}

void BBoxSimulator::init() {
    Common_Shm_CB_Inst_S cb;
    // Fields not assigned below are published as zero.
    std::memset(&cb, 0, sizeof cb);
    cb.cb_state.cb_ready = 1;
    cb.cb_state.evse_state = 1;
    cb.cb_state.cable_resistance = 2;
    cb.cb_state.socket_type = 1;
    cb.cb_state.meter_calibration_state = 2;
    auto& m = cb.measure_value;
    m.act_power = 14;
    m.act_energy = 1234;
    m.vrms1 = 22111;
    m.vrms2 = 22222;
    m.vrms3 = 22333;
    m.irms1 = 11;
    m.irms2 = 22;
    m.irms3 = 33;
    m.temperature_position1 = 32;
    m.temperature_position2 = 30;
    m.temperature_board = 40;
    m.frequence = 5990;
    m.debug1 = 111;
    m.debug2 = 222;
    m.debug3 = 333;
    m.debug4 = 444;
    m.debug5 = 555;
    m.debug6 = 666;
    cb.default_ampere = 0;
    cb.current_ampere = 320;
    cb.dip_switch = 15;
    // Copies four characters without a terminator; whatever follows them in the field is still
    // zero from the memset.
    std::memcpy(cb.version, "s.41", 4);
    std::memcpy(cb.model, "Simu", 4);
    // The record is completed on the stack first, so step() later changes single fields of a full
    // record.
    cb_inst_publish(rcv_, &cb);
    bridge_clear(bridge_, BRIDGE_COM_RX_TIMEOUT);
}

// seen_ starts at zero, so the first round reports each watched field that is already non-zero. If
// assign_ampere goes from 0 to 160, one round logs it and writes 160 to current_ampere, and the
// next is silent. A value that changes and returns between two rounds goes unnoticed.
void BBoxSimulator::step() {
    for (const Watch& w : kWatches) {
        const ShmField* field = shm_field_find(kNbInstFields, w.field);
        if (!field)
            continue;
        // Read once, so that the comparison, the answer and the new view agree even if the writer
        // changes the field meanwhile.
        const int64_t now = shm_field_get(snd_, *field);
        if (now == shm_field_get(&seen_, *field))
            continue;
        std::fprintf(log_, "%s\n", w.message);
        const ShmField* target = w.target ? shm_field_find(kCbInstFields, w.target) : nullptr;
        if (target) {
            if (w.reaction == Reaction::Copy)
                shm_field_set(rcv_, *target, now);
            if (w.reaction == Reaction::ClearOnOne && now == 1)
                shm_field_set(rcv_, *target, 0);
            if (w.reaction == Reaction::SetOnOne && now == 1)
                shm_field_set(rcv_, *target, w.value);
        }
        // Needed for rows without a reaction as well, or their message would be printed again
        // every round.
        shm_field_set(&seen_, *field, now);
    }
}

// If stop was requested beforehand, init() still publishes its record but no round runs.
void BBoxSimulator::run(const StopSignal& stop, int period_ms) {
    init();
    while (!stop.requested()) {
        step();
        if (stop.sleepMs(period_ms))
            break;
    }
}
