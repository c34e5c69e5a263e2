// The client thread's life, its command queue and loop, the connection texts and the
// lost-connection restart. The requests themselves are in ocppclientthreadv16_requests.cpp.
#include "ocppclientthreadv16.h"

#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <algorithm>
#include <cstdio>

#include "execthread.h"
#include "ocppclientservicev16.h"
#include "ocppclockv16.h"
#include "ocppserverthreadv16.h"
#include "ocppservicev16.h"
#include "qv_root.h"
#include "transporttiming.h"

const char* const logfile_client_v16 = "/tmp/ocpp_cp.log";

namespace {

constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
constexpr int kChargingStatus = 3;  // ChargePointStatus Charging
constexpr const char* kDebugRestartFile = "/mnt/config/ocpp/tmp/enable_debug_restart";

// Atomic, because the static accessors below take no lock.
std::atomic<bool> g_rebootRequested{false};

// The division drops the milliseconds: 1700000000999 ms gives 1700000000, the unit of the
// reboot-setting time it is compared with.
int64_t wallSeconds() {
    return OCPPClockV16::wallMs() / 1000;
}

// Tests for the file's existence and does not read it; asked anew on each call, so the output can
// be switched while the program runs.
bool debugRestart() {
    return ::access(qv_path(kDebugRestartFile).c_str(), F_OK) == 0;
}

}  // namespace

bool OCPPClientThreadV16::rebootRequested() {
    return g_rebootRequested.load();
}

void OCPPClientThreadV16::setRebootRequested(bool requested) {
    g_rebootRequested = requested;
}

OCPPClientThreadV16::OCPPClientThreadV16(ProtocolItem item, QuovantIndex, OCPPServiceV16* service,
                                         QObject* parent)
    : QObject(parent),
      item_(item),
      service_(service),
      current_(std::make_unique<ClientThreadData_v16>()),
      faultLogPath_(QString::fromLatin1(logfile_client_v16)) {
    // A queued connection copies the signal's arguments by their registered type, so this comes
    // before the thread can emit authorizationStateChanged().
    qRegisterMetaType<AuthorizationStatus_v16>("AuthorizationStatus_v16");
    initialize();
}

// The thread must have ended before its object is deleted: Qt aborts the program when a running
// QThread is destroyed.
OCPPClientThreadV16::~OCPPClientThreadV16() {
    stop();
    delete thread_;
}

// thread_ stays set after stop(), so a second call does nothing and a stopped object is not
// started again.
void OCPPClientThreadV16::initialize() {
    if (thread_)
        return;
    thread_ = new ExecThread;
    // Owned here and deleted by the destructor, also after stop().
    disconnect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    // The move comes before the start: started is emitted on the new thread, and the slot runs
    // there because this object already belongs to it. Otherwise the endless command loop would be
    // queued to the maker's thread and block it.
    moveToThread(thread_);
    lostStampArmed_ = true;
    websocketConnected_ = false;
    restartCount_ = 0;
    connect(thread_, &QThread::started, this, &OCPPClientThreadV16::clientThreadCallback);
    // A promise hands out its future once; the guard at the top keeps this line from running
    // twice.
    std::future<void> started = started_.get_future();
    thread_->start(QThread::InheritPriority);
    // ChargePointControl's thread, made after this returns, finds the entry already there.
    if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        std::fprintf(stderr, "OCPPClientThreadV16: thread not started after 10 s\n");
}

// The command loop in clientThreadCallback() ends by reading stop_, not by quit(), which speaks to
// the thread's Qt event loop. A command already running is finished first.
void OCPPClientThreadV16::stop() {
    if (!thread_ || thread_->isFinished())
        return;
    {
        // No poster wakes the thread after this: its event dispatcher goes when it ends.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    thread_->quit();
    // The first wait is limited just to get the message out; the second has no limit, because the
    // thread still uses this object and the service.
    if (!thread_->wait(5000)) {
        std::fprintf(stderr, "OCPPClientThreadV16: still in a request after 5 s, waiting\n");
        thread_->wait();
    }
}

void OCPPClientThreadV16::enqueue(const ClientThreadData_v16& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Makes room before appending: with 50 queued, one is dropped, 49 remain and the new record is
    // the 50th. After stop() records are still stored, but the thread is no longer woken.
    while (queue_.size() >= static_cast<size_t>(kQueueLimit))
        queue_.pop_front();
    queue_.push_back(record);
    if (!stop_)
        wakeThread();
}

// The command being run is not among them, since takeNext() has already removed it from the queue.
std::vector<ClientThreadData_v16> OCPPClientThreadV16::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<ClientThreadData_v16>(queue_.begin(), queue_.end());
}

