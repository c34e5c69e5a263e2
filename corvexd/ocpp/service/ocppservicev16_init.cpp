// Construction, initialisation, timers, start and the state predicates of the service.
#include <sys/stat.h>
#include <syslog.h>

#include <QThread>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cchargingprofilev16.h"
#include "chargepointlog.h"
#include "chargepointservice.h"
#include "createdir.h"
#include "databasetransactionlistv16.h"
#include "databasewhitelist.h"
#include "diagnosticsv16.h"
#include "networkstatus.h"
#include "ocppclientthreadv16.h"
#include "ocpppropertylist_v16.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "postmessagev16.h"
#include "qv_root.h"
#include "qv_string.h"
#include "qv_time_scale.h"
#include "transfermanagerv16.h"
#include "unit_config.h"

namespace {
constexpr int kParameter = DATABASE_PROPERTY_TABLE_PARAMETER;
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;

// The slot is kept as SLOT() text, which Qt matches by name at run time: a misspelt one compiles
// and only gives a warning when createTimer connects it.
struct TimerSpec {
    const char* slot;
    // Used when a start names no period of its own. The 0 entries belong to single-shot timers
    // whose wait is worked out at each start, such as the one for the retrieve date.
    int periodMs;
    bool single;
};
// In the order of OCPPServiceV16::TimerId; periods a starter computes are given then.
const TimerSpec kTimers[OCPPServiceV16::TIMER_COUNT] = {
    {SLOT(timeoutBootNotification()), 5000, false},
    {SLOT(postSendHeartbeat()), 43200000, false},
    {SLOT(sampleMeterData()), 1000, false},
    {SLOT(postSendTransactionRelatedMessage()), 3000, false},
    {SLOT(uploadDiagnostics()), 3000, false},
    {SLOT(downloadFirmware()), 1000, false},
    {SLOT(retrieveFirmware()), 0, true},
    {SLOT(startUpdateFirmwareProcess()), 0, true},
    {SLOT(hardReset()), 8000, false},
    {SLOT(webPolling()), 5000, false},
    {SLOT(chargingSessionMonitor()), 1000, false},
    {SLOT(timeoutReservation()), 0, true},
    {SLOT(startBootProcess()), 5, true},
    {SLOT(OnColdLoadPickupDelayTimeout()), 0, true},
    {SLOT(OnOLEDShowChargingEnergyTimeout()), 15000, true},
    {SLOT(OnShowOLEDInfoAvailable()), 5000, true},
    {SLOT(idleAfterChargingTimeout()), 1000, false},
    {SLOT(idleMonitor()), 1000, true},
    {SLOT(postGetWebSocketState()), 5000, false},
    {SLOT(postCheckNetworkState()), 5000, false},
    {SLOT(sampleClockAlignedMeterData()), 1000, false},
};

}  // namespace

// The device side is also the QObject parent and may be null; the code here tests service_ before
// each use.
OCPPServiceV16::OCPPServiceV16(ProtocolItem item, QuovantIndex index, ChargePointService* service)
    : QObject(service), item_(item), index_(index), service_(service) {
    // Qt can carry these enums through a queued signal between threads only once they are
    // registered, so this comes before initialize makes the connections.
    qRegisterMetaType<OCPPServiceStatus_v16>("OCPPServiceStatus_v16");
    qRegisterMetaType<AuthorizationStatus_v16>("AuthorizationStatus_v16");
    initialize();
}

// The worker threads go first because they run commands on this object. The timers are its QObject
// children and are deleted only after this body, so here they are just stopped.
OCPPServiceV16::~OCPPServiceV16() {
    stopWorkers();
    serviceThread_.reset();
    clientThread_.reset();
    databaseThread_.reset();
    for (QTimer* timer : timers_) {
        if (timer)
            timer->stop();
    }
    diagnostics_.reset();
    chargingProfile_.reset();
}

void OCPPServiceV16::stopWorkers() {
    // The workers may be running a command or writing a count on this object. Each may
    // post to the other, so both stop before either goes; a command still running reads
    // serviceThread_.
    if (clientThread_)
        clientThread_->stop();
    if (serviceThread_)
        serviceThread_->stop();
}

