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
    int call___cs__BootNotification(OCPPClientServiceData_v16* data,
                                    cs__BootNotificationRequestV16* request,
                                    cs__BootNotificationResponseV16* response) override;
    int call___cs__DataTransfer(OCPPClientServiceData_v16* data, cs__DataTransferRequest* request,
                                cs__DataTransferResponse* response) override;
    int call___cs__DiagnosticsStatusNotification(
        OCPPClientServiceData_v16* data, cs__DiagnosticsStatusNotificationRequest* request,
        cs__DiagnosticsStatusNotificationResponse* response) override;
    int call___cs__FirmwareStatusNotification(
        OCPPClientServiceData_v16* data, cs__FirmwareStatusNotificationRequest* request,
        cs__FirmwareStatusNotificationResponse* response) override;
    int call___cs__Heartbeat(OCPPClientServiceData_v16* data, cs__HeartbeatRequest* request,
                             cs__HeartbeatResponse* response) override;
    int call___cs__StatusNotification(OCPPClientServiceData_v16* data,
                                      cs__StatusNotificationRequest* request,
                                      cs__StatusNotificationResponse* response) override;
    int call___cs__MeterValues(OCPPClientServiceData_v16* data, cs__MeterValuesRequest* request,
                               cs__MeterValuesResponse* response) override;
    int call___cs__StartTransaction(OCPPClientServiceData_v16* data,
                                    cs__StartTransactionRequest* request,
                                    cs__StartTransactionResponse* response) override;
    int call___cs__StopTransaction(OCPPClientServiceData_v16* data,
                                   cs__StopTransactionRequest* request,
                                   cs__StopTransactionResponse* response) override;

private:
    WebsocketClientServiceV16* m_service = nullptr;  // not owned
};
