/*
 * Links the OCPP-J server side with the charge point control. An incoming call passes admitCall,
 * which notes its socket and unique id and posts it to the server facade, or refuses it when too
 * many notes are open; takeCallSocket later redeems the note for the socket, if that still lives.
 * The business operations go the other way, straight to the control that startThread stored, and
 * give UNKNOWN before that. The notes are shared under notesMutex_, and the control pointer is
 * loaded afresh for each operation.
 */
#include "ocppserverthreadv16.h"

#include "chargepointcontrol.h"
#include "chargepointlog.h"
#include "chargepointmanager.h"
#include "ocppserverservicev16.h"
#include "websocketserverservicev16.h"

// Maps each fault code to its error code text and description. The array size is fixed, so a new
// row needs a larger number, and a removed row must lower it, or a zero-filled row stays at the
// end for faultRow to search. The spellings FormationViolation and OccurenceConstraintViolation
// are those of OCPP-J 1.6, so correcting them would break the match with the protocol.
const FaultRespEntry_v16 FaultRespEntries_v16[11] = {
    {FaultResp_SecurityError, "SecurityError",
     "Sender failed authentication or is not authorized to use the requested operation."},
    {FaultResp_IdentityMismatch, "IdentityMismatch", "Identity mismatch."},
    {FaultResp_ProtocolError, "ProtocolError",
     "Sender's message does not comply with protocol specification."},
    {FaultResp_InternalError, "InternalError",
     "An internal error occured and the receiver is not able to complete the operation."},
    {FaultResp_NotSupported, "NotSupported",
     "Method name is recognized but not supported by the receiver."},
    {FaultResp_NotImplemented, "NotImplemented", "Method name is not recognized."},
    {FaultResp_FormationViolation, "FormationViolation", "Sender's message is not well-formed."},
    {FaultResp_PropertyConstraintViolation, "PropertyConstraintViolation",
     "A property name in sender's message is not conform to the PDU structure."},
    {FaultResp_OccurenceConstraintViolation, "OccurenceConstraintViolation",
     "Sender's message violates occurence constraints."},
    {FaultResp_TypeConstraintViolation, "TypeConstraintViolation",
     "Sender's message violates data type constraints."},
    {FaultResp_GenericError, "GenericError", "Other error."},
};

// Handed to the server facade as its fault log path when the singleton is built.
const char* const logfile_server_v16 = "/tmp/ocpp_cs.log";

namespace {
// The int form of UNKNOWN, which the business operations return while no control is set.
constexpr int kUnknown = static_cast<int>(OCPP_ERROR_v16::UNKNOWN);

// Linear search by code, so the order of the rows does not matter. A code without a row gives
// null, which both callers test before they read the row.
const FaultRespEntry_v16* faultRow(OCPP_FAULT_RESP_v16 code) {
    for (const FaultRespEntry_v16& row : FaultRespEntries_v16)
        if (row.code == code)
            return &row;
    return nullptr;
}
}  // namespace

OCPPServerThreadV16* OCPPServerThreadV16::getInstance() {
    // Built on the first call, once even if several threads arrive together. It is held by
    // pointer, so static destruction at exit does not delete it.
    static OCPPServerThreadV16* instance = new OCPPServerThreadV16;
    return instance;
}

OCPPServerThreadV16::OCPPServerThreadV16() {
    // The facade must exist before the connection below is made, because admitCall uses service_
    // without a test. As a child of this object it needs no delete of its own.
    service_ = new OCPPServerServiceV16(ChargePointManager::getQV3ProtocalItemConfig(),
                                        QString::fromLatin1(logfile_server_v16), this);
    // Direct: runs at the emission, while the socket surely exists.
    connect(this, &OCPPServerThreadV16::callReceived, this, &OCPPServerThreadV16::admitCall,
            Qt::DirectConnection);
}

// Takes the note before the call is posted, so the note is already there when the call is handled.
// A refused call leaves no note and is not posted.
void OCPPServerThreadV16::admitCall(QWebSocket* socket, const QByteArray& message,
                                    const QString& uniqueId, const QString& action,
                                    const QJsonObject& payload) {
    // A facade without dispatcher never takes a note.
    if (service_->service() && !noteCall(socket, uniqueId)) {
        // The temporary from toUtf8 lives until the whole call has ended, so the pointer stays
        // valid while the text is formatted. The cast to int matches the %d of the variadic call.
        PostChargePointLog(6, LOG_MODULE_WEBSOCKET, "Call %s refused: busy, %d calls pending",
                           uniqueId.toUtf8().constData(), static_cast<int>(kMaxCallNotes));
        refuse(socket, message, uniqueId, OCPP_ERROR_v16::BUSY);
        return;
    }
    // The lambda captures this local pointer and copies of the arguments, since it runs after
    // admitCall has returned. The emission takes place on the facade's thread and reaches the
    // dispatcher through a second queued connection.
    OCPPServerServiceV16* service = service_;
    QMetaObject::invokeMethod(
        service,
        [service, socket, message, uniqueId, action, payload] {
            emit service->callReceived(socket, message, uniqueId, action, payload);
        },
        Qt::QueuedConnection);
}

