// The outlet's meter front. Lives on the meter thread, where startService() builds
// the meter of the outlet's kind; the queries are invoked directly from other threads
// and answer copies.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>

#include "devicetypes.h"
#include "qv_shm.h"

class Metering;
class MeteringImplement;

class MeteringDevice : public QObject {
    Q_OBJECT
public:
    MeteringDevice(QuovantIndex index, QObject* parent);
    ~MeteringDevice() override;

    // Any thread: stops or resumes the meter's polling.
    void setEnabled(bool enabled);
    Metering* meter() const { return meter_.load(); }

signals:
    void stateChanged(MeterState newState);

public slots:
    void startService();
    QString meterName();
    QString meterSerialNumber();
    MeterValue meterValues(MeterMeasurementItem item);

private:
    void initialize(QuovantIndex index);

    QuovantIndex index_;
    int kind_ = 0;
    std::atomic<Metering*> meter_{nullptr};
    std::atomic<MeteringImplement*> impl_{nullptr};
};
