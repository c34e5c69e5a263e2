/*
 * Brings up the request side of the OCPP 1.6 link from a thread of its own and passes the central
 * system's requests to the core's service object. Construction starts the thread, whose started
 * signal launches the request server if the protocol item fits; setThreadStarted later announces
 * readiness after a delay. Each request method looks the service up again through manager, service
 * and protocol object, then forwards the call on the calling thread. No lock guards that walk, so
 * the objects behind it must outlive any call in progress.
 */
#include "chargepointcontrol.h"

#include <QThread>
#include <atomic>
#include <cstdio>

#include "chargepointmanager.h"
#include "chargepointservice.h"
#include "execthread.h"
#include "ocppserverthreadv16.h"
#include "ocppservicev16.h"
#include "protocolservice.h"
#include "qv_time_scale.h"

namespace {
// Atomic because the setter and the waiting thread may differ. The value is in milliseconds before
// scaling.
std::atomic<int> g_startDelayMs{1000};
}

void ChargePointControl::setStartDelayMs(int ms) {
    g_startDelayMs = ms;
}

// The thread is started before the constructor returns, so manager must already be able to give
// its service and protocol object. The pointer is kept, not owned.
ChargePointControl::ChargePointControl(ChargePointManager* manager, QObject* parent)
    : QObject(parent), manager_(manager) {
    initialize();
}

// Must run on a thread other than the control's, since it waits for that one to finish. quit()
// only ends the event loop, so a slot or sleep in progress there runs to its end first.
ChargePointControl::~ChargePointControl() {
    if (!thread_)
        return;
    thread_->quit();
    // After 5 s only a message is printed and the wait goes on without limit, because destroying a
    // QThread that still runs crashes the program.
    if (!thread_->wait(5000)) {
        std::fprintf(stderr, "ChargePointControl: thread still busy after 5 s, waiting\n");
        thread_->wait();
    }
    delete thread_;
}

void ChargePointControl::initialize() {
    thread_ = new ExecThread;
    // Qt moves only an object without a parent, so this needs parent to be null.
    moveToThread(thread_);
    // Connected before start() so that the signal cannot be missed. QThread emits started() on the
    // new thread, where this object now lives, so the slot runs there.
    connect(thread_, &QThread::started, this, &ChargePointControl::serviceThreadCallback);
    thread_->start(QThread::InheritPriority);
}

// Does not try again: if a link is null or the item is not PROTOCOL_OCPP16J, this call starts no
// request server.
void ChargePointControl::serviceThreadCallback() {
    ChargePointService* service = manager_ ? manager_->service() : nullptr;
    ProtocolService* protocol = service ? service->protocolServiceObject() : nullptr;
    if (protocol && protocol->GetProtocolItem() == PROTOCOL_OCPP16J)
        OCPPServerThreadV16::getInstance()->startThread(this);
}

void ChargePointControl::setThreadStarted() {
    QThread::msleep(static_cast<unsigned long>(qv_scaled_ms(g_startDelayMs.load())));
    emit threadStarted();
}

// The returned object is borrowed. Nothing is cached here, so a caller should not assume that two
// calls give the same object.
QObject* ChargePointControl::serviceObject() const {
    ChargePointService* service = manager_ ? manager_->service() : nullptr;
    ProtocolService* protocol = service ? service->protocolServiceObject() : nullptr;
    return protocol ? protocol->serviceObject() : nullptr;
}

ProtocolItem ChargePointControl::protocolItem() const {
    ChargePointService* service = manager_ ? manager_->service() : nullptr;
    ProtocolService* protocol = service ? service->protocolServiceObject() : nullptr;
    return protocol ? protocol->GetProtocolItem() : PROTOCOL_NONE;
}

// qobject_cast gives null both for a null object and for one of another class, so callers have a
// single case to test.
OCPPServiceV16* ChargePointControl::ocppService() const {
    return qobject_cast<OCPPServiceV16*>(serviceObject());
}

// The item is tested first, then the object's class; both must fit. False therefore also covers a
// service that is not there, not just a box that is not registered.
bool ChargePointControl::isChargeBoxRegistered() const {
    OCPPServiceV16* ocpp = protocolItem() == PROTOCOL_OCPP16J ? ocppService() : nullptr;
    return ocpp && ocpp->isChargeBoxRegistered();
}

bool ChargePointControl::isSendMessageAvailable() const {
    OCPPServiceV16* ocpp = protocolItem() == PROTOCOL_OCPP16J ? ocppService() : nullptr;
    return ocpp && ocpp->isSendMessageAvailable();
}

// Unlike the two queries above, this one does not test the protocol item; the cast alone decides.
bool ChargePointControl::isSecureTransport() const {
    OCPPServiceV16* ocpp = ocppService();
    return ocpp && ocpp->isHttpSecure();
}

int ChargePointControl::getOutletIndexByIdentity(const char* identity) const {
    OCPPServiceV16* ocpp = ocppService();
    // A non-null ocpp means the walk has just passed through manager_ and its service, so neither
    // is tested again.
    if (ocpp && ocpp->isChargePointIdentityMatch(identity))
        return manager_->service()->index();
    return 2;
}

// Each request: the service's handler with the arguments as they came, or UNKNOWN.
#define QV_REQUEST(call)                                    \
    do {                                                    \
        OCPPServiceV16* ocpp = ocppService();               \
        return ocpp ? ocpp->call : OCPP_ERROR_v16::UNKNOWN; \
    } while (0)

