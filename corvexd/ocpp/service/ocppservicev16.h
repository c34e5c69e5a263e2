// The OCPP 1.6 service object of the station's one outlet: the configuration values, the
// service state, the service thread and the 21 timers. It lives on the thread that builds
// it; the timers are started and stopped only there.
//
// STAND-INS, replaced as the rest of the service is built: the handlers of the central
// system's requests answer "not implemented" (UnlockConnector, which the station never
// supports, answers "not supported"); the registration stays Unknown unless a test sets
// it (boot notification is not built); the timer slots and the service-thread commands
// other than service ready and property store do nothing; restoreDefaults does nothing.
#pragma once

#include <sys/time.h>

#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "databasepropertyv16.h"
#include "ocppconfiguration_v16.h"
#include "ocppdatabasethreadv16.h"
#include "ocppservicestatus_v16.h"
#include "ocppservicethreadv16.h"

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
    ~OCPPServiceV16() override;

    void startService();

    // State predicates.
    bool isServiceAvailable() const { return serviceAvailable_; }
    bool isNeedReboot() const { return needReboot_; }
    bool isNetworkLinkup() const { return networkStatus_ > 0; }
    bool isChargeBoxRegistered();
    bool isSendMessageAvailable();
    bool isChargeAvailable();
    bool isCardReaderAvailable();
    bool isPluginCharging();
    bool isAutoTerminateSession();
    bool isHttpSecure();
    bool isChargePointIdentityMatch(const char* id);
    OCPPServiceStatus_v16 getCurrentStatus() const { return status_; }
    int getRegistrationStatus() const { return registrationStatus_; }
    bool isServiceReady() const { return serviceReady_; }

    int getRestartCount();
    void setRestartCount(int count);
    // The station's own address from the network status (at most 15 characters).
    void getIPAddress();
    std::string ipAddress() const;

    // Configuration values.
    OCPPConfigurationV16& configuration() { return *configuration_; }
    void loadConfiguration() { configuration_->loadConfiguration(); }
    void getPropertyInfo(int table, int row) { configuration_->getPropertyInfo(table, row); }
    OCPP_ERROR_v16 setPropertyInfo(DataBasePropertyTable_v16 table, int row, const char* value);

    // Service-thread commands.
    void postServiceThread(const ServiceThreadData_v16& record);
    void postChargeConfiguration(int table, int row, const char* value);
    void runServiceCommand(ServiceThreadData_v16& record);
    void serviceReady();
    void chargingReady();
    void updateChargeConfiguration(int table, int row, const char* value);
    void restoreDefaults(bool keepNetwork);

    // Timer starters: on and inactive starts, off and active stops; called from any thread,
    // they act on the service's thread.
    enum TimerId : int {
        TIMER_BOOT_NOTIFICATION,
        TIMER_HEARTBEAT,
        TIMER_METER_VALUES,
        TIMER_TRANSACTION,
        TIMER_UPLOAD_DIAGNOSTICS,
        TIMER_DOWNLOAD_FIRMWARE,
        TIMER_RETRIEVE_FIRMWARE,
        TIMER_INSTALL_FIRMWARE,
        TIMER_HARD_RESET,
        TIMER_WEB_POLLING,
        TIMER_CHARGING_MONITOR,
        TIMER_RESERVATION,
        TIMER_BOOT_PROCESS,
        TIMER_COLD_LOAD_PICKUP,
        TIMER_OLED_ENERGY,
        TIMER_OLED_INFO,
        TIMER_IDLE_AFTER_CHARGING,
        TIMER_IDLE_MONITOR,
        TIMER_WEBSOCKET_STATE,
        TIMER_NETWORK_STATE,
        TIMER_CLOCK_ALIGNED,
        TIMER_COUNT
    };
    void setTimerRunning(int timer, bool on, int periodMs = -1);
    bool isTimerActive(int timer) const;
    void startNetworkStateTimer(bool on) { setTimerRunning(TIMER_NETWORK_STATE, on); }
    void startWebPollingTimer(bool on) { setTimerRunning(TIMER_WEB_POLLING, on); }
    const QString& basePath() const { return basePath_; }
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

    // Counts one event from any thread: stamps the time and posts it to the statistics
    // queue. 0 sent, 1 failed (the count is lost).
    int updateStatisticCounters(DataBaseStatisticsKey_v16 key, int type, int result);
    // Stores one count as a row of the statistics table, first removing the oldest row when
    // the table is full; keys 8 and above store nothing. Runs on the queue's reader only.
    void updateStatisticsDatabase(unsigned char key, const char* timestamp, int type, int result);

    // STAND-IN hook for tests, process-wide: the result every request handler returns
    // (UnlockConnector aside, which always answers "not supported"), the registration the
    // two queries report, and how many handlers ran. Goes with the stand-in.
    static void setStandInResult(OCPP_ERROR_v16 result);
    static void setStandInRegistration(bool registered, bool sendAvailable);
    static int standInHandlerCalls();
    static bool standInRegistered();
    static bool standInSendAvailable();

