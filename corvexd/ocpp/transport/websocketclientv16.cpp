/*
 * Turns an asynchronous WebSocket exchange into a blocking call that returns a WEBSOCKET_ result.
 * call() serialises the request, waits for the connection, sends, waits for the answer and parses
 * it; both waits process this thread's events, which lets the socket's signals reach the slots
 * that set m_connected, m_callState and m_response. m_callState runs from 0 (idle) through 1
 * (started) and 2 (sent) to 3 (answered). These fields hold one call, so a second must not start
 * while the first waits. Requests coming from the other side go to OCPPServerThreadV16 instead.
 */
#include "websocketclientv16.h"

#include <uuid/uuid.h>
#include <cstring>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>
#include <QWebSocket>

#include "chargepointlog.h"
#include "messageserializev16.h"
#include "messagev16.h"
#include "ocppclientcalls_v16.h"
#include "ocppserverthreadv16.h"
#include "transporttiming.h"
#include "wampsocketv16.h"
#include "websocketconnected.h"

#define WS_LOG(...) PostChargePointLog(6, LOG_MODULE_WEBSOCKET, __VA_ARGS__)

using MS = MessageSerializeV16;

namespace {


// One row per call: the codec operations of its request and response.
template <class Request, class Response>
struct CallOps {
    // Name sent when the caller passes a null action, and the one used in log lines.
    const char* action;
    MS::Payload (*serialize)(Request*);
    void (*initialise)(Response*);
    // Reports through the last argument; call() accepts nothing but NONE as success.
    void (*parse)(QJsonObject, Response*, OCPP_ERROR_v16*);
    bool initialiseBeforeSend;  // the caller sees the defaults whatever happens
};

// The final true fills the response with defaults before the connection wait, so even a timeout
// leaves defined values in it. Rows with false leave the response untouched unless a result
// arrives.
const CallOps<cs__AuthorizeRequest, cs__AuthorizeResponseV16> kAuthorize{
    "Authorize", MS::ws_serialize__AuthorizeRequest, MS::ws_default__AuthorizeResponse,
    MS::ws_get__AuthorizeResponse, true};
const CallOps<cs__BootNotificationRequestV16, cs__BootNotificationResponseV16> kBootNotification{
    "BootNotification", MS::ws_serialize__BootNotificationRequest,
    MS::ws_default__BootNotificationResponse, MS::ws_get__BootNotificationResponse, false};
const CallOps<cs__DataTransferRequest, cs__DataTransferResponse> kDataTransfer{
    "DataTransfer", MS::ws_serialize__DataTransferRequest, MS::ws_default__DataTransferResponse,
    MS::ws_get__DataTransferResponse, false};
const CallOps<cs__DiagnosticsStatusNotificationRequest, cs__DiagnosticsStatusNotificationResponse>
    kDiagnosticsStatusNotification{"DiagnosticsStatusNotification",
                                   MS::ws_serialize__DiagnosticsStatusNotificationRequest,
                                   MS::ws_default__DiagnosticsStatusNotificationResponse,
                                   MS::ws_get__DiagnosticsStatusNotificationResponse, false};
const CallOps<cs__FirmwareStatusNotificationRequest, cs__FirmwareStatusNotificationResponse>
    kFirmwareStatusNotification{"FirmwareStatusNotification",
                                MS::ws_serialize__FirmwareStatusNotificationRequest,
                                MS::ws_default__FirmwareStatusNotificationResponse,
                                MS::ws_get__FirmwareStatusNotificationResponse, false};
const CallOps<cs__HeartbeatRequest, cs__HeartbeatResponse> kHeartbeat{
    "Heartbeat", MS::ws_serialize__HeartbeatRequest, MS::ws_default__HeartbeatResponse,
    MS::ws_get__HeartbeatResponse, false};
const CallOps<cs__MeterValuesRequest, cs__MeterValuesResponse> kMeterValues{
    "MeterValues", MS::ws_serialize__MeterValuesRequest, MS::ws_default__MeterValuesResponse,
    MS::ws_get__MeterValuesResponse, false};
const CallOps<cs__StartTransactionRequest, cs__StartTransactionResponse> kStartTransaction{
    "StartTransaction", MS::ws_serialize__StartTransactionRequest,
    MS::ws_default__StartTransactionResponse, MS::ws_get__StartTransactionResponse, true};
const CallOps<cs__StatusNotificationRequest, cs__StatusNotificationResponse> kStatusNotification{
    "StatusNotification", MS::ws_serialize__StatusNotificationRequest,
    MS::ws_default__StatusNotificationResponse, MS::ws_get__StatusNotificationResponse, false};
const CallOps<cs__StopTransactionRequest, cs__StopTransactionResponse> kStopTransaction{
    "StopTransaction", MS::ws_serialize__StopTransactionRequest,
    MS::ws_default__StopTransactionResponse, MS::ws_get__StopTransactionResponse, false};

}  // namespace

