/*
 * Takes commands for the control board, retries each until the writer accepts it or the attempts
 * run out, and passes the reader's changes on as its own signals. A command goes through
 * runAttempts() to ControlBoardService; answers come back through ControlBoardState, as signals or
 * when a query asks for them. startService() has to come first, since both pointers are null until
 * then. The two directions meet in resetPending_: an accepted reset stage sets it, which holds
 * back ordinary commands, and a non-zero ready echo from the board clears it.
 */
#include "controlboarddevice.h"

#include <QThread>

#include "chargepointlog.h"
#include "controlboardservice.h"
#include "controlboardstate.h"

ControlBoardDevice::ControlBoardDevice(QuovantIndex index, QObject* parent)
    : QObject(parent), index_(index), sleeper_([](int ms) { QThread::msleep(ms); }) {
    // ControlBoardState's constructor calls this too, so it has to bear being run more than once.
    registerDeviceMetaTypes();
}

// service_ and state_ own nothing: the objects behind them are children of this one and are
// deleted by QObject's destructor.
ControlBoardDevice::~ControlBoardDevice() = default;

// sleeper_ is a plain member without a lock, read by whichever thread runs a command, so it must
// not be swapped while one is waiting. It must also hold a callable, because an empty
// std::function throws when called.
void ControlBoardDevice::setSleeper(Sleeper sleeper) {
    sleeper_ = std::move(sleeper);
}

void ControlBoardDevice::startService() {
    // A second call changes nothing; without this check it would build another reader and each
    // change would be signalled twice.
    if (state_.load())
        return;
    // The writer's constructor clears the link bits in the bridge record, and the reader ignores
    // the receive timeout while BRIDGE_TRANS_STOP is set, so the writer is built first. Qt wants
    // parent and child in one thread, which ties this method to the device's own thread.
    auto* service = new ControlBoardService(index_, this);
    auto* state = new ControlBoardState(index_, this);
    connect(state, &ControlBoardState::faultChanged, this, &ControlBoardDevice::faultChanged);
    connect(state, &ControlBoardState::controlboardRXChanged, this,
            &ControlBoardDevice::controlboardRXChanged);
    connect(state, &ControlBoardState::currentCapacityChanged, this,
            &ControlBoardDevice::currentCapacityChanged);
    connect(state, &ControlBoardState::pilotSignalChanged, this,
            &ControlBoardDevice::pilotSignalChanged);
    connect(state, &ControlBoardState::chargingStateChanged, this,
            &ControlBoardDevice::chargingStateChanged);
    connect(state, &ControlBoardState::authorizationStateChanged, this,
            &ControlBoardDevice::authorizationStateChanged);
    connect(state, &ControlBoardState::cableResistanceStateChanged, this,
            &ControlBoardDevice::cableResistanceStateChanged);
    connect(state, &ControlBoardState::activeChanged, this, &ControlBoardDevice::activeReceived);
    connect(state, &ControlBoardState::networkboardReadyStateChanged, this,
            &ControlBoardDevice::networkboardReadyStateReceived);
    connect(state, &ControlBoardState::chargerReadyStateChanged, this,
            &ControlBoardDevice::chargerReadyStateReceived);
    connect(state, &ControlBoardState::recordMinMaxValuesChanged, this,
            &ControlBoardDevice::recordMinMaxValuesReceived);
    service_.store(service);
    state_.store(state);
    // Polling is switched on last, so that the first change found reaches the connections above
    // and a slot that answers it with a command finds both pointers set.
    state->setEnabled(true);
}

void ControlBoardDevice::setEnabled(bool enabled) {
    // Before startService() the call is dropped, not remembered: startService() switches polling
    // on whatever was asked earlier.
    if (ControlBoardState* state = state_.load())
        state->setEnabled(enabled);
}