// instance() gives null while the thread has no event dispatcher; the record then simply waits in
// the queue until the loop looks there.
void OCPPClientThreadV16::wakeThread() {
    // Ends the loop's idle wait for events early (the wait is bounded anyway).
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread_))
        dispatcher->wakeUp();
}

// Moves the record out under the lock and lets go of the lock before the command runs, so a
// request that blocks for its answer does not hold up enqueue().
bool OCPPClientThreadV16::takeNext() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty())
        return false;
    *current_ = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void OCPPClientThreadV16::clientThreadCallback() {
    // The entry's queued hops must be delivered by the thread that owns the WebSocket.
    if (item_ == PROTOCOL_OCPP16J)
        OCPPServerThreadV16::getInstance();
    // Releases initialize(), which waits for this; it has to follow the making of the request
    // entry.
    started_.set_value();
    // If stop() came during the start, the facade is not made, the loop is skipped and the delete
    // below meets a null pointer.
    if (!stop_)
        clientService_ = new OCPPClientServiceV16(item_, this, false, this);
    // The facade's socket and timers live on this thread and run only while it processes
    // its events: between commands, and inside a request while it waits.
    while (!stop_) {
        // Runs before every command, so the socket and timers get their turn even when the queue
        // is never empty.
        pollThreadEvents();
        if (takeNext())
            runCommand(*current_);
        else
            waitForThreadEvents();
    }
    // Deleted here because its socket and timers belong to this thread. The pointer is cleared so
    // that the forwards below find null, and the last poll gives remaining events a turn.
    delete clientService_;
    clientService_ = nullptr;
    pollThreadEvents();
}

void OCPPClientThreadV16::runCommand(const ClientThreadData_v16& r) {
    switch (r.command) {
        case CLIENT_THREAD_AUTHORIZE: {
            const AuthorizationStatus_v16 status = sendAuthorize(
                r.integerArgument, r.authorizeConnector, r.idTag.toUtf8().constData());
            // Emitted whatever the outcome, AUTHORIZATION_NO_ANSWER_v16 included.
            emit authorizationStateChanged(status, r.authorizeSequence);
            break;
        }
        case CLIENT_THREAD_BOOT_NOTIFICATION:
            sendBootNotification(r.bootRequest, r.force);
            break;
        case CLIENT_THREAD_DIAGNOSTICS_STATUS_NOTIFICATION:
            sendDiagnosticsStatusNotification(r.diagnosticsStatus);
            break;
        case CLIENT_THREAD_FIRMWARE_STATUS_NOTIFICATION:
            sendFirmwareStatusNotification(r.firmwareStatus);
            break;
        case CLIENT_THREAD_HEARTBEAT:
            sendHeartbeat();
            break;
        // The record carries no transaction data; these commands merely prompt the sending, and
        // the message itself comes from the offline queue.
        case CLIENT_THREAD_METER_VALUES:
        case CLIENT_THREAD_START_TRANSACTION:
        case CLIENT_THREAD_STOP_TRANSACTION:
            SendTransactionRelatedMessage();
            break;
        case CLIENT_THREAD_STATUS_NOTIFICATION: {
            const StatusNotificationReqStruct_v16& s = r.statusRequest;
            sendStatusNotification(s.connectorId,
                                   static_cast<cs__ChargePointErrorCode>(s.errorCode),
                                   static_cast<cs__ChargePointStatus>(s.status), s.timestamp,
                                   s.info, s.vendorId, s.vendorErrorCode);
            break;
        }
        case CLIENT_THREAD_DATA_TRANSFER: {
            const DataTransferReqStruct_v16& d = r.dataTransferRequest;
            sendDataTransfer(d.vendorId, d.messageId, d.data);
            break;
        }
        case CLIENT_THREAD_SET_PING_INTERVAL:
            if (clientService_)
                clientService_->setPingInterval(r.pingInterval);
            break;
        case CLIENT_THREAD_SET_HTTP_SECURE:
            setHttpSecure(r.secure);
            break;
        case CLIENT_THREAD_SET_USER_ID:
            setAuthenticationUserId(r.userId);
            break;
        case CLIENT_THREAD_SET_PASSWORD:
            setAuthenticationPassword(r.password);
            break;
        case CLIENT_THREAD_SET_HEADER:
            setHeader(static_cast<HeaderItem>(r.headerItem), r.headerValue);
            break;
        case CLIENT_THREAD_SET_PDU_TIMEOUT:
            if (clientService_)
                clientService_->setPDUTimeout(r.pduTimeout);
            break;
        case CLIENT_THREAD_NETWORK_STATUS:
            if (clientService_) {
                OCPPClientServiceData_v16 record;
                // 16 lies past the ten calls, so the record gets a null action but the current
                // address, user, password and identity.
                initializeServiceStructure(
                    static_cast<ChargePointOperation_v16>(CLIENT_THREAD_NETWORK_STATUS), &record);
                clientService_->onNetworkStatusChanged(
                    static_cast<NetworkConnectionStatus>(r.networkStatus), &record);
            }
            break;
        case CLIENT_THREAD_GET_WEBSOCKET_STATE:
            // NetworkState() reads this stored flag and does not ask the socket itself.
            websocketConnected_ = getWebSocketState();
            emit websocketState(websocketConnected_);
            break;
        case CLIENT_THREAD_CHECK_NETWORK_STATE:
            checkNetworkState(r.integerArgument);
            break;
        default:
            break;
    }
}

