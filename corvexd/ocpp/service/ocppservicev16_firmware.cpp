// Firmware update orchestration and the web interface's reboot and update requests: the
// job kept in the dynamic table, its retrieve date, the download attempts, the installation
// (postponed while a session runs) and the reset that ends it; the web interface's request
// files polled every 5 s.
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "chargepointlog.h"
#include "chargepointservice.h"
#include "firmwarecheck_v16.h"
#include "ocppclockv16.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "postmessagev16.h"
#include "qv_file.h"
#include "qv_root.h"
#include "transfermanagerv16.h"
#include "urlparser_v16.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStatic = DATABASE_PROPERTY_TABLE_STATIC;
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
constexpr const char* kFirmwareFolder = "/mnt/config/qv/firmware/";
constexpr const char* kProduct = "QV3-32A";
constexpr const char* kWebReboot = "/tmp/webreboot";
constexpr const char* kWebUpdate = "/tmp/webupdate";
constexpr size_t kMaxFileName = 63;
constexpr int kFirstAttemptMs = 1000;

}  // namespace

std::string OCPPServiceV16::locationWithCredentials(const char* location, const std::string& user,
                                                    const std::string& password) {
    const QString text = QString::fromUtf8(location ? location : "");
    QUrl url(text, QUrl::TolerantMode);
    // Text QUrl can't parse goes back unchanged, so the caller has to judge the result itself, as
    // transferJobLocation does.
    if (!url.isValid())
        return text.toStdString();
    if (!text.contains(QLatin1Char('@')) && !user.empty() && !password.empty()) {
        // DecodedMode takes the configured text literally: a percent sign in a password is data,
        // not the start of an escape, and is encoded when the URL is written out.
        url.setUserName(QString::fromStdString(user), QUrl::DecodedMode);
        url.setPassword(QString::fromStdString(password), QUrl::DecodedMode);
    }
    return url.toString(QUrl::FullyEncoded).toStdString();
}

// Returns the location as a job stores it, or an empty string for a refusal. Passing a stored
// location through again adds no second pair of credentials, because the first pair left an '@' in
// it; resumeUpdateFirmware relies on this.
std::string OCPPServiceV16::transferJobLocation(const char* location) const {
    if (!location || std::strlen(location) > kMaxLocation || !is_transfer_location_v16(location))
        return {};
    std::string stored =
        locationWithCredentials(location, configuration_->text(kConfiguration, "FTPUserName"),
                                configuration_->text(kConfiguration, "FTPPassword"));
    // Checked a second time because the added credentials and the percent encoding can make the
    // text longer than the one that passed above.
    if (stored.size() > kMaxLocation || !is_transfer_location_v16(stored.c_str()))
        return {};
    return stored;
}

// A slash is refused because it is not in the permitted set; ".." needs its own test because
// single dots are permitted. "fw-1.2+3.bin" passes, "a/b" and "a..b" do not, nor does a name of 64
// characters.
bool OCPPServiceV16::isPlainFirmwareFileName(const std::string& name) {
    if (name.empty() || name.size() > kMaxFileName || name.find("..") != std::string::npos)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // above 127 can have.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ||
               c == '+';
    });
}

// On failure the output is zero rather than half filled, and both callers work with that zero: a
// date in 1970 is long past, so the step waiting for it is due at once.
bool OCPPServiceV16::readStoredTime(const std::string& text, timeval* out) {
    *out = timeval{};
    if (!text.empty() && string_to_time_v16(text.c_str(), out) == 1)
        return true;
    *out = timeval{};
    return false;
}

// The counter is the number of attempts already begun. Zero always leaves room for the first;
// after it, retries of 0 or below -1 allow no more, and -1 never runs out. With retries 3,
// counters 0, 1 and 2 let an attempt start and 3 stops it.
bool OCPPServiceV16::attemptsUsedUp(long long counter, long long retries) {
    return counter != 0 && (retries == 0 || retries < -1 || (retries != -1 && retries <= counter));
}

void OCPPServiceV16::setFirmwareFileName(const std::string& name) {
    std::lock_guard<std::mutex> lock(textMutex_);
    firmwareFileName_ = name.substr(0, kMaxFileName);
}

std::string OCPPServiceV16::firmwareFileName() const {
    std::lock_guard<std::mutex> lock(textMutex_);
    return firmwareFileName_;
}

// ---- The request and its retrieval ----

