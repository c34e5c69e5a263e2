// Entry of the central system's calls: a process-wide QObject (not a thread) that relays
// received CALLs to the server facade and forwards the call handlers' business operations,
// registration queries, log and statistics to the ChargePointControl once it is attached.
// Made by the OCPP client thread as its first act, before ChargePointControl's thread can
// ask for it, so the queued hops of a received call are delivered by that thread.
#pragma once

#include <sys/time.h>
#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <deque>
#include <mutex>

#include "databasestatisticsv16.h"
#include "ocpperror_v16.h"
#include "ocpplogtypes_v16.h"
#include "ocpppayload_v16.h"

class ChargePointControl;
class OCPPServerServiceV16;
#include <QWebSocket>
struct GetCompositeScheduleConfStruct_v16;
struct GetConfigurationConfStruct_v16;

// Rows of the OCPP-J CALLERROR codes.
enum OCPP_FAULT_RESP_v16 : int32_t {
    FaultResp_SecurityError = 0,
    FaultResp_IdentityMismatch = 1,
    FaultResp_ProtocolError = 2,
    FaultResp_InternalError = 3,
    FaultResp_NotSupported = 4,
    FaultResp_NotImplemented = 5,
    FaultResp_FormationViolation = 6,
    FaultResp_PropertyConstraintViolation = 7,
    FaultResp_OccurenceConstraintViolation = 8,
    FaultResp_TypeConstraintViolation = 9,
    FaultResp_GenericError = 10,
};

struct FaultRespEntry_v16 {
    OCPP_FAULT_RESP_v16 code;
    const char* errorCode;
    const char* description;
};
extern const FaultRespEntry_v16 FaultRespEntries_v16[11];

// The fault log of rejected central-system calls.
extern const char* const logfile_server_v16;

class OCPPServerThreadV16 : public QObject {
    Q_OBJECT
public:
    // The one instance, created on the first call (no parent, never deleted).
    static OCPPServerThreadV16* getInstance();

    // Stores the control and starts the request side (which completes the start
    // hand-shake), on the caller's thread.
    void startThread(ChargePointControl* control);
    ChargePointControl* control() const { return control_.load(); }
    OCPPServerServiceV16* service() const { return service_; }

    // Registration: false without a control.
    bool isChargeBoxRegistered();
    bool isSendMessageAvailable();

    // The business operations of the nineteen calls; UNKNOWN (36) without a control.
    int setReset(bool hard);
    int setChargeAvailable(int connectorId, bool operative);
    int setGetDiagnostics(char* location, int* retries, int* retryInterval, timeval* startTime,
                          timeval* stopTime, char* fileName, int resumed, bool request);
    int setUpdateFirmware(char* location, int* retries, int* retryInterval, timeval* retrieveDate,
                          int resumed, bool request);
    int setChargeConfiguration(char* key, char* value, bool* rebootRequired);
    int setClearCache();
    int setGetLocalListVersion(int* listVersion);
    int setSendLocalList(int listVersion, int count, cp__AuthorizationData* entries,
                         cp__UpdateType type);
    int setRemoteStartTransaction(int* connectorId, char* idTag, cp__ChargingProfile* profile);
    int setRemoteStopTransaction(int transactionId);
    int setCancelReservation(int reservationId);
    int setDataTransfer(char* vendorId, char* messageId, char* data, char* answer);
    int setGetConfiguration(int keyCount, char** keys, GetConfigurationConfStruct_v16* out);
    int setReserveNow(int connectorId, timeval expiryDate, char* idTag, char* parentIdTag,
                      int reservationId);
    int setUnlockConnector(int connectorId);
    int setTriggerMessage(int* connectorId, cp__MessageTrigger trigger);
    int setClearChargingProfile(int* id, int* connectorId, cp__ChargingProfilePurposeType* purpose,
                                int* stackLevel);
    int setGetCompositeSchedule(int connectorId, int duration, cp__ChargingRateUnitType* unit,
                                GetCompositeScheduleConfStruct_v16* out);
    int setSetChargingProfile(int connectorId, cp__ChargingProfile* profile);

    // Statistics and OCPP log of the incoming requests; nothing without a control.
    void updateIncomingRequestStatistic(DataBaseStatisticsKey_v16 key, int value, int flag);
    void printIncomingRequestLog(CentralSystemOperation_v16 operation,
                                 CentralSystemLogFormat_v16 form, const char* text, void* record,
                                 int* result);

    // The row's texts; null when no row has the code.
    static const char* getFaultErrorCode(OCPP_FAULT_RESP_v16 code);
    static const char* getFaultErrorDescription(OCPP_FAULT_RESP_v16 code);

    // The socket a received call came on, if it still exists: every emission of
    // callReceived notes its socket while it is alive; the dispatcher takes the note of its
    // call after the queued hops. Null for a socket freed in between.
    QWebSocket* takeCallSocket(QWebSocket* socket, const QString& uniqueId);
    // Calls noted and not yet dispatched; past this many a call is refused at once with
    // the busy CALLERROR (GenericError).
    static constexpr size_t kMaxCallNotes = 256;

public slots:
    // A CALL the WebSocket wrapper found not well-formed: answered at once, on the
    // emitting thread, with the CALLERROR FormationViolation.
    void refuseMalformedCall(QWebSocket* socket, const QByteArray& message,
                             const QString& uniqueId);

signals:
    // A CALL received on the OCPP-J connection (relayed from the WebSocket wrapper).
    void callReceived(QWebSocket* socket, const QByteArray& message, const QString& uniqueId,
                      const QString& action, const QJsonObject& payload);

private:
    OCPPServerThreadV16();
    // Notes the call and passes it on to the dispatcher, or refuses it when too many wait.
    void admitCall(QWebSocket* socket, const QByteArray& message, const QString& uniqueId,
                   const QString& action, const QJsonObject& payload);
    // False, noting nothing, when kMaxCallNotes calls wait already.
    bool noteCall(QWebSocket* socket, const QString& uniqueId);
    // The dispatcher's answer to a call it runs no handler for; nothing without dispatcher.
    void refuse(QWebSocket* socket, const QByteArray& message, const QString& uniqueId,
                OCPP_ERROR_v16 error);

    struct CallNote {
        QWebSocket* socket;
        QPointer<QWebSocket> live;
        QString uniqueId;
    };

    std::atomic<ChargePointControl*> control_{nullptr};
    OCPPServerServiceV16* service_ = nullptr;
    std::mutex notesMutex_;
    std::deque<CallNote> notes_;
};