// Answers without taking a note, so a malformed call uses up none of the kMaxCallNotes places and
// there is nothing to redeem later.
void OCPPServerThreadV16::refuseMalformedCall(QWebSocket* socket, const QByteArray& message,
                                              const QString& uniqueId) {
    refuse(socket, message, uniqueId, OCPP_ERROR_v16::FORMATION_VIOLATION);
}

void OCPPServerThreadV16::refuse(QWebSocket* socket, const QByteArray& message,
                                 const QString& uniqueId, OCPP_ERROR_v16 error) {
    auto* dispatcher = qobject_cast<WebsocketServerServiceV16*>(service_->service());
    // Without a dispatcher nobody can write the answer, and the refusal is dropped.
    if (!dispatcher)
        return;
    // At once on the dispatcher's thread, the socket's; queued (if the socket lives on)
    // from any other.
    const QPointer<QWebSocket> live(socket);
    // The dispatcher is the context object: it sets the thread on which the lambda runs, and a
    // queued lambda is discarded if the dispatcher is destroyed first. The guarded pointer does
    // the same for the socket, which may close while the lambda waits.
    QMetaObject::invokeMethod(
        dispatcher,
        [dispatcher, live, message, uniqueId, error] {
            if (live)
                dispatcher->rejectCall(live.data(), message, uniqueId, error);
        },
        Qt::AutoConnection);
}

void OCPPServerThreadV16::startThread(ChargePointControl* control) {
    // Stored before the service starts, so that a call arriving right after the start already
    // finds the control.
    control_ = control;
    service_->startThread(control);
}

// The size test and the insertion share one lock, so two threads cannot both take the last place.
// Equal ids are not merged: each admitted call has a note of its own.
bool OCPPServerThreadV16::noteCall(QWebSocket* socket, const QString& uniqueId) {
    std::lock_guard<std::mutex> lock(notesMutex_);
    if (notes_.size() >= kMaxCallNotes)
        return false;
    // The socket is kept twice. The plain address is only a key to compare and still matches after
    // the socket is destroyed, when the guarded pointer has turned null.
    notes_.push_back(CallNote{socket, QPointer<QWebSocket>(socket), uniqueId});
    return true;
}

// Redeems the oldest note with this socket and id, and by that frees its place for another call.
// Null means either that no note matched or that the socket is gone. A second request for the same
// pair finds nothing unless the call was noted twice. A note that is never redeemed keeps its
// place, so each admitted call must end here, even if its answer cannot be sent.
QWebSocket* OCPPServerThreadV16::takeCallSocket(QWebSocket* socket, const QString& uniqueId) {
    std::lock_guard<std::mutex> lock(notesMutex_);
    for (auto it = notes_.begin(); it != notes_.end(); ++it) {
        if (it->socket == socket && it->uniqueId == uniqueId) {
            // Read before the erase, which destroys the note and invalidates the iterator.
            QWebSocket* live = it->live.data();
            notes_.erase(it);
            return live;
        }
    }
    return nullptr;
}

bool OCPPServerThreadV16::isChargeBoxRegistered() {
    // Loaded once into a local, so the test and the call use the same pointer even if startThread
    // stores another in between. Before startThread the answer is false.
    ChargePointControl* control = control_.load();
    return control && control->isChargeBoxRegistered();
}

bool OCPPServerThreadV16::isSendMessageAvailable() {
    ChargePointControl* control = control_.load();
    return control && control->isSendMessageAvailable();
}

// Each business operation: the control's with the arguments as they came, or UNKNOWN.
#define QV_FORWARD(call)                                             \
    do {                                                             \
        ChargePointControl* control = control_.load();               \
        return control ? static_cast<int>(control->call) : kUnknown; \
    } while (0)