OCPP_ERROR_v16 OCPPServiceV16::setUpdateFirmware(char* location, int* retries, int* retryInterval,
                                                 timeval* retrieveDate, int counter, bool newJob) {
    // State 0 means no download or installation is under way. The others are 1 downloading, 2
    // downloaded, 3 waiting for the install date, 4 checking the package, 7 handed to the device
    // side, 6 installed and 8 failed; a new request is refused in all of them.
    if (firmwareState_ != 0)
        return OCPP_ERROR_v16::BUSY;
    // An empty location stores nothing: answered here, as the service thread would. So is a
    // location no transfer may start from, or one its row could not hold whole.
    if (!location || location[0] == '\0' || transferJobLocation(location).empty())
        return OCPP_ERROR_v16::INVALIDDATA;
    if (!postMessage_)
        return OCPP_ERROR_v16::NOTIMPLEMENTED;
    return static_cast<OCPP_ERROR_v16>(postMessage_->postRetrieveFirmware(
        serviceThread_.get(), location, retries, retryInterval, retrieveDate, counter, newJob));
}

// A new job is written to the dynamic table before it is scheduled, so it can be picked up after a
// restart. A resumed one (newJob false) comes from those rows and leaves them alone. A missing or
// past retrieve date starts the download timer at once.
OCPP_ERROR_v16 OCPPServiceV16::startRetrieveFirmware(char* location, int* retries,
                                                     int* retryInterval, timeval* retrieveDate,
                                                     int counter, bool newJob) {
    if (firmwareState_ != 0)
        return OCPP_ERROR_v16::BUSY;
    // Both timers must be stopped first: setTimerRunning ignores a start for a timer that is
    // already running, so a replaced job would otherwise keep its old date.
    startRetrieveFirmwareTimer(false, 0);
    startDownloadFirmwareTimer(false);
    if (!location || location[0] == '\0') {
        downloadPending_ = false;
        return OCPP_ERROR_v16::INVALIDDATA;
    }
    const timeval date = retrieveDate ? *retrieveDate : timeval{};
    if (newJob) {
        // Request values below 1 count as not given. A request with retries 0 while
        // DownloadFirmwareRetries is -1 is stored as -1, which means attempts without end.
        const long long tries =
            retries && *retries >= 1
                ? *retries
                : configuration_->integer(kConfiguration, "DownloadFirmwareRetries");
        const long long interval =
            retryInterval && *retryInterval >= 1
                ? *retryInterval
                : configuration_->integer(kConfiguration, "DownloadFirmwareInterval");
        const std::string url = transferJobLocation(location);
        if (url.empty()) {
            downloadPending_ = false;
            return OCPP_ERROR_v16::INVALIDDATA;
        }
        char dateText[OCPP_TIME_TEXT_SIZE] = {};
        time_to_string_v16(&date, OCPP_TIME_FORMAT_LOG, sizeof dateText, dateText);
        updateDynamicStatus(DYNAMIC_KEY_FirmwareLocation, url.c_str());
        updateDynamicStatus(DYNAMIC_KEY_FirmwareRetrieveDate, dateText);
        updateDynamicStatus(DYNAMIC_KEY_FirmwareRetries, std::to_string(tries).c_str());
        updateDynamicStatus(DYNAMIC_KEY_FirmwareRetryInterval, std::to_string(interval).c_str());
        updateDynamicStatus(DYNAMIC_KEY_FirmwareDownloadCounter, std::to_string(counter).c_str());
    }
    // Must be set before the retrieval starts, because startDownloadFirmwareTimer refuses to start
    // without a pending job.
    downloadPending_ = true;
    firmwareState_ = 0;
    ShowOLEDInfo();
    // Both sides are wall clock milliseconds: a date of 10 s and 500000 us is 10500, so at 10000
    // the wait is 500 ms.
    const int64_t dateMs = static_cast<int64_t>(date.tv_sec) * 1000 + date.tv_usec / 1000;
    const int64_t delay = dateMs - OCPPClockV16::wallMs();
    if (delay <= 0)
        retrieveFirmware();
    else
        startRetrieveFirmwareTimer(true, static_cast<quint64>(delay));
    return OCPP_ERROR_v16::NONE;
}

// The cap keeps the wait inside the int a timer takes, about 24.8 days. A value that wrapped to a
// negative one would be read by setTimerRunning as a request for the stored period.
void OCPPServiceV16::startRetrieveFirmwareTimer(bool on, quint64 ms) {
    setTimerRunning(TIMER_RETRIEVE_FIRMWARE, on, static_cast<int>(std::min<quint64>(ms, INT_MAX)));
}