// Builds in order of dependence: paths, timers and folders, then the databases, the configuration
// on top of them, the threads and their signals, and last the stored state. Moving a step up can
// make it use a member that is still null.
void OCPPServiceV16::initialize() {
    std::fputs(" > OCPPServiceV16::initialize() start\n", stderr);
    basePath_ = QStringLiteral("/mnt/config/ocpp/");
    logPath_ = QString::asprintf("%s/%s/", qPrintable(basePath_), "/log");
    ocppLogFile_ = QString::asprintf("%s/%s", qPrintable(logPath_), "ocppd.log");
    dyingGaspFile_ =
        QString::asprintf("%s/%s/%s", qPrintable(basePath_), "/tmp", "check_dying_gasp");
    uploadLog_ =
        QString::asprintf("%s/%s/%s", qPrintable(basePath_), "/tmp", "ftp-upload-diagnostics.log");
    downloadLog_ =
        QString::asprintf("%s/%s/%s", qPrintable(basePath_), "/tmp", "ftp-download-firmware.log");
    uploadPidFile_ = QString::asprintf("%s/%s", "/var/run/", "ftp-upload.pid");
    downloadPidFile_ = QString::asprintf("%s/%s", "/var/run/", "ftp-download.pid");

    // The timers must exist before anything can start one; setTimerRunning uses the pointers
    // without a null test.
    createTimer();
    // The folders are made before the databases and the log, which are given paths inside them.
    createDirectory(basePath_);
    propertyDb_ = new DatabasePropertyV16(index_, basePath_, this);
    statisticsDb_ = new DatabaseStatisticsV16(index_, basePath_, this);
    transactionDb_ = new DatabaseTransactionListV16(index_, basePath_, this);
    whitelistDb_ = new DatabaseWhitelist(index_, basePath_, this);
    log_ = new OCPPLogV16(ocppLogFile_, 5242880, 3, this);
    configuration_ = std::make_unique<OCPPConfigurationV16>(propertyDb_);
    // Follow-up writes (ChargePointId, MessageTransportLayer) go through the service thread.
    configuration_->setStoreCommand([this](int table, int row, const std::string& value) {
        postChargeConfiguration(table, row, value.c_str());
    });
    postMessage_ = new PostMessageV16(this);
    databaseThread_ = std::make_unique<OCPPDatabaseThreadV16>(this);
    serviceThread_ = std::make_unique<OCPPServiceThreadV16>(
        [this](ServiceThreadData_v16& record) { runServiceCommand(record); });
    clientThread_ = std::make_unique<OCPPClientThreadV16>(item_, index_, this);
    connect(clientThread_.get(), &OCPPClientThreadV16::authorizationStateChanged, this,
            &OCPPServiceV16::authorizationStateChanged);
    connect(clientThread_.get(), &OCPPClientThreadV16::websocketState, this,
            &OCPPServiceV16::websocketState);
    // Set before loadConfiguration below, so that the first load already reports its rows to
    // configurationLoaded.
    configuration_->setConfigurationLoaded(
        [this](int row, const std::string& value) { configurationLoaded(row, value); });

    diagnostics_ = std::make_unique<DiagnosticsV16>(index_, basePath_, this);
    connect(diagnostics_.get(), &DiagnosticsV16::createDiagnosticsFileDone, this,
            &OCPPServiceV16::createDiagnosticsFileDone);
    transferManager_ = new TransferManagerV16(this);
    connect(transferManager_, &TransferManagerV16::uploadTransferDone, this,
            &OCPPServiceV16::uploadTransferDone);
    connect(transferManager_, &TransferManagerV16::downloadTransferDone, this,
            &OCPPServiceV16::downloadTransferDone);

    // Before the device side exists this reads 0 V and one phase: 208.0 V, 1 phase.
    const double voltage = service_ ? service_->getRMSVoltage(1) : 0.0;
    const bool threePhase = service_ && service_->getIsThreePhase();
    // 224 V is the midpoint of the two nominal values: a reading of 230 counts as 240.0, one of
    // 215 as 208.0.
    chargingProfile_ = std::make_unique<CChargingProfileV16>(
        index_, basePath_, voltage >= 224.0 ? 240.0 : 208.0, threePhase ? 3 : 1, this);

    // Runs before the configuration is loaded; later it would wipe whatever the load and the
    // resumed reservation have set.
    initStatus();
    configuration_->loadConfiguration();
    minimumStatusDuration_ =
        static_cast<int>(configuration_->integer(kConfiguration, "MinimumStatusDuration"));
    // A restore of the defaults scheduled before the restart is carried out now, and the
    // configuration is loaded again so that memory matches the restored rows.
    const std::string restore = configuration_->text(kDynamic, "ScheduleRestoreDefaults");
    if (!restore.empty() && configurationInteger_v16(restore) == 1) {
        restoreDefaults(false);
        configuration_->loadConfiguration();
    }
    // Taken before resumeReserveConnector, which may drop the reservation; only the comparison of
    // before and after shows that it ended here.
    const bool reservedBefore = isReservationHeld();
    resumeReserveConnector();
    // A reservation that expired while the daemon was down ends before the device side
    // exists: the board is told at the first accepted boot.
    reservedMarkStale_ = reservedBefore && !isReservationHeld();
    settleRecordedStart();
    printLogEvent(0, registrationStatus_, 0, 0, nullptr, nullptr);
    updateNetworkConnectStatus(NETWORK_DOWN);
    updateFirmwareVersion(nullptr);
    lastNotifiedStatus_ = -1;
    startNetworkStateTimer(true);
    std::fputs(" > OCPPServiceV16::initialize() end\n", stderr);
}