// Blocks the calling thread until an attempt returns true. A pause follows each failed attempt,
// the last one included, so a command that never gets through takes 20 x 100 ms = 2 s and then
// ends without telling the caller. An attempt whose needs aren't met counts as failed and the
// writer isn't called.
void ControlBoardDevice::runAttempts(int needs, const Attempt& attempt) {
    for (int i = 0; i < kAttempts; ++i) {
        // Loaded anew for each attempt, so a command posted from another thread before
        // startService() can still succeed once the pointers appear.
        ControlBoardService* service = service_.load();
        ControlBoardState* state = state_.load();
        const bool ready = service && state && (!(needs & NEEDS_ACTIVE) || state->isActive()) &&
                           (!(needs & NEEDS_NO_RESET) || !resetPending_.load());
        if (ready && attempt(*service))
            return;
        sleeper_(kAttemptPauseMs);
    }
}

// The three overloads differ only in the setter's argument type, which picks the right one from
// the member pointer. They suit setters that need an active board and no pending reset; a setter's
// 0 means not written and leads to another attempt.
void ControlBoardDevice::command(int (ControlBoardService::*setter)(quint8), quint8 value) {
    runAttempts(NEEDS_ACTIVE | NEEDS_NO_RESET,
                [=](ControlBoardService& s) { return (s.*setter)(value) != 0; });
}

void ControlBoardDevice::command(int (ControlBoardService::*setter)(quint16), quint16 value) {
    runAttempts(NEEDS_ACTIVE | NEEDS_NO_RESET,
                [=](ControlBoardService& s) { return (s.*setter)(value) != 0; });
}

void ControlBoardDevice::command(int (ControlBoardService::*setter)(int), int value) {
    runAttempts(NEEDS_ACTIVE | NEEDS_NO_RESET,
                [=](ControlBoardService& s) { return (s.*setter)(value) != 0; });
}

void ControlBoardDevice::postEvseEnable(quint8 value) {
    command(&ControlBoardService::setEvseEnable, value);
}

void ControlBoardDevice::postCurrentCapacity(quint16 value) {
    // The limit is read inside the attempt, once the board is known to be active, because it comes
    // from the board's record and is 0 while that isn't attached. With a limit of 160, a value of
    // 160 is written, while 200 ends the series at once with nothing written.
    runAttempts(NEEDS_ACTIVE | NEEDS_NO_RESET, [this, value](ControlBoardService& s) {
        // Refused for good, not clamped.
        if (value > getMaxCurrentCapacity())
            return true;
        return s.setCurrentCapacity(value) != 0;
    });
}

void ControlBoardDevice::postChargeAvailability(quint8 value) {
    command(&ControlBoardService::setChargeAvailability, value);
}
void ControlBoardDevice::postChargeReserved(quint8 value) {
    command(&ControlBoardService::setChargeReserved, value);
}
void ControlBoardDevice::postBurinMode(quint8 value) {
    command(&ControlBoardService::setBurinMode, value);
}
void ControlBoardDevice::postAuthorizationState(quint8 value) {
    command(&ControlBoardService::setAuthorizationState, value);
}

void ControlBoardDevice::postNetworkboardReady(quint8 value) {
    // Doesn't wait for a pending reset to end: the echo of this very flag is what clears
    // resetPending_, so waiting for it here would block the hand-shake. The log line appears for
    // each attempt that reaches the writer, not while the board is inactive.
    runAttempts(NEEDS_ACTIVE, [value](ControlBoardService& s) {
        PostChargePointLog(6, LOG_MODULE_DEVICE, "Control Board Ready received.");
        return s.setNetworkboardReady(value) != 0;
    });
}

void ControlBoardDevice::postMotorLock(quint8 value) {
    command(&ControlBoardService::setMotorLock, value);
}