// A start needs both the network link and a pending job, while a stop always goes through. The
// period given here counts only up to the first tick; downloadFirmware then moves the timer to the
// job's retry interval.
void OCPPServiceV16::startDownloadFirmwareTimer(bool on) {
    if (on && !(isNetworkLinkup() && downloadPending_))
        return;
    setTimerRunning(TIMER_DOWNLOAD_FIRMWARE, on, kFirstAttemptMs);
}

void OCPPServiceV16::startInstallFirmwareTimer(bool on, quint64 ms) {
    setTimerRunning(TIMER_INSTALL_FIRMWARE, on, static_cast<int>(std::min<quint64>(ms, INT_MAX)));
}

// A stored interval that gives less than 1 ms leaves the timer at its present period.
void OCPPServiceV16::changeDownloadFirmwareInterval() {
    const int ms =
        configurationPeriodMs_v16(configuration_->integer(kDynamic, "FirmwareRetryInterval"));
    if (ms >= 1)
        restartTimer(TIMER_DOWNLOAD_FIRMWARE, ms, true);
}

// Reached from the retrieve timer or directly for a past date. It only arms the download timer, so
// both ways pass through the checks in downloadFirmware.
void OCPPServiceV16::retrieveFirmware() {
    startDownloadFirmwareTimer(true);
}

// ---- Download attempts ----

void OCPPServiceV16::downloadFirmware() {
    // The download timer keeps repeating while a transfer runs; its ticks end here until
    // downloadTransferDone sets the state back to 0.
    if (firmwareState_ != 0)
        return;
    changeDownloadFirmwareInterval();
    setFirmwareFileName("");
    const long long counter = configuration_->integer(kDynamic, "FirmwareDownloadCounter");
    const long long retries = configuration_->integer(kDynamic, "FirmwareRetries");
    // The job ends on the tick after its last failed attempt. With retries 2, ticks at counters 0
    // and 1 download, and the one at 2 stops the timer.
    if (attemptsUsedUp(counter, retries)) {
        downloadPending_ = false;
        startDownloadFirmwareTimer(false);
        return;
    }
    // Without a link the tick is not counted as an attempt; the timer stays on and the next tick
    // tries again.
    if (!isNetworkLinkup())
        return;
    updateFirmwareStatus(FirmwareStatus_Downloading, true, true);
    // Counted before the transfer is queued, so an attempt cut short by a restart still uses up
    // one of the retries. For the same reason the first attempt is logged with counter=1.
    updateDynamicStatus(DYNAMIC_KEY_FirmwareDownloadCounter, std::to_string(counter + 1).c_str());
    firmwareState_ = 1;
    TransferQueueData_v16 job;
    job.basePath = basePath_;
    job.location = QString::fromStdString(configuration_->text(kDynamic, "FirmwareLocation"));
    job.debugLog = downloadLog_;
    job.pidFile = downloadPidFile_;
    transferManager_->enqueue(TransferManagerV16::DOWNLOAD, job);
}

// Ends the attempt downloadFirmware began. A failure leaves the download timer running for the
// next try; a success stops it and goes on to the installation, at once or at the stored install
// date.
void OCPPServiceV16::downloadTransferDone(int failed, QString fileName) {
    const long long counter = configuration_->integer(kDynamic, "FirmwareDownloadCounter");
    const long long retries = configuration_->integer(kDynamic, "FirmwareRetries");
    // updateFirmware builds the package path from this name, so it has to be set before the
    // installation can start.
    setFirmwareFileName(fileName.toStdString());
    char text[128];
    std::snprintf(text, sizeof text,
                  failed ? "Failed to download firmware, %s=%d, %s=%d"
                         : "New firmware has been downloaded, %s=%d, %s=%d",
                  "retries", static_cast<int>(retries), "counter", static_cast<int>(counter));
    if (OCPPLogV16* log = ocppLog())
        log->centralsystem_service_log(CentralSystemOperation_UpdateFirmware,
                                       CentralSystemLogFormat_Status, text, nullptr, nullptr);
    if (failed) {
        // Back to 0 so that the next timer tick is let through, either to try again or to find the
        // attempts used up.
        firmwareState_ = 0;
        ShowOLEDInfo();
        // The last allowed attempt leaves nothing behind (retries equal to the counter, or
        // a setting that allows one attempt only).
        if (attemptsUsedUp(counter, retries))
            clearFirmwareFile();
        updateFirmwareStatus(FirmwareStatus_DownloadFailed, true, true);
        return;
    }
    startDownloadFirmwareTimer(false);
    firmwareState_ = 2;
    updateFirmwareStatus(FirmwareStatus_Downloaded, true, true);
    // The wait for the install date can be long; state 3 keeps new update requests out during it.
    firmwareState_ = 3;
    const qint64 wait = getInstallFirmwareTimeDiff();
    if (wait <= 0)
        startUpdateFirmwareProcess();
    else
        startInstallFirmwareTimer(true, static_cast<quint64>(wait));
}