// Creates every timer stopped. The table period is copied to periods_, where startTimer later
// replaces it with the last one used.
void OCPPServiceV16::createTimer() {
    for (int i = 0; i < TIMER_COUNT; ++i) {
        timers_[i] = new QTimer(this);
        timers_[i]->setSingleShot(kTimers[i].single);
        periods_[i] = kTimers[i].periodMs;
        connect(timers_[i], SIGNAL(timeout()), this, kTimers[i].slot);
    }
}

void OCPPServiceV16::createDirectory(const QString& base) {
    const QByteArray b = base.toUtf8();
    // Each entry gets "/." appended below: the dot stands in for a file name, so the last folder
    // of the path is created too and not just its parents. The doubled slashes count as one.
    const std::string folders[] = {
        b.toStdString() + "//log",
        b.toStdString() + "//database",
        b.toStdString() + "//database//.bak",
        b.toStdString() + "//ftp//upload",
        b.toStdString() + "//ftp//download",
        b.toStdString() + "//diagnostics",
        b.toStdString() + "//tmp",
        "/mnt/config/qv/firmware/",
        "/mnt/config/qv/security/",
        "/mnt/config/qv/security///.new",
        "/mnt/config/qv/security///.bak",
    };
    // createDirFor makes the folders leading to a file; results are not checked.
    for (const std::string& folder : folders)
        createDirFor((folder + "/.").c_str());
}

// Sets the starting values in memory only and writes nothing to the database.
void OCPPServiceV16::initStatus() {
    status_ = IDLE_v16;
    // 3 is neither 0 nor 1, so isChargeBoxRegistered and isSendMessageAvailable both answer false
    // until a registration result arrives.
    registrationStatus_ = 3;
    networkStatus_ = NETWORK_DOWN;
    serviceReady_ = false;
    bootPending_ = true;
    websocketConnected_ = false;
    bootAttempts_ = 1;
    rebootSettingTime_ = 0;

    serviceAvailable_ = false;
    needReboot_ = false;
    availabilityPending_ = false;
    softResetPending_ = false;
    hardResetPending_ = false;
    hardResetAttempts_ = 0;
    resumedAfterColdLoad_ = false;

    chargingOperation_ = 0;
    stopReason_ = 3;       // Local
    idTagInfoStatus_ = 3;  // Invalid
    charging_ = false;
    checkEnergyLimit_ = false;
    energyLimitReached_ = false;
    startEnergy_ = 0.0;
    startTimeSec_ = 0;
    activeSequenceNum_ = -1;
    transactionReplaying_ = false;
    std::memset(&meterValue_, 0, sizeof(meterValue_));
    {
        // These strings are shared between threads and are touched only under textMutex_, here as
        // in the firmware methods.
        std::lock_guard<std::mutex> lock(textMutex_);
        sessionIdTag_.clear();
        stopIdTag_.clear();
        firmwareFileName_.clear();
        newFirmwareVersion_.clear();
        diagnosticsFileName_.clear();
    }

    // -1 stands for no status yet, so that the first real one, 0 included, differs from it.
    connectorStatus_ = -1;
    connectorErrorCode_ = -1;
    faultWord_ = 0;
    lastNotifiedStatus_ = -1;
    statusHeldBack_ = false;

    firmwareState_ = 0;
    downloadPending_ = false;
    installPending_ = false;
    diagnosticsState_ = 0;
    uploadPending_ = false;

    maxAmpere_ = 0;
    maxAmpereNoLLM_ = 0;
    currentAmpere_ = 0;
    appliedAmpere_ = 0;
    LLMAmpere_ = 0;
    chargingProfileAmpere_ = -1;

    costDisplayState_ = 0;
    availablePage_ = 0;
    {
        std::lock_guard<std::mutex> lock(priceMutex_);
        userPrice_ = Price{};
        pendingPrice_ = Price{};
    }
}

