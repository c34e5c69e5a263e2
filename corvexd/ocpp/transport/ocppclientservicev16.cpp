/*
 * Forwards each operation to the transport implementation, if there is one. initialize decides
 * whether one exists; until then, and after a switch to PROTOCOL_NONE, the operations fall back to
 * fixed results. The facade owns the implementation, and it is also the QObject parent of the
 * service object that the implementation returns.
 */
#include "ocppclientservicev16.h"

#include "websocketclientserviceimplv16.h"

OCPPClientServiceV16::OCPPClientServiceV16(ProtocolItem item, OCPPClientThreadV16* clientThread,
                                           bool autoReconnect, QObject* parent)
    : QObject(parent) {
    initialize(item, clientThread, autoReconnect);
}

// The service object goes first, while the implementation that made it still exists. Left to the
// QObject base class, it would be deleted as a child only after m_impl was gone.
OCPPClientServiceV16::~OCPPClientServiceV16() {
    delete m_service;
    m_service = nullptr;
    m_impl.reset();
}

void OCPPClientServiceV16::initialize(ProtocolItem item, OCPPClientThreadV16* clientThread,
                                      bool autoReconnect) {
    // Takes the transport down in the destructor's order and leaves both pointers null, so a later
    // call with PROTOCOL_OCPP16J can build it anew.
    if (item == PROTOCOL_NONE) {
        delete m_service;
        m_service = nullptr;
        m_impl.reset();
    } else if (item == PROTOCOL_OCPP16J) {
        // A repeated call keeps the existing implementation but runs its initialize again and
        // stores the result. An item other than these two changes nothing.
        if (!m_impl)
            m_impl = std::make_unique<WebsocketClientServiceImplV16>();
        m_service = m_impl->initialize(clientThread, autoReconnect, this);
    }
}

int OCPPClientServiceV16::prepareRequest(OCPPClientServiceData_v16* data) {
    // Without an implementation this gives 0, unlike the -1 of the calls below, so 0 here does not
    // show that a transport exists.
    return m_impl ? m_impl->prepareRequest(data) : 0;
}

void OCPPClientServiceV16::freeRequest(OCPPClientServiceData_v16* data) {
    if (m_impl)
        m_impl->freeRequest(data);
}

void OCPPClientServiceV16::printFault(OCPPClientServiceData_v16* data) {
    if (m_impl)
        m_impl->printFault(data);
}

void OCPPClientServiceV16::setPingInterval(int ms) {
    if (m_impl)
        m_impl->setPingInterval(ms);
}

void OCPPClientServiceV16::setPDUTimeout(int ms) {
    if (m_impl)
        m_impl->setPDUTimeout(ms);
}

void OCPPClientServiceV16::onNetworkStatusChanged(NetworkConnectionStatus status,
                                                  OCPPClientServiceData_v16* data) {
    if (m_impl)
        m_impl->onNetworkStatusChanged(status, data);
}

int OCPPClientServiceV16::getWebSocketState() {
    return m_impl ? m_impl->getWebSocketState() : 0;
}

int OCPPClientServiceV16::getCallErrorInfo(QString& errorCode, QString& errorDescription,
                                           QString& errorDetails) {
    // Without an implementation the three strings keep what the caller put in them.
    return m_impl ? m_impl->getCallErrorInfo(errorCode, errorDescription, errorDetails) : 0;
}

int OCPPClientServiceV16::call___cs__Authorize(OCPPClientServiceData_v16* data,
                                               cs__AuthorizeRequest* request,
                                               cs__AuthorizeResponseV16* response, int timeoutMs) {
    return m_impl ? m_impl->call___cs__Authorize(data, request, response, timeoutMs) : -1;
}

// Defines one forwarding method for each entry of OCPP_CLIENT_CALLS_V16; the entry Heartbeat
// becomes call___cs__Heartbeat. The interface and the class declare their methods from the same
// list, so an added entry must also be implemented by the transport.
#define FORWARD_CALL(Name, Request, Response)                                                      \
    int OCPPClientServiceV16::call___cs__##Name(OCPPClientServiceData_v16* data, Request* request, \
                                                Response* response) {                              \
        return m_impl ? m_impl->call___cs__##Name(data, request, response) : -1;                   \
    }

OCPP_CLIENT_CALLS_V16(FORWARD_CALL)
