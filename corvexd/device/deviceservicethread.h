// The device side of the outlet's charging session, on a thread of its own: builds the
// card reader, the clock, the control board and the meter (the board and the meter on
// threads of their own), runs the start, charger-ready and reset hand-shakes with the
// board, supervises each charge on a 30 ms pilot check, keeps the connector status and
// passes cards and events to the protocol seam. ChargePointService invokes its slots by
// name: setters queued, queries directly in the caller's thread (they only read
// thread-safe device queries and atomics). Deleted by its owner from a thread other
// than its own.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

#include "cardreader.h"
#include "connectorstatus.h"
#include "coretypes.h"
#include "devicetypes.h"

class CardReaderDevice;
class ControlBoardDevice;
class ExecThread;
class MeteringDevice;
class ProtocolService;
class QTimer;
class RTCDevice;

enum ChargingMode : int {
    CHARGING_MODE_STOP = 0,
    CHARGING_MODE_START = 1,
    CHARGING_MODE_CANCEL = 2
};

class DeviceServiceThread : public QObject, private ConnectorStatus::Host {
    Q_OBJECT
public:
    // Pauses of the slots (reboot attempts, reset stages, waits after a charge starts)
    // and the monotonic clock of the EV connection time-out, in milliseconds. Tests
    // replace them before constructing; null restores the real ones.
    using Sleeper = std::function<void(int ms)>;
    using MonotonicClock = std::function<qint64()>;
    static void setTiming(Sleeper sleeper, MonotonicClock clock);

    DeviceServiceThread(QuovantIndex index, ProtocolService* protocolService, QObject* parent);
    ~DeviceServiceThread() override;

    // The board's last control-pilot state; read directly from any thread.
    quint8 pilotSignal() const { return pilotState_.load(); }