void ControlBoardDevice::postReset(ResetStage value) {
    // NEEDS_NO_RESET is left out because a reset takes several calls and the first accepted stage
    // already sets the flag; the later stages would otherwise be held back by their own reset.
    runAttempts(NEEDS_ACTIVE, [this, value](ControlBoardService& s) {
        if (s.setReset(value) == 0)
            return false;
        // Set only after the write was accepted, so a reset that never reached the record doesn't
        // block later commands.
        resetPending_.store(true);
        return true;
    });
}

void ControlBoardDevice::postUpdateFirmware(UpdateFirmwareStage value) {
    // Works on an inactive board too, but NEEDS_NOTHING still requires that startService() has
    // built the reader and the writer.
    runAttempts(NEEDS_NOTHING,
                [value](ControlBoardService& s) { return s.setUpdateFirmware(value) != 0; });
}

void ControlBoardDevice::postVentilation(quint8 value) {
    command(&ControlBoardService::setVentilation, value);
}
void ControlBoardDevice::postChargerReady(quint8 value) {
    command(&ControlBoardService::setChargerReady, value);
}
void ControlBoardDevice::postEVSEFault(quint8 value) {
    command(&ControlBoardService::setEVSEFault, value);
}
void ControlBoardDevice::postLLMReduceCurrent(quint8 value) {
    command(&ControlBoardService::setLLMReduceCurrent, value);
}
void ControlBoardDevice::postClear() {
    runAttempts(NEEDS_ACTIVE | NEEDS_NO_RESET,
                [](ControlBoardService& s) { return s.clear() != 0; });
}
void ControlBoardDevice::postOverVoltageHighValue(quint16 value) {
    command(&ControlBoardService::setOverVoltageHighValue, value);
}
void ControlBoardDevice::postUnderVoltageLowValue(quint16 value) {
    command(&ControlBoardService::setUnderVoltageLowValue, value);
}
void ControlBoardDevice::postOverTemperatureHighBoardValue(int value) {
    command(&ControlBoardService::setOverTemperatureHighBoardValue, value);
}
void ControlBoardDevice::postOverTemperatureHighPos1Value(int value) {
    command(&ControlBoardService::setOverTemperatureHighPos1Value, value);
}
void ControlBoardDevice::postOverTemperatureHighPos2Value(int value) {
    command(&ControlBoardService::setOverTemperatureHighPos2Value, value);
}
void ControlBoardDevice::postUnderTemperatureLowBoardValue(int value) {
    command(&ControlBoardService::setUnderTemperatureLowBoardValue, value);
}
void ControlBoardDevice::postUnderTemperatureLowPos1Value(int value) {
    command(&ControlBoardService::setUnderTemperatureLowPos1Value, value);
}
void ControlBoardDevice::postUnderTemperatureLowPos2Value(int value) {
    command(&ControlBoardService::setUnderTemperatureLowPos2Value, value);
}

namespace {

// A query of the state reader, or the fallback before startService().
template <class R, class F>
R ask(const std::atomic<ControlBoardState*>& reader, F query, R fallback) {
    // R is deduced from the fallback, which is why callers write quint8{0} and not 0. The pointer
    // is loaded once, so the check and the use see the same reader.
    ControlBoardState* state = reader.load();
    return state ? static_cast<R>(query(*state)) : fallback;
}

}  // namespace

