// Diagnostics orchestration: a GetDiagnostics job kept in the dynamic table, its archive
// built by DiagnosticsV16, uploaded by the transfer manager with retries and reported with
// DiagnosticsStatusNotification. The request enters on the request side's thread (or the
// main thread when resumed); the timer, the build's and the upload's results run on the
// service object's thread.
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

#include "diagnosticsv16.h"
#include "ocppclockv16.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "postmessagev16.h"
#include "qv_root.h"
#include "transfermanagerv16.h"

namespace {

constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
constexpr int kFirstUploadMs = 3000;

// The eight rows of a job, in the order they are stored.
constexpr DataBasePropertyDynamicKey_v16 kJobRows[] = {
    DYNAMIC_KEY_DiagnosticsLocation,      DYNAMIC_KEY_DiagnosticsRetries,
    DYNAMIC_KEY_DiagnosticsRetryInterval, DYNAMIC_KEY_DiagnosticsStartTime,
    DYNAMIC_KEY_DiagnosticsStopTime,      DYNAMIC_KEY_DiagnosticsUploadCounter,
    DYNAMIC_KEY_DiagnosticsFileName,      DYNAMIC_KEY_DiagnosticsFlags,
};

// A time of the window as the job keeps it; an absent time leaves that end open ("").
std::string windowText(const timeval* time) {
    if (!time)
        return {};
    char text[OCPP_TIME_TEXT_SIZE] = {};
    time_to_string_v16(time, OCPP_TIME_FORMAT_LOG, sizeof text, text);
    return text;
}

// An archive name is one plain file name of the upload folder.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::string OCPPServiceV16::diagnosticsArchivePath(const std::string& name) const {
    return QString::asprintf("%s/%s/%s/%s", qPrintable(basePath_), "/ftp", "/upload", name.c_str())
        .toStdString();
}

std::string OCPPServiceV16::diagnosticsArchiveName() const {
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        if (!diagnosticsFileName_.empty())
            return diagnosticsFileName_;
    }
    return configuration_->text(kDynamic, "DiagnosticsFileName");
}

void OCPPServiceV16::removeDiagnosticsArchive(const std::string& name) const {
    if (!isPlainName(name))
        return;
    std::error_code ec;
    const std::string archive = qv_path(diagnosticsArchivePath(name));
    if (std::filesystem::is_regular_file(archive, ec))
        std::filesystem::remove(archive, ec);
}

