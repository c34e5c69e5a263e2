// The device side's access to the battery-backed clock: it runs the clock tool
// "/usr/bin/rtcsync" and "/bin/date" by path (never a shell) on the calling thread,
// which they block while they run.
#pragma once

#include <QDateTime>
#include <QObject>

#define RTCSYNC_PROGRAM "/usr/bin/rtcsync"
#define DATE_PROGRAM "/bin/date"

class RTCDevice : public QObject {
    Q_OBJECT
public:
    explicit RTCDevice(QObject* parent);

    // Sets the system time from the clock ("rtcsync -s"), then answers the system time
    // in UTC; the tool's result is not looked at.
    QDateTime getRTCDateTime();
    // Sets the system time to the fields of datetime ("date YYYYMMDDhhmm.ss"), then
    // writes it into the clock ("rtcsync -w"); results are not looked at.
    void setRTCDateTime(QDateTime& datetime);

private:
    bool present_ = true;
};
