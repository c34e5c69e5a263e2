// The charge point's calls that take a request and a response record, in the order of the
// client seam (StatusNotification before MeterValues): X(Name, Request, Response).
// Authorize, which also takes a time-out, comes first and is written out by each user.
#pragma once

#define OCPP_CLIENT_CALLS_V16(X)                                                         \
    X(BootNotification, cs__BootNotificationRequestV16, cs__BootNotificationResponseV16) \
    X(DataTransfer, cs__DataTransferRequest, cs__DataTransferResponse)                   \
    X(DiagnosticsStatusNotification, cs__DiagnosticsStatusNotificationRequest,           \
      cs__DiagnosticsStatusNotificationResponse)                                         \
    X(FirmwareStatusNotification, cs__FirmwareStatusNotificationRequest,                 \
      cs__FirmwareStatusNotificationResponse)                                            \
    X(Heartbeat, cs__HeartbeatRequest, cs__HeartbeatResponse)                            \
    X(StatusNotification, cs__StatusNotificationRequest, cs__StatusNotificationResponse) \
    X(MeterValues, cs__MeterValuesRequest, cs__MeterValuesResponse)                      \
    X(StartTransaction, cs__StartTransactionRequest, cs__StartTransactionResponse)       \
    X(StopTransaction, cs__StopTransactionRequest, cs__StopTransactionResponse)

// Declares call___cs__<Name>(data, request, response) with the given prefix and suffix.
#define OCPP_CLIENT_CALL_DECL_V16(Name, Request, Response) \
    int call___cs__##Name(OCPPClientServiceData_v16* data, Request* request, Response* response)