// The macro contains the return, so nothing placed after it in a method would run. Before
// startThread, setReset(true) returns kUnknown and nothing is reset.
int OCPPServerThreadV16::setReset(bool hard) {
    QV_FORWARD(setReset_v16(hard));
}
int OCPPServerThreadV16::setChargeAvailable(int connectorId, bool operative) {
    QV_FORWARD(setChargeAvailable_v16(connectorId, operative));
}
// The pointers pass through as they came, nulls included. What a null means, and what is written
// back through them, is up to the control.
int OCPPServerThreadV16::setGetDiagnostics(char* location, int* retries, int* retryInterval,
                                           timeval* startTime, timeval* stopTime, char* fileName,
                                           int resumed, bool request) {
    QV_FORWARD(setGetDiagnostics_v16(location, retries, retryInterval, startTime, stopTime,
                                     fileName, resumed, request));
}
int OCPPServerThreadV16::setUpdateFirmware(char* location, int* retries, int* retryInterval,
                                           timeval* retrieveDate, int resumed, bool request) {
    QV_FORWARD(
        setUpdateFirmware_v16(location, retries, retryInterval, retrieveDate, resumed, request));
}
int OCPPServerThreadV16::setChargeConfiguration(char* key, char* value, bool* rebootRequired) {
    QV_FORWARD(setChargeConfiguration_v16(key, value, rebootRequired));
}
// Some of the control's methods carry a _v16 suffix and some do not, which is why the macro takes
// the whole call instead of building the name.
int OCPPServerThreadV16::setClearCache() {
    QV_FORWARD(setClearCache());
}
int OCPPServerThreadV16::setGetLocalListVersion(int* listVersion) {
    QV_FORWARD(setGetLocalListVersion(listVersion));
}
// The array and its count are passed on together without a look at the entries, so the caller must
// keep them matched and alive until the call returns.
int OCPPServerThreadV16::setSendLocalList(int listVersion, int count,
                                          cp__AuthorizationData* entries, cp__UpdateType type) {
    QV_FORWARD(setSendLocalList(listVersion, count, entries, type));
}
int OCPPServerThreadV16::setRemoteStartTransaction(int* connectorId, char* idTag,
                                                   cp__ChargingProfile* profile) {
    QV_FORWARD(setRemoteStartTransaction_v16(connectorId, idTag, profile));
}
int OCPPServerThreadV16::setRemoteStopTransaction(int transactionId) {
    QV_FORWARD(setRemoteStopTransaction_v16(transactionId));
}
int OCPPServerThreadV16::setCancelReservation(int reservationId) {
    QV_FORWARD(setCancelReservation_v16(reservationId));
}
int OCPPServerThreadV16::setDataTransfer(char* vendorId, char* messageId, char* data,
                                         char* answer) {
    QV_FORWARD(setDataTransfer_v16(vendorId, messageId, data, answer));
}
// A result of kUnknown means that out was not touched, because the control was never reached. The
// same holds for the other output arguments in this group.
int OCPPServerThreadV16::setGetConfiguration(int keyCount, char** keys,
                                             GetConfigurationConfStruct_v16* out) {
    QV_FORWARD(setGetConfiguration_v16(keyCount, keys, out));
}
int OCPPServerThreadV16::setReserveNow(int connectorId, timeval expiryDate, char* idTag,
                                       char* parentIdTag, int reservationId) {
    QV_FORWARD(setReserveNow_v16(connectorId, expiryDate, idTag, parentIdTag, reservationId));
}
int OCPPServerThreadV16::setUnlockConnector(int connectorId) {
    QV_FORWARD(setUnlockConnector(connectorId));
}
int OCPPServerThreadV16::setTriggerMessage(int* connectorId, cp__MessageTrigger trigger) {
    QV_FORWARD(setTriggerMessage(connectorId, trigger));
}
int OCPPServerThreadV16::setClearChargingProfile(int* id, int* connectorId,
                                                 cp__ChargingProfilePurposeType* purpose,
                                                 int* stackLevel) {
    QV_FORWARD(setClearChargingProfile(id, connectorId, purpose, stackLevel));
}
int OCPPServerThreadV16::setGetCompositeSchedule(int connectorId, int duration,
                                                 cp__ChargingRateUnitType* unit,
                                                 GetCompositeScheduleConfStruct_v16* out) {
    QV_FORWARD(setGetCompositeSchedule(connectorId, duration, unit, out));
}
int OCPPServerThreadV16::setSetChargingProfile(int connectorId, cp__ChargingProfile* profile) {
    QV_FORWARD(setSetChargingProfile(connectorId, profile));
}

// Has no result to return, so it cannot use QV_FORWARD. Without a control the update is dropped
// and not kept for later.
void OCPPServerThreadV16::updateIncomingRequestStatistic(DataBaseStatisticsKey_v16 key, int value,
                                                         int flag) {
    if (ChargePointControl* control = control_.load())
        control->updateIncomingRequestStatistic_v16(key, value, flag);
}

// Here too the entry is lost without a control, and neither record nor result is read or written.
void OCPPServerThreadV16::printIncomingRequestLog(CentralSystemOperation_v16 operation,
                                                  CentralSystemLogFormat_v16 form, const char* text,
                                                  void* record, int* result) {
    if (ChargePointControl* control = control_.load())
        control->printIncomingRequestLog_v16(operation, form, text, record, result);
}

// The text belongs to the static table, so the caller must not free it. A code without a row gives
// null, which must be tested before the text is used.
const char* OCPPServerThreadV16::getFaultErrorCode(OCPP_FAULT_RESP_v16 code) {
    const FaultRespEntry_v16* row = faultRow(code);
    return row ? row->errorCode : nullptr;
}

const char* OCPPServerThreadV16::getFaultErrorDescription(OCPP_FAULT_RESP_v16 code) {
    const FaultRespEntry_v16* row = faultRow(code);
    return row ? row->description : nullptr;
}
