/*
 * Polls the board's receive record, compares it with a private copy and turns what it finds into
 * signals. Each poll takes one snapshot, updates the copy under mutex_, queues the signals and
 * emits them after unlocking, so that slots may query this object. While the board is inactive
 * only its active bit and the link timeout are looked at, and the rest of the copy keeps its last
 * values. Measurements are read live when the segment is attached, and their extremes go into a
 * record shared by all readers in the process.
 */
#include "controlboardstate.h"

#include <cstring>
#include <functional>
#include <vector>

#include "cb_bridge.h"
#include "qv_string.h"

namespace {

// The process-wide minimum and maximum record, written by the pollers only.
struct MinMax {
    // Raw units as in the record, so 30000 is 300.00 V. The start values lie at the far ends to
    // let the first ordinary reading replace them.
    uint32_t lowVrms = 30000;
    uint32_t highVrms = 0;
    uint32_t highIrms = 0;
    int16_t lowTemp = 200;
    int16_t highTemp = -200;
};
// Separate from mutex_ because each reader has its own mutex_ but all share s_minMax. Taken while
// mutex_ is held, so the reverse order could deadlock.
std::mutex s_minMaxMutex;
MinMax s_minMax;

uint64_t faultWord(const Common_Shm_CB_Inst_S& r) {
    return r.cb_fault.word();
}

uint32_t phaseOf(uint32_t v1, uint32_t v2, uint32_t v3, quint8 nPhase) {
    // Any phase number other than 2 or 3, 0 included, gives phase 1.
    return nPhase == 2 ? v2 : nPhase == 3 ? v3 : v1;
}

quint16 capacityOf(const Common_Shm_CB_Inst_S& r) {
    // Bits 2 and 3 select the limit: dip_switch 0x08 gives (8 >> 2) & 3 = 2 and so 240, which is
    // 24.0 A. Selections 1 and 3 use the board's own default_ampere.
    switch ((r.dip_switch >> 2) & 0x3) {
        case 0:
            return 160;
        case 2:
            return 240;
        default:
            return r.default_ampere;
    }
}

}  // namespace

ControlBoardState::ControlBoardState(QuovantIndex index, QObject* parent)
    : SharedMemory(parent),
      index_(index),
      rcv_(segmentAddress(Quovant[index].rcvShm)),
      bridge_(segmentAddress(Quovant[index].bridgeShm)) {
    registerDeviceMetaTypes();
    // The first poll compares against zeros, so a board that is already active at start shows up
    // as a change.
    std::memset(&copy_, 0, sizeof copy_);
    std::memset(&bridgeCopy_, 0, sizeof bridgeCopy_);
    setAutoRefresh(true, 100);
}

void ControlBoardState::setEnabled(bool enabled) {
    setPolling(enabled);
}

Common_Shm_CB_Inst_S ControlBoardState::live() const {
    // The attached path takes no lock. The fallback locks mutex_, which isn't recursive, so code
    // that holds it, such as collectChanges(), must not call live().
    if (rcv_)
        return cb_inst_snapshot(rcv_);
    std::lock_guard<std::mutex> lock(mutex_);
    return copy_;
}

Common_Shm_CB_Inst_S ControlBoardState::copy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return copy_;
}

// Read from the board's record itself: a command's attempt series runs on the thread that
// refreshes the copy, so while it waits the copy could never turn active.
bool ControlBoardState::isActive() const {
    return live().cb_state.cb_ready;
}

double ControlBoardState::getRMSCurrent(quint8 nPhase) {
    const auto m = live().measure_value;
    // The record holds thousandths: 16000 reads as 16.0 A. Voltages below are in hundredths, 23012
    // being 230.12 V.
    return phaseOf(m.irms1, m.irms2, m.irms3, nPhase) / 1000.0;
}

double ControlBoardState::getRMSVoltage(quint8 nPhase) {
    const auto m = live().measure_value;
    return phaseOf(m.vrms1, m.vrms2, m.vrms3, nPhase) / 100.0;
}