// Safe to repeat in the sense that starting a running timer or stopping a stopped one does
// nothing. A start therefore doesn't change the period of a running timer; restartTimer is there
// for that.
void OCPPServiceV16::setTimerRunning(int timer, bool on, int periodMs) {
    if (timer < 0 || timer >= TIMER_COUNT)
        return;
    // A QTimer may be started and stopped only in its own thread. From another one the call is
    // queued, so the timer has not changed yet on return, but a stop followed by a start from the
    // same thread keeps its order.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, timer, on, periodMs] { setTimerRunning(timer, on, periodMs); },
            Qt::QueuedConnection);
        return;
    }
    QTimer* t = timers_[timer];
    if (on && !t->isActive()) {
        // A negative period means the one last used or, before any start, the one from the table.
        // Zero is a real value and fires as soon as the event loop runs.
        startTimer(timer, periodMs >= 0 ? periodMs : periods_[timer]);
    } else if (!on && t->isActive()) {
        t->stop();
    }
}

void OCPPServiceV16::startTimer(int timer, int periodMs) {
    // Stored before scaling; a later start that falls back on this value would otherwise scale it
    // twice.
    periods_[timer] = periodMs;
    // The reservation's wait runs to a date the central system gave: never scaled.
    const int64_t wait = timer == TIMER_RESERVATION ? periodMs : qv_scaled_ms(periodMs);
    // Scaling may take the wait past the range of int, so it is worked out in 64 bits and capped
    // before the narrowing.
    timers_[timer]->start(static_cast<int>(std::min<int64_t>(wait, INT_MAX)));
}

// The range test comes first, so an unknown number answers false without reaching into the array.
bool OCPPServiceV16::isTimerActive(int timer) const {
    return timer >= 0 && timer < TIMER_COUNT && timers_[timer]->isActive();
}

// Writes what the unit is (meter, reader, protocol) to the parameter table through posted
// commands, then posts that the service is ready and records the boot time. Needs the device side
// for the names; without it the meter name is empty and the reader "Not Support".
void OCPPServiceV16::startService() {
    std::fputs(" > OCPPServiceV16::startService() start\n", stderr);
    const int meterRow = propertyDb_->name2key(kParameter, "MeterType");
    postChargeConfiguration(kParameter, meterRow,
                            service_ ? qPrintable(service_->getMeterName()) : "");
    QString reader = QStringLiteral("Not Support");
    // The reader's name is asked for only when the unit is set up with one and the device side
    // exists; otherwise the default text above is stored.
    if (qv_unit_capabilities().card_reader != CardReaderSetting::None && service_) {
        reader = service_->getCardReaderName();
    }
    postChargeConfiguration(kParameter, propertyDb_->name2key(kParameter, "ReaderType"),
                            qPrintable(reader));
    // Protocol item 0 is stored as "ocpp1.5J"; any value other than these two gives an empty name.
    const char* protocol = item_ == PROTOCOL_OCPP16J ? "ocpp1.6J" : item_ == 0 ? "ocpp1.5J" : "";
    postChargeConfiguration(kParameter, propertyDb_->name2key(kParameter, "ProtocolName"),
                            protocol);
    if (service_)
        service_->setCardReaderEnabled(isCardReaderAvailable());
    postMessage_->postServiceReady(serviceThread_.get());
    char now[32];
    std::snprintf(now, sizeof(now), "%lld", static_cast<long long>(getTime_v16()));
    postChargeConfiguration(kParameter, propertyDb_->name2key(kParameter, "LastBootTimestamp"),
                            now);
    std::fputs(" > OCPPServiceV16::startService() end\n", stderr);
}

