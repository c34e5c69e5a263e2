// The polling part of the built-in meter: every 1000 ms on the meter thread it reads
// the board's energy counter and power from the receive record, adds what the counter
// gained to the lifetime total, keeps that total in "BuiltInMeterValue" and publishes
// the eight measurand values.
#pragma once

#include <QList>
#include <atomic>

#include "cb_inst.h"
#include "devicetypes.h"
#include "qv_shm.h"
#include "sharedmemory.h"

#define BUILTIN_METER_VALUE_FILE "/mnt/config/qv/etc/BuiltInMeterValue"

class OutletBuiltinMeteringPrivate : public SharedMemory {
    Q_OBJECT
public:
    OutletBuiltinMeteringPrivate(QuovantIndex index, QObject* parent);

    // Any thread: true starts polling, false stops it.
    void setEnabled(bool enabled);
    // Meter thread: total := 0, saved.
    void resetValues();
    // The lifetime total in Wh (any thread).
    double accumulatedEnergy() const { return accumulated_.load(); }

signals:
    void stateChanged(MeterState newState);
    void valueChanged(const MeterValueList& valueList);

private slots:
    void refreshData() override;

private:
    void checkMeterState(const Common_Shm_CB_Inst_S& record);
    void readMeterValues(const Common_Shm_CB_Inst_S& record);
    void buildMeterList(const Common_Shm_CB_Inst_S& record);
    MeterValue calculateMeterValue(MeterMeasurementItem item,
                                   const Common_Shm_CB_Inst_S& record) const;
    void SavePersistValue(double value);
    void LoadPersistValue();

    QuovantIndex index_;
    Common_Shm_CB_Inst_S baseline_;  // act_energy and the fraction word only
    const void* rcv_;
    MeterState state_ = UNKNOWN;
    std::atomic<double> accumulated_{0.0};
    bool baselineTaken_ = false;
    MeterValueList values_;
};
