/*
 * Writes commands into the shared send record and stops or releases the link through two bits of
 * the bridge record. Most setters look a field up by name, compare it with the argument and store
 * it only on a difference, while the staged reset and firmware sequences write without comparing.
 * Both segment addresses are fetched once, in the constructor. A null address makes the setters
 * that need it return 0, which the device's attempt loop takes as a reason to try again.
 */
#include "controlboardservice.h"

#include "cb_bridge.h"
#include "nb_inst.h"

namespace {

// The name must be in kNbInstFields; the assert checks this in debug builds only.
const ShmField& nbField(const char* name) {
    const ShmField* field = shm_field_find(kNbInstFields, name);
    Q_ASSERT(field);
    return *field;
}

void setBridge(void* bridge, uint8_t bits, bool on) {
    if (on)
        bridge_set(bridge, bits);
    else
        bridge_clear(bridge, bits);
}

}  // namespace

ControlBoardService::ControlBoardService(QuovantIndex index, QObject* parent)
    : SharedMemory(parent),
      index_(index),
      snd_(segmentAddress(Quovant[index].sndShm)),
      bridge_(segmentAddress(Quovant[index].bridgeShm)) {
    // At its start corvexd holds the port by none of the bridge's bits: any left by a
    // holder that ended without giving them back are released.
    if (bridge_)
        bridge_clear(bridge_, BRIDGE_CLOSE_COM | BRIDGE_TRANS_STOP);
}

// Only bit 0 of the argument is stored: 3 is written as 1 and 2 as 0.
int ControlBoardService::setFlag(const char* name, quint8 flag) {
    if (!snd_)
        return 0;
    const ShmField& field = nbField(name);
    // A flag argument above 1 never equals the stored bit and is written again.
    if (shm_field_get(snd_, field) != flag)
        shm_field_set(snd_, field, flag & 1);
    return 1;
}

// Unlike setFlag(), hands the value on unmasked, so keeping it within the field's range is up to
// the caller.
int ControlBoardService::setValue(const char* name, int value) {
    if (!snd_)
        return 0;
    const ShmField& field = nbField(name);
    if (shm_field_get(snd_, field) != value)
        shm_field_set(snd_, field, value);
    return 1;
}

// Keeps the low four bits, where setFlag() would keep one. Code 0x12 is stored as 2, which never
// equals 0x12, so such a code is written again on each call.
int ControlBoardService::setAuthorizationState(quint8 code) {
    if (!snd_)
        return 0;
    const ShmField& field = nbField("Auth_situ_snd");
    if (shm_field_get(snd_, field) != code)
        shm_field_set(snd_, field, code & 0x0F);
    return 1;
}

int ControlBoardService::setBurinMode(quint8 flag) {
    return setFlag("BurnIn", flag);
}
int ControlBoardService::setNetworkboardReady(quint8 flag) {
    return setFlag("nb_ready", flag);
}
int ControlBoardService::setMotorLock(quint8 flag) {
    return setFlag("motor_lock", flag);
}
int ControlBoardService::setVentilation(quint8 flag) {
    return setFlag("ventilation", flag);
}
int ControlBoardService::setChargerReady(quint8 flag) {
    return setFlag("charger_ready", flag);
}
int ControlBoardService::setEVSEFault(quint8 flag) {
    return setFlag("evse_fault", flag);
}
int ControlBoardService::setLLMReduceCurrent(quint8 flag) {
    return setFlag("llm_reduce_current", flag);
}
int ControlBoardService::setChargeReserved(quint8 flag) {
    return setFlag("charging_reserved", flag);
}
int ControlBoardService::setCurrentCapacity(quint16 value) {
    return setValue("assign_ampere", value);
}
int ControlBoardService::setEvseEnable(quint8 value) {
    return setValue("evse_enable", value);
}
int ControlBoardService::setOverVoltageHighValue(quint16 value) {
    return setValue("overvoltage_high", value);
}
int ControlBoardService::setOverTemperatureHighBoardValue(int value) {
    return setValue("overtemperature_high_board", value);
}
int ControlBoardService::setOverTemperatureHighPos1Value(int value) {
    return setValue("overtemperature_high_position1", value);
}
int ControlBoardService::setOverTemperatureHighPos2Value(int value) {
    return setValue("overtemperature_high_position2", value);
}
int ControlBoardService::setUnderVoltageLowValue(quint16 value) {
    return setValue("undervoltage_low", value);
}
int ControlBoardService::setUnderTemperatureLowBoardValue(int value) {
    return setValue("undertemperature_low_board", value);
}
int ControlBoardService::setUnderTemperatureLowPos1Value(int value) {
    return setValue("undertemperature_low_position1", value);
}
int ControlBoardService::setUnderTemperatureLowPos2Value(int value) {
    return setValue("undertemperature_low_position2", value);
}

