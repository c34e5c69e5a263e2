// The OCPP client thread: the one place from which the charge point's own requests to the
// central system leave. Posters on any thread append command records to its queue (at most
// 50; the oldest is dropped); its own thread takes them one at a time, in posting order, and
// runs them over the OCPP-J client facade it owns, which blocks the thread while a request
// waits for its answer. Results the service waits for go back as queued signals.
//
// Everything below "client thread only" runs on this object's thread and touches the
// connection texts, the flags and the lost-connection state without a lock.
#pragma once

#include <functional>

#include <sys/time.h>

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "coretypes.h"
#include "ocppclientrecords_v16.h"
#include "ocppclientservicedata_v16.h"
#include "ocpplogtypes_v16.h"
#include "ocpppayload_v16.h"

class ExecThread;
class OCPPClientServiceV16;
class OCPPServiceV16;

// The fault-log path handed to every request (a board path; the transport does not read it).
extern const char* const logfile_client_v16;

class OCPPClientThreadV16 : public QObject {
    Q_OBJECT
public:
    enum HeaderItem : int {
        HEADER_CENTRAL_SYSTEM_URL = 0,
        HEADER_SECOND = 1,  // accepted and ignored
        HEADER_IDENTITY = 2,
    };
    static constexpr int kQueueLimit = 50;

    // The service is not owned and outlives this object; parent must be null (the object
    // moves onto its own thread). Starts the thread at once and, for OCPP-J, returns once
    // the thread has made the request entry (OCPPServerThreadV16), so that the entry lives
    // on this thread whoever asks for it next.
    OCPPClientThreadV16(ProtocolItem item, QuovantIndex index, OCPPServiceV16* service,
                        QObject* parent = nullptr);
    // Stops the thread after the command it runs (a request ends by its answer, its
    // time-out or a disconnect) and waits for it. Call on the thread that made the object.
    ~OCPPClientThreadV16() override;

    void initialize();
    // Same as the destructor's stop; the object may be destroyed afterwards. Commands still
    // queued stay unrun.
    void stop();

    // Any thread: appends a copy; with 50 queued, the oldest is dropped first.
    void enqueue(const ClientThreadData_v16& record);
    // Copies of the queued records, oldest first.
    std::vector<ClientThreadData_v16> pending() const;

    // The process-wide mark of the lost-connection restart: once set, no further restart is
    // asked in this process.
    static bool rebootRequested();
    static void setRebootRequested(bool requested);

    // ---- client thread only ----

    // Runs one command as the thread's loop does (a value of 19 or above does nothing).
    void runCommand(const ClientThreadData_v16& record);

    // Connection texts; they apply from the next request on.
    void setHeader(HeaderItem item, const QString& value);
    void setHttpSecure(bool secure);
    void setAuthenticationUserId(const QString& userId) { userId_ = userId; }
    void setAuthenticationPassword(const QString& password) { password_ = password; }
    // Fills the transport record of one request; op 10 and above have no action name.
    void initializeServiceStructure(ChargePointOperation_v16 op, OCPPClientServiceData_v16* record);

    // Command 18: a reboot-setting time later than the loss's start restarts the count;
    // then the lost-connection restart.
    void checkNetworkState(int64_t rebootSettingTime);
    // Reboots the station (through the service's hard reset) when the connection has been
    // lost for RestartTime seconds, at most RestartCounter times in a row.
    void NetworkState();
    // Sends the head of the offline transaction-message queue.
    void SendTransactionRelatedMessage();
    // Failed attempts, counted as attempts, of the message at the head of the queue.
    int transactionAttempts() const { return transactionAttempts_; }

    // Wrappers: check that the station may send, count and log the request, send it and
    // hand the answer to the service. They return at once, sending nothing, when it may not.
    AuthorizationStatus_v16 sendAuthorize(int timeoutMs, int connectorId, const char* idTag);
    void sendBootNotification(const BootNotificationReqStruct_v16& request, bool force);
    int sendDiagnosticsStatusNotification(int status);
    void sendFirmwareStatusNotification(int status);
    int sendHeartbeat();
    // 1 delivered; -1 a failure that counts as an attempt; 0 any other failure.
    int sendMeterValues(int connectorId, int transactionId, int count, MeterValueStruct_v16& value);
    // 1 answered with an idTagInfo (the outputs are set); -1 or 0 as for MeterValues.
    // recorded, when given, runs with the answer's transaction id before anything else of
    // the answer is stored; true when it has stored the id as the session's TransactionId.
    int sendStartTransaction(int connectorId, const char* idTag, double meterStart,
                             timeval timestamp, int reservationId, int* transactionId,
                             bool* notAccepted,
                             const std::function<bool(int transactionId)>& recorded = nullptr);
    int sendStatusNotification(int connectorId, cs__ChargePointErrorCode errorCode,
                               cs__ChargePointStatus status, timeval timestamp, const char* info,
                               const char* vendorId, const char* vendorErrorCode);
    // 2 answered with an idTagInfo, 1 without; -1 or 0 as for MeterValues.
    int sendStopTransaction(double meterStop, timeval timestamp, int transactionId,
                            cs__Reason reason, char* idTag, int count, MeterValueStruct_v16& value);
    int sendDataTransfer(const char* vendorId, const char* messageId, const char* data);

