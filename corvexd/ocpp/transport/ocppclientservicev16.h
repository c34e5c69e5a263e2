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
    int call___cs__BootNotification(OCPPClientServiceData_v16* data,
                                    cs__BootNotificationRequestV16* request,
                                    cs__BootNotificationResponseV16* response);
    int call___cs__DataTransfer(OCPPClientServiceData_v16* data, cs__DataTransferRequest* request,
                                cs__DataTransferResponse* response);
    int call___cs__DiagnosticsStatusNotification(
        OCPPClientServiceData_v16* data, cs__DiagnosticsStatusNotificationRequest* request,
        cs__DiagnosticsStatusNotificationResponse* response);
    int call___cs__FirmwareStatusNotification(OCPPClientServiceData_v16* data,
                                              cs__FirmwareStatusNotificationRequest* request,
                                              cs__FirmwareStatusNotificationResponse* response);
    int call___cs__Heartbeat(OCPPClientServiceData_v16* data, cs__HeartbeatRequest* request,
                             cs__HeartbeatResponse* response);
    int call___cs__StatusNotification(OCPPClientServiceData_v16* data,
                                      cs__StatusNotificationRequest* request,
                                      cs__StatusNotificationResponse* response);
    int call___cs__MeterValues(OCPPClientServiceData_v16* data, cs__MeterValuesRequest* request,
                               cs__MeterValuesResponse* response);
    int call___cs__StartTransaction(OCPPClientServiceData_v16* data,
                                    cs__StartTransactionRequest* request,
                                    cs__StartTransactionResponse* response);
    int call___cs__StopTransaction(OCPPClientServiceData_v16* data,
                                   cs__StopTransactionRequest* request,
                                   cs__StopTransactionResponse* response);

private:
    QObject* m_service = nullptr;
    std::unique_ptr<OCPPClientServiceImplement_v16> m_impl;
};
