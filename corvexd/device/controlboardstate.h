// Turns the control board's receive record into signals and scaled readings. Polls
// the receive and bridge segments every 100 ms on the control-board thread and emits
// one signal per change. Queries may come from any thread: they read the live record,
// or a copy under the object's mutex, and never write the poller's copy.
#pragma once

#include <QString>
#include <functional>
#include <mutex>
#include <vector>

#include "cb_bridge.h"
#include "cb_inst.h"
#include "devicetypes.h"
#include "qv_shm.h"
#include "sharedmemory.h"

class ControlBoardState : public SharedMemory {
    Q_OBJECT
public:
    ControlBoardState(QuovantIndex index, QObject* parent);

    // Any thread: true starts polling, false stops it.
    void setEnabled(bool enabled);

    // Live value while the receive segment is attached, else the last value known.
    double getRMSCurrent(quint8 nPhase);  // A
    double getRMSVoltage(quint8 nPhase);  // V
    quint16 getTemperature();             // temperature_board, raw 16 bits
    quint16 getDutyCycle();               // current_ampere while PWM_on, else 0
    quint8 getAuthorizationState();
    quint16 getMaxCurrentCapacity();  // 0.1 A from dip_switch bits 2-3; 0 unattached
    quint8 getCableResistance();
    quint8 getFirmwareImage();
    // The version taken at the last change of the active state, at most 8 characters.
    QString getFirmwareVersion();

    // The poller's copy (as last taken), for the device's bit queries.
    Common_Shm_CB_Inst_S copy() const;
    bool isActive() const;

signals:
    void faultChanged(quint64 value);
    void controlboardRXChanged(quint8 value);
    void activeChanged(quint8 active);
    void currentCapacityChanged(quint16 value);
    void pilotSignalChanged(quint8 value, quint64 value1);
    void chargingStateChanged(ChargingStateType state);
    void authorizationStateChanged(quint8 value);
    void networkboardReadyStateChanged(quint8 value);
    void chargerReadyStateChanged(quint8 value);
    void cableResistanceStateChanged(quint8 value);
    void recordMinMaxValuesChanged(quint8 id, double value);

private slots:
    void refreshData() override;

private:
    Common_Shm_CB_Inst_S live() const;
    // One poll's comparisons; mutex_ held. Appends the signals to emit, in order.
    void collectChanges(std::vector<std::function<void()>>& events);

    QuovantIndex index_;
    mutable std::mutex mutex_;  // guards the two copies; never held while emitting
    Common_Shm_CB_Inst_S copy_;
    Common_Shm_Bridge_S bridgeCopy_;
    const void* rcv_;
    const void* bridge_;
};
