// The client facade through which the OCPP client thread reaches the central system: the
// transport chosen by ProtocolItem behind OCPPClientServiceImplement_v16. Created on the
// OCPP client thread and used only there. Without an implementation the calls return -1.
#pragma once

#include <QObject>
#include <memory>

#include "ocppclientserviceimplement_v16.h"

class OCPPClientServiceV16 : public QObject {
    Q_OBJECT
public:
    OCPPClientServiceV16(ProtocolItem item, OCPPClientThreadV16* clientThread, bool autoReconnect,
                         QObject* parent = nullptr);
    // Deletes the service object once, then the implementation.
    ~OCPPClientServiceV16() override;

    void initialize(ProtocolItem item, OCPPClientThreadV16* clientThread, bool autoReconnect);
    // The transport's service object (the connection manager), or null.
    QObject* service() const { return m_service; }

    int prepareRequest(OCPPClientServiceData_v16* data);
    void freeRequest(OCPPClientServiceData_v16* data);
    void printFault(OCPPClientServiceData_v16* data);
    void setPingInterval(int ms);
    void setPDUTimeout(int ms);
    void onNetworkStatusChanged(NetworkConnectionStatus status, OCPPClientServiceData_v16* data);
    int getWebSocketState();
    int getCallErrorInfo(QString& errorCode, QString& errorDescription, QString& errorDetails);
    int call___cs__Authorize(OCPPClientServiceData_v16* data, cs__AuthorizeRequest* request,
                             cs__AuthorizeResponseV16* response, int timeoutMs);
#define OCPP_CLIENT_MEMBER_V16(Name, Request, Response) \
    OCPP_CLIENT_CALL_DECL_V16(Name, Request, Response);
    OCPP_CLIENT_CALLS_V16(OCPP_CLIENT_MEMBER_V16)
#undef OCPP_CLIENT_MEMBER_V16

private:
    QObject* m_service = nullptr;
    std::unique_ptr<OCPPClientServiceImplement_v16> m_impl;
};
