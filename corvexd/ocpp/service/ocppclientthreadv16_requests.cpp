// The charge point's ten requests on the client thread: wrappers that decide whether a
// request may leave, count and log it and hand its answer to the service, and request
// functions that make the blocking call and copy the answer out of the codec's records.
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "converters.h"
#include "messageserializev16.h"
#include "ocppclientservicev16.h"
#include "ocppclientthreadv16.h"
#include "ocppservicev16.h"
#include "qv_string.h"
#include "websocketconnected.h"
#include "websocketresult_v16.h"

namespace {

// Table handed to key2name in storeInterval. The two constants after it are rows of that table,
// not values: the setting's name is looked up at run time, so they must match the table's
// numbering.
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
constexpr int kHeartBeatIntervalRow = 47;
constexpr int kBootNotificationIntervalRow = 20;

// Every CALLERROR, an undecodable answer and no answer in time count as an attempt, so
// that a message the central system keeps refusing is given up in the end. A request that
// never left (no connection, not prepared) does not.
bool countsAsAttempt(int result) {
    return result != WEBSOCKET_OK && result != WEBSOCKET_CLIENT_FAULT &&
           result != WEBSOCKET_SOCKET_TIMEOUT;
}

// Turns a failed call into the code the replay acts on. With 0 the row stays queued and the
// attempt count starts over; with -1 SendTransactionRelatedMessage raises transactionAttempts_.
// With a limit of 3, the first two -1 results only change the send interval, and the third removes
// the row.
int failureOutcome(int result) {
    return countsAsAttempt(result) ? -1 : 0;
}

// Meter readings in Wh, cut to an integer; out-of-range values are clamped.
int32_t wattHours(double value) {
    // NaN is the one value unequal to itself. It would pass both range tests below, and casting it
    // to an integer is undefined, so it becomes 0 here.
    if (!(value == value))
        return 0;
    // INT32_MAX and INT32_MIN are both exact as doubles, so these comparisons lose nothing. They
    // must come before the cast, which is undefined for a value outside the range of int32_t.
    if (value >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    if (value <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    // The cast drops the fraction towards zero: 1234.9 becomes 1234 and -0.7 becomes 0.
    return static_cast<int32_t>(value);
}

// A fixed text field as the codec takes it: terminated, and null when empty for an
// optional member.
template <size_t N>
char* text(char (&field)[N]) {
    // Writes into the caller's own array, so a field filled to its last byte loses that character.
    // The result points into that array and not to a copy; the request struct has to outlive the
    // call that uses the payload. Taking the array by reference is what gives N its true size.
    field[N - 1] = '\0';
    return field;
}
template <size_t N>
char* optionalText(char (&field)[N]) {
    // Terminates the field before looking at its first character, so an empty field yields null
    // and any other one a pointer into the request.
    return text(field)[0] ? field : nullptr;
}

// A negative number marks a member as not set and gives null, which leaves it out; 0 is a real
// value and is sent. The pointer refers to the field itself, so the struct must stay alive during
// the call.
int* given(int32_t& field) {
    return field >= 0 ? &field : nullptr;
}

// The call of a request whose answer carries nothing the service uses.
template <class Payload, class Response>
auto plainCall(OCPPClientServiceV16* client, Payload& payload,
               int (OCPPClientServiceV16::*call)(OCPPClientServiceData_v16*, Payload*, Response*)) {
    // The payload is captured by reference and the client by pointer. The returned callable must
    // therefore run while the caller's payload still exists, which holds here because exchange()
    // runs it before returning.
    return [client, &payload, call](OCPPClientServiceData_v16& record) {
        Response response;
        return (client->*call)(&record, &payload, &response);
    };
}

// Optional members missing from the answer leave the matching fields of the target as they were,
// so callers pass a zeroed struct. The parent tag is copied as text because the codec's record is
// freed right after this.
void copyIdTagInfo(const cs__IdTagInfo& in, IdTagInfoStruct_v16& out) {
    out.status = in.status;
    if (in.expiryDate)
        out.expiryDate = *in.expiryDate;
    if (in.parentIdTag)
        qv_copy_field(out.parentIdTag, in.parentIdTag);
}

}  // namespace

// Fills one codec meter value from the stored readings. The caller must already have pointed
// out.sampledValue at an array of METER_VALUE_SLOTS_V16 entries, since the loop writes through it.
// The text and enum pointers refer into the input struct, which must outlive the call. Returns 0
// when there is nothing to send, and the callers then leave the member out.
int mapMeterValue(int count, cs__MeterValue& out, MeterValueStruct_v16& in) {
    // Bounds the count by the size of both arrays: -1 becomes 0, and a count above
    // METER_VALUE_SLOTS_V16 is cut to it, so the surplus readings are not sent.
    const int n = std::clamp(count, 0, METER_VALUE_SLOTS_V16);
    out.timestamp = in.timestamp;
    out.sampledValueCount = n;
    for (int i = 0; i < n; ++i) {
        SampledValueStruct_v16& entry = in.sampledValue[i];
        cs__SampledValue& value = out.sampledValue[i];
        // Resets the slot first, so that members not assigned below hold their defaults and
        // nothing left from the caller's array.
        value = cs__SampledValue{};
        // The reading itself is passed even when its text is empty, whereas the six enum members
        // after it turn into null when negative.
        value.value = text(entry.value);
        value.context = given(entry.context);
        value.format = given(entry.format);
        value.measurand = given(entry.measurand);
        value.phase = given(entry.phase);
        value.location = given(entry.location);
        value.unit = given(entry.unit);
    }
    return n > 0 ? 1 : 0;
}

// Releases an idTagInfo in two steps: first what its members own, then the record itself. The
// reverse order would read freed memory. The record must come from malloc or a relative, as it
// ends in std::free. Null is accepted, so callers need not test for a missing member.
void freeIdTagInfo(cs__IdTagInfo* info) {
    if (!info)
        return;
    MessageSerializeV16::ws_free__IdTagInfo(info);
    std::free(info);
}

// ---- Request functions ----

template <class Call>
int OCPPClientThreadV16::exchange(ChargePointOperation_v16 op, LogEventType_v16 event,
                                  Call&& call) {
    // Common frame of the requests: set up the record, prepare it, run the caller's blocking call,
    // release the record, log the outcome. The callable is where answers are copied out and freed;
    // what it captures by reference is filled by the time this returns.
    OCPPClientServiceData_v16 record;
    initializeServiceStructure(op, &record);
    // A request that could not be prepared never reached the wire: no attempt is counted.
    int result = WEBSOCKET_CLIENT_FAULT;
    // Nonzero means prepared. On zero the callable is skipped, so the caller's answer stays as it
    // was passed in and the result remains WEBSOCKET_CLIENT_FAULT, which failureOutcome turns into
    // 0.
    if (prepareRequest(&record) != 0) {
        result = call(record);
        if (result != WEBSOCKET_OK)
            printFault(&record);
    }
    // Runs on each path, also after a failed preparation or a failed call, and only after
    // printFault has read the record.
    freeRequest(&record);
    // Successful results are logged too, not just faults.
    logErrorDetail(event, result);
    return result;
}

// Success is judged by the idTagInfo and not by the result of exchange(): an OK answer without it
// has no status to decide on and returns 0, just as a failure does. It is the one request here
// that passes its own timeout to the call.
int OCPPClientThreadV16::sendAuthorizeReq(AuthorizeReqStruct_v16& request,
                                          AuthorizeConfStruct_v16& answer, int timeoutMs) {
    bool withInfo = false;
    exchange(ChargePointOperation_Authorize, LogEvent_Authorize,
             [&](OCPPClientServiceData_v16& record) {
                 cs__AuthorizeRequest payload;
                 payload.idTag = text(request.idTag);
                 cs__AuthorizeResponseV16 response;
                 const int result =
                     clientService_->call___cs__Authorize(&record, &payload, &response, timeoutMs);
                 if (result == WEBSOCKET_OK && response.idTagInfo) {
                     // The answer struct itself receives the tag info. This has to precede the
                     // free below, which releases the text being copied.
                     copyIdTagInfo(*response.idTagInfo, answer);
                     withInfo = true;
                 }
                 // Outside the test above, so whatever was decoded is released also when the call
                 // did not end in WEBSOCKET_OK.
                 freeIdTagInfo(response.idTagInfo);
                 return result;
             });
    return withInfo ? 1 : 0;
}

// The payload only borrows the request's text fields, and text() may write a terminator into them;
// hence the request is taken by non-const reference and must live until exchange() returns.
int OCPPClientThreadV16::sendBootNotificationReq(BootNotificationReqStruct_v16& request,
                                                 BootNotificationConfStruct_v16& answer) {
    cs__BootNotificationRequestV16 payload;
    // Model and vendor are sent even when empty. The seven fields after them go through
    // optionalText and are left out when empty.
    payload.chargePointModel = text(request.chargePointModel);
    payload.chargePointVendor = text(request.chargePointVendor);
    payload.chargeBoxSerialNumber = optionalText(request.chargeBoxSerialNumber);
    payload.chargePointSerialNumber = optionalText(request.chargePointSerialNumber);
    payload.firmwareVersion = optionalText(request.firmwareVersion);
    payload.iccid = optionalText(request.iccid);
    payload.imsi = optionalText(request.imsi);
    payload.meterSerialNumber = optionalText(request.meterSerialNumber);
    payload.meterType = optionalText(request.meterType);
    const int result = exchange(ChargePointOperation_BootNotification, LogEvent_BootNotification,
                                [&](OCPPClientServiceData_v16& record) {
                                    cs__BootNotificationResponseV16 response;
                                    const int r = clientService_->call___cs__BootNotification(
                                        &record, &payload, &response);
                                    // Copies only from a good answer; otherwise the caller's
                                    // zeroed struct is untouched and the return value of 0 is what
                                    // tells the failure.
                                    if (r == WEBSOCKET_OK) {
                                        answer.currentTime = response.currentTime;
                                        answer.interval = response.interval;
                                        answer.status = response.status;
                                    }
                                    return r;
                                });
    return result == WEBSOCKET_OK ? 1 : 0;
}

int OCPPClientThreadV16::sendDiagnosticsStatusNotificationReq(
    DiagnosticsStatusNotificationReqStruct_v16& request) {
    cs__DiagnosticsStatusNotificationRequest payload;
    payload.status = static_cast<cs__DiagnosticsStatus>(request.status);
    // Only success or failure is reported, so any fault gives 0. The attempt count of
    // failureOutcome is used just by the three requests that the replay sends.
    const int result = exchange(
        ChargePointOperation_DiagnosticsStatusNotification, LogEvent_DiagnosticsStatusNotification,
        plainCall(clientService_, payload,
                  &OCPPClientServiceV16::call___cs__DiagnosticsStatusNotification));
    return result == WEBSOCKET_OK ? 1 : 0;
}

int OCPPClientThreadV16::sendFirmwareStatusNotificationReq(
    FirmwareStatusNotificationReqStruct_v16& request) {
    cs__FirmwareStatusNotificationRequest payload;
    payload.status = static_cast<cs__FirmwareStatus>(request.status);
    const int result = exchange(
        ChargePointOperation_FirmwareStatusNotification, LogEvent_FirmwareStatusNotification,
        plainCall(clientService_, payload,
                  &OCPPClientServiceV16::call___cs__FirmwareStatusNotification));
    return result == WEBSOCKET_OK ? 1 : 0;
}

int OCPPClientThreadV16::sendHeartbeatReq(HeartbeatConfStruct_v16& answer) {
    const int result = exchange(
        ChargePointOperation_Heartbeat, LogEvent_Heartbeat, [&](OCPPClientServiceData_v16& record) {
            cs__HeartbeatRequest payload;
            cs__HeartbeatResponse response;
            const int r = clientService_->call___cs__Heartbeat(&record, &payload, &response);
            if (r == WEBSOCKET_OK)
                answer.currentTime = response.currentTime;
            return r;
        });
    return result == WEBSOCKET_OK ? 1 : 0;
}

// Returns 1 when delivered, 0 when the message should stay queued without counting an attempt, and
// -1 when the attempt counts.
int OCPPClientThreadV16::sendMeterValuesReq(MeterValuesReqStruct_v16& request) {
    // These local arrays back the payload's pointers, so they must stay in scope until exchange()
    // has returned.
    cs__SampledValue sampled[METER_VALUE_SLOTS_V16];
    cs__MeterValue meter;
    // Must be set before mapMeterValue, which writes the readings through this pointer.
    meter.sampledValue = sampled;
    cs__MeterValuesRequest payload;
    payload.connectorId = request.connectorId;
    // The transaction id is given in each case, also when it is 0.
    payload.transactionId = &request.transactionId;
    // With no readings the request still leaves, but without a meter value; otherwise all readings
    // travel as samples of a single meter value sharing one timestamp.
    if (mapMeterValue(request.meterValueCount, meter, request.meterValue)) {
        payload.meterValueCount = 1;
        payload.meterValue = &meter;
    }
    const int result =
        exchange(ChargePointOperation_MeterValues, LogEvent_MeterValues,
                 plainCall(clientService_, payload, &OCPPClientServiceV16::call___cs__MeterValues));
    return result == WEBSOCKET_OK ? 1 : failureOutcome(result);
}

// Returns 1 for an answer that carries an idTagInfo, -1 for a counted failure and 0 otherwise. The
// wrapper needs the status in that info to tell an accepted start from a refused one.
int OCPPClientThreadV16::sendStartTransactionReq(StartTransactionReqStruct_v16& request,
                                                 StartTransactionConfStruct_v16& answer) {
    cs__StartTransactionRequest payload;
    payload.connectorId = request.connectorId;
    payload.idTag = text(request.idTag);
    payload.timestamp = request.timestamp;
    payload.meterStart = request.meterStart;
    // Any id from 0 up is sent as a pointer into the request; a negative one means there was no
    // reservation and omits the member.
    payload.reservationId = request.reservationId >= 0 ? &request.reservationId : nullptr;
    bool withInfo = false;
    const int result = exchange(ChargePointOperation_StartTransaction, LogEvent_StartTransaction,
                                [&](OCPPClientServiceData_v16& record) {
                                    cs__StartTransactionResponse response;
                                    const int r = clientService_->call___cs__StartTransaction(
                                        &record, &payload, &response);
                                    if (r == WEBSOCKET_OK) {
                                        // The id is a plain number and is copied whether or not an
                                        // idTagInfo came along.
                                        answer.transactionId = response.transactionId;
                                        if (response.idTagInfo) {
                                            copyIdTagInfo(*response.idTagInfo, answer.idTagInfo);
                                            withInfo = true;
                                        }
                                    }
                                    // Comes after the copy and covers failed calls as well, so the
                                    // codec's record is released on each path.
                                    freeIdTagInfo(response.idTagInfo);
                                    return r;
                                });
    if (result != WEBSOCKET_OK)
        return failureOutcome(result);
    return withInfo ? 1 : 0;
}

// The wrapper fills the request beforehand. The timestamp is passed by address and the three text
// members are dropped when empty, so the request has to stay alive during the call.
int OCPPClientThreadV16::sendStatusNotificationReq(StatusNotificationReqStruct_v16& request) {
    cs__StatusNotificationRequest payload;
    payload.connectorId = request.connectorId;
    payload.errorCode = static_cast<cs__ChargePointErrorCode>(request.errorCode);
    payload.status = static_cast<cs__ChargePointStatus>(request.status);
    payload.timestamp = &request.timestamp;
    payload.info = optionalText(request.info);
    payload.vendorId = optionalText(request.vendorId);
    payload.vendorErrorCode = optionalText(request.vendorErrorCode);
    const int result = exchange(
        ChargePointOperation_StatusNotification, LogEvent_StatusNotification,
        plainCall(clientService_, payload, &OCPPClientServiceV16::call___cs__StatusNotification));
    return result == WEBSOCKET_OK ? 1 : 0;
}

// Has two kinds of success: 1 for an answer without idTagInfo and 2 for one with it, because the
// central system may leave that member out. 0 and -1 are failures, as told by failureOutcome. The
// replay folds 2 into 1.
int OCPPClientThreadV16::sendStopTransactionReq(StopTransactionReqStruct_v16& request,
                                                StopTransactionConfStruct_v16& answer) {
    cs__SampledValue sampled[METER_VALUE_SLOTS_V16];
    cs__MeterValue meter;
    meter.sampledValue = sampled;
    // A local copy in the codec's type, because the payload takes the reason by address.
    cs__Reason reason = static_cast<cs__Reason>(request.reason);
    cs__StopTransactionRequest payload;
    payload.transactionId = request.transactionId;
    payload.idTag = text(request.idTag);
    payload.timestamp = request.timestamp;
    payload.meterStop = request.meterStop;
    payload.reason = &reason;
    // The readings are optional here: a null pointer or a count that maps to no samples sends the
    // stop without transaction data.
    if (request.transactionData &&
        mapMeterValue(request.transactionDataCount, meter, *request.transactionData)) {
        payload.transactionDataCount = 1;
        payload.transactionData = &meter;
    }
    bool withInfo = false;
    const int result = exchange(ChargePointOperation_StopTransaction, LogEvent_StopTransaction,
                                [&](OCPPClientServiceData_v16& record) {
                                    cs__StopTransactionResponse response;
                                    const int r = clientService_->call___cs__StopTransaction(
                                        &record, &payload, &response);
                                    if (r == WEBSOCKET_OK && response.idTagInfo) {
                                        copyIdTagInfo(*response.idTagInfo, answer.idTagInfo);
                                        withInfo = true;
                                    }
                                    freeIdTagInfo(response.idTagInfo);
                                    return r;
                                });
    if (result != WEBSOCKET_OK)
        return failureOutcome(result);
    return withInfo ? 2 : 1;
}

// The message id and the data are left out when empty, while the vendor id is passed in any case.
int OCPPClientThreadV16::sendDataTransferReq(DataTransferReqStruct_v16& request,
                                             DataTransferConfStruct_v16& answer) {
    cs__DataTransferRequest payload;
    payload.vendorId = text(request.vendorId);
    payload.messageId = optionalText(request.messageId);
    payload.data = optionalText(request.data);
    const int result = exchange(ChargePointOperation_DataTransfer, LogEvent_DataTransfer,
                                [&](OCPPClientServiceData_v16& record) {
                                    cs__DataTransferResponse response;
                                    const int r = clientService_->call___cs__DataTransfer(
                                        &record, &payload, &response);
                                    if (r == WEBSOCKET_OK) {
                                        answer.status = response.status;
                                        // Copied into the answer's own array before the response
                                        // is released below.
                                        qv_copy_field(answer.data, response.data);
                                    }
                                    // Releases what the response owns; the response itself lives
                                    // on the stack. It runs on failure too, so a partly decoded
                                    // answer does not leak.
                                    MessageSerializeV16::ws_free__DataTransferResponse(&response);
                                    return r;
                                });
    return result == WEBSOCKET_OK ? 1 : 0;
}

// Called by exchange() after each request. Without a client service the three texts stay empty,
// and the result code is still logged.
void OCPPClientThreadV16::logErrorDetail(LogEventType_v16 event, int result) {
    QString code, description, details;
    if (clientService_)
        clientService_->getCallErrorInfo(code, description, details);
    if (OCPPLogV16* log = OCPPLogV16::instance())
        log->chargepoint_socket_log(event, result, code, description, details);
}

// ---- Wrappers ----

bool OCPPClientThreadV16::mayTransact() {
    // Gate for Authorize, StartTransaction, StopTransaction and DataTransfer, which need a
    // registered charge box. The null test comes first, so wrappers that pass this gate may use
    // service_ without testing it again.
    return service_ && service_->isChargeBoxRegistered() && service_->isNetworkLinkup() &&
           g_websocketConnected;
}

// Gate for status messages, Heartbeat and MeterValues. It differs from mayTransact only in asking
// isSendMessageAvailable in place of the registration. BootNotification uses neither gate, since
// it is what obtains the registration.
bool OCPPClientThreadV16::maySend() {
    return service_ && service_->isSendMessageAvailable() && service_->isNetworkLinkup() &&
           g_websocketConnected;
}

// Called before the blocking call, so a request that then fails is still in the log and in the
// counters. The untyped pointer must be the request struct that belongs to the operation, or null
// where there is none, as for Heartbeat. service_ must already have been tested.
void OCPPClientThreadV16::countAndLogRequest(ChargePointOperation_v16 op, void* request) {
    service_->updateStatisticCounters(DATABASE_STATISTICS_KEY_MESSAGESSENT, op, 0);
    if (OCPPLogV16* log = OCPPLogV16::instance())
        log->chargepoint_service_log(op, ChargePointLogFormat_Request, request);
}

void OCPPClientThreadV16::logFailure(ChargePointOperation_v16 op) {
    // The last argument is 1 here and 0 when sending, so a failed request updates the counters
    // twice: once as sent, once as failed.
    service_->updateStatisticCounters(DATABASE_STATISTICS_KEY_MESSAGESSENT, op, 1);
    if (OCPPLogV16* log = OCPPLogV16::instance())
        log->chargepoint_service_log(op, ChargePointLogFormat_Fault, nullptr);
}

// A delivered message can take the place of the next heartbeat: when the service has that option
// on, the heartbeat interval is changed here. BootNotification and Heartbeat pass false. The
// answer is null for operations whose answer has no content.
void OCPPClientThreadV16::logAnswer(ChargePointOperation_v16 op, void* answer,
                                    bool standsForHeartbeat) {
    if (standsForHeartbeat && service_->skipSendHeartbeat())
        service_->changeHeartbeatInterval(true);
    if (OCPPLogV16* log = OCPPLogV16::instance())
        log->chargepoint_service_log(op, ChargePointLogFormat_Response, answer);
}

void OCPPClientThreadV16::storeInterval(int configurationRow, int interval) {
    char name[SQLITE_CELL_SIZE] = {};
    // Looks up the setting's name from its row. The buffer starts zeroed, so a lookup that writes
    // nothing is caught by the test below and no setting is stored under an empty name.
    service_->configuration().database()->key2name(kConfiguration, configurationRow, name,
                                                   sizeof name);
    if (!name[0])
        return;
    // Large enough for any 32-bit number: the longest, -2147483648, takes 11 characters and the
    // terminator.
    char value[16];
    itostr(interval, value);
    service_->setChargeConfiguration(name, value, nullptr);
}

// The cache learns an idTag's status from an answer; ConcurrentTx means the idTag itself
// is valid.
void OCPPClientThreadV16::cacheIdTagInfo(const char* idTag, IdTagInfoStruct_v16& info) {
    // Stays -1 for a status outside 0 to 4, and the cache entry is then left alone. Status 4 is
    // stored as 0, while 1 to 3 are stored unchanged, so a tag answered with 4 is cached as
    // accepted.
    int cached = -1;
    if (info.status == 0 || info.status == 4)
        cached = 0;
    else if (info.status >= 1 && info.status <= 3)
        cached = info.status;
    if (cached >= 0)
        service_->updateAuthorizationCache(DATABASE_OPERATION_ADD, idTag, &info.expiryDate,
                                           info.parentIdTag, cached);
}

// Asks the central system about one idTag. "No answer" covers a request that could not leave, a
// failed call and an answer without tag info, so the caller can tell these from a real refusal.
AuthorizationStatus_v16 OCPPClientThreadV16::sendAuthorize(int timeoutMs, int, const char* idTag) {
    if (!mayTransact())
        return AUTHORIZATION_NO_ANSWER_v16;
    const ChargePointOperation_v16 op = ChargePointOperation_Authorize;
    AuthorizeReqStruct_v16 request{};
    qv_copy_field(request.idTag, idTag);
    countAndLogRequest(op, &request);
    AuthorizeConfStruct_v16 answer{};
    if (sendAuthorizeReq(request, answer, timeoutMs) != 1) {
        logFailure(op);
        return AUTHORIZATION_NO_ANSWER_v16;
    }
    logAnswer(op, &answer, true);
    // Counted by the answered status, apart from the message counters, so accepted and refused
    // tags can be told apart in the statistics.
    service_->updateStatisticCounters(DATABASE_STATISTICS_KEY_AUTHORIZATION, -1, answer.status);
    // Refused tags are cached as well, under the status just received.
    service_->updateAuthorizationCache(DATABASE_OPERATION_ADD, request.idTag, &answer.expiryDate,
                                       answer.parentIdTag, answer.status);
    return answer.status == 0 ? AUTHORIZATION_ACCEPTED_v16 : AUTHORIZATION_NOT_ACCEPTED_v16;
}

// Registers the charge point. Once the registration status is 0 a further call does nothing unless
// forced. Both a refusal and a failure end in the retry decision at the bottom; only acceptance
// returns early.
void OCPPClientThreadV16::sendBootNotification(const BootNotificationReqStruct_v16& in,
                                               bool force) {
    if (!service_ || (service_->getRegistrationStatus() == 0 && !force))
        return;
    // A working copy, because the input is const while the request function terminates the text
    // fields in place.
    BootNotificationReqStruct_v16 request = in;
    // Done before the link is tested, so the interval is also updated when this attempt cannot be
    // sent.
    service_->changeBootNotificationInterval();
    if (!service_->isNetworkLinkup() || !g_websocketConnected)
        return;
    const ChargePointOperation_v16 op = ChargePointOperation_BootNotification;
    countAndLogRequest(op, &request);
    BootNotificationConfStruct_v16 answer{};
    if (sendBootNotificationReq(request, answer) == 1) {
        // Any decoded answer sets the status, also one that does not accept the charge point.
        service_->setRegistrationStatus(answer.status);
        logAnswer(op, &answer, false);
        // The same interval field has two meanings. An answer with status 0 and interval 300
        // stores 300 as the heartbeat interval; with another status, 300 goes to the boot
        // notification interval. Values of 0 or less keep the stored setting.
        if (answer.status == 0) {
            service_->startBootNotificationTimer(false);
            if (answer.interval > 0)
                storeInterval(kHeartBeatIntervalRow, answer.interval);
            // An all-zero time means the answer brought none; setting it would throw the clock
            // back to 1970.
            if (answer.currentTime.tv_sec > 0 || answer.currentTime.tv_usec > 0)
                service_->setLocalTime(answer.currentTime);
            service_->startBootProcessTimer(true);
            return;
        }
        if (answer.interval > 0)
            storeInterval(kBootNotificationIntervalRow, answer.interval);
    } else {
        logFailure(op);
    }
    // Reached after a failure and after an answer with a nonzero status. Either the attempt is
    // counted for another try or the boot notification timer is switched with false, as on
    // acceptance.
    if (service_->reSendBootNotification())
        service_->addBootAttempt();
    else
        service_->startBootNotificationTimer(false);
}

// Returns 1 only when the central system answered; 0 also covers a message that was not allowed to
// leave.
int OCPPClientThreadV16::sendDiagnosticsStatusNotification(int status) {
    if (!maySend())
        return 0;
    const ChargePointOperation_v16 op = ChargePointOperation_DiagnosticsStatusNotification;
    DiagnosticsStatusNotificationReqStruct_v16 request{status};
    countAndLogRequest(op, &request);
    if (sendDiagnosticsStatusNotificationReq(request) != 1) {
        logFailure(op);
        return 0;
    }
    logAnswer(op, nullptr, true);
    return 1;
}

void OCPPClientThreadV16::sendFirmwareStatusNotification(int status) {
    if (!maySend())
        return;
    const ChargePointOperation_v16 op = ChargePointOperation_FirmwareStatusNotification;
    FirmwareStatusNotificationReqStruct_v16 request{status};
    countAndLogRequest(op, &request);
    if (sendFirmwareStatusNotificationReq(request) != 1) {
        logFailure(op);
        return;
    }
    logAnswer(op, nullptr, true);
    // These two states end an update. The stored FirmwareStatus is cleared only now that the final
    // state is delivered; the returns above keep it when the message could not be sent or failed.
    if (status == FirmwareStatus_InstallationFailed || status == FirmwareStatus_Installed) {
        const int row = service_->configuration().database()->name2key(
            DATABASE_PROPERTY_TABLE_DYNAMIC, "FirmwareStatus");
        service_->updateDynamicStatus(static_cast<DataBasePropertyDynamicKey_v16>(row), "");
    }
}

int OCPPClientThreadV16::sendHeartbeat() {
    // Precedes the gate, so the interval is updated for each heartbeat that falls due, even if it
    // cannot be sent.
    if (service_)
        service_->changeHeartbeatInterval(false);
    if (!maySend())
        return 0;
    const ChargePointOperation_v16 op = ChargePointOperation_Heartbeat;
    countAndLogRequest(op, nullptr);
    HeartbeatConfStruct_v16 answer{};
    if (sendHeartbeatReq(answer) != 1) {
        logFailure(op);
        return 0;
    }
    logAnswer(op, &answer, false);
    // The time is all that a heartbeat answer carries, and it sets the local clock.
    service_->setLocalTime(answer.currentTime);
    return 1;
}

// The replay relies on the three results: 1 removes the row, 0 keeps it with the attempts reset,
// -1 counts an attempt. A closed gate gives 0, so being offline never uses up attempts.
int OCPPClientThreadV16::sendMeterValues(int connectorId, int transactionId, int count,
                                         MeterValueStruct_v16& value) {
    if (!maySend())
        return 0;
    const ChargePointOperation_v16 op = ChargePointOperation_MeterValues;
    MeterValuesReqStruct_v16 request{};
    request.connectorId = connectorId;
    request.transactionId = transactionId;
    request.meterValueCount = count;
    // Copies the whole struct, so terminating the text fields later does not alter the caller's
    // record.
    request.meterValue = value;
    countAndLogRequest(op, &request);
    const int result = sendMeterValuesReq(request);
    if (result != 1) {
        logFailure(op);
        return result;
    }
    logAnswer(op, nullptr, true);
    return 1;
}

// Sends a start and spreads its answer in a fixed order: the recorder first, then log, service
// state, local list and cache. The recorder is called only for an answered start and gets the new
// id; in the replay it removes the queue row. Both output pointers and the recorder are optional.
int OCPPClientThreadV16::sendStartTransaction(int connectorId, const char* idTag, double meterStart,
                                              timeval timestamp, int reservationId,
                                              int* transactionId, bool* notAccepted,
                                              const std::function<bool(int)>& recorded) {
    if (!mayTransact())
        return 0;
    const ChargePointOperation_v16 op = ChargePointOperation_StartTransaction;
    StartTransactionReqStruct_v16 request{};
    request.connectorId = connectorId;
    qv_copy_field(request.idTag, idTag);
    request.meterStart = wattHours(meterStart);
    request.reservationId = reservationId;
    request.timestamp = timestamp;
    countAndLogRequest(op, &request);
    StartTransactionConfStruct_v16 answer{};
    const int result = sendStartTransactionReq(request, answer);
    if (result != 1) {
        logFailure(op);
        return result;
    }
    // Recorded before anything else: a restart must not send an answered start again.
    const bool idStored = recorded && recorded(answer.transactionId);
    logAnswer(op, &answer, true);
    IdTagInfoStruct_v16& info = answer.idTagInfo;
    // The last argument is true when there was no recorder or it returned false, and false once
    // the recorder has stored the id.
    service_->setIdTagInfo(info.status, info.parentIdTag, answer.transactionId, !idStored);
    if (transactionId)
        *transactionId = answer.transactionId;
    service_->checkLocalListConflict(request.idTag, &info.expiryDate, info.parentIdTag,
                                     info.status);
    // Any nonzero status counts as not accepted, including 4, although cacheIdTagInfo stores that
    // one as 0: the tag is valid, but this start was refused.
    if (notAccepted)
        *notAccepted = info.status != 0;
    cacheIdTagInfo(request.idTag, info);
    return 1;
}

int OCPPClientThreadV16::sendStatusNotification(int connectorId, cs__ChargePointErrorCode errorCode,
                                                cs__ChargePointStatus status, timeval timestamp,
                                                const char* info, const char* vendorId,
                                                const char* vendorErrorCode) {
    if (!maySend())
        return 0;
    const ChargePointOperation_v16 op = ChargePointOperation_StatusNotification;
    StatusNotificationReqStruct_v16 request{};
    fillStatusNotificationReq_v16(request, connectorId, errorCode, status, timestamp, info,
                                  vendorId, vendorErrorCode);
    countAndLogRequest(op, &request);
    if (sendStatusNotificationReq(request) != 1) {
        logFailure(op);
        return 0;
    }
    logAnswer(op, nullptr, true);
    return 1;
}

// Passes on the result of the request function, so a caller must take both 1 and 2 as delivered.
int OCPPClientThreadV16::sendStopTransaction(double meterStop, timeval timestamp, int transactionId,
                                             cs__Reason reason, char* idTag, int count,
                                             MeterValueStruct_v16& value) {
    if (!mayTransact())
        return 0;
    const ChargePointOperation_v16 op = ChargePointOperation_StopTransaction;
    StopTransactionReqStruct_v16 request{};
    qv_copy_field(request.idTag, idTag);
    // Same conversion as the start reading, so both ends of a transaction are cut in the same way.
    request.meterStop = wattHours(meterStop);
    request.timestamp = timestamp;
    request.transactionId = transactionId;
    request.reason = reason;
    request.transactionDataCount = count;
    // Only the address is kept, unlike in sendMeterValues. The caller's record must outlive the
    // call and may get terminators written into its text fields.
    request.transactionData = &value;
    countAndLogRequest(op, &request);
    StopTransactionConfStruct_v16 answer{};
    const int result = sendStopTransactionReq(request, answer);
    // Catches 0 and -1 together for the log but returns them unchanged, since the replay treats
    // them differently.
    if (result < 1) {
        logFailure(op);
        return result;
    }
    logAnswer(op, &answer, true);
    // Without an idTagInfo the zeroed answer would read as status 0, and the tag would be cached
    // as accepted though the central system said nothing about it.
    if (result == 2)
        cacheIdTagInfo(request.idTag, answer.idTagInfo);
    return result;
}

int OCPPClientThreadV16::sendDataTransfer(const char* vendorId, const char* messageId,
                                          const char* data) {
    if (!mayTransact())
        return 0;
    const ChargePointOperation_v16 op = ChargePointOperation_DataTransfer;
    // 31 KB: kept off the thread's stack.
    auto request = std::make_unique<DataTransferReqStruct_v16>();
    qv_copy_field(request->vendorId, vendorId);
    qv_copy_field(request->messageId, messageId);
    qv_copy_field(request->data, data);
    // The log takes the raw pointer while the unique_ptr keeps ownership, so the request is
    // released on each return below.
    countAndLogRequest(op, request.get());
    DataTransferConfStruct_v16 answer{};
    if (sendDataTransferReq(*request, answer) != 1) {
        logFailure(op);
        return 0;
    }
    logAnswer(op, &answer, true);
    return 1;
}
