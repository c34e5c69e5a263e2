// A stand-in device service for facade tests: the slots the facade invokes, on a
// thread of its own; each call is recorded with the thread it ran on ("device" or
// "other") and queries answer fixed values, some of which a test may change.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QThread>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "call_log.h"
#include "devicetypes.h"

// The object lives on its own thread, so queued calls to its slots run there, while a direct call
// runs on the caller's thread. Both are logged, as for example "setEvseEnable(1)@device" or
// "setEvseEnable(1)@other", which lets a test check how the call was made.
class DeviceDouble : public QObject {
    Q_OBJECT
public:
    // Starts the thread and then moves the object to it; Qt only moves objects that have no
    // parent.
    DeviceDouble();
    ~DeviceDouble() override;

    std::vector<std::string> calls() const { return log_.all(); }
    // n counts from construction, not from this call, so a test adds the calls it has already
    // seen.
    bool waitForCalls(size_t n, int timeout_ms) const { return log_.waitFor(n, timeout_ms); }

    // The answers of the meter queries; any thread. A meter text that is not present
    // answers an item without a value.
    void setMeterText(const std::string& text, bool present = true);
    // These setters are plain functions of the test and are not logged, so they do not disturb the
    // expected call list.
    void setRMSVoltage(double volts) { rmsVoltage_ = volts; }
    void setDutyCycle(quint16 pilot) { dutyCycle_ = pilot; }
    void setThreePhase(bool on) { threePhase_ = on; }

public slots:
    void setChargePointControlReady() { record("setChargePointControlReady"); }
    // The comma operator logs first and then yields the answer; the getters below use the same
    // form.
    bool setNetworkboardReady(quint8 v) { return record("setNetworkboardReady", v), true; }
    // A bool reaches the log as a number: true gives "setCardReaderEnabled(1)".
    void setCardReaderEnabled(bool v) { record("setCardReaderEnabled", v); }
    void setBurnInMode(quint8 v) { record("setBurnInMode", v); }
    // Only the second time is logged, in ISO form; the first is ignored.
    void setRTCDateTime(QDateTime, QDateTime n) {
        record("setRTCDateTime(" + n.toString(Qt::ISODate).toStdString() + ")");
    }
    // Answers a fixed moment, 2023-11-14 22:13:20 UTC, so results do not depend on the clock of
    // the test machine.
    QDateTime getRTCDateTime() {
        record("getRTCDateTime");
        return QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    }
    void setCurrentCapacity(quint16 v) { record("setCurrentCapacity", v); }
    void setChargeAvailability(quint8 v) { record("setChargeAvailability", v); }
    void setChargeReserved(quint8 v) { record("setChargeReserved", v); }
    void setEvseEnable(quint8 v) { record("setEvseEnable", v); }
    void resumeCardReader() { record("resumeCardReader"); }
    // to_string takes the 8-bit values as int, so they print as digits and the sign is kept: 2 and
    // -1 give "setChargingMode(2,-1)".
    void setChargingMode(quint8 m, qint8 r) {
        record("setChargingMode(" + std::to_string(m) + "," + std::to_string(r) + ")");
    }
    void setChargingCancel() { record("setChargingCancel"); }
    bool setReset() { return record("setReset"), true; }
    void setVentilation(quint8 v) { record("setVentilation", v); }
    void setChargerReady(quint8 v) { record("setChargerReady", v); }
    void setEVSEFault(quint8 v) { record("setEVSEFault", v); }
    void setLLMReduceCurrent(quint8 v) { record("setLLMReduceCurrent", v); }
    void setMotorLock(quint8 v) { record("setMotorLock", v); }
    void setOverVoltageHighValue(quint16 v) { record("setOverVoltageHighValue", v); }
    void setUnderVoltageLowValue(quint16 v) { record("setUnderVoltageLowValue", v); }
    void setOverTemperatureHighBoardValue(int v) { record("setOverTemperatureHighBoardValue", v); }
    void setOverTemperatureHighPosition1Value(int v) {
        record("setOverTemperatureHighPosition1Value", v);
    }
    void setOverTemperatureHighPosition2Value(int v) {
        record("setOverTemperatureHighPosition2Value", v);
    }
    void setUnderTemperatureLowBoardValue(int v) { record("setUnderTemperatureLowBoardValue", v); }
    void setUnderTemperatureLowPosition1Value(int v) {
        record("setUnderTemperatureLowPosition1Value", v);
    }
    void setUnderTemperatureLowPosition2Value(int v) {
        record("setUnderTemperatureLowPosition2Value", v);
    }
    QString getCardReaderName() { return record("getCardReaderName"), "Simulated reader"; }
    QString getMeterName() { return record("getMeterName"), "Built-in meter"; }
    QString getMeterSerialNumber() { return record("getMeterSerialNumber"), "SN1"; }
    MeterValue getMeterValues(MeterMeasurementItem item);
    // The phase is logged but does not change the answer, here or in getRMSVoltage.
    double getRMSCurrent(quint8 p) { return record("getRMSCurrent", p), 16.5; }
    double getRMSVoltage(quint8 p) { return record("getRMSVoltage", p), rmsVoltage_.load(); }
    quint16 getTemperature() { return record("getTemperature"), 35; }
    quint16 getDutyCycle() { return record("getDutyCycle"), dutyCycle_.load(); }
    quint16 getMaxCurrentCapacity() { return record("getMaxCurrentCapacity"), 320; }
    quint8 getAuthorizationState() { return record("getAuthorizationState"), 3; }
    quint8 getCableResistance() { return record("getCableResistance"), 2; }
    quint8 getFirmwareImage() { return record("getFirmwareImage"), 1; }
    bool getIsThreePhase() { return record("getIsThreePhase"), threePhase_.load(); }
    bool getIsRelayOn() { return record("getIsRelayOn"), true; }
    // The one slot that is not logged; a test cannot find it in calls().
    bool getOutletLeftOn() const { return false; }
    void setSoundAlarm() { record("setSoundAlarm"); }
    void checkPilotSignal() { record("checkPilotSignal"); }
    void SetSendCardIDtoCGI(bool v) { record("SetSendCardIDtoCGI", v); }
    void setEVConnectionTimeOut(int v) { record("setEVConnectionTimeOut", v); }
    // The log holds the stage's number, so a test has to compare with the enumerator's value.
    void setUpdateFirmware(UpdateFirmwareStage s) {
        record("setUpdateFirmware", static_cast<int>(s));
    }
    void UnitReport() { record("UnitReport"); }

private:
    // Adds the thread suffix and stores the text; each logged slot ends here, directly or through
    // the overload below.
    void record(const std::string& call);
    // Builds the "name(value)" form. long long holds every argument type used by the slots above,
    // so one overload serves them all.
    void record(const std::string& name, long long value) {
        record(name + "(" + std::to_string(value) + ")");
    }

    // Its address is also what record() compares the current thread with.
    QThread thread_;
    CallLog log_;
    // Single values that the test thread sets while the device thread reads them; atomics suffice
    // since none depends on another.
    std::atomic<double> rmsVoltage_{230.25};
    std::atomic<quint16> dutyCycle_{53};
    std::atomic<bool> threePhase_{true};
    // Guards text and presence together, so a query never pairs a new text with an old flag.
    std::mutex meterMutex_;
    std::string meterText_ = "1234.5";
    bool meterPresent_ = true;
};
