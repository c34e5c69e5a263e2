#include "postmessagev16.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ocppclientthreadv16.h"
#include "ocppservicethreadv16.h"
#include "qv_file.h"
#include "qv_string.h"

namespace {

// Builds a record of the command (all zero, texts empty), lets fill set its fields and
// queues it on the worker.
template <class Fill>
int postClient(OCPPClientThreadV16* thread, ClientThreadCommand command, Fill&& fill) {
    if (!thread)
        return 0;
    ClientThreadData_v16 record;
    record.command = command;
    fill(record);
    thread->enqueue(record);
    return 0;
}

int postClient(OCPPClientThreadV16* thread, ClientThreadCommand command) {
    return postClient(thread, command, [](ClientThreadData_v16&) {});
}

template <class Fill>
int postService(OCPPServiceThreadV16* thread, ServiceThreadCommand command, Fill&& fill) {
    if (!thread)
        return 0;
    ServiceThreadData_v16 record;
    std::memset(&record, 0, sizeof record);
    record.command = command;
    fill(record);
    thread->enqueue(record);
    return 0;
}

int postService(OCPPServiceThreadV16* thread, ServiceThreadCommand command) {
    return postService(thread, command, [](ServiceThreadData_v16&) {});
}

ServiceThreadTime_v16 recordTime(const timeval& t) {
    return {static_cast<int32_t>(t.tv_sec), static_cast<int32_t>(t.tv_usec)};
}

}  // namespace

void fillStatusNotificationReq_v16(StatusNotificationReqStruct_v16& out, int connectorId,
                                   int errorCode, int status, timeval timestamp, const char* info,
                                   const char* vendorId, const char* vendorErrorCode) {
    out.connectorId = connectorId;
    out.errorCode = errorCode;
    out.status = status;
    out.timestamp = timestamp;
    qv_copy_field(out.info, info);
    qv_copy_field(out.vendorId, vendorId);
    qv_copy_field(out.vendorErrorCode, vendorErrorCode);
}

PostMessageV16::PostMessageV16(QObject* parent) : QObject(parent) {}

// ---- Client thread ----

int PostMessageV16::postSendAuthorize(OCPPClientThreadV16* thread, int timeoutMs, int connectorId,
                                      const QString& idTag, quint32 sequence) {
    return postClient(thread, CLIENT_THREAD_AUTHORIZE, [&](ClientThreadData_v16& r) {
        r.integerArgument = timeoutMs;
        r.authorizeConnector = connectorId;
        r.idTag = idTag;
        r.authorizeSequence = sequence;
    });
}

int PostMessageV16::postSendBootNotification(OCPPClientThreadV16* thread,
                                             const BootNotificationReqStruct_v16& request,
                                             bool force) {
    return postClient(thread, CLIENT_THREAD_BOOT_NOTIFICATION, [&](ClientThreadData_v16& r) {
        r.bootRequest = request;
        r.force = force;
    });
}

int PostMessageV16::postSendDiagnosticsStatusNotification(OCPPClientThreadV16* thread,
                                                          cs__DiagnosticsStatus status) {
    return postClient(thread, CLIENT_THREAD_DIAGNOSTICS_STATUS_NOTIFICATION,
                      [&](ClientThreadData_v16& r) { r.diagnosticsStatus = status; });
}

int PostMessageV16::postSendFirmwareStatusNotification(OCPPClientThreadV16* thread,
                                                       cs__FirmwareStatus status) {
    return postClient(thread, CLIENT_THREAD_FIRMWARE_STATUS_NOTIFICATION,
                      [&](ClientThreadData_v16& r) { r.firmwareStatus = status; });
}

int PostMessageV16::postHeartbeat(OCPPClientThreadV16* thread) {
    return postClient(thread, CLIENT_THREAD_HEARTBEAT);
}

int PostMessageV16::postSendTransactionRelatedMessage(OCPPClientThreadV16* thread) {
    return postClient(thread, CLIENT_THREAD_START_TRANSACTION);
}