OCPP_ERROR_v16 ChargePointControl::setReset_v16(bool hard) {
    // The call is one macro argument because its comma lies inside parentheses. The second value
    // is fixed to false here, not supplied by the caller.
    QV_REQUEST(setReset(hard, false));
}
OCPP_ERROR_v16 ChargePointControl::setChargeAvailable_v16(int connectorId, bool operative) {
    QV_REQUEST(setChargeAvailable(connectorId, operative));
}
OCPP_ERROR_v16 ChargePointControl::setGetDiagnostics_v16(char* location, int* retries,
                                                         int* retryInterval, timeval* startTime,
                                                         timeval* stopTime, char* fileName,
                                                         int resumed, bool request) {
    QV_REQUEST(setGetDiagnostics(location, retries, retryInterval, startTime, stopTime, fileName,
                                 resumed, request));
}
OCPP_ERROR_v16 ChargePointControl::setUpdateFirmware_v16(char* location, int* retries,
                                                         int* retryInterval, timeval* retrieveDate,
                                                         int resumed, bool request) {
    QV_REQUEST(setUpdateFirmware(location, retries, retryInterval, retrieveDate, resumed, request));
}
OCPP_ERROR_v16 ChargePointControl::setChargeConfiguration_v16(char* key, char* value,
                                                              bool* rebootRequired) {
    // Without a service object the method returns before anything is written to rebootRequired, so
    // the caller must check the result first. The same holds for the other output pointers, such
    // as answer, out and listVersion.
    QV_REQUEST(setChargeConfiguration(key, value, rebootRequired));
}
OCPP_ERROR_v16 ChargePointControl::setRemoteStartTransaction_v16(int* connectorId, char* idTag,
                                                                 cp__ChargingProfile* profile) {
    QV_REQUEST(setRemoteStartTransaction(connectorId, idTag, profile));
}
OCPP_ERROR_v16 ChargePointControl::setRemoteStopTransaction_v16(int transactionId) {
    QV_REQUEST(setRemoteStopTransaction(transactionId));
}
OCPP_ERROR_v16 ChargePointControl::setCancelReservation_v16(int reservationId) {
    QV_REQUEST(setCancelReservation(reservationId));
}
OCPP_ERROR_v16 ChargePointControl::setDataTransfer_v16(char* vendorId, char* messageId, char* data,
                                                       char* answer) {
    QV_REQUEST(setDataTransfer(vendorId, messageId, data, answer));
}
OCPP_ERROR_v16 ChargePointControl::setGetConfiguration_v16(int keyCount, char** keys,
                                                           GetConfigurationConfStruct_v16* out) {
    QV_REQUEST(setGetConfiguration(keyCount, keys, out));
}
OCPP_ERROR_v16 ChargePointControl::setReserveNow_v16(int connectorId, timeval expiryDate,
                                                     char* idTag, char* parentIdTag,
                                                     int reservationId) {
    QV_REQUEST(setReserveNow(connectorId, expiryDate, idTag, parentIdTag, reservationId));
}
OCPP_ERROR_v16 ChargePointControl::setTriggerMessage(int* connectorId, cp__MessageTrigger trigger) {
    QV_REQUEST(setTriggerMessage(connectorId, trigger));
}
OCPP_ERROR_v16 ChargePointControl::setClearChargingProfile(int* id, int* connectorId,
                                                           cp__ChargingProfilePurposeType* purpose,
                                                           int* stackLevel) {
    QV_REQUEST(setClearChargingProfile(id, connectorId, purpose, stackLevel));
}
OCPP_ERROR_v16 ChargePointControl::setGetCompositeSchedule(
    int connectorId, int duration, cp__ChargingRateUnitType* unit,
    GetCompositeScheduleConfStruct_v16* out) {
    QV_REQUEST(setGetCompositeSchedule(connectorId, duration, unit, out));
}
OCPP_ERROR_v16 ChargePointControl::setSetChargingProfile(int connectorId,
                                                         cp__ChargingProfile* profile) {
    QV_REQUEST(setSetChargingProfile(connectorId, profile));
}
OCPP_ERROR_v16 ChargePointControl::setClearCache() {
    QV_REQUEST(setClearCache());
}
OCPP_ERROR_v16 ChargePointControl::setGetLocalListVersion(int* listVersion) {
    QV_REQUEST(setGetLocalListVersion(listVersion));
}
OCPP_ERROR_v16 ChargePointControl::setSendLocalList(int listVersion, int count,
                                                    cp__AuthorizationData* entries,
                                                    cp__UpdateType type) {
    QV_REQUEST(setSendLocalList(listVersion, count, entries, type));
}
OCPP_ERROR_v16 ChargePointControl::setUnlockConnector(int connectorId) {
    QV_REQUEST(setUnlockConnector(connectorId));
}

void ChargePointControl::updateIncomingRequestStatistic_v16(DataBaseStatisticsKey_v16 key, int value,
                                                           int flag) {
    OCPPServiceV16* ocpp = ocppService();
    if (ocpp)
        ocpp->updateStatisticCounters(key, value, flag);
}

// record is untyped, and only operation and format travel with it to tell what it points to, so
// the three must agree.
void ChargePointControl::printIncomingRequestLog_v16(CentralSystemOperation_v16 operation,
                                                     CentralSystemLogFormat_v16 format,
                                                     const char* text, void* record, int* result) {
    OCPPServiceV16* ocpp = ocppService();
    OCPPLogV16* log = ocpp ? ocpp->ocppLog() : nullptr;
    if (log)
        log->centralsystem_service_log(operation, format, text, record, result);
}
