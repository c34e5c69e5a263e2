/*
 * Passes the OCPP client's operations on to one WebsocketClientServiceV16, which initialize()
 * creates and the other methods reach through m_service. initialize() has to run first: until then
 * the void operations return at once, prepareRequest and the two queries give 0, and the calls
 * give -1.
 */
#include "websocketclientserviceimplv16.h"

#include "websocketclientservicev16.h"

QObject* WebsocketClientServiceImplV16::initialize(OCPPClientThreadV16* clientThread,
                                                   bool autoReconnect, QObject* parent) {
    // The first call's arguments win: later calls return the same object and ignore their own. A
    // parent deletes that object, so it must outlive the last use of this forwarder.
    if (!m_service)
        m_service = new WebsocketClientServiceV16(clientThread, autoReconnect, parent);
    return m_service;
}

int WebsocketClientServiceImplV16::prepareRequest(OCPPClientServiceData_v16* data) {
    // 0 marks the missing service; the service itself answers 1, even for a null record.
    return m_service ? m_service->prepareRequest(data) : 0;
}

void WebsocketClientServiceImplV16::freeRequest(OCPPClientServiceData_v16* data) {
    if (m_service)
        m_service->freeRequest(data);
}

void WebsocketClientServiceImplV16::printFault(OCPPClientServiceData_v16* data) {
    if (m_service)
        m_service->printFault(data);
}

void WebsocketClientServiceImplV16::setPingInterval(int ms) {
    if (m_service)
        m_service->setPingInterval(ms);
}

void WebsocketClientServiceImplV16::setPDUTimeout(int ms) {
    if (m_service)
        m_service->setPDUTimeout(ms);
}

void WebsocketClientServiceImplV16::onNetworkStatusChanged(NetworkConnectionStatus status,
                                                           OCPPClientServiceData_v16* data) {
    if (m_service)
        m_service->onNetworkStatusChanged(status, data);
}

int WebsocketClientServiceImplV16::getWebSocketState() {
    return m_service ? m_service->getWebSocketState() : 0;
}

int WebsocketClientServiceImplV16::getCallErrorInfo(QString& errorCode, QString& errorDescription,
                                                    QString& errorDetails) {
    // With 0 the three strings keep what the caller put in them.
    return m_service ? m_service->getCallErrorInfo(errorCode, errorDescription, errorDetails) : 0;
}

int WebsocketClientServiceImplV16::call___cs__Authorize(OCPPClientServiceData_v16* data,
                                                        cs__AuthorizeRequest* request,
                                                        cs__AuthorizeResponseV16* response,
                                                        int timeoutMs) {
    return m_service ? m_service->call___cs__Authorize(data, request, response, timeoutMs) : -1;
}

// Authorize is written out above because it takes a timeout, which this macro's shape lacks. The
// -1 differs from the 11 that the service returns when it has no client.
#define FORWARD_CALL(Name, Request, Response)                                                    \
    int WebsocketClientServiceImplV16::call___cs__##Name(OCPPClientServiceData_v16* data,        \
                                                         Request* request, Response* response) { \
        return m_service ? m_service->call___cs__##Name(data, request, response) : -1;           \
    }

OCPP_CLIENT_CALLS_V16(FORWARD_CALL)
