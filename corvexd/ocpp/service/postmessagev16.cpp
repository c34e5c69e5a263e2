/*
 * Packs a call's arguments into a local record tagged with a command and hands it to one of two
 * worker queues, or answers the web interface directly. Posts to the workers go through postClient
 * or postService, which share one shape: check the worker, build the record, let the poster's
 * lambda set its fields, enqueue. Answers to the web interface involve no worker: they are built
 * and sent, or written to a file, on the caller's own thread. Only the message queue answers can
 * return something other than 0, because sendWebUIResponse passes on whether the send worked.
 */
#include "postmessagev16.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "databasepropertyv16.h"
#include "ipc.h"
#include "ocppclientthreadv16.h"
#include "ocppservicethreadv16.h"
#include "ocppservicev16.h"
#include "qv_file.h"
#include "qv_string.h"
#include "unit_config.h"

namespace {

// Builds a record of the command (all zero, texts empty), lets fill set its fields and
// queues it on the worker.
template <class Fill>
int postClient(OCPPClientThreadV16* thread, ClientThreadCommand command, Fill&& fill) {
    // A null worker also gives 0, so the result does not tell a caller whether anything was
    // queued.
    if (!thread)
        return 0;
    // Not cleared with memset, unlike the service record: this one takes QString values such as
    // idTag and password, and overwriting those objects with zero bytes would break them.
    ClientThreadData_v16 record;
    record.command = command;
    // fill runs here, before the poster returns, which is why the posters' lambdas may capture
    // their parameters by reference. Keeping a lambda for later would leave those references
    // dangling.
    fill(record);
    // The record dies when this function returns, so the queue must hold its own copy by the time
    // enqueue is done.
    thread->enqueue(record);
    return 0;
}

// For commands that carry no data: the empty lambda leaves everything but the command as the
// record was built.
int postClient(OCPPClientThreadV16* thread, ClientThreadCommand command) {
    return postClient(thread, command, [](ClientThreadData_v16&) {});
}

// The same steps as postClient for the service worker's record, except that the record is cleared
// by hand first.
template <class Fill>
int postService(OCPPServiceThreadV16* thread, ServiceThreadCommand command, Fill&& fill) {
    if (!thread)
        return 0;
    ServiceThreadData_v16 record;
    // Fields a poster leaves alone must read as zero, and postRetrieveFirmware relies on this when
    // it gets no date. The memset is valid only while the record holds plain data, so texts go in
    // as bounded character arrays; a QString or std::string member must not be added.
    std::memset(&record, 0, sizeof record);
    // Set after the memset, which would otherwise wipe the command.
    record.command = command;
    fill(record);
    thread->enqueue(record);
    return 0;
}

int postService(OCPPServiceThreadV16* thread, ServiceThreadCommand command) {
    return postService(thread, command, [](ServiceThreadData_v16&) {});
}

// Converts to the record's 32-bit time. The casts are needed because timeval's members can be 64
// bits wide and a braced initialiser refuses to narrow them silently. Seconds fit up to
// 2147483647.
ServiceThreadTime_v16 recordTime(const timeval& t) {
    return {static_cast<int32_t>(t.tv_sec), static_cast<int32_t>(t.tv_usec)};
}

constexpr int kMqueueSendError = static_cast<int>(OCPP_ERROR_v16::MQUEUESENDERROR);
// Must equal the row length in postRspGetConfiguration's parameters: heldText takes a pointer to
// rows of exactly this size, so a different number would not compile.
constexpr size_t kHeldTextSize = 1024;

// Sends the whole fixed-size record whatever its code, so the reader gets the same length each
// time. Any non-zero result of the send becomes the one queue error.
int sendWebUIResponse(const WebUIResponse& response) {
    return ipc_send_message(CGI_MSQ_NAME, &response, sizeof response) == 0 ? 0 : kMqueueSendError;
}

// The held text of the key's row in a table's texts; "" when the table was not given or the
// descriptor has no such row.
std::string heldText(char (*texts)[kHeldTextSize], int table, const char* key) {
    // The row number doubles as the index into texts, so the caller's array must follow the
    // descriptor's row order. A key in row 3, for example, is read from byte 3 * 1024 = 3072 of
    // the array.
    const int row = db_property_name2key_v16(table, key);
    if (!texts || row < 0)
        return std::string();
    return qv_field_text(texts[row], kHeldTextSize);
}

// The report field's place in the record, written cut and terminated.
void putField(WebUIResponse& response, const WebUIReportField& field, const std::string& text) {
    // The offset counts in bytes from the start of the whole response, not from its body, hence
    // the cast to char* before adding.
    char* at = reinterpret_cast<char*>(&response) + field.offset;
    // field.size includes the terminator. With a size of 4, "12345" is stored as "123"; "abé",
    // which is 4 bytes in UTF-8, is stored as "ab", because only one byte of the last character
    // would fit.
    qv_strlcpy_utf8(at, text.c_str(), field.size);
}

}  // namespace