WebsocketClientV16::WebsocketClientV16(QObject* parent)
    : QObject(parent),
      m_socket(new WampSocketV16(this)),
      m_pduTimeout(transportTiming().defaultPduTimeoutMs.load()) {
    // Qt needs the type registered before it can carry a QWebSocket* through a queued connection.
    qRegisterMetaType<QWebSocket*>("QWebSocket*");
    connect(m_socket, &WampSocketV16::connected, this, &WebsocketClientV16::onConnected);
    connect(m_socket, &WampSocketV16::disconnected, this, &WebsocketClientV16::onDisconnected);
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&WampSocketV16::error), this,
            &WebsocketClientV16::onError);
    // Incoming calls bypass this class, so they do not disturb m_callState or the pending answer.
    connect(m_socket, &WampSocketV16::callReceived, OCPPServerThreadV16::getInstance(),
            &OCPPServerThreadV16::callReceived);
    connect(m_socket, &WampSocketV16::malformedCallReceived, OCPPServerThreadV16::getInstance(),
            &OCPPServerThreadV16::refuseMalformedCall);
    connect(m_socket, &WampSocketV16::callResultReceived, this,
            &WebsocketClientV16::onCallResultReceived);
    connect(m_socket, &WampSocketV16::callErrorReceived, this,
            &WebsocketClientV16::onCallErrorReceived);
    connect(m_socket, &WampSocketV16::socketDisconnectFailed, this,
            &WebsocketClientV16::socketDisconnectFailed);
}

WebsocketClientV16::~WebsocketClientV16() {
    // The socket is a child: deleted with this object, before any event loop could.
    disconnect(m_socket, nullptr, this, nullptr);
}

void WebsocketClientV16::open(const QNetworkRequest& request, const QString& protocol) {
    // The check may still be running for the previous socket's close; it must not report on the
    // new one.
    m_socket->startCheckDisconnection(false);
    // A forced reopen replaces a socket whose disconnect never came: nothing is connected
    // until the new socket says so.
    m_connected = false;
    // Stays false until this opening succeeds. onError() and call() use it to tell a failed
    // opening, which needs connectFailed, from the loss of a working connection.
    m_openConnected = false;
    m_socket->open(request, protocol);
    m_socket->startCheckConnection(true);
}

void WebsocketClientV16::close() {
    // The connection check ends first, since an opening given up on purpose is no longer waited
    // for. The disconnection check then runs until a connect, a disconnect or the next open()
    // stops it.
    m_socket->startCheckConnection(false);
    m_socket->close();
    m_socket->startCheckDisconnection(true);
}

void WebsocketClientV16::abort() {
    m_socket->startCheckConnection(false);
    m_socket->abort();
    m_socket->startCheckDisconnection(true);
}

void WebsocketClientV16::setPingInterval(int ms) {
    m_socket->setPingInterval(ms);
}

void WebsocketClientV16::setPDUTimeout(int ms) {
    // Applies to calls that start waiting after this; one already waiting keeps its limit.
    m_pduTimeout = ms;
}

