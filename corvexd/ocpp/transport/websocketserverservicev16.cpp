/*
 * Answers the CALLs that reach the charge point over its WebSocket. onCallReceived picks a cp__
 * handler by action name; the handler passes handle() a codec and a small business function.
 * handle() parses the payload, runs the business function against the OCPPServerThreadV16
 * singleton, sends a CALLRESULT or CALLERROR and releases the C structures. The send methods set
 * the flag behind answered_, which tells onCallReceived whether a rejection is still due. Since a
 * handler may process events and so let another call in, that pointer is saved and restored around
 * nested work.
 */
#include "websocketserverservicev16.h"

#include <sys/time.h>
#include <QPointer>
#include <QUrl>
#include <QWebSocket>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>

#include "chargepointcontrol.h"
#include "chargepointlog.h"
#include "eventlog.h"
#include "messageserializev16.h"
#include "messagev16.h"
#include "ocppserverthreadv16.h"
#include "ocppservicev16.h"

namespace {

using E = OCPP_ERROR_v16;
using MS = MessageSerializeV16;

OCPPServerThreadV16* gateway() {
    return OCPPServerThreadV16::getInstance();
}

// The cast is unchecked: a number without an enum name is legal here and ends in the default
// branches of reportErrorCode and faultRowOf.
E asError(int value) {
    return static_cast<E>(value);
}

// The answer status of a result: the listed one, else other.
int statusOf(E result, std::initializer_list<std::pair<E, int>> statuses, int other) {
    // The first match wins and the order of the list has no other meaning. With the ReserveNow
    // list, BUSY gives 2, while INVALIDDATA matches nothing and gives the fallback 3.
    for (const auto& entry : statuses)
        if (entry.first == result)
            return entry.second;
    return other;
}

// A C-allocated copy of at most max characters of a text that may lack its terminator.
char* copyText(const char* text, size_t max) {
    // strndup stops at the terminator or after max characters and adds a terminator of its own, so
    // the copy takes up to max + 1 bytes. It must be released with free, not delete.
    return strndup(text, max);
}

// Optional answer fields are pointers, set by pointing them at such a copy. When memory runs out
// the result is null and the field stays unset. No constructor runs on the malloc block, so T has
// to be a plain type; it is used with int and timeval.
template <class T>
T* copyValue(const T& value) {
    T* copy = static_cast<T*>(std::malloc(sizeof(T)));
    if (copy)
        *copy = value;
    return copy;
}

// The CALLERROR row of a result.
OCPP_FAULT_RESP_v16 faultRowOf(E error) {
    // Called for results that go out as a CALLERROR. BUSY does not arrive here from
    // sendCallErrorMessage, which chooses the GenericError row for it first.
    switch (error) {
        case E::NOTSUPPORTED:
            return FaultResp_NotSupported;
        case E::NOTIMPLEMENTED:
            return FaultResp_NotImplemented;
        case E::FORMATION_VIOLATION:
            return FaultResp_FormationViolation;
        case E::PROPERTY_CONSTRAINT_VIOLATION:
            return FaultResp_PropertyConstraintViolation;
        case E::OCCURENCE_CONSTRAINT_VIOLATION:
            return FaultResp_OccurenceConstraintViolation;
        case E::TYPE_CONSTRAINT_VIOLATION:
            return FaultResp_TypeConstraintViolation;
        // Results without a row of their own are reported as an internal error, so a new enum
        // value needs a case here if the central system is to see something more precise.
        default:
            return FaultResp_InternalError;
    }
}

// Results of a call no handler answered that are answered with a CALLERROR.
bool isRejection(E result) {
    // The range test relies on the four violation codes being neighbours in the enum, 32 to 35. A
    // value inserted between them would count as a rejection too. NONE and business results such
    // as BUSY give false.
    return result == E::NOTSUPPORTED || result == E::NOTIMPLEMENTED ||
           (result >= E::FORMATION_VIOLATION && result <= E::TYPE_CONSTRAINT_VIOLATION);
}

// Sent in place of the table's description when a call is refused for load, because the
// GenericError row is not specific to that case.
constexpr const char* kBusyDescription =
    "The charge point is busy; too many calls are waiting to be answered.";

// An action of the charge point's own calls: known, but not one it answers.
bool isChargePointAction(const QString& action) {
    // The comparison is exact and case-sensitive, so a known action in different letter case
    // counts as unknown.
    for (const ClientOperation_v16& operation : client_operations_v16)
        if (action == QLatin1String(operation.action))
            return true;
    return false;
}

}  // namespace

// Fills a Codec by position: request defaults, parser, request release, answer defaults,
// serializer, answer release. The action name is pasted into three of the names, so ReserveNow
// gives ws_default__ReserveNowRequest, ws_default__ReserveNowResponse and
// ws_serialize__ReserveNowResponse. The parser is a separate argument because its name need not
// follow the action: RemoteStopTransaction uses ws_get__RequestStopTransactionRequest. A null
// release function makes handle() skip that release.
#define QV_CODEC(Action, ReqT, RespT, Parse, FreeReq, FreeResp)                                  \
    Codec<ReqT, RespT> {                                                                         \
        &MS::ws_default__##Action##Request, &MS::Parse, FreeReq,                                 \
            &MS::ws_default__##Action##Response, &MS::ws_serialize__##Action##Response, FreeResp \
    }