// The installation is due one second after the stored date. A date of 100 s read at 99.5 s gives
// 100000 + 1000 - 99500 = 1500 ms; with no date stored the result is far below zero and the caller
// installs at once.
qint64 OCPPServiceV16::getInstallFirmwareTimeDiff() {
    timeval date{};  // zero when none is stored
    readStoredTime(configuration_->text(kDynamic, "FirmwareInstallDate"), &date);
    const int64_t dateMs = static_cast<int64_t>(date.tv_sec) * 1000 + date.tv_usec / 1000;
    return dateMs + 1000 - OCPPClockV16::wallMs();
}

// ---- Installation ----

void OCPPServiceV16::startUpdateFirmwareProcess() {
    {
        // The check and the change of the operation state are one step against a session
        // that starts meanwhile.
        std::lock_guard<std::mutex> lock(sessionMutex_);
        // A session or other operation holds the charger, so the request is only noted;
        // startPendingOperations comes back here once the charger is free.
        if (status_ != IDLE_v16) {
            installPending_ = true;
            PostChargePointLog(6, LOG_MODULE_FIRMWAREUPGRADE, "charger is busy");
            return;
        }
        installPending_ = false;
        status_ = UPDATE_FIRMWARE_v16;
    }
    // Called with the lock released, so the package check and the status reports don't hold up a
    // thread that needs sessionMutex_.
    updateFirmware();
}

// Checks the package and, if it is accepted, hands the version to the device side; the job then
// stays in state 7 until firmwareUpdateFinished is called with the outcome. A refused package ends
// the job right here.
void OCPPServiceV16::updateFirmware() {
    ShowOLEDInfo();
    updateFirmwareStatus(FirmwareStatus_Installing, true, true);
    // The parts bring their own slashes, giving "/mnt/config/ocpp///ftp//download/name"; the
    // system reads repeated slashes as one.
    const QString package = QString::asprintf("%s/%s/%s/%s", qPrintable(basePath_), "/ftp",
                                              "/download", firmwareFileName().c_str());
    firmwareState_ = 4;
    std::string version;
    const int result =
        checkFirmwareFile_v16(package.toStdString(), kFirmwareFolder, "md5sum.txt", "update.txt",
                              configuration_->text(kStatic, "FirmwareVersion"), kProduct, &version);
    PostChargePointLog(6, LOG_MODULE_FIRMWAREUPGRADE, "check Firmware File: result=%d", result);
    if (result == 1 && !version.empty()) {
        {
            std::lock_guard<std::mutex> lock(textMutex_);
            // Kept for firmwareUpdateFinished, which writes it to the FirmwareVersion row once the
            // installation has succeeded.
            newFirmwareVersion_ = version.substr(0, 1023);
        }
        firmwareState_ = 7;
        ShowOLEDInfo();
        if (service_) {
            char text[1024] = {};
            // string::copy writes no terminator; the zeroed array and the byte held back supply
            // it.
            version.copy(text, sizeof text - 1);
            const std::string productionDate = configuration_->text(kStatic, "ProductionDate");
            service_->setFirmwareUpgrade(text, productionDate.c_str());
        } else {
            // Without a device side nothing can install it.
            firmwareUpdateFinished(false, false);
        }
        return;
    }
    if (result == 1)
        PostChargePointLog(6, LOG_MODULE_FIRMWAREUPGRADE,
                           "check Firmware File fail: wrong new version");
    firmwareUpdateFinished(false, false);
}