// Stands outside the unnamed namespace, so code elsewhere can fill the same request. It sets only
// the fields it has arguments for and does not clear out first.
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

// Under Qt's ownership rule a parent deletes this object along with itself; without a parent, the
// creator has to.
PostMessageV16::PostMessageV16(QObject* parent) : QObject(parent) {}

// ---- Client thread ----

int PostMessageV16::postSendAuthorize(OCPPClientThreadV16* thread, int timeoutMs, int connectorId,
                                      const QString& idTag, quint32 sequence) {
    // The timeout travels in integerArgument, which postCheckNetworkState uses for its own number,
    // so the worker must look at the command before reading that field.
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

// Carries no transaction data: the worker gets the bare command and has to find what to send by
// itself.
int PostMessageV16::postSendTransactionRelatedMessage(OCPPClientThreadV16* thread) {
    return postClient(thread, CLIENT_THREAD_START_TRANSACTION);
}

int PostMessageV16::postSendStatusNotification(OCPPClientThreadV16* thread, int connectorId,
                                               int errorCode, const char* info, int status,
                                               timeval timestamp, const char* vendorId,
                                               const char* vendorErrorCode) {
    // Shares its field copying with other users of the request through
    // fillStatusNotificationReq_v16. The texts are copied before the post returns, so the caller
    // may reuse its buffers at once.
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

// QString copies share their data under an atomic count, so the record can cross to the worker
// while the caller goes on to change or drop its own string.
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

// The returned 0 is the posting result, not the socket's state.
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
    // An unlock is posted as a terminate-transaction command; the worker sees only the connector
    // and the reason, not that an unlock asked for it.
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

// Passes neither connector nor availability type; the rest of the record stays zero.
int PostMessageV16::postChangeAvailability(OCPPServiceThreadV16* thread) {
    return postService(thread, SERVICE_THREAD_CHANGE_AVAILABILITY);
}

int PostMessageV16::postRetrieveFirmware(OCPPServiceThreadV16* thread, const char* location,
                                         int* retries, int* retryInterval, timeval* retrieveDate,
                                         int firmwareInt, bool firmwareFlag) {
    return postService(thread, SERVICE_THREAD_RETRIEVE_FIRMWARE, [&](ServiceThreadData_v16& r) {
        qv_copy_field(r.location, location);
        // The pointers are read here, so they need not outlive the call. A null pointer and a
        // pointer to 0 look the same to the worker: both give 0, while a pointer to 3 gives 3.
        r.retries = retries ? *retries : 0;
        r.retryInterval = retryInterval ? *retryInterval : 0;
        // Without a date the field keeps the zero seconds and microseconds from postService's
        // memset.
        if (retrieveDate)
            r.retrieveDate = recordTime(*retrieveDate);
        r.firmwareCounter = firmwareInt;
        r.newJob = firmwareFlag;
    });
}

int PostMessageV16::postChargeConfiguration(OCPPServiceThreadV16* thread, int table, int key,
                                            const char* value) {
    return postService(thread, SERVICE_THREAD_STORE_PROPERTY, [&](ServiceThreadData_v16& r) {
        // Table and key are passed on as numbers without a range check here.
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

// Fills the same three session fields as postRemoteStartTransaction; only the command tells the
// worker which of the two it is.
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
        // Assigned as a timeval, without the 32-bit conversion that retrieveDate goes through.
        r.reservationExpiry = expiry;
        qv_copy_field(r.reservationIdTag, idTag);
        qv_copy_field(r.reservationParentIdTag, parentIdTag);
        r.reservationId = reservationId;
    });
}

int PostMessageV16::postCancelReservation(OCPPServiceThreadV16* thread) {
    return postService(thread, SERVICE_THREAD_CANCEL_RESERVATION);
}

// ---- Local programs ----

int PostMessageV16::postRspWebUICmdStatus(unsigned char code, SET_CONFIG_STATUS status) {
    WebUIResponse response;
    // Clears the unused part of the body and any padding too, since sendWebUIResponse sends every
    // byte of the record and stack leftovers would go out with it.
    std::memset(&response, 0, sizeof response);
    response.code = code;
    response.body.status = status;
    return sendWebUIResponse(response);
}

int PostMessageV16::postRspSetConfiguration(SET_CONFIG_STATUS status) {
    return postRspWebUICmdStatus(WEB_UI_COMMAND_STATUS, status);
}

int PostMessageV16::postRspGetConfiguration(char (*parameter)[1024], char (*configuration)[1024],
                                            char (*statics)[1024],
                                            DynamicDetectConfigData_v16& dynamic) {
    WebUIResponse response;
    std::memset(&response, 0, sizeof response);
    response.code = WEB_UI_CONFIGURATION_REPORT;
    // Captures dynamic by reference, which is sound because the lambda is used only inside this
    // call. The entry's size is passed as the bound for reading its text.
    auto entryValue = [&dynamic](int i) {
        return qv_field_text(dynamic.entry[i].value, sizeof dynamic.entry[i].value);
    };
    // The table decides the report's content: each row names a source, a key and a place in the
    // record. A new field from a known source needs only a row there; a new source also needs a
    // case below.
    for (const WebUIReportField& field : kWebUIReportFields) {
        std::string text;
        // There is no default case: a source not listed leaves text empty, and the field is then
        // written as "".
        switch (field.source) {
            case WEB_UI_FROM_STATIC:
                text = heldText(statics, DATABASE_PROPERTY_TABLE_STATIC, field.key);
                break;
            case WEB_UI_FROM_PARAMETER:
                text = heldText(parameter, DATABASE_PROPERTY_TABLE_PARAMETER, field.key);
                break;
            case WEB_UI_FROM_CONFIGURATION:
                text = heldText(configuration, DATABASE_PROPERTY_TABLE_CONFIGURATION, field.key);
                break;
            // This case and the next two depend on the order of dynamic's entries: 0 is the
            // connected phases, 1 the PWM amperage, 2 the real amperage. Whoever fills dynamic
            // must keep that order.
            case WEB_UI_FROM_POWER_PHASE_CONNECTED:
                text = entryValue(0);
                break;
            case WEB_UI_FROM_PWM_AMPERAGE:
                text = entryValue(1);
                break;
            case WEB_UI_FROM_REAL_AMPERAGE:
                text = entryValue(2);
                break;
            case WEB_UI_FROM_CHARGE_POINT_TYPE:
                // The type is a number in the unit's capabilities but travels as decimal text like
                // the other fields, so 2 would become "2".
                text = std::to_string(qv_unit_capabilities().charge_point_type);
                break;
        }
        putField(response, field, text);
    }
    return sendWebUIResponse(response);
}

void PostMessageV16::postVaildCardToNFCManager(const char* idTag) {
    if (!idTag)
        return;
    char path[128];
    // The directory already ends in a slash, so the path contains "//", which POSIX treats as one.
    // The result is 33 characters long and fits the buffer.
    std::snprintf(path, sizeof path, "%s/%s", "/mnt/config/qv/log/", "validcard.txt");
    // An empty idTag is not skipped like a null one: it leaves a file holding only the newline.
    qv_replace_file(path, std::string(idTag) + "\n");
}

void PostMessageV16::postResetResultToWeb(bool ok) {
    qv_replace_file("/tmp/webreboot-resp", ok ? "SUCCESS\n" : "FAILED\n");
}

// Uses a different file from the reboot answer, so one result cannot overwrite the other.
void PostMessageV16::postFirmwareUpdateResultToWeb(bool ok) {
    qv_replace_file("/tmp/webupdate-resp", ok ? "SUCCESS\n" : "FAILED\n");
}