OCPP_ERROR_v16 OCPPServiceV16::setGetDiagnostics(char* location, int* retries, int* retryInterval,
                                                 timeval* startTime, timeval* stopTime,
                                                 char* fileName, int counter, bool newJob) {
    std::lock_guard<std::recursive_mutex> turn(diagnosticsJobMutex_);
    if (diagnosticsState_ != 0)
        return OCPP_ERROR_v16::BUSY;
    startUploadDiagnosticsTimer(false);
    if (!location || location[0] == '\0') {
        uploadPending_ = false;
        return OCPP_ERROR_v16::INVALIDDATA;
    }

    std::string name, startText, stopText;
    int parts = 0;
    if (newJob) {
        const int r = retries && *retries > 0 ? *retries
                                              : static_cast<int>(configuration_->integer(
                                                    kConfiguration, "UploadDiagnosticsRetries"));
        const int interval = retryInterval && *retryInterval > 0
                                 ? *retryInterval
                                 : static_cast<int>(configuration_->integer(
                                       kConfiguration, "UploadDiagnosticsInterval"));
        startText = windowText(startTime);
        stopText = windowText(stopTime);

        // No host, a scheme the station does not serve, or a text its row cannot hold.
        const std::string stored = transferJobLocation(location);
        if (stored.empty()) {
            clearDiagnosticsStatus();
            uploadPending_ = false;
            diagnosticsState_ = 0;
            return OCPP_ERROR_v16::INVALIDDATA;
        }
        QString archive;
        diagnostics_->getDiagnosticsFileName(
            location, static_cast<time_t>(OCPPClockV16::wallMs() / 1000), &archive, &parts);
        name = archive.toStdString();
        if (fileName)
            std::snprintf(fileName, DIAGNOSTICS_FILE_NAME_MAX + 1, "%s", name.c_str());

        // A job replaced before its upload leaves no archive behind.
        const std::string previous = diagnosticsArchiveName();
        if (previous != name)
            removeDiagnosticsArchive(previous);

        const std::string values[] = {stored,
                                      std::to_string(r),
                                      std::to_string(interval),
                                      startText,
                                      stopText,
                                      std::to_string(counter),
                                      name,
                                      std::to_string(parts)};
        for (size_t i = 0; i < std::size(kJobRows); ++i)
            updateDynamicStatus(kJobRows[i], values[i].c_str());
    } else {
        name = configuration_->text(kDynamic, "DiagnosticsFileName");
        parts = static_cast<int>(configuration_->integer(kDynamic, "DiagnosticsFlags"));
        startText = configuration_->text(kDynamic, "DiagnosticsStartTime");
        stopText = configuration_->text(kDynamic, "DiagnosticsStopTime");
        // A stored name that is no plain file name could place the archive anywhere; a
        // stored location no transfer may start from ends the job as well.
        if (!isPlainName(name) || transferJobLocation(location).empty()) {
            clearDiagnosticsStatus();
            return OCPP_ERROR_v16::INVALIDDATA;
        }
    }
    uploadPending_ = true;
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        diagnosticsFileName_ = name;
    }

    const std::string archive = diagnosticsArchivePath(name);
    std::error_code ec;
    const bool built = std::filesystem::exists(qv_path(archive), ec);
    bool building = false;
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        building = !diagnosticsBuilds_.empty();
    }
    if (building && !newJob) {
        // The last build queued is this job's (every new job queues one); its end starts
        // the upload. The archive on disk may be one tar is still writing.
    } else if (built && !newJob) {
        // Built before a restart: only the upload is left.
        startUploadDiagnosticsTimer(true);
    } else {
        // A new job named like a stale archive (same minute, same parts) builds afresh.
        if (built)
            std::filesystem::remove(qv_path(archive), ec);
        updateMeasurementStatus(1, MEASUREMENT_KEY_meterValue, readEnergyText().c_str());
        DiagnosticsQueueData_v16 job;
        job.fileName = QString::fromStdString(archive);
        job.parts = parts;
        job.startTime = QString::fromStdString(startText);
        job.stopTime = QString::fromStdString(stopText);
        // Listed in the worker's order, so that each end names its build.
        std::lock_guard<std::mutex> lock(textMutex_);
        diagnosticsBuilds_.push_back(name);
        diagnostics_->enqueue(job);
    }
    diagnosticsState_ = 0;
    return OCPP_ERROR_v16::NONE;
}

void OCPPServiceV16::startUploadDiagnosticsTimer(bool on) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, on] { startUploadDiagnosticsTimer(on); }, Qt::QueuedConnection);
        return;
    }
    if (!on) {
        setTimerRunning(TIMER_UPLOAD_DIAGNOSTICS, false);
        return;
    }
    if (!isTimerActive(TIMER_UPLOAD_DIAGNOSTICS) && isNetworkLinkup() && uploadPending_)
        setTimerRunning(TIMER_UPLOAD_DIAGNOSTICS, true, kFirstUploadMs);
}

void OCPPServiceV16::changeUploadDiagnosticsInterval() {
    const int ms =
        configurationPeriodMs_v16(configuration_->integer(kDynamic, "DiagnosticsRetryInterval"));
    if (ms >= 1)
        restartTimer(TIMER_UPLOAD_DIAGNOSTICS, ms, true);
}

void OCPPServiceV16::clearDiagnosticsStatus() {
    removeDiagnosticsArchive(diagnosticsArchiveName());
    uploadPending_ = false;
    diagnosticsState_ = 0;
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        diagnosticsFileName_.clear();
    }
    for (const DataBasePropertyDynamicKey_v16 row : kJobRows)
        updateDynamicStatus(row, "");
}

void OCPPServiceV16::resumeGetDiagnostics() {
    std::lock_guard<std::recursive_mutex> turn(diagnosticsJobMutex_);
    std::string location = configuration_->text(kDynamic, "DiagnosticsLocation");
    if (location.empty())
        return;
    int retries = static_cast<int>(configuration_->integer(kDynamic, "DiagnosticsRetries"));
    int interval = static_cast<int>(configuration_->integer(kDynamic, "DiagnosticsRetryInterval"));
    const int counter =
        static_cast<int>(configuration_->integer(kDynamic, "DiagnosticsUploadCounter"));
    if (counter >= retries && retries != -1)
        return;
    timeval start{}, stop{};
    const bool hasStart =
        readStoredTime(configuration_->text(kDynamic, "DiagnosticsStartTime"), &start);
    const bool hasStop =
        readStoredTime(configuration_->text(kDynamic, "DiagnosticsStopTime"), &stop);
    setGetDiagnostics(location.data(), &retries, &interval, hasStart ? &start : nullptr,
                      hasStop ? &stop : nullptr, nullptr, counter, false);
}