// A success, or a failure with reboot set, ends in a hard reset. A failure without it returns the
// charger to idle so that it can serve sessions again.
void OCPPServiceV16::firmwareUpdateFinished(bool ok, bool reboot) {
    clearFirmwareFile();
    if (ok) {
        firmwareState_ = 6;
        ShowOLEDInfo();
        OCPPLogV16::postLog(7, 33, "(recvUpdateFirmwareResponse, UPDATE_FIRMWARE_OK)");
        if (postMessage_)
            postMessage_->postFirmwareUpdateResultToWeb(true);
        // Copied out before clearUpdateFirmwareStatus empties the member, and so that the lock is
        // not held while the row is posted.
        std::string version;
        {
            std::lock_guard<std::mutex> lock(textMutex_);
            version = newFirmwareVersion_;
        }
        postChargeConfiguration(kStatic, propertyDb_->name2key(kStatic, "FirmwareVersion"),
                                version.c_str());
        updateFirmwareStatus(FirmwareStatus_Installed, true, true);
        PostChargePointLog(6, LOG_MODULE_FIRMWAREUPGRADE, "Firmware update result=%d", 1);
    } else {
        firmwareState_ = 8;
        OCPPLogV16::postLog(7, 33, "(recvUpdateFirmwareResponse, UPDATE_FIRMWARE_FAIL)");
        if (postMessage_)
            postMessage_->postFirmwareUpdateResultToWeb(false);
        updateFirmwareStatus(FirmwareStatus_InstallationFailed, true, true);
        PostChargePointLog(6, LOG_MODULE_FIRMWAREUPGRADE, "Firmware update result=%d", 0);
        // Without the return to IDLE_v16 the operation state would stay at UPDATE_FIRMWARE_v16,
        // and startUpdateFirmwareProcess would postpone every later installation.
        if (!reboot) {
            clearUpdateFirmwareStatus();
            status_ = IDLE_v16;
            ShowOLEDInfo();
            return;
        }
    }
    displayRestarting_ = true;
    // The rows are emptied before the reset; a location left in them would let
    // resumeUpdateFirmware take up the finished job again.
    clearUpdateFirmwareStatus();
    hardReset();
}

void OCPPServiceV16::updateFirmwareStatus(cs__FirmwareStatus status, bool store, bool send) {
    if (store) {
        char text[OCPP_ENUM_TEXT_SIZE] = {};
        status_to_string_v16(OCPP_FirmwareStatus, status, text, sizeof text);
        updateDynamicStatus(DYNAMIC_KEY_FirmwareStatus, text);
    }
    if (send && postMessage_)
        postMessage_->postSendFirmwareStatusNotification(clientThread(), status);
}

void OCPPServiceV16::clearUpdateFirmwareStatus() {
    downloadPending_ = false;
    firmwareState_ = 0;
    ShowOLEDInfo();
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        firmwareFileName_.clear();
        newFirmwareVersion_.clear();
    }
    // FirmwareStatus is left out on purpose of the job's rows being cleared: the last reported
    // status stays readable after the job is gone.
    for (const DataBasePropertyDynamicKey_v16 row :
         {DYNAMIC_KEY_FirmwareLocation, DYNAMIC_KEY_FirmwareRetrieveDate,
          DYNAMIC_KEY_FirmwareRetries, DYNAMIC_KEY_FirmwareRetryInterval,
          DYNAMIC_KEY_FirmwareInstallDate, DYNAMIC_KEY_FirmwareDownloadCounter})
        updateDynamicStatus(row, "");
}

// Takes up a job left in the dynamic table. The stored counter goes along, so a job with retries 3
// and counter 1 has two attempts left, not three.
void OCPPServiceV16::resumeUpdateFirmware() {
    std::string location = configuration_->text(kDynamic, "FirmwareLocation");
    if (location.empty())
        return;
    int retries = static_cast<int>(configuration_->integer(kDynamic, "FirmwareRetries"));
    int interval = static_cast<int>(configuration_->integer(kDynamic, "FirmwareRetryInterval"));
    const int counter =
        static_cast<int>(configuration_->integer(kDynamic, "FirmwareDownloadCounter"));
    // -1 allows attempts without end: such a job goes on after a restart too.
    if (retries != -1 && retries <= counter)
        return;
    // Stored by an older build or another program: a location no transfer may start from
    // ends the job.
    if (transferJobLocation(location.c_str()).empty()) {
        PostChargePointLog(3, LOG_MODULE_FIRMWAREUPGRADE, "Stored firmware location refused");
        clearUpdateFirmwareStatus();
        return;
    }
    timeval date{};
    readStoredTime(configuration_->text(kDynamic, "FirmwareRetrieveDate"), &date);
    // newJob is false because the rows already hold this job; a stored date that is past or
    // unreadable makes the download start without waiting.
    setUpdateFirmware(location.data(), &retries, &interval, &date, counter, false);
}