    static constexpr int kEVConnectionTimeOutDefault = 120;
    static constexpr int kPilotCheckMs = 30;
    static constexpr int kLLMRefusalsBeforeCancel = 101;
    static constexpr int kRebootPauseMs = 10000;

public slots:
    void setChargePointControlReady();
    void setControlboardReset(ResetStage value);
    bool setNetworkboardReady(quint8 value);
    void setCardReaderEnabled(bool enabled);
    void setBurnInMode(quint8 value);
    void setRTCDateTime(QDateTime olddatetime, QDateTime newdatetime);
    QDateTime getRTCDateTime();
    void setCurrentCapacity(quint16 value);
    void setChargeAvailability(quint8 value);
    void setChargeReserved(quint8 value);
    void setAuthorizationState(quint8 status);
    void setEvseEnable(quint8 value);
    void setMotorLock(quint8 value);
    void setChargingMode(quint8 value, qint8 stop_reason);
    void setChargingCancel();
    bool setReset();
    void setUpdateFirmware(UpdateFirmwareStage stage);
    void setSoundAlarm();
    void setVentilation(quint8 value);
    void setChargerReady(quint8 value);
    void setEVSEFault(quint8 value) override;
    void setLLMReduceCurrent(quint8 value);
    void terminateChargingSession(int stop_reason);
    void resumeCardReader();
    QString getCardReaderName();
    QString getMeterName();
    QString getMeterSerialNumber();
    MeterValue getMeterValues(MeterMeasurementItem item);
    double getRMSCurrent(quint8 nPhase);
    double getRMSVoltage(quint8 nPhase);
    quint16 getTemperature();
    quint16 getDutyCycle() override;
    quint8 getAuthorizationState();
    quint8 getCableResistance();
    quint8 getFirmwareImage();
    bool getIsThreePhase();
    bool getIsRelayOn();
    // Any thread: the board came up with the outlet on outside a session (a process before
    // this one died with it enabled), so it drew until switched off here.
    bool getOutletLeftOn() const { return outletLeftOn_.load(); }
    quint16 getMaxCurrentCapacity();
    void setOverVoltageHighValue(quint16 value);
    void setUnderVoltageLowValue(quint16 value);
    void setOverTemperatureHighBoardValue(int value);
    void setOverTemperatureHighPosition1Value(int value);
    void setOverTemperatureHighPosition2Value(int value);
    void setUnderTemperatureLowBoardValue(int value);
    void setUnderTemperatureLowPosition1Value(int value);
    void setUnderTemperatureLowPosition2Value(int value);
    void checkPilotSignal();
    void SetSendCardIDtoCGI(bool bSend);
    void setEVConnectionTimeOut(int nSec);
    void UnitReport();
    int upgradeCardReader();

private slots:
    void cardreader_stateChanged(ReaderState newState);
    void cardreader_idtagChanged(QString idtag);
    void cardreader_longscanArchived(QString idtag);
    void controlboard_faultChanged(quint64 value);
    void controlboard_RXChanged(quint8 value);
    void controlboard_activeChanged(quint8 active, bool reset, quint16 max_current_capacity,
                                    QString firmware_version);
    void controlboard_currentCapacityChanged(quint16 value);
    void controlboard_pilotSignalChanged(quint8 value, quint64 value1);
    void controlboard_chargingStateChanged(ChargingStateType state);
    void controlboard_authorizationStateChanged(quint8 value);
    void controlboard_cableResistanceStateChanged(quint8 code);
    void metering_stateChanged(MeterState newState);
    void startService();
    void checkPluginCharging();
    void OnChargerReadySignalAttached();

private:
    void initialize();
    // On this object's thread when it starts: builds the reader and keeps its name.
    void startCardReader();
    void attachSharedMemory();
    void detachSharedMemory();
    void setSystemTimeFromClock();
    // After the board's reset: one reboot of the unit, after the pause. A failed one is
    // reported to the protocol service; false then.
    bool rebootAfterReset();
    void updateChargePointStatus(ChargePointErrorType kind, quint64 value);
    void reevaluate(ChargePointErrorType kind);
    void startChargeTimer();
    void stopChargeTimer();
    void checkChargingState(bool stop);
    void sleepMs(int ms);
    qint64 monotonicMs() const;
    // Runs on this object's thread before its thread stops: stops the timer, deletes
    // the objects that live here and hands this object to the deleting thread.
    void releaseOnOwnThread(QThread* target);
    template <typename... Args>
    void boardCommand(const char* slot, Args... args);

    // ConnectorStatus::Host
    bool isAutoTerminateSession() override;
    int getCurrentAmp() override;

    ProtocolService* protocolService_;
    CardReaderDevice* cardReader_ = nullptr;
    ControlBoardDevice* controlBoard_ = nullptr;
    MeteringDevice* meter_ = nullptr;
    RTCDevice* rtc_ = nullptr;
    QuovantIndex index_;

    bool started_ = false;
    bool chargePointControlReady_ = false;
    bool cardReaderReady_ = false;
    bool controlBoardReady_ = false;
    bool controlBoardActive_ = false;
    // The charger-ready flag last posted; the send record is cleared while the board is away.
    quint8 chargerReady_ = 0;

    ConnectorStatus status_{*this};
    ChargingSituation situation_;
    std::atomic<quint8> pilotState_{0};
    std::atomic<bool> outletLeftOn_{false};
    ChargingStateType chargingState_ = CHARGING_STATE_IDLE;
    int chargingMode_ = CHARGING_MODE_CANCEL;
    int evConnectionTimeOut_ = kEVConnectionTimeOutDefault;
    qint64 chargeTimerStartMs_ = 0;
    int tickCount_ = 0;
    int llmWaitCount_ = 0;
    // The protocol has the session on record: the outlet may go on.
    bool sessionRecorded_ = false;
    qint64 lastWaitPrinted_ = -1;

    QTimer* pilotTimer_ = nullptr;
    ExecThread* controlBoardThread_ = nullptr;
    ExecThread* meterThread_ = nullptr;
    ExecThread* ownThread_ = nullptr;
    Sleeper sleeper_;
    MonotonicClock clock_;
    mutable std::mutex readerNameMutex_;  // guards readerName_
    QString readerName_;
};