quint16 ControlBoardState::getTemperature() {
    // A negative reading wraps: -5 is returned as 65531, and the caller has to cast it back to a
    // signed 16-bit value.
    return static_cast<quint16>(live().measure_value.temperature_board);
}

quint16 ControlBoardState::getDutyCycle() {
    // One snapshot for both fields, so the current belongs to the PWM_on it is tested with.
    const auto r = live();
    return r.cb_state.PWM_on ? r.current_ampere : 0;
}

quint8 ControlBoardState::getAuthorizationState() {
    return live().cb_state.Auth_situ_rcv;
}

quint16 ControlBoardState::getMaxCurrentCapacity() {
    // The check is needed because the cleared copy has dip_switch 0, which capacityOf() would turn
    // into 160 for a board that isn't there.
    return rcv_ ? capacityOf(live()) : 0;
}

quint8 ControlBoardState::getCableResistance() {
    return live().cb_state.cable_resistance;
}

quint8 ControlBoardState::getFirmwareImage() {
    return live().cb_state.fw_image;
}

QString ControlBoardState::getFirmwareVersion() {
    std::lock_guard<std::mutex> lock(mutex_);
    return QString::fromStdString(qv_field_text(copy_.version));
}

void ControlBoardState::refreshData() {
    // Changes are taken into the copy under the lock and emitted after it, in order.
    std::vector<std::function<void()>> events;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        collectChanges(events);
    }
    // Directly connected slots may call copy() or getFirmwareVersion(), which lock mutex_;
    // emitting under the lock would deadlock them.
    for (const auto& event : events)
        event();
}

