#include "rtcdevice.h"

#include <cstdio>

#include "qv_process.h"

namespace {

// Time-outs only so that a hanging tool cannot block the device thread for good.
constexpr int kToolTimeoutMs = 10000;

void runQuiet(const std::vector<std::string>& argv) {
    RunOptions options;
    options.capture_output = true;  // output dropped, as to /dev/null
    options.merge_stderr = false;
    options.timeout_ms = kToolTimeoutMs;
    qv_run(argv, options);
}

}  // namespace

RTCDevice::RTCDevice(QObject* parent) : QObject(parent) {}

QDateTime RTCDevice::getRTCDateTime() {
    if (present_)
        runQuiet({RTCSYNC_PROGRAM, "-s"});
    return QDateTime::currentDateTimeUtc();
}

void RTCDevice::setRTCDateTime(QDateTime& datetime) {
    const QDate d = datetime.date();
    const QTime t = datetime.time();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d.%02d", d.year(), d.month(), d.day(),
                  t.hour(), t.minute(), t.second());
    runQuiet({DATE_PROGRAM, stamp});
    if (present_)
        runQuiet({RTCSYNC_PROGRAM, "-w"});
}