QAbstractSocket::SocketState WebsocketClientV16::state() const {
    return m_socket->state();
}

QString WebsocketClientV16::getUUID() {
    uuid_t id;
    // uuid_unparse writes 36 characters and a terminating zero.
    char text[37];
    uuid_generate(id);
    uuid_unparse(id, text);
    return QString::fromLatin1(text);
}

bool WebsocketClientV16::waitForConnected(int msecs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // -1 means no time limit. The limit is tested before the connection, so 0 returns false
        // even when connected.
        if (msecs != -1 && clock.elapsed() >= msecs)
            return false;
        if (m_connected)
            return true;
        pollThreadEvents();
        // Tested again straight after the events, so a connection made by them does not cost
        // another wait step.
        if (m_connected)
            return true;
        waitForThreadEvents();
    }
}

bool WebsocketClientV16::waitForResponse(int msecs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (msecs != -1 && clock.elapsed() >= msecs)
            return false;
        // The answer is tested before the connection, so one that arrived just ahead of a
        // disconnect still counts.
        if (m_callState == 3)
            return true;
        // A lost connection ends the wait early instead of using up the whole timeout.
        if (!m_connected)
            return false;
        pollThreadEvents();
        if (m_callState == 3)
            return true;
        waitForThreadEvents();
    }
}

void WebsocketClientV16::sendMessage(const QString& action,
                                     const QMap<QString, QVariant>& payload) {
    // With no socket, m_callState stays 1 and call() runs into its response timeout or a
    // disconnect.
    if (!m_socket->socket())
        return;
    // The previous answer is wiped so that getCallErrorInfo() does not report an old error after a
    // successful call.
    m_response.resultUniqueId.clear();
    m_response.errorUniqueId.clear();
    m_response.errorCode.clear();
    m_response.errorDescription.clear();
    m_response.payload = QJsonObject();
    m_response.errorDetails = QJsonObject();
    // Set before sending, because the answer slots accept this id alone. Replacing it also makes a
    // late answer to an earlier call be ignored.
    m_pendingUniqueId = getUUID();
    CallMessageV16 frame(m_socket->socket(), m_pendingUniqueId, action,
                         QList<QVariant>{QVariant(payload)});
    m_lastCall = frame.sendMessage();
    WS_LOG("Message sent: %s", m_lastCall.constData());
    // The connection manager reads this state on a disconnect and holds its reconnection back
    // until the call has returned.
    m_callState = 2;
}

void WebsocketClientV16::onCallResultReceived(const QByteArray&, const QString& uniqueId,
                                              const QJsonObject& payload) {
    // The empty test keeps an answer without an id from matching before the first call has been
    // sent.
    if (uniqueId != m_pendingUniqueId || m_pendingUniqueId.isEmpty())
        return;
    // 3 is the OCPP-J type of a result and 4 that of an error; call() uses it to choose between
    // parsing the payload and mapping the error code.
    m_response.messageTypeId = 3;
    m_response.resultUniqueId = uniqueId;
    m_response.payload = payload;
    m_callState = 3;
}

void WebsocketClientV16::onCallErrorReceived(const QByteArray&, const QString& uniqueId,
                                             const QString& errorCode, const QString& errorDesc,
                                             const QJsonObject& errorDetails) {
    if (uniqueId != m_pendingUniqueId || m_pendingUniqueId.isEmpty())
        return;
    m_response.messageTypeId = 4;
    m_response.errorUniqueId = uniqueId;
    m_response.errorCode = errorCode;
    m_response.errorDescription = errorDesc;
    m_response.errorDetails = errorDetails;
    // An error also ends the wait: it is an answer, not a lost connection.
    m_callState = 3;
}

void WebsocketClientV16::onConnected() {
    WS_LOG("The Websocket is connected");
    m_connected = true;
    // Unlike m_connected, this stays true after the connection is lost, until the next open().
    m_openConnected = true;
    g_websocketConnected = true;
    m_socket->startCheckConnection(false);
    m_socket->startCheckDisconnection(false);
    m_socket->startPingPongTimer(true);
    // Sent last, so receivers find the flags and timers already settled.
    emit connected();
}