int ControlBoardService::setChargeAvailability(quint8) {
    // The result follows the segment as for a real write: 0 would make command() sleep through its
    // remaining attempts.
    return snd_ ? 1 : 0;
}

int ControlBoardService::clear() {
    if (!snd_)
        return 0;
    // Sized by the record's type, so it follows the layout. The zeros also take back nb_ready,
    // reset_evse and both upgrade fields, but leave the bridge bits as they are.
    const unsigned char zeros[sizeof(Common_Shm_NB_Inst_S)] = {};
    shm_write_bytes(snd_, 0, zeros, sizeof zeros);
    return 1;
}

int ControlBoardService::setReset(ResetStage stage) {
    // Checked together up front, so a stage is never half written with the reset field changed and
    // the link bits not.
    if (!snd_ || !bridge_)
        return 0;
    struct Row {
        int reset, closeCom, transStop;
    };
    // One row per stage, indexed by the stage's value. Stage 0 raises reset_evse, 1 also sets both
    // link bits, 2 drops reset_evse with the bits still set, and 3 releases them.
    static const Row kStages[] = {{1, 0, 0}, {1, 1, 1}, {0, 1, 1}, {0, 0, 0}};
    // Keeps the index inside the table. The result is 1 because repeating an unknown stage
    // couldn't help, and 0 would cause just that.
    if (stage < 0 || stage > 3)
        return 1;
    const Row& row = kStages[stage];
    shm_field_set(snd_, nbField("reset_evse"), row.reset);
    setBridge(bridge_, BRIDGE_CLOSE_COM, row.closeCom);
    setBridge(bridge_, BRIDGE_TRANS_STOP, row.transStop);
    return 1;
}

int ControlBoardService::setUpdateFirmware(UpdateFirmwareStage stage) {
    if (!snd_ || !bridge_)
        return 0;
    switch (stage) {
        case UPDATE_FIRMWARE_ANNOUNCE:
        case UPDATE_FIRMWARE_FREE_PORT:
        case UPDATE_FIRMWARE_BOARD_DONE: {
            // These three stages write the same fields: ANNOUNCE gives Upgrade 1 with the link
            // bits clear, FREE_PORT gives 0 with them set, and BOARD_DONE gives 0 with them clear.
            // setReset() uses the same two bits and nobody counts holders, so the last call
            // decides.
            const bool freePort = stage == UPDATE_FIRMWARE_FREE_PORT;
            shm_field_set(snd_, nbField("Upgrade"), stage == UPDATE_FIRMWARE_ANNOUNCE);
            setBridge(bridge_, BRIDGE_CLOSE_COM, freePort);
            setBridge(bridge_, BRIDGE_TRANS_STOP, freePort);
            break;
        }
        // The unit stages touch only nb_upgrade; the link bits stay as the board stages left them.
        case UPDATE_FIRMWARE_UNIT_START:
            shm_field_set(snd_, nbField("nb_upgrade"), 1);
            break;
        case UPDATE_FIRMWARE_UNIT_END:
            shm_field_set(snd_, nbField("nb_upgrade"), 0);
            break;
    }
    return 1;
}
