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
#include "ocppclientrecords_v16.h"
#include "ocppconfiguration_v16.h"
#include "ocppservicestatus_v16.h"
#include "ocppservicethreadv16.h"

#include "coretypes.h"
#include "databasestatisticsv16.h"
#include "ocpperror_v16.h"
#include "ocpplogv16.h"
#include "ocpppayload_v16.h"

class ChargePointService;
class OCPPClientThreadV16;
class PostMessageV16;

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

    // Reached from the OCPP client thread -------------------------------------------------
    // Where a body below is marked STAND-IN (ocppservicev16_clientside.cpp) it does only
    // what the client thread's callers need until the Part that owns it is built.
public:
    // The workers made by initialize(); the service owns them.
    OCPPClientThreadV16* clientThread() const { return clientThread_.get(); }
    PostMessageV16* postMessage() const { return postMessage_; }
    // Posts each text that is neither null nor empty to the client thread as header item
    // 0, 1 and 2 (central-system URL, second header, identity).
    void setSoapHeader(const char* url, const char* second, const char* identity);
    // STAND-IN: stores the link state and hands it, with URL and identity, to the client
    // thread.
    void updateNetworkConnectStatus(NetworkConnectionStatus status);
    // An Authorize is tied to its answer by a number: expectAuthorization() gives the
    // number to post with the request and forgets any earlier answer;
    // authorizationAnswered() is true once the answer to that number has arrived. Any thread.
    quint32 expectAuthorization();
    bool authorizationAnswered(quint32 sequence, AuthorizationStatus_v16* status) const;
    bool skipSendHeartbeat();
    void changeHeartbeatInterval(bool force);  // STAND-IN
    // Brings the system clock (through the system actions) and the battery-backed clock to
    // t, unless charging or within 2000 ms of the system time.
    void setLocalTime(timeval t);
    bool reSendBootNotification();
    void changeBootNotificationInterval();  // STAND-IN
    void startBootNotificationTimer(bool on);
    void startBootProcessTimer(bool on);
    void setRegistrationStatus(int status) { registrationStatus_ = status; }
    void addBootAttempt() { ++bootAttempts_; }
    long long getBootAttempts() const { return bootAttempts_; }
    int updateAuthorizationCache(DataBaseOperation_v16 op, const char* idTag, timeval* expiry,
                                 const char* parentIdTag, int status);  // STAND-IN
    void checkLocalListConflict(const char* idTag, timeval* expiry, const char* parentIdTag,
                                int status);  // STAND-IN
    void setIdTagInfo(int status, const char* parentIdTag, int transactionId);
    // Stores a value of the dynamic table at once, on the caller's thread.
    void updateDynamicStatus(int row, const char* value);
    // STAND-IN: marks the reset pending and the need to reboot; resets nothing.
    void startResetProcess(ResetType_v16 type, bool needReboot);
    int getConnectorStatus() const { return connectorStatus_; }
    bool isHardResetPending() const { return hardResetPending_; }
    bool isSoftResetPending() const { return softResetPending_; }

public slots:
    void authorizationStateChanged(AuthorizationStatus_v16 status, quint32 sequence);

private:
    // The side effects of a refreshed configuration value on the client thread's texts.
    void configurationLoaded(int row, const std::string& value);

    PostMessageV16* postMessage_ = nullptr;
    std::unique_ptr<OCPPClientThreadV16> clientThread_;
    std::atomic<quint32> authorizationSequence_{0};
    // The awaited request's number and, once its answer came, (number << 32) | status.
    std::atomic<quint32> awaitedAuthorization_{0};
    std::atomic<quint64> authorizationAnswer_{0};
    std::atomic<bool> hardResetPending_{false};
    std::atomic<bool> softResetPending_{false};
};
