// The OCPP-J implementation of the client seam: creates the connection manager (owned by
// the facade, which is its parent) and forwards every operation to it.
#pragma once

#include "ocppclientserviceimplement_v16.h"

class WebsocketClientServiceV16;

class WebsocketClientServiceImplV16 : public OCPPClientServiceImplement_v16 {
public:
    // Creates the connection manager on the first call; every call returns it.
    QObject* initialize(OCPPClientThreadV16* clientThread, bool autoReconnect,
                        QObject* parent) override;
    int prepareRequest(OCPPClientServiceData_v16* data) override;
    void freeRequest(OCPPClientServiceData_v16* data) override;
    void printFault(OCPPClientServiceData_v16* data) override;
    void setPingInterval(int ms) override;
    void setPDUTimeout(int ms) override;
    void onNetworkStatusChanged(NetworkConnectionStatus status,
                                OCPPClientServiceData_v16* data) override;
    int getWebSocketState() override;
    int getCallErrorInfo(QString& errorCode, QString& errorDescription,
                         QString& errorDetails) override;
    int call___cs__Authorize(OCPPClientServiceData_v16* data, cs__AuthorizeRequest* request,
                             cs__AuthorizeResponseV16* response, int timeoutMs) override;
#define OCPP_CLIENT_MEMBER_V16(Name, Request, Response) \
    OCPP_CLIENT_CALL_DECL_V16(Name, Request, Response) override;
    OCPP_CLIENT_CALLS_V16(OCPP_CLIENT_MEMBER_V16)
#undef OCPP_CLIENT_MEMBER_V16

private:
    WebsocketClientServiceV16* m_service = nullptr;  // not owned
};
