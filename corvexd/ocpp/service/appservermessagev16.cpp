// Messages to the local application server.
#include "appservermessagev16.h"

#include <syslog.h>

#include <cstring>

#include "app_server_message.h"
#include "chargepointlog.h"
#include "ipc.h"
#include "ocpptypes_v16.h"
#include "qv_string.h"

int sendStatusNotificationAppServerIpc(timeval& time, cs__ChargePointStatus status,
                                       cs__ChargePointErrorCode errorCode) {
    AppServerMessage message;
    std::memset(&message, 0, sizeof message);
    message.type = STATUS_NOTIFICATION;
    AppServerStatusNotification& payload = message.statusNotification;
    payload.status = status;
    payload.errorCode = errorCode;
    payload.timestampPresent = 1;
    // The formatter needs room for its intermediate text: format aside, then copy the 24
    // characters into the field.
    char text[OCPP_TIME_TEXT_SIZE] = {};
    time_to_string_v16(&time, "%Y-%m-%dT%H:%M:%S.%%03uZ", sizeof text, text);
    qv_copy_field_utf8(payload.timestamp, text);
    if (ipc_send_message(APP_SERVER_MSQ_NAME, &message, sizeof message) != 0) {
        PostChargePointLog(
            LOG_ERR, LOG_MODULE_SYSTEM,
            "Send IPC_APP_SERVER_MSQ failed in sendStatusNotificationAppServerIpc()");
        return 1;
    }
    return 0;
}
