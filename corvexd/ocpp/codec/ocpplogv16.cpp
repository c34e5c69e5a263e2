// The OCPP log: posting from any thread, the receive side on a pool worker, and the
// rendered entries of the two directions and of the transport.
#include "ocpplogv16.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "chargepointmanager.h"
#include "ipc.h"
#include "ocpplogformat_v16.h"
#include "websocketresult_v16.h"

// writeLine picks a row by its position and does not read id, so a row inserted or moved here
// shifts the tags of the rows after it. The bound 34 in writeLine has to change together with the
// row count.
const LogEventInfo_v16 log_info_v16[34] = {
    {0, "Init"},
    {1, "ReaderReady"},
    {2, "ReaderPassid"},
    {3, "Charging"},
    {4, "ConnectionStatusNotification"},
    {5, "Authorize"},
    {6, "BootNotification"},
    {7, "DiagnosticsStatusNotification"},
    {8, "FirmwareStatusNotification"},
    {9, "Heartbeat"},
    {10, "MeterValues"},
    {11, "StartTransaction"},
    {12, "StatusNotification"},
    {13, "StopTransaction"},
    {14, "ChangeAvailability"},
    {15, "ChangeConfiguration"},
    {16, "GetDiagnostics"},
    {17, "RemoteStartTransaction"},
    {18, "RemoteStopTransaction"},
    {19, "Reset"},
    {20, "UpdateFirmware"},
    {21, "CancelReservation"},
    {22, "DataTransfer"},
    {23, "GetConfiguration"},
    {24, "ReserveNow"},
    {25, "ClearCache"},
    {26, "SendLocalList"},
    {27, "GetLocalListVersion"},
    {28, "UnlockConnector"},
    {29, "GetCompositeSchedule"},
    {30, "ClearChargingProfile"},
    {31, "SetChargingProfile"},
    {32, "TriggerMessage"},
    {33, "Debug"},
};

// Rows follow the values of ChargePointOperation_v16, the same order as kChargePointCalls below.
const ClientOperation_v16 client_operations_v16[10] = {
    {0, "Authorize"},
    {1, "BootNotification"},
    {2, "DiagnosticsStatusNotification"},
    {3, "FirmwareStatusNotification"},
    {4, "Heartbeat"},
    {5, "MeterValues"},
    {6, "StartTransaction"},
    {7, "StatusNotification"},
    {8, "StopTransaction"},
    {9, "DataTransfer"},
};

namespace {

constexpr int kInfo = 6;

// Set by the constructor and cleared by the destructor; atomic because the receive worker loads it
// in threadEntry while other threads may change it.
std::atomic<OCPPLogV16*> g_instance{nullptr};
// Context and buffer are handed to the ipc layer by address, so they have static storage and stay
// in place for as long as the queue is open.
ipc_context g_context;
OCPPLogMessage_v16 g_buffer;

// One row per charge-point call: its formatter and event.
using OwnFormatter = void (*)(ChargePointLogFormat_v16, void*, char*);

// Gives the shared data-transfer formatter the signature of this table. The null identity selects
// the service's own records, and no result code exists in this direction.
void dataTransferOwn(ChargePointLogFormat_v16 form, void* record, char* out) {
    dataTransferToString_v16(form, nullptr, record, nullptr, out);
}

// The event is stored per row because no fixed offset fits: calls 0 to 8 map to events 5 to 13,
// but data transfer is call 9 and event 22.
const struct {
    OwnFormatter format;
    LogEventType_v16 event;
} kChargePointCalls[10] = {
    {authorizeToString, LogEvent_Authorize},
    {bootNotificationToString, LogEvent_BootNotification},
    {diagnosticsStatusNotificationToString, LogEvent_DiagnosticsStatusNotification},
    {firmwareStatusNotificationToString, LogEvent_FirmwareStatusNotification},
    {heartbeatToString, LogEvent_Heartbeat},
    {metervaluesToString, LogEvent_MeterValues},
    {startTransactionToString, LogEvent_StartTransaction},
    {statusNotificationToString, LogEvent_StatusNotification},
    {stopTransactionToString, LogEvent_StopTransaction},
    {dataTransferOwn, LogEvent_DataTransfer},
};

void dataTransferCentral(CentralSystemLogFormat_v16 form, const char* identity, void* record,
                         int* result, char* out) {
    // A null identity would select the service's records: pass an empty one instead.
    dataTransferToString_v16(form, identity ? identity : "", record, result, out);
}

// Row v: the formatter of central-system call v (logged under event v + 14).
const CentralSystemFormatter_v16 kCentralSystemCalls[19] = {
    changeAvailabilityToString,
    changeConfigurationToString,
    getDiagnosticsToString,
    remoteStartTransactionToString,
    remoteStopTransactionToString,
    resetToString,
    updateFirmwareToString,
    cancelReservationToString,
    dataTransferCentral,
    getConfigurationToString,
    reserveNowToString,
    clearCacheToString,
    sendLocalListToString,
    getLocalListVersionToString,
    unlockConnectorToString,
    getCompositeScheduleToString,
    clearChargingProfileToString,
    setChargingProfileToString,
    triggerMessageToString,
};


// Expects a non-null text. An empty one means the formatter wrote nothing, for instance for a null
// record, and the line then reads "SEND (N/A)".
const char* orNA(const char* text) {
    return text[0] ? text : "N/A";
}

}  // namespace