bool OCPPServiceV16::isChargeBoxRegistered() {
    return registrationStatus_ == 0;
}

// Wider than isChargeBoxRegistered: with status 1 messages may be sent although the charger does
// not count as registered.
bool OCPPServiceV16::isSendMessageAvailable() {
    return registrationStatus_ == 0 || registrationStatus_ == 1;
}

// While a change of availability waits, the connector still counts as available even if the row
// already says 0. startPendingOperations clears the flag, and from then on the row alone decides.
bool OCPPServiceV16::isChargeAvailable() {
    if (configuration_->integer(kDynamic, "ChargeAvailability") != 0)
        return true;
    return availabilityPending_;
}

bool OCPPServiceV16::isCardReaderAvailable() {
    return configuration_->integer(kConfiguration, "rfidAvailability") == 1;
}

// An id shorter than eight characters counts as switched off: "1234567" gives false, "12345678"
// true.
bool OCPPServiceV16::isPluginCharging() {
    return configuration_->text(kConfiguration, "PlugAndChargeId").size() >= 8;
}

// An active plug-and-charge id is enough by itself; the StopTransactionOnEVSideDisconnect setting
// decides only without one.
bool OCPPServiceV16::isAutoTerminateSession() {
    const bool answer =
        isPluginCharging() ||
        configuration_->integer(kConfiguration, "StopTransactionOnEVSideDisconnect") == 1;
    OCPPLogV16::postLog(6, 33, "%s return %d", "isAutoTerminateSession", answer ? 1 : 0);
    return answer;
}

bool OCPPServiceV16::isHttpSecure() {
    return configuration_->integer(kConfiguration, "MessageTransportLayer") == 2;
}

// An unset own id matches nothing, not even an empty one; the comparison is exact, including case.
bool OCPPServiceV16::isChargePointIdentityMatch(const char* id) {
    const std::string own = configuration_->text(kConfiguration, "ChargePointId");
    return !own.empty() && id && own == id;
}

int OCPPServiceV16::getRestartCount() {
    return static_cast<int>(configuration_->integer(kDynamic, "RestartCount"));
}

// Written directly through setPropertyInfo and not posted like the rows in startService, so the
// result is known here; a failure is only logged.
void OCPPServiceV16::setRestartCount(int count) {
    char text[16];
    std::snprintf(text, sizeof(text), "%d", count);
    const OCPP_ERROR_v16 result = setPropertyInfo(
        DATABASE_PROPERTY_TABLE_DYNAMIC, propertyDb_->name2key(kDynamic, "RestartCount"), text);
    OCPPLogV16::postLog(7, 33, "set restart count: %d, error=%d", count, static_cast<int>(result));
}

void OCPPServiceV16::getIPAddress() {
    const NetworkLinkData link = networkLinkData();
    // Sixteen bytes hold the longest dotted IPv4 address, 15 characters, and its terminator. The
    // link data is fetched before the lock is taken, so readers of ipAddress wait only for the
    // assignment.
    char address[16] = {};
    qv_strlcpy(address, link.wanip, sizeof(address));
    std::lock_guard<std::mutex> lock(addressMutex_);
    ipAddress_ = address;
}

// Returns a copy, since a reference would outlive the lock and could be read while getIPAddress
// replaces the text.
std::string OCPPServiceV16::ipAddress() const {
    std::lock_guard<std::mutex> lock(addressMutex_);
    return ipAddress_;
}

OCPP_ERROR_v16 OCPPServiceV16::setPropertyInfo(DataBasePropertyTable_v16 table, int row,
                                               const char* value) {
    return configuration_->setPropertyInfo(table, row, value);
}
