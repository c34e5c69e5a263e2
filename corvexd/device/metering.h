// A generic meter: its kind, name, serial number, state and the eight stored
// measurand values. Lives on the meter thread; the getters may be called from any
// thread and hand out copies taken under the object's mutex, so a reader never sees
// a value half replaced by a refresh.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <mutex>

#include "devicetypes.h"

class Metering : public QObject {
    Q_OBJECT
public:
    explicit Metering(QObject* parent);

    static constexpr int kItems = 8;

    QString meterName() const;
    QString meterSerialNumber() const;
    // A copy of the stored value for items 0 to 7; a zeroed value for any other item.
    MeterValue meterValues(MeterMeasurementItem item) const;
    MeterState state() const { return state_.load(); }
    bool isEnabled() const { return enabled_.load(); }

    // Any thread (the implementation's applyEnabled must allow that).
    void setEnabled(bool enabled);
    void clearMeterValues();

    void setType(MeterType type);
    void setState(MeterState state);
    // At most 25 characters are kept.
    void setName(const QString& name);

signals:
    void stateChanged(MeterState newState);

public slots:
    void changeState(MeterState newState);
    void changeMeterValues(MeterValueList valuesList);

protected:
    virtual void applyEnabled(bool enabled) = 0;
    virtual void resetValues() = 0;
    void setMeterValues(const MeterValueList& valuesList);

private:
    mutable std::mutex mutex_;  // guards the texts and the stored values
    std::atomic<MeterType> type_{0};
    char name_[26] = {};
    char serialNumber_[26] = {};
    std::atomic<bool> enabled_{false};
    std::atomic<MeterState> state_{READY};
    MeterValue values_[kItems] = {};
};
