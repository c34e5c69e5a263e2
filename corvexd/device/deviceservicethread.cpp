#include "deviceservicethread.h"

#include <cstring>

#include "execthread.h"

DeviceServiceThread::DeviceServiceThread(QuovantIndex index, ProtocolService* protocolService,
                                         QObject* parent)
    : QObject(parent), index_(index), protocolService_(protocolService) {
    if (!parent) {
        thread_ = new ExecThread;
        moveToThread(thread_);
        thread_->start();
    }
}

DeviceServiceThread::~DeviceServiceThread() {
    if (thread_) {
        thread_->quit();
        thread_->wait();
        delete thread_;
    }
}

void DeviceServiceThread::setChargePointControlReady() {}
bool DeviceServiceThread::setNetworkboardReady(quint8) {
    return false;
}
void DeviceServiceThread::setCardReaderEnabled(bool) {}
void DeviceServiceThread::setBurnInMode(quint8) {}
void DeviceServiceThread::setRTCDateTime(QDateTime, QDateTime) {}
QDateTime DeviceServiceThread::getRTCDateTime() {
    return {};
}
void DeviceServiceThread::setCurrentCapacity(quint16) {}
void DeviceServiceThread::setChargeAvailability(quint8) {}
void DeviceServiceThread::setChargeReserved(quint8) {}
void DeviceServiceThread::setAuthorizationState(quint8) {}
void DeviceServiceThread::setEvseEnable(quint8) {}
void DeviceServiceThread::setMotorLock(quint8) {}
void DeviceServiceThread::setChargingMode(quint8, qint8) {}
void DeviceServiceThread::setChargingCancel() {}
bool DeviceServiceThread::setReset() {
    return false;
}
void DeviceServiceThread::setUpdateFirmware(UpdateFirmwareStage) {}
void DeviceServiceThread::setSoundAlarm() {}
void DeviceServiceThread::setVentilation(quint8) {}
void DeviceServiceThread::setChargerReady(quint8) {}
void DeviceServiceThread::setEVSEFault(quint8) {}
void DeviceServiceThread::setLLMReduceCurrent(quint8) {}
void DeviceServiceThread::resumeCardReader() {}
QString DeviceServiceThread::getCardReaderName() {
    return {};
}
QString DeviceServiceThread::getMeterName() {
    return {};
}
QString DeviceServiceThread::getMeterSerialNumber() {
    return {};
}
MeterValue DeviceServiceThread::getMeterValues(MeterMeasurementItem) {
    MeterValue value;
    std::memset(&value, 0, sizeof value);
    return value;
}
double DeviceServiceThread::getRMSCurrent(quint8) {
    return 0.0;
}
double DeviceServiceThread::getRMSVoltage(quint8) {
    return 0.0;
}
quint16 DeviceServiceThread::getTemperature() {
    return 0;
}
quint16 DeviceServiceThread::getDutyCycle() {
    return 0;
}
quint8 DeviceServiceThread::getAuthorizationState() {
    return 0;
}
quint8 DeviceServiceThread::getCableResistance() {
    return 0;
}
quint8 DeviceServiceThread::getFirmwareImage() {
    return 0;
}
bool DeviceServiceThread::getIsThreePhase() {
    return false;
}
bool DeviceServiceThread::getIsRelayOn() {
    return false;
}
quint16 DeviceServiceThread::getMaxCurrentCapacity() {
    return 0;
}
void DeviceServiceThread::setOverVoltageHighValue(quint16) {}
void DeviceServiceThread::setUnderVoltageLowValue(quint16) {}
void DeviceServiceThread::setOverTemperatureHighBoardValue(int) {}
void DeviceServiceThread::setOverTemperatureHighPosition1Value(int) {}
void DeviceServiceThread::setOverTemperatureHighPosition2Value(int) {}
void DeviceServiceThread::setUnderTemperatureLowBoardValue(int) {}
void DeviceServiceThread::setUnderTemperatureLowPosition1Value(int) {}
void DeviceServiceThread::setUnderTemperatureLowPosition2Value(int) {}
void DeviceServiceThread::checkPilotSignal() {}
void DeviceServiceThread::SetSendCardIDtoCGI(bool) {}
void DeviceServiceThread::setEVConnectionTimeOut(int) {}
void DeviceServiceThread::UnitReport() {}