public slots:
    void websocketState(bool connected) { websocketConnected_ = connected; }
    void timeoutBootNotification() {}
    void postSendHeartbeat() {}
    void sampleMeterData() {}
    void postSendTransactionRelatedMessage() {}
    void uploadDiagnostics() {}
    void downloadFirmware() {}
    void retrieveFirmware() {}
    void startUpdateFirmwareProcess() {}
    void hardReset() {}
    void webPolling() {}
    void chargingSessionMonitor() {}
    void timeoutReservation() {}
    void startBootProcess() {}
    void OnColdLoadPickupDelayTimeout() {}
    void OnOLEDShowChargingEnergyTimeout() {}
    void OnShowOLEDInfoAvailable() {}
    void idleAfterChargingTimeout() {}
    void idleMonitor() {}
    void postGetWebSocketState() {}
    void postCheckNetworkState() {}
    void sampleClockAlignedMeterData() {}

private:
    void initialize();
    void createTimer();
    void createDirectory(const QString& base);
    void initStatus();

    ProtocolItem item_;
    QuovantIndex index_;
    ChargePointService* service_;

    QString basePath_, logPath_, ocppLogFile_, dyingGaspFile_, uploadLog_, downloadLog_,
        uploadPidFile_, downloadPidFile_;
    QTimer* timers_[TIMER_COUNT] = {};
    DatabasePropertyV16* propertyDb_ = nullptr;
    DatabaseStatisticsV16* statisticsDb_ = nullptr;
    OCPPLogV16* log_ = nullptr;
    std::unique_ptr<OCPPConfigurationV16> configuration_;
    std::unique_ptr<OCPPDatabaseThreadV16> databaseThread_;
    std::unique_ptr<OCPPServiceThreadV16> serviceThread_;

    std::atomic<OCPPServiceStatus_v16> status_{IDLE_v16};
    std::atomic<int> registrationStatus_{3};
    std::atomic<int> networkStatus_{0};
    std::atomic<bool> serviceReady_{false};
    std::atomic<bool> bootPending_{false};
    std::atomic<bool> serviceAvailable_{false};
    std::atomic<bool> needReboot_{false};
    std::atomic<bool> availabilityPending_{false};
    std::atomic<bool> resetPending_{false};
    std::atomic<bool> resumedAfterColdLoad_{false};
    std::atomic<bool> websocketConnected_{false};
    std::atomic<long long> bootAttempts_{1};
    std::atomic<int> connectorStatus_{-1};
    std::atomic<int> connectorErrorCode_{-1};
    std::atomic<int> lastNotifiedStatus_{-1};
    std::atomic<int> minimumStatusDuration_{0};
    mutable std::mutex addressMutex_;
    std::string ipAddress_;
};