// ---- Connection texts ----

// The secure setting asks for "wss"; without it a URL that already names "ws" or "wss" is
// kept, so an operator's TLS address is never turned into a plain one.
QString formCentralSystemUrl_v16(bool secure, const QString& url) {
    const QString scheme = secure ? QStringLiteral("wss") : QStringLiteral("ws");
    const int separator = url.indexOf(QLatin1String("://"));
    if (separator < 0)
        return scheme + QLatin1String("://") + url;
    const QStringRef given = url.leftRef(separator);
    if (given.compare(scheme, Qt::CaseInsensitive) == 0 ||
        (!secure && given.compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0))
        return url;
    // mid() starts at the separator, so "://" is kept and just the scheme before it is exchanged.
    return scheme + url.mid(separator);
}

// An empty URL is ignored and the former one stays, whereas an empty identity is stored. The URL
// is formed with the secure_ of this moment.
void OCPPClientThreadV16::setHeader(HeaderItem item, const QString& value) {
    switch (item) {
        case HEADER_CENTRAL_SYSTEM_URL:
            if (!value.isEmpty())
                centralSystemUrl_ = formCentralSystemUrl_v16(secure_, value);
            break;
        case HEADER_IDENTITY:
            identity_ = value;
            break;
        default:
            break;
    }
}

void OCPPClientThreadV16::setHttpSecure(bool secure) {
    // Set first, because setHeader() reads it while forming the stored URL again. With no URL
    // stored yet that call changes nothing, and a URL set later picks the flag up.
    secure_ = secure;
    setHeader(HEADER_CENTRAL_SYSTEM_URL, centralSystemUrl_);
    setHeader(HEADER_SECOND, secondHeader_);
}

void OCPPClientThreadV16::initializeServiceStructure(ChargePointOperation_v16 op,
                                                     OCPPClientServiceData_v16* record) {
    record->protocol = "ocpp1.6";
    // The bounds keep the index within the ten calls, 0 to 9, for the commands numbered above
    // them.
    record->action = op >= 0 && op < 10 ? client_operations_v16[op].action : nullptr;
    record->secure = secure_;
    record->user = userId_;
    record->password = password_;
    record->baseUrl = centralSystemUrl_;
    record->secondAddress = secondHeader_;
    record->identity = identity_;
    record->faultLogPath = faultLogPath_;
}

// ---- Thin forwards ----

int OCPPClientThreadV16::prepareRequest(OCPPClientServiceData_v16* record) {
    return clientService_ ? clientService_->prepareRequest(record) : 0;
}

void OCPPClientThreadV16::freeRequest(OCPPClientServiceData_v16* record) {
    if (clientService_)
        clientService_->freeRequest(record);
}

void OCPPClientThreadV16::printFault(OCPPClientServiceData_v16* record) {
    if (clientService_)
        clientService_->printFault(record);
}

bool OCPPClientThreadV16::getWebSocketState() {
    return clientService_ && clientService_->getWebSocketState() != 0;
}