void OCPPServiceV16::createDiagnosticsFileDone(int result) {
    std::string done;
    bool later = false;
    bool queuedAgain = false;
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        if (!diagnosticsBuilds_.empty()) {
            done = diagnosticsBuilds_.front();
            diagnosticsBuilds_.erase(diagnosticsBuilds_.begin());
            later = !diagnosticsBuilds_.empty();
            queuedAgain = std::find(diagnosticsBuilds_.begin(), diagnosticsBuilds_.end(), done) !=
                          diagnosticsBuilds_.end();
        }
    }
    if (later) {
        // A later build makes the job's archive: only its end counts. An archive of a
        // replaced job goes.
        if (!queuedAgain && done != diagnosticsArchiveName())
            removeDiagnosticsArchive(done);
        return;
    }
    if (result != 0) {
        // No notification: the central system was told nothing of the build.
        uploadPending_ = false;
        clearDiagnosticsStatus();
        return;
    }
    startUploadDiagnosticsTimer(true);
}

void OCPPServiceV16::uploadDiagnostics() {
    std::lock_guard<std::recursive_mutex> turn(diagnosticsJobMutex_);
    if (diagnosticsState_ != 0)
        return;
    changeUploadDiagnosticsInterval();
    const long long counter = configuration_->integer(kDynamic, "DiagnosticsUploadCounter");
    const long long retries = configuration_->integer(kDynamic, "DiagnosticsRetries");
    if (attemptsUsedUp(counter, retries)) {
        uploadPending_ = false;
        clearDiagnosticsStatus();
        startUploadDiagnosticsTimer(false);
        return;
    }
    if (!isNetworkLinkup()) {
        diagnosticsState_ = 0;
        return;
    }
    updateDynamicStatus(DYNAMIC_KEY_DiagnosticsUploadCounter, std::to_string(counter + 1).c_str());
    diagnosticsState_ = 1;
    postMessage_->postSendDiagnosticsStatusNotification(clientThread(),
                                                        DiagnosticsStatus_Uploading);
    TransferQueueData_v16 job;
    job.basePath = basePath_;
    job.fileName = QString::fromStdString(diagnosticsArchiveName());
    job.location = QString::fromStdString(configuration_->text(kDynamic, "DiagnosticsLocation"));
    job.debugLog = uploadLog_;
    job.pidFile = uploadPidFile_;
    transferManager_->enqueue(TransferManagerV16::UPLOAD, job);
}

void OCPPServiceV16::uploadTransferDone(int failed, QString) {
    const long long counter = configuration_->integer(kDynamic, "DiagnosticsUploadCounter");
    const long long retries = configuration_->integer(kDynamic, "DiagnosticsRetries");
    char text[128];
    if (failed) {
        std::snprintf(text, sizeof text, "Failed to upload diagnostics, %s=%lld, %s=%lld",
                      "retries", retries, "counter", counter);
        if (OCPPLogV16* log = ocppLog())
            log->centralsystem_service_log(CentralSystemOperation_GetDiagnostics,
                                           CentralSystemLogFormat_Status, text, nullptr, nullptr);
        diagnosticsState_ = 0;
        postMessage_->postSendDiagnosticsStatusNotification(clientThread(),
                                                            DiagnosticsStatus_UploadFailed);
        return;
    }
    diagnosticsState_ = 2;
    clearDiagnosticsStatus();
    std::snprintf(text, sizeof text, "New diagnostics has been uploaded, %s=%lld, %s=%lld",
                  "retries", retries, "counter", counter);
    if (OCPPLogV16* log = ocppLog())
        log->centralsystem_service_log(CentralSystemOperation_GetDiagnostics,
                                       CentralSystemLogFormat_Status, text, nullptr, nullptr);
    startUploadDiagnosticsTimer(false);
    postMessage_->postSendDiagnosticsStatusNotification(clientThread(), DiagnosticsStatus_Uploaded);
}