OCPPLogV16::OCPPLogV16(const QString& file, qint64 maxSize, int fileCount, QObject* parent)
    : EventLog(file, maxSize, fileCount, parent) {
    // Published before receiving starts; in the other order a message delivered at once would find
    // no instance in threadEntry and be dropped.
    g_instance = this;
    startThread();
}

OCPPLogV16::~OCPPLogV16() {
    // Receiving ends while the object is still whole, since threadCallback writes through it.
    // Without receiving_ there is nothing to close: startThread has already closed a queue whose
    // thread did not start.
    if (receiving_) {
        ipc_stop_rcv_thread(&g_context, 5000);
        ipc_close_rcv_queue(&g_context);
        receiving_ = false;
    }
    OCPPLogV16* self = this;
    // Clears the pointer only if it still names this object, so an instance constructed later
    // stays registered. The local copy is needed because a failed exchange overwrites its first
    // argument.
    g_instance.compare_exchange_strong(self, nullptr);
}

OCPPLogV16* OCPPLogV16::instance() {
    return g_instance.load();
}

// Without a pool, or when a step fails, it returns silently with receiving_ still false; a call
// while already receiving changes nothing.
void OCPPLogV16::startThread() {
    if (!pool || receiving_)
        return;
    ipc_init(&g_context);
    if (ipc_create_rcv_queue(&g_context, OCPP_LOG_MSQ_NAME, &g_buffer, sizeof g_buffer,
                             OCPP_LOG_MSQ_DEPTH, threadEntry) != 0)
        return;
    if (ipc_start_rcv_thread(pool, &g_context) != 0) {
        ipc_close_rcv_queue(&g_context);
        return;
    }
    receiving_ = true;
}

// Only queues the line; the file is written later by threadCallback. Callers pass rendered texts
// as arguments and not as the format, because a percent sign in them would be read as a
// conversion. The return value is that of ipc_send_message.
int OCPPLogV16::postLog(int level, int event, const char* format, ...) {
    OCPPLogMessage_v16 message;
    std::memset(&message, 0, sizeof message);
    message.kind = OCPP_LOG_MSG_KIND_LINE;
    message.level = level;
    message.event = event;
    va_list args;
    va_start(args, format);
    // The cut at 16383 characters includes the wrapping: "SEND (" and ")" take 7, so a rendered
    // text above 16376 characters loses its end and the closing parenthesis.
    std::vsnprintf(message.text, sizeof message.text, format, args);
    va_end(args);
    return ipc_send_message(OCPP_LOG_MSQ_NAME, &message, sizeof message);
}

// Returns 1 without posting for a call or form out of range, otherwise the result of postLog. A
// fault line carries no record text.
int OCPPLogV16::chargepoint_service_log(ChargePointOperation_v16 call,
                                        ChargePointLogFormat_v16 form, void* record) {
    if (call < 0 || call >= 10)
        return 1;
    // Per thread, so concurrent callers do not mix texts and 16 KB stay off a stack that also
    // holds postLog's message. It keeps the previous call's text, and nested formatters append,
    // hence the clearing each time.
    static thread_local char text[OCPP_LOG_TEXT_SIZE];
    std::memset(text, 0, sizeof text);
    kChargePointCalls[call].format(form, record, text);
    const int event = kChargePointCalls[call].event;
    switch (form) {
        case ChargePointLogFormat_Request:
            return postLog(kInfo, event, "SEND (%s)", orNA(text));
        case ChargePointLogFormat_Response:
            return postLog(kInfo, event, "RECV (%s)", orNA(text));
        case ChargePointLogFormat_Fault:
            return postLog(kInfo, event, "SEND FAULT");
    }
    return 1;
}