// The path is just stored; printFault creates the log when the first line has to be written.
WebsocketServerServiceV16::WebsocketServerServiceV16(QString faultLogPath, QObject* parent)
    : QObject(parent), faultLogPath_(std::move(faultLogPath)) {}

// Defined here, where EventLog is a complete type, because destroying the unique_ptr in faultLog_
// needs it.
WebsocketServerServiceV16::~WebsocketServerServiceV16() = default;

void WebsocketServerServiceV16::startThread(ChargePointControl* control) {
    // Stored before setThreadStarted, so whatever that call sets in motion already finds control_.
    // A null pointer is stored as well; rejectCall then answers and logs but skips the statistics.
    control_ = control;
    if (control)
        control->setThreadStarted();
}

// Starts nothing: it is the registration test that the two remote transaction handlers make before
// they touch the gateway. REGISTRATION_DENIED is a business result for reportErrorCode, so the
// central system gets a CALLRESULT with status 1 and no CALLERROR.
OCPP_ERROR_v16 WebsocketServerServiceV16::startService() {
    return gateway()->isChargeBoxRegistered() ? E::NONE : E::REGISTRATION_DENIED;
}

// Chooses the kind of answer: true sends a CALLERROR, false a CALLRESULT whose fields carry the
// outcome.
bool WebsocketServerServiceV16::reportErrorCode(OCPP_ERROR_v16 error) {
    const int value = static_cast<int>(error);
    // These codes are recognised by number, both ends included: 38 and 47 give a CALLRESULT, while
    // 37 and 48 go on to the switch. Renumbering the enum would silently change which answers are
    // sent.
    if (value >= 38 && value <= 47)
        return false;
    // The listed results are ordinary outcomes that the response can express. BUSY from
    // ReserveNow, for example, goes out as a CALLRESULT with status 2.
    switch (error) {
        case E::NONE:
        case E::DATABASEOPENERROR:
        case E::DATABASENOTEXIST:
        case E::DATABASEWRITEERROR:
        case E::DATABASEINVALIDDATA:
        case E::INVALIDCONNECTORID:
        case E::INVALIDTRANSACTIONID:
        case E::INVALIDDATA:
        case E::CHARGINGSTARTSTOP:
        case E::BUSY:
        case E::CHARGING_UNAVAILABLE:
        case E::REGISTRATION_DENIED:
        case E::AUTHORIZATION_FAILED:
        case E::DIAGNOSTICS_CREATEERROR:
        case E::FAULT_MODE:
        case E::NOSERVICE:
            return false;
        // A result that is neither listed nor in the range becomes a CALLERROR, and the response
        // the handler filled in is then not sent. Add new business outcomes to the list above.
        default:
            return true;
    }
}

QByteArray WebsocketServerServiceV16::sendCallResultMessage(
    QWebSocket* socket, const QString& uniqueId, const QMap<QString, QVariant>& payload) {
    // Marked before the frame is built, so the call counts as answered whatever becomes of the
    // sending, and onCallReceived does not add a second answer. The pointer is null while
    // rejectCall answers a call of its own.
    if (answered_)
        *answered_ = true;
    // handle() passes a null socket here when the connection was destroyed during the business
    // operation.
    const QByteArray frame =
        CallResultMessageV16(socket, uniqueId, QList<QVariant>{QVariant(payload)}).sendMessage();
    PostChargePointLog(6, LOG_MODULE_WEBSOCKET, "CallResultMessageV16 sent: %s", frame.constData());
    return frame;
}

QByteArray WebsocketServerServiceV16::sendCallErrorMessage(QWebSocket* socket,
                                                           const QString& uniqueId,
                                                           OCPP_ERROR_v16 error) {
    // A CALLERROR counts as an answer just like a CALLRESULT. This is what keeps a business result
    // such as 29 from being rejected once more in onCallReceived.
    if (answered_)
        *answered_ = true;
    // faultRowOf would turn BUSY into an internal error. A refusal for load gets the generic code
    // instead, with a description that names the reason.
    const OCPP_FAULT_RESP_v16 row = error == E::BUSY ? FaultResp_GenericError : faultRowOf(error);
    const char* description =
        error == E::BUSY ? kBusyDescription : OCPPServerThreadV16::getFaultErrorDescription(row);
    // Code and description come from the fault table, apart from the busy text; the details
    // element is sent as an empty object. The frame is returned so that rejectCall can write it to
    // the fault log.
    const QByteArray frame =
        CallErrorMessageV16(
            socket, uniqueId, QString::fromLatin1(OCPPServerThreadV16::getFaultErrorCode(row)),
            QString::fromLatin1(description), QList<QVariant>{QVariant(QVariantMap())})
            .sendMessage();
    PostChargePointLog(6, LOG_MODULE_WEBSOCKET, "CallErrorMessageV16 sent: %s", frame.constData());
    return frame;
}

// The socket is not used; the line holds the text alone.
void WebsocketServerServiceV16::printFault(QWebSocket*, const QByteArray& text) {
    // Created on first use, so a run without rejected calls creates no EventLog.
    if (!faultLog_)
        faultLog_ = std::make_unique<EventLog>(faultLogPath_, kFaultLogMaxSize, kFaultLogFiles);
    // A longer text is cut to kFaultLineMax bytes, which keeps one oversized call from filling the
    // log. The cut counts bytes, so it may split a multi-byte character.
    faultLog_->appendLine(text.left(kFaultLineMax));
}

