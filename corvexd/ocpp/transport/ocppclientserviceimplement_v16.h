// The seam between the OCPP client facade and a transport: the nineteen operations the
// facade forwards. Every operation runs on the OCPP client thread.
#pragma once

#include <QString>

#include "coretypes.h"
#include "ocppclientcalls_v16.h"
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
#define OCPP_CLIENT_PURE_V16(Name, Request, Response) \
    virtual OCPP_CLIENT_CALL_DECL_V16(Name, Request, Response) = 0;
    OCPP_CLIENT_CALLS_V16(OCPP_CLIENT_PURE_V16)
#undef OCPP_CLIENT_PURE_V16
};