    // Request functions: one blocking call each, the answer copied into the caller's record.
    // 1 answered (2 for StopTransaction with an idTagInfo), -1 a failure that counts as an
    // attempt (transaction messages only), 0 otherwise. A time-out of 0 is the PDU time-out.
    int sendAuthorizeReq(AuthorizeReqStruct_v16& request, AuthorizeConfStruct_v16& answer,
                         int timeoutMs);
    int sendBootNotificationReq(BootNotificationReqStruct_v16& request,
                                BootNotificationConfStruct_v16& answer);
    int sendDiagnosticsStatusNotificationReq(DiagnosticsStatusNotificationReqStruct_v16& request);
    int sendFirmwareStatusNotificationReq(FirmwareStatusNotificationReqStruct_v16& request);
    int sendHeartbeatReq(HeartbeatConfStruct_v16& answer);
    int sendMeterValuesReq(MeterValuesReqStruct_v16& request);
    int sendStartTransactionReq(StartTransactionReqStruct_v16& request,
                                StartTransactionConfStruct_v16& answer);
    int sendStatusNotificationReq(StatusNotificationReqStruct_v16& request);
    int sendStopTransactionReq(StopTransactionReqStruct_v16& request,
                               StopTransactionConfStruct_v16& answer);
    int sendDataTransferReq(DataTransferReqStruct_v16& request, DataTransferConfStruct_v16& answer);

    // One "Socket:" line of the OCPP log with the call's result and its CALLERROR texts.
    void logErrorDetail(LogEventType_v16 event, int result);

    // Forwards to the OCPP-J client facade (0 or nothing before the thread has made it).
    int prepareRequest(OCPPClientServiceData_v16* record);
    void freeRequest(OCPPClientServiceData_v16* record);
    void printFault(OCPPClientServiceData_v16* record);
    bool getWebSocketState();
    // The service's MessageTransportLayer setting.
    bool isHttpSecure();

signals:
    // sequence: the number the Authorize command carried.
    void authorizationStateChanged(AuthorizationStatus_v16 status, quint32 sequence);
    void websocketState(bool state);

public slots:
    // The thread's body: runs until stop() is asked.
    void clientThreadCallback();

private:
    bool takeNext();
    // Under the queue mutex, while not stopping.
    void wakeThread();
    // Whether a request of the transaction group (Authorize, Start, Stop, DataTransfer)
    // or of the others may leave now.
    bool mayTransact();
    bool maySend();
    // The steps every wrapper takes around its request function.
    void countAndLogRequest(ChargePointOperation_v16 op, void* request);
    void logFailure(ChargePointOperation_v16 op);
    void logAnswer(ChargePointOperation_v16 op, void* answer, bool standsForHeartbeat);
    void storeInterval(int configurationRow, int interval);
    void cacheIdTagInfo(const char* idTag, IdTagInfoStruct_v16& info);
    // Runs one call: prepares the transport record, lets call make the blocking call (and
    // take its answer), frees and logs. The call's result; WEBSOCKET_CLIENT_FAULT, with no
    // attempt counted, when it could not be prepared.
    template <class Call>
    int exchange(ChargePointOperation_v16 op, LogEventType_v16 event, Call&& call);

    ProtocolItem item_;
    OCPPServiceV16* service_;
    OCPPClientServiceV16* clientService_ = nullptr;  // a QObject child, made on the thread
    ExecThread* thread_ = nullptr;
    std::atomic<bool> stop_{false};
    // Kept by the thread once its first act (making the request entry) is done.
    std::promise<void> started_;

    mutable std::mutex mutex_;
    std::deque<ClientThreadData_v16> queue_;
    // The command being run; kept off the thread's small stack.
    std::unique_ptr<ClientThreadData_v16> current_;

    bool websocketConnected_ = false;
    int64_t lostSinceWall_ = 0;  // seconds since the epoch; 0 until a loss was stamped
    int64_t lostSinceMono_ = 0;  // ms
    bool lostStampArmed_ = true;
    int restartCount_ = 0;
    int transactionAttempts_ = 0;
    QString faultLogPath_;
    bool secure_ = false;
    QString userId_;
    QString password_;
    QString centralSystemUrl_;
    QString secondHeader_;
    QString identity_;
};

// The central-system URL for the secure setting: a URL whose scheme already is "wss"
// (secure) or "ws" stays as it is; otherwise the scheme is replaced, or added when there is
// none, keeping host, port and path.
QString formCentralSystemUrl_v16(bool secure, const QString& url);

// Points out's sampled values (out.sampledValue: room for 8 entries, given by the caller)
// at the first count entries of in; a negative enumerated value is left out. 1 when
// count > 0, else 0. A count above 8 maps 8.
int mapMeterValue(int count, cs__MeterValue& out, MeterValueStruct_v16& in);
// Frees an idTagInfo the codec allocated, with its members; nothing for null.
void freeIdTagInfo(cs__IdTagInfo* info);
