// Messages to the local application server on "/app-server-msq" (AppServerMessage).
#pragma once

#include <sys/time.h>

#include "ocpppayload_v16.h"

// Sends a STATUS_NOTIFICATION with the OCPP status and error code and time as UTC with
// milliseconds. Any thread. 0 sent; 1 not sent (the queue missing or full), logged.
int sendStatusNotificationAppServerIpc(timeval& time, cs__ChargePointStatus status,
                                       cs__ChargePointErrorCode errorCode);