void OCPPServiceV16::clearFirmwareFile() {
    qv_empty_real_folder(qv_path(basePath_.toStdString() + "/ftp/download"));
    qv_empty_real_folder(qv_path(kFirmwareFolder));
}

// ---- Operations that waited for the end of a session ----

void OCPPServiceV16::startPendingOperations(int connector) {
    const bool resetPending = softResetPending_ || hardResetPending_;
    // While the pilot signal is not 1, only a pending reset goes ahead. The idle monitor is single
    // shot, so it has to be armed again for another look.
    if (service_ && service_->getPilotSignal() != 1 && !resetPending) {
        startIdleMonitorTimer(true);
        return;
    }
    if (connector == 1 && availabilityPending_) {
        {
            // Under the status lock: a status being worked out meanwhile is told either with
            // the change still scheduled or with it applied, never as Available in between.
            std::lock_guard<std::recursive_mutex> lock(statusMutex_);
            availabilityPending_ = false;
            updateChargeAvailable();
        }
        storeDynamicText("ScheduleChangeAvailability", "0");
        ShowOLEDInfo();
    }
    if (installPending_) {
        // The installation runs on the service object's thread, as its timers do.
        if (QThread::currentThread() == thread())
            startUpdateFirmwareProcess();
        else
            QMetaObject::invokeMethod(this, "startUpdateFirmwareProcess", Qt::QueuedConnection);
        // An installation goes before a waiting reset, whose flag stays set; starting both would
        // let the reset cut into the installation.
        return;
    }
    // A reset blocks its thread for seconds: from any other thread (the idle monitor, the
    // device side's cancel) it goes to the service thread.
    const bool onServiceThread = serviceThread_ && serviceThread_->isCurrent();
    for (const ResetType_v16 type : {RESET_TYPE_SOFT, RESET_TYPE_HARD}) {
        if (!(type == RESET_TYPE_SOFT ? softResetPending_ : hardResetPending_))
            continue;
        if (onServiceThread || !postMessage_)
            startResetProcess(type, needReboot_);
        else
            postMessage_->postReset(serviceThread_.get(), type, needReboot_);
    }
}

// ---- The web interface's request files ----

bool OCPPServiceV16::moveWebFirmwareFile(const std::string& name) {
    // The name is joined to both folders as it stands, so the caller must have passed it through
    // isPlainFirmwareFileName.
    const std::string from = qv_path(std::string(kFirmwareFolder) + name);
    const std::string to = qv_path(basePath_.toStdString() + "/ftp/download/" + name);
    std::error_code ec;
    if (!fs::is_regular_file(from, ec))
        return false;
    // Whatever already has this name in the download folder is removed first, even a folder, so
    // the move has a free target.
    fs::remove_all(to, ec);
    return qv_move_real_file(from, to);
}

// Handles at most one request per pass. A reboot goes first and leaves an update request in place
// for a later poll.
void OCPPServiceV16::webPolling() {
    std::error_code ec;
    if (fs::exists(qv_path(kWebReboot), ec)) {
        // Removed before the reset is asked for; a file left behind would be found again after the
        // restart and reboot the charger once more.
        fs::remove(qv_path(kWebReboot), ec);
        setReset(true, true);
        return;
    }
    if (!fs::exists(qv_path(kWebUpdate), ec))
        return;
    char name[256] = {};
    getWebFirmwareFileName_v16(kWebUpdate, name, sizeof name);
    // A request file that yields no name is left in place and read again at the next poll.
    if (name[0] == '\0')
        return;
    fs::remove(qv_path(kWebUpdate), ec);
    // The name comes from outside: only a plain file name of the firmware folder is moved.
    if (!isPlainFirmwareFileName(name)) {
        PostChargePointLog(6, LOG_MODULE_FIRMWAREUPGRADE, "refused web firmware file name");
        if (postMessage_)
            postMessage_->postFirmwareUpdateResultToWeb(false);
        return;
    }
    moveWebFirmwareFile(name);
    // A web update has no download step, so the name is set here for updateFirmware to find the
    // moved package.
    setFirmwareFileName(name);
    startUpdateFirmwareProcess();
}

void OCPPServiceV16::clearCheckDyingGaspFile() {
    // The flag and the file change under one lock, so code holding it never sees one without the
    // other. A file that is already gone is no error.
    std::lock_guard<std::mutex> lock(dyingGaspMutex_);
    startRecorded_ = false;
    std::error_code ignored;
    std::filesystem::remove(dyingGaspPath(), ignored);
}