void ControlBoardState::collectChanges(std::vector<std::function<void()>>& events) {
    Common_Shm_CB_Inst_S& c = copy_;
    if (bridge_) {
        const uint8_t flags = bridge_load(bridge_);
        // The reset and firmware stages set BRIDGE_TRANS_STOP to stop the link on purpose, so a
        // timeout in that time isn't reported and the last value stands.
        if (!(flags & BRIDGE_TRANS_STOP)) {
            const quint8 rx = (flags & BRIDGE_COM_RX_TIMEOUT) ? 1 : 0;
            if (rx != bridgeCopy_.com_rx_timeout) {
                bridgeCopy_.com_rx_timeout = rx;
                events.push_back([this, rx] { emit controlboardRXChanged(rx); });
            }
        }
    }
    if (!rcv_)
        return;
    const Common_Shm_CB_Inst_S r = cb_inst_snapshot(rcv_);
    const auto& s = r.cb_state;
    if (s.cb_ready != c.cb_state.cb_ready) {
        c.cb_state.cb_ready = s.cb_ready;
        // Taken only when the active bit changes, in either direction; a version that changes
        // while the board stays active isn't noticed.
        c.default_ampere = r.default_ampere;
        std::memcpy(c.version, r.version, sizeof c.version);
        const quint8 active = s.cb_ready;
        events.push_back([this, active] { emit activeChanged(active); });
    }
    // The copy isn't cleared here, so when the board returns only what differs from its last
    // active period is signalled.
    if (!c.cb_state.cb_ready)
        return;
    if (s.resp_nb_ready != c.cb_state.resp_nb_ready) {
        c.cb_state.resp_nb_ready = s.resp_nb_ready;
        const quint8 v = s.resp_nb_ready;
        events.push_back([this, v] { emit networkboardReadyStateChanged(v); });
    }
    if (s.resp_charger_ready != c.cb_state.resp_charger_ready) {
        c.cb_state.resp_charger_ready = s.resp_charger_ready;
        const quint8 v = s.resp_charger_ready;
        events.push_back([this, v] { emit chargerReadyStateChanged(v); });
    }
    if (s.Auth_situ_rcv != c.cb_state.Auth_situ_rcv) {
        c.cb_state.Auth_situ_rcv = s.Auth_situ_rcv;
        const quint8 v = s.Auth_situ_rcv;
        events.push_back([this, v] { emit authorizationStateChanged(v); });
    }
    const uint64_t fault = faultWord(r);
    if (s.evse_state != c.cb_state.evse_state) {
        c.cb_state.evse_state = s.evse_state;
        // Takes the fault along, as the signal carries it. If evse_state and the fault change in
        // one poll, the comparison further down finds them equal and faultChanged isn't emitted as
        // well.
        c.cb_fault = r.cb_fault;
        const quint8 v = s.evse_state;
        events.push_back([this, v, fault] { emit pilotSignalChanged(v, fault); });
    }

    // -1 means undecided: no signal, and the copied state bits stay as they were.
    int result = -1;
    switch (s.main_state) {
        case 0:
            result = s.Plugged ? CHARGING_STATE_PLUGGED : CHARGING_STATE_IDLE;
            break;
        case 1:
            result = CHARGING_STATE_CHARGING;
            break;
        // With a fault, the main state last taken decides. If it was 1, nothing is reported until
        // Plugged, Relay_on and PWM_on are all 0; then IDLE goes out and the copy moves to 2, so
        // the next poll with the fault still present gives FAULT_STOP.
        case 2:
            if (fault == 0)
                result = CHARGING_STATE_IDLE;
            else if (c.cb_state.main_state != 1)
                result = CHARGING_STATE_FAULT_STOP;
            else if (!s.Plugged && !s.Relay_on && !s.PWM_on)
                result = CHARGING_STATE_IDLE;
            break;
        default:
            break;
    }
    // There is no comparison with the previous result: the signal goes out on each poll that
    // settles a state, so receivers must accept repeats.
    if (result >= 0) {
        c.cb_state.main_state = s.main_state;
        c.cb_state.Completed = s.Completed;
        c.cb_state.Plugged = s.Plugged;
        c.cb_state.Locked = s.Locked;
        c.cb_state.Relay_on = s.Relay_on;
        c.cb_state.PWM_on = s.PWM_on;
        c.cb_state.socket_type = s.socket_type;
        c.cb_state.three_phase = s.three_phase;
        const auto state = static_cast<ChargingStateType>(result);
        events.push_back([this, state] { emit chargingStateChanged(state); });
    }
    if (fault != faultWord(c)) {
        c.cb_fault = r.cb_fault;
        events.push_back([this, fault] { emit faultChanged(fault); });
    }

    if (r.current_ampere != c.current_ampere) {
        c.current_ampere = r.current_ampere;
        const quint16 v = r.current_ampere;
        events.push_back([this, v] { emit currentCapacityChanged(v); });
    }
    if (s.cable_resistance != c.cb_state.cable_resistance) {
        c.cb_state.cable_resistance = s.cable_resistance;
        const quint8 v = s.cable_resistance;
        events.push_back([this, v] { emit cableResistanceStateChanged(v); });
    }

    const auto& m = r.measure_value;
    const uint32_t vrms = m.vrms1;
    const uint32_t irms = m.irms1;
    const int16_t temp = m.temperature_board;
    std::lock_guard<std::mutex> minMaxLock(s_minMaxMutex);
    // Only queues the signal, with its value captured, since both mutexes are held here.
    auto record = [&](quint8 id, double value) {
        events.push_back([this, id, value] { emit recordMinMaxValuesChanged(id, value); });
    };
    // A first reading of 22950 is below 30000 and above 0, so it sets both extremes and is
    // recorded as 229.5 under ids 0 and 1. Only phase 1 is watched.
    if (vrms < s_minMax.lowVrms) {
        s_minMax.lowVrms = vrms;
        record(0, static_cast<double>(static_cast<float>(vrms) / 100.0f));
    }
    if (vrms > s_minMax.highVrms) {
        s_minMax.highVrms = vrms;
        record(1, static_cast<double>(static_cast<float>(vrms) / 100.0f));
    }
    if (irms > s_minMax.highIrms) {
        s_minMax.highIrms = irms;
        record(2, static_cast<double>(static_cast<float>(irms) / 1000.0f));
    }
    // Temperatures are passed on unscaled, unlike voltage and current.
    if (temp < s_minMax.lowTemp) {
        s_minMax.lowTemp = temp;
        record(3, temp);
    }
    if (temp > s_minMax.highTemp) {
        s_minMax.highTemp = temp;
        record(4, temp);
    }
}
