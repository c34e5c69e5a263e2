// What passes between the OCPP service and its client thread: the command record of the
// client thread and its command numbers, the answer of an Authorize, and the small types of
// the service operations the client thread calls. The request and answer records of the ten
// calls themselves are the codec's (ocppservicerecords_v16.h), shared with the OCPP log.
#pragma once

#include <sys/time.h>

#include <QMetaType>
#include <QString>
#include <cstdint>

#include "ocppservicerecords_v16.h"
#include "ocppservicetypes_v16.h"

// The answer to an Authorize command, as the client thread signals it.
enum AuthorizationStatus_v16 : int {
    AUTHORIZATION_ACCEPTED_v16 = 0,
    AUTHORIZATION_NOT_ACCEPTED_v16 = 1,  // answered, but not Accepted
    AUTHORIZATION_NO_ANSWER_v16 = 2,     // not sent, failed or not answered in time
};
Q_DECLARE_METATYPE(AuthorizationStatus_v16)

// The first field of a client-thread command. 5, 6 and 8 all send the head of the offline
// transaction-message queue, whatever kind it is; 19 and above are dropped.
enum ClientThreadCommand : int32_t {
    CLIENT_THREAD_AUTHORIZE = 0,
    CLIENT_THREAD_BOOT_NOTIFICATION = 1,
    CLIENT_THREAD_DIAGNOSTICS_STATUS_NOTIFICATION = 2,
    CLIENT_THREAD_FIRMWARE_STATUS_NOTIFICATION = 3,
    CLIENT_THREAD_HEARTBEAT = 4,
    CLIENT_THREAD_METER_VALUES = 5,
    CLIENT_THREAD_START_TRANSACTION = 6,
    CLIENT_THREAD_STATUS_NOTIFICATION = 7,
    CLIENT_THREAD_STOP_TRANSACTION = 8,
    CLIENT_THREAD_DATA_TRANSFER = 9,
    CLIENT_THREAD_SET_PING_INTERVAL = 10,
    CLIENT_THREAD_SET_HTTP_SECURE = 11,
    CLIENT_THREAD_SET_USER_ID = 12,
    CLIENT_THREAD_SET_PASSWORD = 13,
    CLIENT_THREAD_SET_HEADER = 14,
    CLIENT_THREAD_SET_PDU_TIMEOUT = 15,
    CLIENT_THREAD_NETWORK_STATUS = 16,
    CLIENT_THREAD_GET_WEBSOCKET_STATE = 17,
    CLIENT_THREAD_CHECK_NETWORK_STATE = 18,
    CLIENT_THREAD_COMMAND_COUNT = 19,
};

// One command of the client thread, copied by value into its queue and out of it. Each
// command reads only its own fields; a new record is all zero and empty. Texts in the
// fixed fields are always terminated.
struct ClientThreadData_v16 {
    int32_t command = CLIENT_THREAD_AUTHORIZE;
    BootNotificationReqStruct_v16 bootRequest{};      // 1
    int32_t diagnosticsStatus = 0;                    // 2, cs__DiagnosticsStatus
    int32_t firmwareStatus = 0;                       // 3, cs__FirmwareStatus
    StatusNotificationReqStruct_v16 statusRequest{};  // 7
    DataTransferReqStruct_v16 dataTransferRequest{};  // 9
    int32_t authorizeConnector = 0;                   // 0, carried only
    int32_t integerArgument = 0;  // 0: time-out in ms; 18: reboot-setting time in seconds
    QString idTag;                // 0
    int32_t pingInterval = 0;     // 10, ms
    int32_t pduTimeout = 0;       // 15, ms
    bool secure = false;          // 11
    QString userId;               // 12
    QString password;             // 13
    int32_t headerItem = 0;       // 14, OCPPClientThreadV16::HeaderItem
    QString headerValue;          // 14
    int32_t networkStatus = 0;    // 16, NetworkConnectionStatus
    bool force = false;           // 1: send even when already Accepted
    // 0: the number the service gave the Authorize request; the answer's signal carries it
    // back, so that an answer is never taken for a later request's.
    uint32_t authorizeSequence = 0;
};

// Fills a StatusNotification request; texts are cut to their fields and terminated, null
// ones leave their field empty.
void fillStatusNotificationReq_v16(StatusNotificationReqStruct_v16& out, int connectorId,
                                   int errorCode, int status, timeval timestamp, const char* info,
                                   const char* vendorId, const char* vendorErrorCode);