bool OCPPClientThreadV16::isHttpSecure() {
    return service_ && service_->isHttpSecure();
}

// ---- Lost-connection restart ----

void OCPPClientThreadV16::checkNetworkState(int64_t rebootSettingTime) {
    // Strictly less, so the same setting time does not restart the count on every check.
    // lostSinceWall_ begins at 0, so the first positive time passes.
    if (lostSinceWall_ < rebootSettingTime && service_) {
        // The loss counts from the setting's change: move the monotonic stamp back by the
        // same distance from now.
        const int64_t wall = wallSeconds();
        const int64_t mono = OCPPClockV16::monotonicMs();
        lostSinceWall_ = rebootSettingTime;
        // Example: loss stamped at 1000 s, setting changed at 1600, now 1700: the stamp lands 100
        // s back, so the loss counts as 100 s and not 700. The max() makes a setting time ahead of
        // the clock count from now.
        lostSinceMono_ = mono - std::max<int64_t>(0, wall - rebootSettingTime) * 1000;
        restartCount_ = 0;
        // NetworkState() reads the count back from the service, so clearing the member alone would
        // be undone.
        service_->setRestartCount(0);
    }
    NetworkState();
}

// The length of a loss is measured on the monotonic clock, which a clock adjustment does not move;
// the wall stamp serves for comparison with the reboot-setting time.
void OCPPClientThreadV16::NetworkState() {
    if (!service_)
        return;
    const OCPPConfigurationV16& configuration = service_->configuration();
    const long long interval = configuration.integer(kConfiguration, "RestartTime");
    const long long limit = configuration.integer(kConfiguration, "RestartCounter");
    const int64_t wall = wallSeconds();
    const int64_t mono = OCPPClockV16::monotonicMs();
    if (rebootRequested())
        return;
    // Both the link and the WebSocket must be up; losing either one counts as a loss.
    const bool connected = service_->isNetworkLinkup() && websocketConnected_;
    // Every loss is measured from its own start: a link that was back re-arms the stamp.
    if (connected) {
        lostStampArmed_ = true;
    } else if (lostStampArmed_) {
        lostSinceWall_ = wall;
        lostSinceMono_ = mono;
    }
    restartCount_ = service_->getRestartCount();
    // Returns before the stamp is disarmed: with the restart switched off, a stamp still armed is
    // renewed on each pass, so a loss counts from when an interval is set.
    if (interval <= 0)
        return;
    if (connected) {
        // A connection ends the row of restarts; a count already 0 is not written again.
        if (restartCount_ != 0) {
            restartCount_ = 0;
            service_->setRestartCount(0);
        }
        return;
    }
    // From here on later passes keep the first stamp of this loss, until a connection arms it
    // again.
    lostStampArmed_ = false;
    const bool debug = debugRestart();
    // With a limit of 3, counts 0, 1 and 2 may restart and 3 may not; a limit of 0 allows none.
    if (restartCount_ >= limit) {
        if (debug)
            std::printf("current count=%d max. count=%lld\n", restartCount_, limit);
        return;
    }
    // Whole seconds: 59999 ms gives 59, still short of an interval of 60. Charging or a pending
    // hard reset postpones the restart without touching the stamp, so it follows on the first pass
    // after they end.
    const int64_t lost = (mono - lostSinceMono_) / 1000;
    if (lost < interval || service_->getConnectorStatus() == kChargingStatus ||
        service_->isHardResetPending()) {
        if (debug)
            std::printf(
                "delta time %lld sec, current count=%d, interval=%lld sec, max. count=%lld\n",
                static_cast<long long>(lost), restartCount_, interval, limit);
        return;
    }
    OCPPLogV16::postLog(6, LogEvent_Debug, "Lost connection (%lld)(%lld) sec, counter:%d",
                        static_cast<long long>(lost), interval, restartCount_ + 1);
    std::printf("Lost connection (%lld)(%lld) sec , reboot counter:%d , reboot device \n",
                static_cast<long long>(lost), interval, restartCount_ + 1);
    // Text still buffered would be lost if the reset ends the process.
    std::fflush(stdout);
    // The raised count is handed over before the reset begins. The mark set last makes later
    // passes return early, so this loss does not ask for a second reset.
    service_->setRestartCount(restartCount_ + 1);
    service_->startResetProcess(RESET_TYPE_HARD, true);
    setRebootRequested(true);
}
