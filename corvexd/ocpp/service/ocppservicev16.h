// The OCPP 1.6 service object behind the protocol seam: the handlers of the central
// system's requests and the registration queries that the request entry calls. Until
// the service is built, every handler answers "not implemented" (UnlockConnector, which
// the station never supports, answers "not supported") and the queries answer false.
#pragma once

#include <sys/time.h>
#include <QObject>

#include "coretypes.h"
#include "databasestatisticsv16.h"
#include "ocpperror_v16.h"
#include "ocpplogv16.h"
#include "ocpppayload_v16.h"

class ChargePointService;

// The GetConfiguration result the service fills for the dispatcher; zeroed by the caller.
struct GetConfigurationKey_v16 {
    char key[51];
    uint8_t readonly;
    char value[501];
};
struct GetConfigurationConfStruct_v16 {
    int32_t configurationKeyCount;
    GetConfigurationKey_v16 configurationKey[128];
    int32_t unknownKeyCount;
    char unknownKey[20][51];
};

// The GetCompositeSchedule result; zeroed by the caller.
struct CompositeSchedulePeriod_v16 {
    int32_t startPeriod;
    char limit[16];
    int32_t numberPhases;
};
struct GetCompositeScheduleConfStruct_v16 {
    int32_t status;
    int32_t connectorId;
    struct {
        int32_t tv_sec;
        int32_t tv_usec;
    } scheduleStart;
    int32_t duration;
    struct {
        int32_t tv_sec;
        int32_t tv_usec;
    } startSchedule;
    int32_t chargingRateUnit;
    int32_t periodCount;  // at most 32
    CompositeSchedulePeriod_v16 period[32];
    char minChargingRate[16];
};

class OCPPServiceV16 : public QObject {
    Q_OBJECT
public:
    OCPPServiceV16(ProtocolItem item, QuovantIndex index, ChargePointService* service);

    bool isChargeBoxRegistered() { return standInRegistered(); }
    bool isSendMessageAvailable() { return standInSendAvailable(); }
    bool isHttpSecure() { return false; }
    bool isChargePointIdentityMatch(const char*) { return false; }
    // The process's OCPP log, or null before one exists.
    OCPPLogV16* ocppLog() const { return OCPPLogV16::instance(); }

    OCPP_ERROR_v16 setReset(bool hard, bool resumed);
    OCPP_ERROR_v16 setChargeAvailable(int connectorId, bool operative);
    OCPP_ERROR_v16 setGetDiagnostics(char* location, int* retries, int* retryInterval,
                                     timeval* startTime, timeval* stopTime, char* fileName,
                                     int resumed, bool request);
    OCPP_ERROR_v16 setUpdateFirmware(char* location, int* retries, int* retryInterval,
                                     timeval* retrieveDate, int resumed, bool request);
    OCPP_ERROR_v16 setChargeConfiguration(const char* key, const char* value, bool* rebootRequired);
    OCPP_ERROR_v16 setRemoteStartTransaction(int* connectorId, char* idTag,
                                             cp__ChargingProfile* profile);
    OCPP_ERROR_v16 setRemoteStopTransaction(int transactionId);
    OCPP_ERROR_v16 setCancelReservation(int reservationId);
    OCPP_ERROR_v16 setDataTransfer(char* vendorId, char* messageId, char* data, char* answer);
    OCPP_ERROR_v16 setGetConfiguration(int keyCount, char** keys,
                                       GetConfigurationConfStruct_v16* out);
    OCPP_ERROR_v16 setReserveNow(int connectorId, timeval expiryDate, char* idTag,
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

    // Statistics of the central system's requests; the stand-in counts nothing.
    void updateStatisticCounters(DataBaseStatisticsKey_v16 key, int first, int second);

    // STAND-IN hook for tests, process-wide: the result every request handler returns
    // (UnlockConnector aside, which always answers "not supported"), the registration the
    // two queries report, and how many handlers ran. Goes with the stand-in.
    static void setStandInResult(OCPP_ERROR_v16 result);
    static void setStandInRegistration(bool registered, bool sendAvailable);
    static int standInHandlerCalls();
    static bool standInRegistered();
    static bool standInSendAvailable();

private:
    ProtocolItem item_;
    QuovantIndex index_;
    ChargePointService* service_;
};
