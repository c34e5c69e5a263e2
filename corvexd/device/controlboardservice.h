// The only writer in corvexd of the control board's send record, and of the two
// link-control flags of the bridge record. Each setter changes one field and keeps
// every other bit; runs on the control-board thread and, for the commands the device
// service calls directly, on that caller's thread (field writes are per-byte atomic).
#pragma once

#include "devicetypes.h"
#include "qv_shm.h"
#include "sharedmemory.h"

class ControlBoardService : public SharedMemory {
    Q_OBJECT
public:
    ControlBoardService(QuovantIndex index, QObject* parent);

    // Each returns 1 when the send segment is attached (changed or not), 0 when not.
    // Single-field setters write only when the field differs from the argument.
    int setAuthorizationState(quint8 code);
    int setBurinMode(quint8 flag);
    int setNetworkboardReady(quint8 flag);
    int setMotorLock(quint8 flag);
    int setVentilation(quint8 flag);
    int setChargerReady(quint8 flag);
    int setEVSEFault(quint8 flag);
    int setLLMReduceCurrent(quint8 flag);
    int setChargeReserved(quint8 flag);
    int setCurrentCapacity(quint16 value);
    int setEvseEnable(quint8 value);
    int setOverVoltageHighValue(quint16 value);
    int setOverTemperatureHighBoardValue(int value);
    int setOverTemperatureHighPos1Value(int value);
    int setOverTemperatureHighPos2Value(int value);
    int setUnderVoltageLowValue(quint16 value);
    int setUnderTemperatureLowBoardValue(int value);
    int setUnderTemperatureLowPos1Value(int value);
    int setUnderTemperatureLowPos2Value(int value);
    // The board is not told; availability is kept by the device service.
    int setChargeAvailability(quint8 value);
    // Zeroes all 79 bytes.
    int clear();
    // Stage setters need both the send and the bridge segment (0 otherwise); they
    // write unconditionally. An unknown stage changes nothing and returns 1.
    int setReset(ResetStage stage);
    int setUpdateFirmware(UpdateFirmwareStage stage);

private slots:
    void refreshData() override {}

private:
    int setFlag(const char* field, quint8 flag);
    int setValue(const char* field, int value);

    QuovantIndex index_;
    void* snd_;
    void* bridge_;
};