// text has two roles: the identity given to the formatter for a request or answer, and the status
// text itself for the status form. An unknown call is still logged, under the tag "UNKNOWN" and
// with "N/A" as its rendered text, where chargepoint_service_log refuses it.
int OCPPLogV16::centralsystem_service_log(CentralSystemOperation_v16 call,
                                          CentralSystemLogFormat_v16 form, const char* text,
                                          void* record, int* result) {
    static thread_local char rendered[OCPP_LOG_TEXT_SIZE];
    std::memset(rendered, 0, sizeof rendered);
    int event = LogEvent_Unknown;
    if (call >= 0 && call < 19) {
        kCentralSystemCalls[call](form, text, record, result, rendered);
        // The enums run in parallel from here: Reset is call 5 and event 5 + 14 = 19.
        event = call + LogEvent_ChangeAvailability;
    }
    switch (form) {
        case CentralSystemLogFormat_Request:
            return postLog(kInfo, event, "INCOMING (%s)", orNA(rendered));
        case CentralSystemLogFormat_Response:
            return postLog(kInfo, event, "RESPONSE (%s)", orNA(rendered));
        case CentralSystemLogFormat_Status:
            return postLog(kInfo, event, "STATUS (%s)", text ? text : "N/A");
    }
    return 1;
}

void OCPPLogV16::chargepoint_socket_log(LogEventType_v16 event, int result, QString& errorCode,
                                        QString& errorDescription, QString& errorDetails) {
    // Names exist for results 0 to 11; any other value is logged as "UNKNOWN" with its number kept
    // beside it.
    const char* name = result >= 0 && result < 12 ? websocket_result_name_v16(result) : "UNKNOWN";
    auto orNoError = [](const QString& text) {
        return text.isEmpty() ? QByteArray("No error") : text.toUtf8();
    };
    // The temporary byte arrays live until the end of this full expression, so their constData
    // pointers hold while postLog formats them.
    postLog(kInfo, event, "Socket: %s(%d), errorCode=%s, errorDescription=%s, errorDetails=%s",
            name, result, orNoError(errorCode).constData(), orNoError(errorDescription).constData(),
            orNoError(errorDetails).constData());
}

// Writes on the calling thread and bypasses the queue, so it works without the receive side, and
// its line may land ahead of lines posted earlier.
void OCPPLogV16::log_event_msg(int level, int event, const char* format, ...) {
    char text[OCPP_LOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    writeLine(level, event, text);
}

void OCPPLogV16::writeLine(int level, int event, const char* text) {
    // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295 and gets
    // "UNKNOWN".
    const char* tag = static_cast<unsigned>(event) < 34 ? log_info_v16[event].name : "UNKNOWN";
    writeToLog(level, QLatin1String(tag), QString::fromUtf8(text));
}

// The queue callback receives only the message, so the object comes from g_instance. It is loaded
// once, so the test and the call use the same pointer; with no instance the message is dropped.
void OCPPLogV16::threadEntry(void* message) {
    if (OCPPLogV16* log = g_instance.load())
        log->threadCallback(message);
}

void OCPPLogV16::threadCallback(void* message) {
    if (!message)
        return;
    const auto* line = static_cast<const OCPPLogMessage_v16*>(message);
    if (line->kind != OCPP_LOG_MSG_KIND_LINE)
        return;
    // A queue record is read within its field, whatever its sender left there.
    char text[OCPP_LOG_TEXT_SIZE];
    // Capped at 16383, so a field without a terminator still leaves room for the one added at
    // text[16383].
    const size_t length = strnlen(line->text, sizeof line->text - 1);
    std::memcpy(text, line->text, length);
    text[length] = '\0';
    writeLine(line->level, line->event, text);
}