bool ControlBoardDevice::isPlugged() {
    // This and the other queries through copy() report the state as of the last poll that took it
    // over, not the live record. Each makes its own copy, so two queries in a row may fall on
    // either side of a poll.
    return ask(
        state_, [](auto& s) { return s.copy().cb_state.Plugged; }, false);
}
bool ControlBoardDevice::isLocked() {
    return ask(
        state_, [](auto& s) { return s.copy().cb_state.Locked; }, false);
}
bool ControlBoardDevice::isRelayOn() {
    return ask(
        state_, [](auto& s) { return s.copy().cb_state.Relay_on; }, false);
}
bool ControlBoardDevice::isPWMOn() {
    return ask(
        state_, [](auto& s) { return s.copy().cb_state.PWM_on; }, false);
}
bool ControlBoardDevice::isSocketType() {
    return ask(
        state_, [](auto& s) { return s.copy().cb_state.socket_type; }, false);
}
bool ControlBoardDevice::isThreePhase() {
    return ask(
        state_, [](auto& s) { return s.copy().cb_state.three_phase; }, false);
}
bool ControlBoardDevice::isChargingCompleted() {
    return ask(
        state_, [](auto& s) { return s.copy().cb_state.Completed; }, false);
}
quint8 ControlBoardDevice::getPilotSignalState() {
    return ask(
        state_, [](auto& s) { return s.copy().cb_state.evse_state; }, quint8{0});
}
double ControlBoardDevice::getRMSCurrent(quint8 nPhase) {
    return ask(
        state_, [=](auto& s) { return s.getRMSCurrent(nPhase); }, 0.0);
}
double ControlBoardDevice::getRMSVoltage(quint8 nPhase) {
    return ask(
        state_, [=](auto& s) { return s.getRMSVoltage(nPhase); }, 0.0);
}
quint16 ControlBoardDevice::getTemperature() {
    return ask(
        state_, [](auto& s) { return s.getTemperature(); }, quint16{0});
}
quint16 ControlBoardDevice::getDutyCycle() {
    return ask(
        state_, [](auto& s) { return s.getDutyCycle(); }, quint16{0});
}
quint8 ControlBoardDevice::getAuthorizationState() {
    return ask(
        state_, [](auto& s) { return s.getAuthorizationState(); }, quint8{0});
}
quint8 ControlBoardDevice::getCableResistance() {
    // The fallback is 4, unlike the zeros elsewhere, and applies only before startService().
    // Afterwards an unattached segment gives the 0 of the reader's cleared copy.
    return ask(
        state_, [](auto& s) { return s.getCableResistance(); }, quint8{4});
}
quint8 ControlBoardDevice::getFirmwareImage() {
    return ask(
        state_, [](auto& s) { return s.getFirmwareImage(); }, quint8{0});
}
quint16 ControlBoardDevice::getMaxCurrentCapacity() {
    return ask(
        state_, [](auto& s) { return s.getMaxCurrentCapacity(); }, quint16{0});
}

void ControlBoardDevice::activeReceived(quint8 active) {
    ControlBoardState* state = state_.load();
    // The reader took the firmware version into its copy in the same step that raised this signal,
    // so the text belongs to this change. getFirmwareVersion() locks the reader's mutex, which
    // works here only because the reader emits after releasing it.
    emit activeChanged(active, resetPending_.load(), getMaxCurrentCapacity(),
                       state ? state->getFirmwareVersion() : QString());
}

void ControlBoardDevice::networkboardReadyStateReceived(quint8 ready) {
    // The echo falling back to 0 is ignored: it neither ends a pending reset nor announces a
    // channel.
    if (!ready)
        return;
    // Cleared before the signal, so a slot that runs directly and posts a command isn't held up by
    // the reset that has just ended.
    resetPending_.store(false);
    emit communicationChannelAttached();
}

void ControlBoardDevice::chargerReadyStateReceived(quint8 ready) {
    if (ready)
        emit chargerReadySignalAttached();
}

void ControlBoardDevice::recordMinMaxValuesReceived(quint8 id, double value) {
    static const char* const kNames[] = {"Minimum Voltage", "Maximum Voltage", "Maximum Current",
                                         "Minimum Temperature", "Maximum Temperature"};
    // The ids are those collectChanges() passes to record(), so the order of kNames has to follow
    // them: id 2 with 16.0 logs "Maximum Current: 16.000". Ids from 5 up would run past the table
    // and get the general text.
    if (id < 5)
        PostChargePointLog(6, LOG_MODULE_SYSTEM, "System measured %s: %.3f", kNames[id], value);
    else
        PostChargePointLog(6, LOG_MODULE_SYSTEM, "System measured Unknown Value: %.3f", value);
}
