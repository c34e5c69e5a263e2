// The device side of the outlet, on a thread of its own. Until the device objects are
// built it has the slots the facade invokes, takes every command without effect and
// answers every query with its zero value.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <atomic>

#include "coretypes.h"
#include "devicetypes.h"

class ExecThread;
class ProtocolService;

class DeviceServiceThread : public QObject {
    Q_OBJECT
public:
    DeviceServiceThread(QuovantIndex index, ProtocolService* protocolService, QObject* parent);
    ~DeviceServiceThread() override;

    // The board's last control-pilot state; read directly from any thread.
    quint8 pilotSignal() const { return pilotState_.load(); }

public slots:
    void setChargePointControlReady();
    bool setNetworkboardReady(quint8 value);
    void setCardReaderEnabled(bool enabled);
    void setBurnInMode(quint8 value);
    void setRTCDateTime(QDateTime oldTime, QDateTime newTime);
    QDateTime getRTCDateTime();
    void setCurrentCapacity(quint16 value);
    void setChargeAvailability(quint8 value);
    void setChargeReserved(quint8 value);
    void setAuthorizationState(quint8 status);
    void setEvseEnable(quint8 value);
    void setMotorLock(quint8 value);
    void setChargingMode(quint8 value, qint8 stopReason);
    void setChargingCancel();
    bool setReset();
    void setUpdateFirmware(UpdateFirmwareStage stage);
    void setSoundAlarm();
    void setVentilation(quint8 value);
    void setChargerReady(quint8 value);
    void setEVSEFault(quint8 value);
    void setLLMReduceCurrent(quint8 value);
    void resumeCardReader();
    QString getCardReaderName();
    QString getMeterName();
    QString getMeterSerialNumber();
    MeterValue getMeterValues(MeterMeasurementItem item);
    double getRMSCurrent(quint8 phase);
    double getRMSVoltage(quint8 phase);
    quint16 getTemperature();
    quint16 getDutyCycle();
    quint8 getAuthorizationState();
    quint8 getCableResistance();
    quint8 getFirmwareImage();
    bool getIsThreePhase();
    bool getIsRelayOn();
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
    void SetSendCardIDtoCGI(bool send);
    void setEVConnectionTimeOut(int seconds);
    void UnitReport();

private:
    QuovantIndex index_;
    ProtocolService* protocolService_;
    ExecThread* thread_ = nullptr;
    std::atomic<quint8> pilotState_{0};
};