// The identity is the last path segment of the URL the connection was opened with,
// percent-decoded: a path of /ocpp/CP%2001 gives "CP 01". A path ending in a slash gives an empty
// string, as does a null socket.
QString WebsocketServerServiceV16::getChargePointIdentity(QWebSocket* socket) {
    return socket ? socket->requestUrl().fileName(QUrl::FullyDecoded) : QString();
}

// Handles one received CALL from lookup to answer. It can be entered again while a handler further
// up the stack processes events, so the state it changes is put back before it returns.
void WebsocketServerServiceV16::onCallReceived(QWebSocket* socket, const QByteArray& message,
                                               const QString& uniqueId, const QString& action,
                                               const QJsonObject& payload) {
    // The call may have waited while its connection closed, so the socket parameter is not used
    // past this point. The work goes on with the pointer takeCallSocket returns, and null means
    // there is nobody left to answer.
    QWebSocket* live = gateway()->takeCallSocket(socket, uniqueId);
    if (!live) {
        PostChargePointLog(6, LOG_MODULE_WEBSOCKET,
                           "onCallReceived: connection gone, call %s dropped",
                           uniqueId.toUtf8().constData());
        return;
    }
    // This call gets a flag of its own, and the pointer of an interrupted outer call is kept
    // aside. With one shared flag, an answer sent by a nested call would mark the outer one as
    // answered, and its rejection would be lost.
    bool answered = false;
    bool* outer = answered_;
    answered_ = &answered;

    using Handler =
        OCPP_ERROR_v16 (WebsocketServerServiceV16::*)(QWebSocket*, QString, QJsonObject);
    // Built once, on the first call. The names are compared exactly with the action from the
    // frame; an action missing from this table is rejected even if a cp__ method exists for it.
    static const std::pair<const char*, Handler> handlers[] = {
        {"ChangeAvailability", &WebsocketServerServiceV16::cp__ChangeAvailability},
        {"ChangeConfiguration", &WebsocketServerServiceV16::cp__ChangeConfiguration},
        {"GetDiagnostics", &WebsocketServerServiceV16::cp__GetDiagnostics},
        {"RemoteStartTransaction", &WebsocketServerServiceV16::cp__RemoteStartTransaction},
        {"RemoteStopTransaction", &WebsocketServerServiceV16::cp__RemoteStopTransaction},
        {"Reset", &WebsocketServerServiceV16::cp__Reset},
        {"UpdateFirmware", &WebsocketServerServiceV16::cp__UpdateFirmware},
        {"CancelReservation", &WebsocketServerServiceV16::cp__CancelReservation},
        {"DataTransfer", &WebsocketServerServiceV16::cp__DataTransfer},
        {"GetConfiguration", &WebsocketServerServiceV16::cp__GetConfiguration},
        {"ReserveNow", &WebsocketServerServiceV16::cp__ReserveNow},
        {"ClearCache", &WebsocketServerServiceV16::cp__ClearCache},
        {"SendLocalList", &WebsocketServerServiceV16::cp__SendLocalList},
        {"GetLocalListVersion", &WebsocketServerServiceV16::cp__GetLocalListVersion},
        {"UnlockConnector", &WebsocketServerServiceV16::cp__UnlockConnector},
        {"GetCompositeSchedule", &WebsocketServerServiceV16::cp__GetCompositeSchedule},
        {"ClearChargingProfile", &WebsocketServerServiceV16::cp__ClearChargingProfile},
        {"SetChargingProfile", &WebsocketServerServiceV16::cp__SetChargingProfile},
        {"TriggerMessage", &WebsocketServerServiceV16::cp__TriggerMessage},
    };
    // The verdict if no handler matches: an action the charge point itself sends is known but not
    // supported, anything else is not implemented. A match in the table overwrites it, so an
    // action that goes both ways is handled normally.
    E result = isChargePointAction(action) ? E::NOTSUPPORTED : E::NOTIMPLEMENTED;
    for (const auto& entry : handlers) {
        if (action == QLatin1String(entry.first)) {
            // From here on result is the handler's own. It can mean that the payload failed to
            // parse and no answer was sent, or that an answer with this code already went out; the
            // answered flag tells the two apart.
            result = (this->*entry.second)(live, uniqueId, payload);
            break;
        }
    }
    PostChargePointLog(6, LOG_MODULE_WEBSOCKET, "%s error: %d message.constData: %s action: %s",
                       "onCallReceived", static_cast<int>(result), message.constData(),
                       action.toUtf8().constData());

    // Only a call no handler answered is rejected here: a handler that answered with a
    // CALLERROR of the same code (a business result of 29, 30 or 32 to 35) is not answered
    // again.
    if (!answered && isRejection(result))
        rejectCall(live, message, uniqueId, result);
    // answered_ points at a local variable of this function, so it must be reset before the return
    // or it would dangle. An interrupted outer call gets its own flag back.
    answered_ = outer;
}

