// The control board as the device service sees it. Lives on its own high-priority
// thread, owns the state reader and the command writer (built by startService() on
// that thread), turns each command into at most 20 write attempts 100 ms apart, relays
// the reader's signals and turns two echoes into the hand-shake signals.
// Commands may also run directly on a caller's thread (the device service calls a few
// that way); queries are answered in the caller's thread.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>

#include "devicetypes.h"
#include "qv_shm.h"

class ControlBoardService;
class ControlBoardState;

class ControlBoardDevice : public QObject {
    Q_OBJECT
public:
    ControlBoardDevice(QuovantIndex index, QObject* parent);
    ~ControlBoardDevice() override;

    // The pause between two attempts of a command; QThread::msleep by default. Tests
    // shorten or count it. Set it before the device is used.
    using Sleeper = std::function<void(int ms)>;
    void setSleeper(Sleeper sleeper);

    static constexpr int kAttempts = 20;
    static constexpr int kAttemptPauseMs = 100;

signals:
    void faultChanged(quint64 value);
    void controlboardRXChanged(quint8 value);
    void activeChanged(quint8 active, bool reset, quint16 max_current_capacity,
                       QString firmware_version);
    void currentCapacityChanged(quint16 value);
    void pilotSignalChanged(quint8 value, quint64 value1);
    void chargingStateChanged(ChargingStateType state);
    void authorizationStateChanged(quint8 value);
    void cableResistanceStateChanged(quint8 code);
    void communicationChannelAttached();
    void chargerReadySignalAttached();

public slots:
    void startService();
    void postEvseEnable(quint8 value);
    void postCurrentCapacity(quint16 value);
    void postChargeAvailability(quint8 value);
    void postChargeReserved(quint8 value);
    void postBurinMode(quint8 value);
    void postAuthorizationState(quint8 value);
    void postNetworkboardReady(quint8 value);
    void postMotorLock(quint8 value);
    void postReset(ResetStage value);
    void postUpdateFirmware(UpdateFirmwareStage value);
    void postVentilation(quint8 value);
    void postChargerReady(quint8 value);
    void postEVSEFault(quint8 value);
    void postLLMReduceCurrent(quint8 value);
    void postClear();
    void postOverVoltageHighValue(quint16 value);
    void postUnderVoltageLowValue(quint16 value);
    void postOverTemperatureHighBoardValue(int value);
    void postOverTemperatureHighPos1Value(int value);
    void postOverTemperatureHighPos2Value(int value);
    void postUnderTemperatureLowBoardValue(int value);
    void postUnderTemperatureLowPos1Value(int value);
    void postUnderTemperatureLowPos2Value(int value);
    // Any thread: switches the state reader's polling on or off.
    void setEnabled(bool enabled);
    bool isPlugged();
    bool isLocked();
    bool isRelayOn();
    bool isPWMOn();
    bool isSocketType();
    bool isThreePhase();
    bool isChargingCompleted();
    quint8 getPilotSignalState();
    double getRMSCurrent(quint8 nPhase);
    double getRMSVoltage(quint8 nPhase);
    quint16 getTemperature();
    quint16 getDutyCycle();
    quint8 getAuthorizationState();
    quint8 getCableResistance();
    quint8 getFirmwareImage();
    quint16 getMaxCurrentCapacity();

private slots:
    void activeReceived(quint8 active);
    void networkboardReadyStateReceived(quint8 ready);
    void chargerReadyStateReceived(quint8 ready);
    void recordMinMaxValuesReceived(quint8 id, double value);

private:
    enum Needs { NEEDS_NOTHING = 0, NEEDS_ACTIVE = 1, NEEDS_NO_RESET = 2 };
    // One attempt: true when done (written, or given up for good); false to retry.
    using Attempt = std::function<bool(ControlBoardService&)>;
    void runAttempts(int needs, const Attempt& attempt);
    void command(int (ControlBoardService::*setter)(quint8), quint8 value);
    void command(int (ControlBoardService::*setter)(quint16), quint16 value);
    void command(int (ControlBoardService::*setter)(int), int value);

    QuovantIndex index_;
    std::atomic<ControlBoardService*> service_{nullptr};
    std::atomic<ControlBoardState*> state_{nullptr};
    std::atomic<bool> resetPending_{false};
    Sleeper sleeper_;
};
