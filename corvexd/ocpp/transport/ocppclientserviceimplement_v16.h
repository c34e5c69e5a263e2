// The seam between the OCPP client facade and a transport: the nineteen operations the
// facade forwards. Every operation runs on the OCPP client thread.
#pragma once

#include <QString>

#include "coretypes.h"
#include "ocppclientservicedata_v16.h"
#include "ocpppayload_v16.h"

class OCPPClientThreadV16;
class QObject;

class OCPPClientServiceImplement_v16 {
public:
    virtual ~OCPPClientServiceImplement_v16() = default;

    // Returns the transport's service object; its owner is parent.
    virtual QObject* initialize(OCPPClientThreadV16* clientThread, bool autoReconnect,
                                QObject* parent) = 0;
    virtual int prepareRequest(OCPPClientServiceData_v16* data) = 0;
    virtual void freeRequest(OCPPClientServiceData_v16* data) = 0;
    virtual void printFault(OCPPClientServiceData_v16* data) = 0;
    virtual void setPingInterval(int ms) = 0;
    virtual void setPDUTimeout(int ms) = 0;
    virtual void onNetworkStatusChanged(NetworkConnectionStatus status,
                                        OCPPClientServiceData_v16* data) = 0;
    virtual int getWebSocketState() = 0;
    virtual int getCallErrorInfo(QString& errorCode, QString& errorDescription,
                                 QString& errorDetails) = 0;
    virtual int call___cs__Authorize(OCPPClientServiceData_v16* data, cs__AuthorizeRequest* request,
                                     cs__AuthorizeResponseV16* response, int timeoutMs) = 0;
    virtual int call___cs__BootNotification(OCPPClientServiceData_v16* data,
                                            cs__BootNotificationRequestV16* request,
                                            cs__BootNotificationResponseV16* response) = 0;
    virtual int call___cs__DataTransfer(OCPPClientServiceData_v16* data,
                                        cs__DataTransferRequest* request,
                                        cs__DataTransferResponse* response) = 0;
    virtual int call___cs__DiagnosticsStatusNotification(
        OCPPClientServiceData_v16* data, cs__DiagnosticsStatusNotificationRequest* request,
        cs__DiagnosticsStatusNotificationResponse* response) = 0;
    virtual int call___cs__FirmwareStatusNotification(
        OCPPClientServiceData_v16* data, cs__FirmwareStatusNotificationRequest* request,
        cs__FirmwareStatusNotificationResponse* response) = 0;
    virtual int call___cs__Heartbeat(OCPPClientServiceData_v16* data, cs__HeartbeatRequest* request,
                                     cs__HeartbeatResponse* response) = 0;
    virtual int call___cs__StatusNotification(OCPPClientServiceData_v16* data,
                                              cs__StatusNotificationRequest* request,
                                              cs__StatusNotificationResponse* response) = 0;
    virtual int call___cs__MeterValues(OCPPClientServiceData_v16* data,
                                       cs__MeterValuesRequest* request,
                                       cs__MeterValuesResponse* response) = 0;
    virtual int call___cs__StartTransaction(OCPPClientServiceData_v16* data,
                                            cs__StartTransactionRequest* request,
                                            cs__StartTransactionResponse* response) = 0;
    virtual int call___cs__StopTransaction(OCPPClientServiceData_v16* data,
                                           cs__StopTransactionRequest* request,
                                           cs__StopTransactionResponse* response) = 0;
};