// Sends the CALLERROR for a call that no handler answered and records both sides of the exchange
// in the fault log.
void WebsocketServerServiceV16::rejectCall(QWebSocket* socket, const QByteArray& message,
                                           const QString& uniqueId, OCPP_ERROR_v16 error) {
    // May run inside a handler that processes events: its call is not the one answered.
    bool* outer = std::exchange(answered_, nullptr);
    // The refused message is logged before the answer is sent, so the log shows the call first and
    // the CALLERROR below it.
    printFault(socket, message);
    printFault(socket, sendCallErrorMessage(socket, uniqueId, error));
    // Restored after the send: sendCallErrorMessage has to see the null pointer, otherwise it
    // would mark an interrupted call as answered.
    answered_ = outer;
    // A refusal for load stays cheap: the count goes through a queue that may be full.
    ChargePointControl* control = control_.load();
    // The pointer was loaded once, so the test and the call below use the same value even if
    // control_ changes meanwhile. Refusals are counted under their error code with a last argument
    // of 1; handle() counts under the operation number with 0.
    if (control && error != E::BUSY)
        control->updateIncomingRequestStatistic_v16(DATABASE_STATISTICS_KEY_MESSAGESRECEIVED,
                                                    static_cast<int>(error), 1);
}

// The common course of the cp__ handlers. The business function fills the response and returns the
// result, which chooses between CALLRESULT and CALLERROR. Whatever it attaches to the response
// must be allocated the way codec.releaseAnswer frees it, here with the malloc family. The
// returned code reaches onCallReceived, which acts on it just when no answer was sent.
template <class Request, class Response, class Business>
OCPP_ERROR_v16 WebsocketServerServiceV16::handle(int operation, QWebSocket* socket,
                                                 const QString& uniqueId,
                                                 const QJsonObject& payload,
                                                 const Codec<Request, Response>& codec,
                                                 Business business) {
    // Both structures are value-initialised and then given the codec's defaults, so the release
    // functions see defined pointers even if parsing stops halfway.
    Request request{};
    Response response{};
    codec.init(&request);
    codec.initAnswer(&response);
    E result = E::NONE;
    // Taken before the business operation, after which the socket may be gone. The byte array has
    // to stay alive to the end because both log calls use its constData().
    const QByteArray identity = getChargePointIdentity(socket).toLatin1();
    const auto op = static_cast<CentralSystemOperation_v16>(operation);

    // NONE is not a rejection code, so onCallReceived stays silent as well. Nothing has been
    // parsed yet, so there is nothing to release.
    if (!gateway()->isSendMessageAvailable())
        return E::NONE;  // not registered: no answer at all
    // A payload that cannot be parsed is not answered here. The violation code goes back to
    // onCallReceived, which sends the CALLERROR and has the message at hand for the fault log.
    codec.parse(payload, &request, &result);
    if (result != E::NONE) {
        // The parser may have allocated some fields before it failed, so the request is released
        // on this path too.
        if (codec.release)
            codec.release(&request);
        return result;
    }
    gateway()->printIncomingRequestLog(op, CentralSystemLogFormat_Request, identity.constData(),
                                       &request, nullptr);
    // Reached for parsed requests only; a payload refused by the parser is counted by rejectCall
    // instead.
    gateway()->updateIncomingRequestStatistic(DATABASE_STATISTICS_KEY_MESSAGESRECEIVED, operation, 0);
    // The business operation may process the thread's events; the answer goes out only
    // while the socket still exists.
    const QPointer<QWebSocket> live(socket);
    // The response must be complete when this returns, since it is serialized right after.
    result = business(request, response);
    // With a CALLERROR the response is not serialized, so a status set by the business function
    // reaches the log but not the central system.
    if (reportErrorCode(result))
        sendCallErrorMessage(live.data(), uniqueId, result);
    else
        sendCallResultMessage(live.data(), uniqueId, codec.serialize(&response));
    // The log takes the result by address; the request line above passed null because no result
    // existed yet.
    int code = static_cast<int>(result);
    gateway()->printIncomingRequestLog(op, CentralSystemLogFormat_Response, identity.constData(),
                                       &response, &code);
    // Released last, because the serializer and the response log still read these structures.
    // Pointers from the request that were handed to the gateway are not valid beyond this point.
    if (codec.release)
        codec.release(&request);
    if (codec.releaseAnswer)
        codec.releaseAnswer(&response);
    return result;
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__ChangeAvailability(QWebSocket* socket,
                                                                 QString uniqueId,
                                                                 QJsonObject payload) {
    return handle(
        CentralSystemOperation_ChangeAvailability, socket, uniqueId, payload,
        QV_CODEC(ChangeAvailability, cp__ChangeAvailabilityRequest,
                 cp__ChangeAvailabilityResponseV16, ws_get__ChangeAvailabilityRequest, nullptr,
                 nullptr),
        [](cp__ChangeAvailabilityRequest& request, cp__ChangeAvailabilityResponseV16& response) {
            // Any type other than 1 asks for the connector to be taken out of service.
            const E result = asError(gateway()->setChargeAvailable(
                request.connectorId, request.type == 1 /* Operative */));
            // BUSY has status 2 to itself, while other failures give 1. reportErrorCode lists BUSY
            // as a business result, so this status does go out in a CALLRESULT.
            response.status = statusOf(result, {{E::NONE, 0}, {E::BUSY, 2}}, 1);
            return result;
        });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__ChangeConfiguration(QWebSocket* socket,
                                                                  QString uniqueId,
                                                                  QJsonObject payload) {
    return handle(
        CentralSystemOperation_ChangeConfiguration, socket, uniqueId, payload,
        QV_CODEC(ChangeConfiguration, cp__ChangeConfigurationRequest,
                 cp__ChangeConfigurationResponse, ws_get__ChangeConfigurationRequest,
                 &MS::ws_free__ChangeConfigurationRequest, nullptr),
        [](cp__ChangeConfigurationRequest& request, cp__ChangeConfigurationResponse& response) {
            // A request without a value does not reach the gateway. It becomes INVALIDDATA, which
            // matches no entry below and gives status 3; since reportErrorCode lists INVALIDDATA,
            // the central system gets a CALLRESULT with status 3.
            const E result = request.value ? asError(gateway()->setChargeConfiguration(
                                                 request.key, request.value, nullptr))
                                           : E::INVALIDDATA;
            response.status =
                statusOf(result, {{E::NONE, 0}, {E::NOSERVICE, 1}, {E::REBOOTREQUIRED, 2}}, 3);
            return result;
        });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__GetDiagnostics(QWebSocket* socket, QString uniqueId,
                                                             QJsonObject payload) {
    return handle(CentralSystemOperation_GetDiagnostics, socket, uniqueId, payload,
                  QV_CODEC(GetDiagnostics, cp__GetDiagnosticsRequest, cp__GetDiagnosticsResponse,
                           ws_get__GetDiagnosticsRequest, &MS::ws_free__GetDiagnosticsRequest,
                           &MS::ws_free__GetDiagnosticsResponse),
                  [](cp__GetDiagnosticsRequest& request, cp__GetDiagnosticsResponse& response) {
                      // Zeroed, so an untouched buffer reads as an empty name.
                      char fileName[64] = {};
                      const E result = asError(gateway()->setGetDiagnostics(
                          request.location, request.retries, request.retryInterval,
                          request.startTime, request.stopTime, fileName, 0, true));
                      // An empty name leaves the field at its default. The copy is needed because
                      // the local buffer ends with this function and the serializer runs
                      // afterwards; it takes at most 63 characters.
                      if (fileName[0])
                          response.fileName = copyText(fileName, sizeof fileName - 1);
                      return result;
                  });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__RemoteStartTransaction(QWebSocket* socket,
                                                                     QString uniqueId,
                                                                     QJsonObject payload) {
    return handle(
        CentralSystemOperation_RemoteStartTransaction, socket, uniqueId, payload,
        QV_CODEC(RemoteStartTransaction, cp__RemoteStartTransactionRequest,
                 cp__RemoteStartTransactionResponse, ws_get__RemoteStartTransactionRequest,
                 &MS::ws_free__RemoteStartTransactionRequest, nullptr),
        [this](cp__RemoteStartTransactionRequest& request,
               cp__RemoteStartTransactionResponse& response) {
            // Registration is tested first, and the gateway is not asked to start anything if it
            // is denied.
            E result = startService();
            if (result == E::NONE)
                result = asError(gateway()->setRemoteStartTransaction(
                    request.connectorId, request.idTag, request.chargingProfile));
            // The answer distinguishes just success and failure; the exact reason remains in the
            // result, which is logged.
            response.status = result == E::NONE ? 0 : 1;
            return result;
        });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__RemoteStopTransaction(QWebSocket* socket,
                                                                    QString uniqueId,
                                                                    QJsonObject payload) {
    return handle(CentralSystemOperation_RemoteStopTransaction, socket, uniqueId, payload,
                  QV_CODEC(RemoteStopTransaction, cp__RemoteStopTransactionRequest,
                           cp__RemoteStopTransactionResponse, ws_get__RequestStopTransactionRequest,
                           nullptr, nullptr),
                  [this](cp__RemoteStopTransactionRequest& request,
                         cp__RemoteStopTransactionResponse& response) {
                      // The same gate as for a remote start: while the charge box is not
                      // registered, the transaction id is not even looked at and the status is 1.
                      E result = startService();
                      if (result == E::NONE)
                          result =
                              asError(gateway()->setRemoteStopTransaction(request.transactionId));
                      response.status = result == E::NONE ? 0 : 1;
                      return result;
                  });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__Reset(QWebSocket* socket, QString uniqueId,
                                                    QJsonObject payload) {
    return handle(CentralSystemOperation_Reset, socket, uniqueId, payload,
                  QV_CODEC(Reset, cp__ResetRequestV16, cp__ResetResponse, ws_get__ResetRequest,
                           nullptr, nullptr),
                  [](cp__ResetRequestV16& request, cp__ResetResponse& response) {
                      // Type 0 passes true for a hard reset; any other value passes false.
                      const E result = asError(gateway()->setReset(request.type == 0 /* Hard */));
                      response.status = result == E::NONE ? 0 : 1;
                      return result;
                  });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__UpdateFirmware(QWebSocket* socket, QString uniqueId,
                                                             QJsonObject payload) {
    return handle(
        CentralSystemOperation_UpdateFirmware, socket, uniqueId, payload,
        QV_CODEC(UpdateFirmware, cp__UpdateFirmwareRequest, cp__UpdateFirmwareResponse,
                 ws_get__UpdateFirmwareRequest, &MS::ws_free__UpdateFirmwareRequest, nullptr),
        [](cp__UpdateFirmwareRequest& request, cp__UpdateFirmwareResponse&) {
            // The response carries no outcome, so its parameter is unnamed. The result can show
            // itself to the central system only as the choice between a CALLRESULT and a
            // CALLERROR.
            return asError(gateway()->setUpdateFirmware(request.location, request.retries,
                                                        request.retryInterval,
                                                        &request.retrieveDate, 0, true));
        });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__CancelReservation(QWebSocket* socket,
                                                                QString uniqueId,
                                                                QJsonObject payload) {
    return handle(
        CentralSystemOperation_CancelReservation, socket, uniqueId, payload,
        QV_CODEC(CancelReservation, cp__CancelReservationRequest, cp__CancelReservationResponseV16,
                 ws_get__CancelReservationRequest, nullptr, nullptr),
        [](cp__CancelReservationRequest& request, cp__CancelReservationResponseV16& response) {
            // The reservation id is passed on unchecked; an id the gateway does not accept comes
            // back as a result other than NONE and gives status 1.
            const E result = asError(gateway()->setCancelReservation(request.reservationId));
            response.status = result == E::NONE ? 0 : 1;
            return result;
        });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__DataTransfer(QWebSocket* socket, QString uniqueId,
                                                           QJsonObject payload) {
    return handle(CentralSystemOperation_DataTransfer, socket, uniqueId, payload,
                  QV_CODEC(DataTransfer, cp__DataTransferRequest, cp__DataTransferResponse,
                           ws_get__DataTransferRequest, &MS::ws_free__DataTransferRequest,
                           &MS::ws_free__DataTransferResponse),
                  [](cp__DataTransferRequest& request, cp__DataTransferResponse& response) {
                      // Room for 500 characters and the terminator.
                      char answer[501] = {};
                      const E result = asError(gateway()->setDataTransfer(
                          request.vendorId, request.messageId, request.data, answer));
                      // An unknown message id and an unknown vendor have statuses of their own, 2
                      // and 3. Other failures give 1.
                      response.status = statusOf(
                          result, {{E::NONE, 0}, {E::INVALIDMESSAGEID, 2}, {E::INVALIDVENDORID, 3}},
                          1);
                      // The data does not depend on the status, so a text can accompany a refusal
                      // as well.
                      if (answer[0])
                          response.data = copyText(answer, sizeof answer - 1);
                      return result;
                  });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__GetConfiguration(QWebSocket* socket, QString uniqueId,
                                                               QJsonObject payload) {
    return handle(
        CentralSystemOperation_GetConfiguration, socket, uniqueId, payload,
        QV_CODEC(GetConfiguration, cp__GetConfigurationRequest, cp__GetConfigurationResponseV16,
                 ws_get__GetConfigurationRequest, &MS::ws_free__GetConfigurationRequest,
                 &MS::ws_free__GetConfigurationResponse),
        [](cp__GetConfigurationRequest& request, cp__GetConfigurationResponseV16& response) {
            // Zeroed by calloc, so both counts are 0 if the gateway does not write them. It comes
            // from the C allocator, hence std::free as the deleter, which runs on each way out of
            // this function.
            std::unique_ptr<GetConfigurationConfStruct_v16, void (*)(void*)> conf(
                static_cast<GetConfigurationConfStruct_v16*>(
                    std::calloc(1, sizeof(GetConfigurationConfStruct_v16))),
                std::free);
            // Returned before the response is touched, so its release finds the defaults alone.
            if (!conf)
                return E::MOREMEMORY;
            const E result =
                asError(gateway()->setGetConfiguration(request.keyCount, request.key, conf.get()));
            // The count is held within the array it describes: a negative one becomes 0, one above
            // the array's length becomes that length. The loop below therefore cannot read past
            // the end.
            const int known = qBound(0, conf->configurationKeyCount,
                                     static_cast<int>(std::size(conf->configurationKey)));
            if (known > 0) {
                response.configurationKey =
                    static_cast<cp__KeyValue*>(std::calloc(known, sizeof(cp__KeyValue)));
                // The count is set only once the array exists, so serializer and release do not
                // walk over a null pointer. If the allocation fails, the answer goes out without
                // known keys.
                if (response.configurationKey) {
                    response.configurationKeyCount = known;
                    for (int i = 0; i < known; ++i) {
                        const KeyValueStruct_v16& entry = conf->configurationKey[i];
                        // The limits of 50 and 500 characters end the copy even where an entry
                        // fills its field and has no terminator.
                        response.configurationKey[i].key = copyText(entry.key, 50);
                        response.configurationKey[i].readonly = entry.readonly;
                        response.configurationKey[i].value = copyText(entry.value, 500);
                    }
                }
            }
            // Unknown keys are handled apart from the known ones, with the same clamping and the
            // same order of allocation and count. One answer can hold both lists.
            const int unknown = qBound(0, conf->unknownKeyCount,
                                       static_cast<int>(std::size(conf->unknownKey)));
            if (unknown > 0) {
                response.unknownKey = static_cast<char**>(std::calloc(unknown, sizeof(char*)));
                if (response.unknownKey) {
                    response.unknownKeyCount = unknown;
                    for (int i = 0; i < unknown; ++i)
                        response.unknownKey[i] = copyText(conf->unknownKey[i], 50);
                }
            }
            return result;
        });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__ReserveNow(QWebSocket* socket, QString uniqueId,
                                                         QJsonObject payload) {
    return handle(
        CentralSystemOperation_ReserveNow, socket, uniqueId, payload,
        QV_CODEC(ReserveNow, cp__ReserveNowRequestV16, cp__ReserveNowResponse,
                 ws_get__ReserveNowRequest, &MS::ws_free__ReserveNowRequest, nullptr),
        [](cp__ReserveNowRequestV16& request, cp__ReserveNowResponse& response) {
            const E result = asError(
                gateway()->setReserveNow(request.connectorId, request.expiryDate, request.idTag,
                                         request.parentIdTag, request.reservationId));
            // Status 3 is the fallback although it lies inside the range of the listed ones:
            // CHARGING_UNAVAILABLE gives 4, while INVALIDDATA, for instance, gives 3.
            response.status = statusOf(
                result,
                {{E::NONE, 0}, {E::FAULT_MODE, 1}, {E::BUSY, 2}, {E::CHARGING_UNAVAILABLE, 4}}, 3);
            return result;
        });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__ClearCache(QWebSocket* socket, QString uniqueId,
                                                         QJsonObject payload) {
    return handle(CentralSystemOperation_ClearCache, socket, uniqueId, payload,
                  QV_CODEC(ClearCache, cp__ClearCacheRequest, cp__ClearCacheResponse,
                           ws_get__ClearCacheRequest, nullptr, nullptr),
                  [](cp__ClearCacheRequest&, cp__ClearCacheResponse& response) {
                      // The request has no fields that matter here, so its parameter is unnamed.
                      const E result = asError(gateway()->setClearCache());
                      response.status = result == E::NONE ? 0 : 1;
                      return result;
                  });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__SendLocalList(QWebSocket* socket, QString uniqueId,
                                                            QJsonObject payload) {
    return handle(
        CentralSystemOperation_SendLocalList, socket, uniqueId, payload,
        QV_CODEC(SendLocalList, cp__SendLocalListRequest, cp__SendLocalListResponse,
                 ws_get__SendLocalListRequest, &MS::ws_free__SendLocalListRequest, nullptr),
        [](cp__SendLocalListRequest& request, cp__SendLocalListResponse& response) {
            // The entries belong to the request, which handle() releases after answering, so the
            // array is valid just for this call.
            const E result = asError(gateway()->setSendLocalList(
                request.listVersion, request.localAuthorizationListCount,
                request.localAuthorizationList, request.updateType));
            // A missing service gives 2 and a version mismatch 3, so the central system can tell
            // them from a general failure, which gives 1.
            response.status = statusOf(
                result, {{E::NONE, 0}, {E::NOSERVICE, 2}, {E::LOCALLIST_VERSION_MISMATCH, 3}}, 1);
            return result;
        });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__GetLocalListVersion(QWebSocket* socket,
                                                                  QString uniqueId,
                                                                  QJsonObject payload) {
    return handle(CentralSystemOperation_GetLocalListVersion, socket, uniqueId, payload,
                  QV_CODEC(GetLocalListVersion, cp__GetLocalListVersionRequest,
                           cp__GetLocalListVersionResponse, ws_get__GetLocalListVersionRequest,
                           nullptr, nullptr),
                  [](cp__GetLocalListVersionRequest&, cp__GetLocalListVersionResponse& response) {
                      // Starts at 0, which is what the response holds if the gateway reports a
                      // failure without writing a version.
                      int version = 0;
                      const E result = asError(gateway()->setGetLocalListVersion(&version));
                      response.listVersion = version;
                      return result;
                  });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__UnlockConnector(QWebSocket* socket, QString uniqueId,
                                                              QJsonObject payload) {
    return handle(CentralSystemOperation_UnlockConnector, socket, uniqueId, payload,
                  QV_CODEC(UnlockConnector, cp__UnlockConnectorRequest, cp__UnlockConnectorResponse,
                           ws_get__UnlockConnectorRequest, nullptr, nullptr),
                  [](cp__UnlockConnectorRequest& request, cp__UnlockConnectorResponse& response) {
                      const E result = asError(gateway()->setUnlockConnector(request.connectorId));
                      // Two results share status 2: a connector that does not exist and a missing
                      // service. Other failures to unlock give 1.
                      response.status = statusOf(
                          result, {{E::NONE, 0}, {E::INVALIDCONNECTORID, 2}, {E::NOSERVICE, 2}}, 1);
                      return result;
                  });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__GetCompositeSchedule(QWebSocket* socket,
                                                                   QString uniqueId,
                                                                   QJsonObject payload) {
    timeval began{};
    // Taken before parsing and before the gateway does its work, so the default schedule start is
    // the moment the call was handled and not the moment the calculation ended.
    gettimeofday(&began, nullptr);
    return handle(
        CentralSystemOperation_GetCompositeSchedule, socket, uniqueId, payload,
        QV_CODEC(GetCompositeSchedule, cp__GetCompositeScheduleRequest,
                 cp__GetCompositeScheduleResponse, ws_get__GetCompositeScheduleRequest,
                 &MS::ws_free__GetCompositeScheduleRequest,
                 &MS::ws_free__GetCompositeScheduleResponse),
        [began](cp__GetCompositeScheduleRequest& request,
                cp__GetCompositeScheduleResponse& response) {
            GetCompositeScheduleConfStruct_v16 conf{};
            // Filled in beforehand as the default start. The gateway gets the whole structure and
            // can replace it.
            conf.scheduleStart.tv_sec = static_cast<int32_t>(began.tv_sec);
            conf.scheduleStart.tv_usec = static_cast<int32_t>(began.tv_usec);
            const E result = asError(gateway()->setGetCompositeSchedule(
                request.connectorId, request.duration, request.chargingRateUnit, &conf));
            // Accepted or Rejected: a status outside the list would make an invalid answer.
            response.status = conf.status == 0 ? 0 : 1;
            // The status comes from the structure the gateway filled, not from result, which
            // decides just the kind of answer. A refused request gets no connector, start or
            // schedule.
            if (response.status != 0)
                return result;
            // Connector 0 is a valid value and is sent; a negative number leaves the field out.
            if (conf.connectorId >= 0)
                response.connectorId = copyValue<int>(conf.connectorId);
            if (conf.scheduleStart.tv_sec > 0)
                response.scheduleStart =
                    copyValue(timeval{conf.scheduleStart.tv_sec, conf.scheduleStart.tv_usec});
            auto* schedule =
                static_cast<cp__ChargingSchedule*>(std::calloc(1, sizeof(cp__ChargingSchedule)));
            // Without memory for the schedule, the answer keeps the fields set so far and goes out
            // without one.
            if (!schedule)
                return result;
            // Attached right away, so the release of the response covers the schedule and whatever
            // is added to it below.
            response.chargingSchedule = schedule;
            // A duration of 0 or less counts as not given and is left out, as is a start time of 0
            // below.
            if (conf.duration > 0)
                schedule->duration = copyValue<int>(conf.duration);
            if (conf.startSchedule.tv_sec > 0)
                schedule->startSchedule =
                    copyValue(timeval{conf.startSchedule.tv_sec, conf.startSchedule.tv_usec});
            schedule->chargingRateUnit =
                static_cast<cp__ChargingRateUnitType>(conf.chargingRateUnit);
            // An empty text leaves the optional rate out. The copy ends one character before the
            // size of the field, so a missing terminator does no harm.
            if (conf.minChargingRate[0])
                schedule->minChargingRate =
                    copyText(conf.minChargingRate, sizeof conf.minChargingRate - 1);
            // At most 32 periods are sent: a count of 40 becomes 32, and a count of -1 becomes 0
            // and adds no array.
            const int periods = qBound(0, conf.periodCount, 32);
            if (periods > 0) {
                schedule->chargingSchedulePeriod = static_cast<cp__ChargingSchedulePeriod*>(
                    std::calloc(periods, sizeof(cp__ChargingSchedulePeriod)));
                // As with the configuration keys, the count follows the successful allocation, so
                // it does not promise periods that are not there.
                if (schedule->chargingSchedulePeriod) {
                    schedule->chargingSchedulePeriodCount = periods;
                    for (int i = 0; i < periods; ++i) {
                        const CompositeSchedulePeriod_v16& from = conf.period[i];
                        cp__ChargingSchedulePeriod& to = schedule->chargingSchedulePeriod[i];
                        to.startPeriod = from.startPeriod;
                        to.limit = copyText(from.limit, sizeof from.limit - 1);
                        // A phase count below 1 means none was given. The field then stays null,
                        // as calloc left it.
                        if (from.numberPhases >= 1)
                            to.numberPhases = copyValue<int>(from.numberPhases);
                    }
                }
            }
            return result;
        });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__ClearChargingProfile(QWebSocket* socket,
                                                                   QString uniqueId,
                                                                   QJsonObject payload) {
    return handle(
        CentralSystemOperation_ClearChargingProfile, socket, uniqueId, payload,
        QV_CODEC(ClearChargingProfile, cp__ClearChargingProfileRequest,
                 cp__ClearChargingProfileResponse, ws_get__ClearChargingProfileRequest,
                 &MS::ws_free__ClearChargingProfileRequest, nullptr),
        [](cp__ClearChargingProfileRequest& request, cp__ClearChargingProfileResponse& response) {
            // The four criteria are passed on as parsed; what a missing one means is left to the
            // gateway.
            const E result = asError(gateway()->setClearChargingProfile(
                request.id, request.connectorId, request.chargingProfilePurpose,
                request.stackLevel));
            // One status covers the different failures, so the central system cannot tell from it
            // why nothing was cleared.
            response.status = result == E::NONE ? 0 : 1;
            return result;
        });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__SetChargingProfile(QWebSocket* socket,
                                                                 QString uniqueId,
                                                                 QJsonObject payload) {
    return handle(
        CentralSystemOperation_SetChargingProfile, socket, uniqueId, payload,
        QV_CODEC(SetChargingProfile, cp__SetChargingProfileRequest, cp__SetChargingProfileResponse,
                 ws_get__SetChargingProfileRequest, &MS::ws_free__SetChargingProfileRequest,
                 nullptr),
        [](cp__SetChargingProfileRequest& request, cp__SetChargingProfileResponse& response) {
            // The profile is part of the request and is released after the answer, so the pointer
            // must not be kept beyond this call.
            const E result = asError(
                gateway()->setSetChargingProfile(request.connectorId, request.csChargingProfiles));
            response.status = statusOf(result, {{E::NONE, 0}, {E::NOTSUPPORTED, 2}}, 1);
            return result;
        });
}

OCPP_ERROR_v16 WebsocketServerServiceV16::cp__TriggerMessage(QWebSocket* socket, QString uniqueId,
                                                             QJsonObject payload) {
    return handle(
        CentralSystemOperation_TriggerMessage, socket, uniqueId, payload,
        QV_CODEC(TriggerMessage, cp__TriggerMessageRequest, cp__TriggerMessageResponse,
                 ws_get__TriggerMessageRequest, &MS::ws_free__TriggerMessageRequest, nullptr),
        [](cp__TriggerMessageRequest& request, cp__TriggerMessageResponse& response) {
            // The answer leaves after this returns, so the gateway's verdict has to be known by
            // then.
            const E result = asError(
                gateway()->setTriggerMessage(request.connectorId, request.requestedMessage));
            response.status = statusOf(result, {{E::NONE, 0}, {E::NOTIMPLEMENTED, 2}}, 1);
            return result;
        });
}