int PostMessageV16::postSendStatusNotification(OCPPClientThreadV16* thread, int connectorId,
                                               int errorCode, const char* info, int status,
                                               timeval timestamp, const char* vendorId,
                                               const char* vendorErrorCode) {
    return postClient(thread, CLIENT_THREAD_STATUS_NOTIFICATION, [&](ClientThreadData_v16& r) {
        fillStatusNotificationReq_v16(r.statusRequest, connectorId, errorCode, status, timestamp,
                                      info, vendorId, vendorErrorCode);
    });
}

int PostMessageV16::postSendDataTransfer(OCPPClientThreadV16* thread, const char* vendorId,
                                         const char* messageId, const char* data) {
    return postClient(thread, CLIENT_THREAD_DATA_TRANSFER, [&](ClientThreadData_v16& r) {
        DataTransferReqStruct_v16& d = r.dataTransferRequest;
        qv_copy_field(d.vendorId, vendorId);
        qv_copy_field(d.messageId, messageId);
        qv_copy_field(d.data, data);
    });
}

int PostMessageV16::postSetPingInterval(OCPPClientThreadV16* thread, int ms) {
    return postClient(thread, CLIENT_THREAD_SET_PING_INTERVAL,
                      [&](ClientThreadData_v16& r) { r.pingInterval = ms; });
}

int PostMessageV16::postSetHttpSecure(OCPPClientThreadV16* thread, bool secure) {
    return postClient(thread, CLIENT_THREAD_SET_HTTP_SECURE,
                      [&](ClientThreadData_v16& r) { r.secure = secure; });
}

int PostMessageV16::postSetAuthenticationUserId(OCPPClientThreadV16* thread,
                                                const QString& userId) {
    return postClient(thread, CLIENT_THREAD_SET_USER_ID,
                      [&](ClientThreadData_v16& r) { r.userId = userId; });
}

int PostMessageV16::postSetAuthenticationPassword(OCPPClientThreadV16* thread,
                                                  const QString& password) {
    return postClient(thread, CLIENT_THREAD_SET_PASSWORD,
                      [&](ClientThreadData_v16& r) { r.password = password; });
}

int PostMessageV16::postSetHeader(OCPPClientThreadV16* thread, int item, const QString& value) {
    return postClient(thread, CLIENT_THREAD_SET_HEADER, [&](ClientThreadData_v16& r) {
        r.headerItem = item;
        r.headerValue = value;
    });
}

int PostMessageV16::postSetPDUTimeout(OCPPClientThreadV16* thread, int ms) {
    return postClient(thread, CLIENT_THREAD_SET_PDU_TIMEOUT,
                      [&](ClientThreadData_v16& r) { r.pduTimeout = ms; });
}

int PostMessageV16::postNetworkStatusChanged(OCPPClientThreadV16* thread,
                                             NetworkConnectionStatus status) {
    return postClient(thread, CLIENT_THREAD_NETWORK_STATUS,
                      [&](ClientThreadData_v16& r) { r.networkStatus = status; });
}

int PostMessageV16::postGetWebSocketState(OCPPClientThreadV16* thread) {
    return postClient(thread, CLIENT_THREAD_GET_WEBSOCKET_STATE);
}

int PostMessageV16::postCheckNetworkState(OCPPClientThreadV16* thread, int rebootSettingTime) {
    return postClient(thread, CLIENT_THREAD_CHECK_NETWORK_STATE,
                      [&](ClientThreadData_v16& r) { r.integerArgument = rebootSettingTime; });
}

// ---- Service thread ----

int PostMessageV16::postServiceReady(OCPPServiceThreadV16* thread) {
    return postService(thread, SERVICE_THREAD_SERVICE_READY);
}

int PostMessageV16::postChargingReady(OCPPServiceThreadV16* thread) {
    return postService(thread, SERVICE_THREAD_CHARGING_READY);
}

int PostMessageV16::postUnlockConnector(OCPPServiceThreadV16* thread, int connectorId,
                                        int terminateValue) {
    return postService(thread, SERVICE_THREAD_TERMINATE_TRANSACTION, [&](ServiceThreadData_v16& r) {
        r.connector = connectorId;
        r.terminateReason = terminateValue;
    });
}

