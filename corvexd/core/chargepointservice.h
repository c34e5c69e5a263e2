// Facade of the device side for the rest of the daemon. Owns FirmwareUpgrade,
// ProtocolService and DeviceServiceThread; reaches the device service only by invoking
// its slots by name: commands queued onto the device-service thread, queries direct in
// the caller's thread. Lives on the main thread; entered from OCPP workers too; no lock.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

#include "coretypes.h"
#include "devicetypes.h"

class DeviceServiceThread;
class FirmwareUpgrade;
class ProtocolService;

class ChargePointService : public QObject {
    Q_OBJECT
public:
    ChargePointService(ProtocolItem item, QuovantIndex index, QObject* parent);
    ~ChargePointService() override;

    void initialize(ProtocolItem item);
    ProtocolService* protocolServiceObject() const { return protocolService_; }
    QuovantIndex index() const { return index_; }

    void setCardReaderEnabled(bool enabled);
    void setBurnInMode(quint8 mode);
    void setRTCDateTime(QDateTime oldTime, QDateTime newTime);
    QDateTime getRTCDateTime();
    void setCurrentCapacity(quint16 value);
    void setChargeAvailability(quint8 value);
    void setChargeReserved(quint8 value);
    void setEvseEnable(quint8 value);
    void resumeCardReader();
    void setChargingMode(quint8 mode, qint8 stopReason);
    void setChargingCancel();
    bool setReset();
    void setVentilation(quint8 value);
    void setChargerReady(quint8 value);
    void setEVSEFault(quint8 value);
    void setLLMReduceCurrent(quint8 value);
    void setMotorLock(quint8 value);
    void setOverVoltageHighValue(quint16 value);
    void setUnderVoltageLowValue(quint16 value);
    void setOverTemperatureHighBoardValue(int value);
    void setUnderTemperatureLowBoardValue(int value);
    QString getCardReaderName();
    QString getMeterName();
    QString getMeterSerialNumber();
    MeterValue getMeterValues(MeterMeasurementItem item);
    double getRMSCurrent(quint8 phase);
    double getRMSVoltage(quint8 phase);
    quint16 getTemperature();
    quint16 getDutyCycle();
    quint16 getMaxCurrentCapacity();
    quint8 getAuthorizationState();
    quint8 getCableResistance();
    bool getIsThreePhase();
    bool getIsRelayOn();
    bool getOutletLeftOn();
    void errorHandler();
    void checkPilotSignal();
    void SetSendCardIDtoCGI(bool send);
    void setEVConnectionTimeOut(int seconds);
    void UnitReport();
    quint8 getPilotSignal();
    // Passes nothing on; the device side keeps its own authorization state.
    void setAuthorizationState(quint8 state);

    // Installs the items of the unpacked firmware package, on the caller's thread.
    void setFirmwareUpgrade(char* version, const char* productionDate);
    // Verdict on the control-board image: 0 install, 1 simulated board, 2 same
    // version, 3 bootloader too old.
    int getBBOXVersionInfo(const char* version, const char* productionDate);

    // For tests: take over another device service (any object with the device
    // service's slots) or firmware installer, and replace the waits of the firmware
    // installation. The objects are owned from then on.
    void replaceDeviceService(QObject* device);
    void replaceFirmwareUpgrade(FirmwareUpgrade* upgrade);
    void setSleeper(std::function<void(int ms)> sleeper);

signals:
    void networkStateChanged(NetworkConnectionStatus status);

public slots:
    void setChargePointControlReady();

private:
    void queued(const char* slot);
    template <typename T>
    void queued(const char* slot, const char* type, T value);
    template <typename R>
    R direct(const char* slot, const char* type, R fallback);
    void sleepMs(int ms);
    bool installControlBoardImage();

    QuovantIndex index_;
    QObject* deviceService_ = nullptr;  // DeviceServiceThread, or a test's stand-in
    ProtocolService* protocolService_ = nullptr;
    FirmwareUpgrade* firmwareUpgrade_ = nullptr;
    std::function<void(int)> sleeper_;
};