void WebsocketClientV16::onDisconnected() {
    WS_LOG("The Websocket is disconnected (SocketError=%s, CloseCode=%s,  SocketState=%s)",
           m_socket->errorString(m_socket->error()).toLatin1().constData(),
           m_socket->closeCodeString().toLatin1().constData(),
           m_socket->stateString().toLatin1().constData());
    // Makes a waitForResponse() in progress return false.
    m_connected = false;
    g_websocketConnected = false;
    m_socket->startCheckConnection(false);
    m_socket->startCheckDisconnection(false);
    m_socket->startPingPongTimer(false);
    // The receiver may sit out the reconnection delay and open a new socket inside this signal.
    // Anything placed after it could act on that new socket, so flags and timers are dealt with
    // above.
    emit disconnected();
}

// Reached from the socket's error signal and from call() when no answer came. Either way the
// connection is dropped.
void WebsocketClientV16::onError(QAbstractSocket::SocketError error) {
    WS_LOG("Websocket error occurred (SocketError=%s, SocketState=%s)",
           m_socket->errorString(error).toLatin1().constData(),
           m_socket->stateString().toLatin1().constData());
    // Both values are read before abort(), whose disconnect can lead to a nested open() that
    // resets m_openConnected and changes the count. For example, a count of 5 before and 6 after
    // means a new opening is under way and connectFailed is not sent.
    const bool failedOpening = !m_openConnected;
    const quint64 opening = m_socket->openCount();
    m_connected = false;
    g_websocketConnected = false;
    // Blocks the thread without processing events.
    QThread::msleep(static_cast<unsigned long>(transportTiming().errorPauseMs.load()));
    abort();
    // No disconnect follows a failed opening: without this nobody would try again. Not
    // when the abort's own disconnect already opened a new socket: this may run inside
    // the old socket's signal, which must not see events processed any more.
    if (failedOpening && m_socket->openCount() == opening)
        emit connectFailed();
}

// Maps an OCPP-J error code to a result value: "SecurityError" gives WEBSOCKET_SSL_ERROR. The
// comparison is case-sensitive, and a code outside the table, such as "GenericError", gives
// WEBSOCKET_UNKNOWN_ERROR. Both spellings of the occurrence code are accepted.
int WebsocketClientV16::getSocketErrorCode(const char* errorCode) {
    static const struct {
        const char* code;
        int result;
    } table[] = {
        {"NotImplemented", WEBSOCKET_SERVER_FAULT},
        {"NotSupported", WEBSOCKET_SERVER_FAULT},
        {"InternalError", WEBSOCKET_TRANSACTION_SERVER_INTERNAL_ERROR},
        {"ProtocolError", WEBSOCKET_SOCKET_ERROR},
        {"SecurityError", WEBSOCKET_SSL_ERROR},
        {"FormationViolation", WEBSOCKET_USER_ERROR},
        {"PropertyConstraintViolation", WEBSOCKET_USER_ERROR},
        {"OccurenceConstraintViolation", WEBSOCKET_USER_ERROR},
        {"OccurrenceConstraintViolation", WEBSOCKET_USER_ERROR},
        {"TypeConstraintViolation", WEBSOCKET_USER_ERROR},
    };
    if (!errorCode)
        return WEBSOCKET_UNKNOWN_ERROR;
    for (const auto& row : table)
        if (std::strcmp(errorCode, row.code) == 0)
            return row.result;
    return WEBSOCKET_UNKNOWN_ERROR;
}

// Reports the error fields of the last answer. They are cleared when the next message is sent, so
// a call that fails while waiting for the connection leaves the earlier values in place.
int WebsocketClientV16::getCallErrorInfo(QString& errorCode, QString& errorDescription,
                                         QString& errorDetails) {
    errorCode = m_response.errorCode;
    errorDescription = m_response.errorDescription;
    errorDetails =
        QString::fromUtf8(QJsonDocument(m_response.errorDetails).toJson(QJsonDocument::Compact));
    return 1;
}