int PostMessageV16::postReset(OCPPServiceThreadV16* thread, int resetType, bool resetFlag) {
    return postService(thread, SERVICE_THREAD_RESET, [&](ServiceThreadData_v16& r) {
        r.resetType = resetType;
        r.resetFlag = resetFlag;
    });
}

int PostMessageV16::postChangeAvailability(OCPPServiceThreadV16* thread) {
    return postService(thread, SERVICE_THREAD_CHANGE_AVAILABILITY);
}

int PostMessageV16::postRetrieveFirmware(OCPPServiceThreadV16* thread, const char* location,
                                         int* retries, int* retryInterval, timeval* retrieveDate,
                                         int firmwareInt, bool firmwareFlag) {
    return postService(thread, SERVICE_THREAD_RETRIEVE_FIRMWARE, [&](ServiceThreadData_v16& r) {
        qv_copy_field(r.location, location);
        r.retries = retries ? *retries : 0;
        r.retryInterval = retryInterval ? *retryInterval : 0;
        if (retrieveDate)
            r.retrieveDate = recordTime(*retrieveDate);
        r.firmwareCounter = firmwareInt;
        r.newJob = firmwareFlag;
    });
}

int PostMessageV16::postChargeConfiguration(OCPPServiceThreadV16* thread, int table, int key,
                                            const char* value) {
    return postService(thread, SERVICE_THREAD_STORE_PROPERTY, [&](ServiceThreadData_v16& r) {
        r.propertyTable = table;
        r.propertyKey = key;
        qv_copy_field(r.propertyValue, value);
    });
}

int PostMessageV16::postRemoteStartTransaction(OCPPServiceThreadV16* thread, int connectorId,
                                               const char* idTag, int reason) {
    return postService(thread, SERVICE_THREAD_REMOTE_START, [&](ServiceThreadData_v16& r) {
        r.sessionConnector = connectorId;
        qv_copy_field(r.sessionIdTag, idTag);
        r.sessionReason = reason;
    });
}

int PostMessageV16::postRemoteStopTransaction(OCPPServiceThreadV16* thread, int connectorId,
                                              const char* idTag, int reason) {
    return postService(thread, SERVICE_THREAD_REMOTE_STOP, [&](ServiceThreadData_v16& r) {
        r.sessionConnector = connectorId;
        qv_copy_field(r.sessionIdTag, idTag);
        r.sessionReason = reason;
    });
}

int PostMessageV16::postChargingResponse(OCPPServiceThreadV16* thread, int mode, int connectorId,
                                         bool flag1, bool flag2) {
    return postService(thread, SERVICE_THREAD_CHARGING_RESPONSE, [&](ServiceThreadData_v16& r) {
        r.chargingMode = mode;
        r.responseConnector = connectorId;
        r.responseFlag1 = flag1;
        r.responseFlag2 = flag2;
    });
}

int PostMessageV16::postControlBoardBoot(OCPPServiceThreadV16* thread) {
    return postService(thread, SERVICE_THREAD_CONTROLBOARD_BOOT);
}

int PostMessageV16::postReserveConnector(OCPPServiceThreadV16* thread, int connectorId,
                                         timeval expiry, const char* idTag, const char* parentIdTag,
                                         int reservationId) {
    return postService(thread, SERVICE_THREAD_RESERVE_CONNECTOR, [&](ServiceThreadData_v16& r) {
        r.reservationConnector = connectorId;
        r.reservationExpiry = expiry;
        qv_copy_field(r.reservationIdTag, idTag);
        qv_copy_field(r.reservationParentIdTag, parentIdTag);
        r.reservationId = reservationId;
    });
}

int PostMessageV16::postCancelReservation(OCPPServiceThreadV16* thread) {
    return postService(thread, SERVICE_THREAD_CANCEL_RESERVATION);
}

void PostMessageV16::postVaildCardToNFCManager(const char* idTag) {
    if (!idTag)
        return;
    char path[128];
    std::snprintf(path, sizeof path, "%s/%s", "/mnt/config/qv/log/", "validcard.txt");
    qv_replace_file(path, std::string(idTag) + "\n");
}

void PostMessageV16::postResetResultToWeb(bool ok) {
    qv_replace_file("/tmp/webreboot-resp", ok ? "SUCCESS\n" : "FAILED\n");
}
