// Entry of the central system's requests into the core. Starts the request side on a
// thread of its own and, one second after that side holds it, emits threadStarted()
// (the first link of the start hand-shake). Request operations run on their caller's
// thread and call the OCPP service found behind the protocol seam, without a lock.
#pragma once

#include <sys/time.h>
#include <QObject>

#include "coretypes.h"
#include "databasestatisticsv16.h"
#include "ocpperror_v16.h"
#include "ocpplogtypes_v16.h"
#include "ocpppayload_v16.h"

class ChargePointManager;
class ExecThread;
class OCPPServiceV16;
struct GetCompositeScheduleConfStruct_v16;
struct GetConfigurationConfStruct_v16;

class ChargePointControl : public QObject {
    Q_OBJECT
public:
    ChargePointControl(ChargePointManager* manager, QObject* parent = nullptr);
    // Stops the control's thread and waits for it; never terminates it.
    ~ChargePointControl() override;

    void initialize();
    // Called by the request side on the control's thread: waits 1 s, then emits
    // threadStarted().
    void setThreadStarted();
    // The OCPP service object behind the seam, walked anew each time; null when any
    // link is missing.
    QObject* serviceObject() const;

    // Registration queries: false without the OCPP item and a service object.
    bool isChargeBoxRegistered() const;
    bool isSendMessageAvailable() const;
    bool isSecureTransport() const;
    // The manager's outlet when the identity is this station's, else 2.
    int getOutletIndexByIdentity(const char* identity) const;

    // The central system's requests: each calls the OCPP service's handler with the same
    // arguments and returns its result; UNKNOWN (36) without a service object.
    OCPP_ERROR_v16 setReset_v16(bool hard);
    OCPP_ERROR_v16 setChargeAvailable_v16(int connectorId, bool operative);
    OCPP_ERROR_v16 setGetDiagnostics_v16(char* location, int* retries, int* retryInterval,
                                         timeval* startTime, timeval* stopTime, char* fileName,
                                         int resumed, bool request);
    OCPP_ERROR_v16 setUpdateFirmware_v16(char* location, int* retries, int* retryInterval,
                                         timeval* retrieveDate, int resumed, bool request);
    OCPP_ERROR_v16 setChargeConfiguration_v16(char* key, char* value, bool* rebootRequired);
    OCPP_ERROR_v16 setRemoteStartTransaction_v16(int* connectorId, char* idTag,
                                                 cp__ChargingProfile* profile);
    OCPP_ERROR_v16 setRemoteStopTransaction_v16(int transactionId);
    OCPP_ERROR_v16 setCancelReservation_v16(int reservationId);
    OCPP_ERROR_v16 setDataTransfer_v16(char* vendorId, char* messageId, char* data, char* answer);
    OCPP_ERROR_v16 setGetConfiguration_v16(int keyCount, char** keys,
                                           GetConfigurationConfStruct_v16* out);
    OCPP_ERROR_v16 setReserveNow_v16(int connectorId, timeval expiryDate, char* idTag,
                                     char* parentIdTag, int reservationId);
    OCPP_ERROR_v16 setTriggerMessage(int* connectorId, cp__MessageTrigger trigger);
    OCPP_ERROR_v16 setClearChargingProfile(int* id, int* connectorId,
                                           cp__ChargingProfilePurposeType* purpose,
                                           int* stackLevel);
    OCPP_ERROR_v16 setGetCompositeSchedule(int connectorId, int duration,
                                           cp__ChargingRateUnitType* unit,
                                           GetCompositeScheduleConfStruct_v16* out);
    OCPP_ERROR_v16 setSetChargingProfile(int connectorId, cp__ChargingProfile* profile);
    OCPP_ERROR_v16 setClearCache();
    OCPP_ERROR_v16 setGetLocalListVersion(int* listVersion);
    OCPP_ERROR_v16 setSendLocalList(int listVersion, int count, cp__AuthorizationData* entries,
                                    cp__UpdateType type);
    OCPP_ERROR_v16 setUnlockConnector(int connectorId);

    // Counts a central-system request in the statistics (key 3: "messagesReceived");
    // nothing without a service object.
    void updateIncomingRequestStatistic_v16(DataBaseStatisticsKey_v16 key, int value, int flag);

    // Writes the OCPP log line of a central-system request (form 0, with the request record)
    // or of its answer (form 1, with the answer record and the result code) through the OCPP
    // service's log; nothing without a service object or a log.
    void printIncomingRequestLog_v16(CentralSystemOperation_v16 operation,
                                     CentralSystemLogFormat_v16 format, const char* text,
                                     void* record, int* result);

    // The wait of setThreadStarted, for tests.
    static void setStartDelayMs(int ms);

signals:
    void threadStarted();

private slots:
    void serviceThreadCallback();

private:
    OCPPServiceV16* ocppService() const;
    ProtocolItem protocolItem() const;

    ChargePointManager* manager_;
    ExecThread* thread_ = nullptr;
};