template <class Request, class Response, class Ops>
int WebsocketClientV16::call(const Ops& ops, const char* action, Request* request,
                             Response* response, int timeoutMs) {
    // Starts as a failure, so a parser that does not set it yields WEBSOCKET_DATADECODING_ERROR.
    OCPP_ERROR_v16 codecError = OCPP_ERROR_v16::UNKNOWN;
    const QString name = QString::fromLatin1(action ? action : ops.action);
    if (!request || !response) {
        WS_LOG("%s - no request or response record", ops.action);
        return WEBSOCKET_UNKNOWN_ERROR;
    }
    // State 1 still lets a disconnect trigger an immediate reconnection, which the connection wait
    // below depends on; state 2 would postpone it until after the call.
    m_callState = 1;
    // Serialised before any wait, so events handled meanwhile cannot change what is sent.
    const MS::Payload map = ops.serialize(request);
    if (ops.initialiseBeforeSend)
        ops.initialise(response);

    int result;
    // On failure the result is held back while connectFailed is handled, which with reconnection
    // on includes the whole reconnection delay.
    if (!waitForConnected(transportTiming().connectWaitMs.load())) {
        const quint64 opening = m_socket->openCount();
        m_socket->abort();
        result = WEBSOCKET_SOCKET_TIMEOUT;
        // One reconnection per failure: not when the abort's disconnect already opened
        // the next socket.
        if (!m_openConnected && m_socket->openCount() == opening)
            emit connectFailed();
    } else {
        sendMessage(name, map);
        // Remembers which opening carried the message, so that a later failure does not tear down
        // a newer connection.
        const quint64 sentOn = m_socket->openCount();
        // 0 selects the general PDU timeout: 5000 waits 5000 ms, 0 waits m_pduTimeout, and -1
        // waits until an answer or a disconnect.
        const int answerTimeout = timeoutMs != 0 ? timeoutMs : m_pduTimeout;
        // State 3 is tested first so that an answer already in is not lost to the timeout test at
        // the start of waitForResponse().
        if (m_callState != 3 && !waitForResponse(answerTimeout)) {
            // A connection opened again meanwhile (reconnection) is not this call's.
            if (m_socket->openCount() == sentOn)
                onError(QAbstractSocket::UnknownSocketError);
            else
                WS_LOG("%s - the connection of the call was replaced", ops.action);
            result = WEBSOCKET_SOCKET_ERROR;
        } else if (m_response.messageTypeId == 3) {
            // Defaults go in just before parsing, so a field the parser leaves alone holds its
            // default.
            if (!ops.initialiseBeforeSend)
                ops.initialise(response);
            ops.parse(m_response.payload, response, &codecError);
            result =
                codecError == OCPP_ERROR_v16::NONE ? WEBSOCKET_OK : WEBSOCKET_DATADECODING_ERROR;
        } else {
            // The response record is not parsed here; the text and details of the error remain
            // available through getCallErrorInfo().
            result = getSocketErrorCode(m_response.errorCode.toLatin1().constData());
        }
    }
    // Reset after the error handling above, which relies on the state of the running call.
    m_callState = 0;
    return result;
}

int WebsocketClientV16::ws_call___cs__Authorize(const char* action, cs__AuthorizeRequest* request,
                                                cs__AuthorizeResponseV16* response, int timeoutMs) {
    return call(kAuthorize, action, request, response, timeoutMs);
}

// The name selects the codec row: Heartbeat uses kHeartbeat. The 0 stands for the general PDU
// timeout; Authorize is written out above because it can bring its own.
#define WS_CALL(Name, Request, Response)                                               \
    int WebsocketClientV16::ws_call___cs__##Name(const char* action, Request* request, \
                                                 Response* response) {                 \
        return call(k##Name, action, request, response, 0);                            \
    }
// A call added to this list needs a matching k row above, or this expansion does not compile.
OCPP_CLIENT_CALLS_V16(WS_CALL)
