// The OCPP 1.6 service object of the station's one outlet: the configuration values, the
// service state, the service thread and the 21 timers. It lives on the thread that builds
// it; the timers are started and stopped only there.
//
// STAND-INS, replaced as the rest of the service is built: the handlers of the central
// system's requests other than GetConfiguration, ChangeConfiguration and DataTransfer
// answer "not implemented" (UnlockConnector, which the station never supports, answers
// "not supported"); the registration stays Unknown unless a test sets it (boot
// notification is not built); the timer slots and the service-thread commands other than
// service ready and property store do nothing; restoreDefaults does nothing; and the
// operations of the "Not built yet" block below.
#pragma once

#include <sys/time.h>

#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "databasepropertyv16.h"
#include "ocppconfiguration_v16.h"
#include "ocpppropertylist_v16.h"
#include "ocppservicestatus_v16.h"
#include "ocppservicethreadv16.h"

#include "coretypes.h"
#include "databasestatisticsv16.h"
#include "ocpperror_v16.h"
#include "ocpplogv16.h"
#include "ocpppayload_v16.h"

class ChargePointService;

// One GetConfiguration entry: texts NUL-terminated, at most 50 and 500 bytes.
struct KeyValueStruct_v16 {
    char key[51];
    uint8_t readonly;
    char value[501];
};
// The GetConfiguration result the service fills for the dispatcher: room for every key of
// the catalogue and for 20 unknown keys.
struct GetConfigurationConfStruct_v16 {
    int32_t configurationKeyCount;
    KeyValueStruct_v16 configurationKey[OCPP_PROPERTY_COUNT];
    int32_t unknownKeyCount;
    char unknownKey[20][51];
};

// Not built yet: records of the price and local-report Parts that the stand-ins below use.
struct Cost_list_v16 {
    float unitPrice;
    float parkingFee;
    float activationFee;
    float totalCost;
    float chargingCost;
    float parkingCost;
};
struct DynamicDetectConfigData_v16 {
    KeyValueStruct_v16 entry[3];  // PowerPhaseConnected, PWMAmperage, RealAmperage
};
// Rows of the dynamic and measurements tables, in the descriptor's row order.
enum DataBasePropertyDynamicKey_v16 : int;
enum DataBasePropertyMeasurementKey_v16 : int;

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

    // Get and change configuration; the request side's thread (the local request: the
    // "/bos-msq" worker). Stores go to the service thread, so a value read right after a
    // change may still be the old one.
    static constexpr const char* kDataTransferVendorId = "Quorvanta";
    OCPP_ERROR_v16 checkConfigData(const char* key, const char* value);
    OCPP_ERROR_v16 checkMeasurand(int id, const char* value);
    // Posts the stored form of an accepted value as a property-store command.
    void updateOCPPConfigurationData(OCPPProperty_v16 id, const char* value);
    // 1 and out filled for a catalogue id, else 0. For id 99 the key stays
    // "HeartBeatInterval" when out's key holds exactly that, else "HeartbeatInterval".
    int fillOCPPConfigurationData(OCPPProperty_v16 id, KeyValueStruct_v16& out);
    void recvGetConfiguration();

    // Property store and appliers; updateChargeConfiguration runs on the service thread, or
    // on the caller's for updateDynamicStatus. Device calls are queued to the device side,
    // timer changes to the service object's thread.
    // 0 when the setting reached "/netwarden-msq", 1 otherwise (logged); the value is cut
    // to the record's 119 characters.
    int sendIPSettingsNetwardenIpc(int settingId, const char* value);
    void setTemperatureLowThreshold();
    void setTemperatureHighThreshold();
    void setUnderVoltageThreshold();
    void setOverVoltageThreshold();
    void setVentilationArea();
    void setEVConnectionTimeOut();
    void setTransactionMessageRetryInterval(const char* text);
    void changeSendTransactionInterval(int factor);
    void updateMaxChargeCurrent(int amps);
    void SetNowAmpere(bool keep);
    void SetCheckMaxEnergyOnInvalidId(bool enable, bool authorized);
    void parseLLMOperationMode(const char* text);
    void parseLLMPolicy(const char* text);
    void setLLMFallbackValue(const char* text);
    void setLLMMaxAmpere(const char* text);
    // Writes the database and then the held text, both on the caller's thread.
    void updateDynamicStatus(DataBasePropertyDynamicKey_v16 row, const char* value);
    // Only key 0 (meterValue) is stored, through the service thread; 3 for any other.
    int updateMeasurementStatus(int connector, DataBasePropertyMeasurementKey_v16 key,
                                const char* value);
    void updateFirmwareVersion(const char* boardVersion);

    // A price held beside the configuration: the user price of a DataTransfer, or a price
    // that arrived while charging and waits to be stored.
    struct Price {
        float parkingFee;
        float unitPrice;
        float parkingFeeCharging;
        float activationFee;
        bool set;
    };
    Price userPrice() const;
    Price pendingDefaultPrice() const;
    // The timer's interval in ms; only on the service object's thread.
    int timerInterval(int timer) const;

    // Statistics of the central system's requests; the stand-in counts nothing.
    void updateStatisticCounters(DataBaseStatisticsKey_v16 key, int first, int second);

    // STAND-IN hook for tests, process-wide: the result every stand-in request handler
    // returns (UnlockConnector aside, which always answers "not supported"), the
    // registration the two queries report, and how many handlers ran. Goes with the stand-in.
    static void setStandInResult(OCPP_ERROR_v16 result);
    static void setStandInRegistration(bool registered, bool sendAvailable);
    static int standInHandlerCalls();
    static bool standInRegistered();
    static bool standInSendAvailable();

    // Not built yet: stand-ins in ocppservicev16_configstandins.cpp until their Parts are
    // built; each records its call for tests (configStandInCalls). The price parsers accept
    // nothing (INVALIDDATA); CalculateMaxAmpere takes the lowest configured rating.
    void changeBootNotificationInterval();
    void changeHeartbeatInterval(bool force);
    void changeWebSocketPingInterval();
    void changeWebSocketPDUTimeout();
    void CalculateMaxAmpere(int nAmpLimit);
    OCPP_ERROR_v16 parserDefaultPrice(const char* text);
    OCPP_ERROR_v16 parserSetUserPrice(const char* text, Cost_list_v16* out);
    OCPP_ERROR_v16 parserCost(const char* text, Cost_list_v16* out);
    void restartClockAlignedInterval();
    void restartSamplingInterval();
    int postRspGetConfiguration(char (*parameter)[1024], char (*configuration)[1024],
                                char (*statics)[1024], DynamicDetectConfigData_v16& data);
    static std::vector<std::string> configStandInCalls();
    static void clearConfigStandInCalls();

private:
    // PostMessageV16::postCheckNetworkState on the client thread.
    void postCheckNetworkStateToClient(int rebootSettingTime);
    // CChargingProfileV16::clearAllChargingProfile of the service's profile store.
    void clearAllChargingProfile();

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

    // Stops the timer, sets its interval and starts it, on the service object's thread;
    // with unlessSame nothing happens when the interval already is periodMs.
    void restartTimer(int timer, int periodMs, bool unlessSame);
    // The remembered connector status is Charging or SuspendedEV.
    bool isChargingStatus() const;
    // A price key's value becomes that price of the pending default price; false for
    // any other key.
    bool keepPendingPrice(int id, const char* value);

    // Property store and appliers: the reboot-setting time (s), the current limits
    // (0.1 A), the invalid-id energy check and the held prices.
    std::atomic<long long> rebootSettingTime_{0};
    std::atomic<int> maxAmpere_{0};
    std::atomic<int> currentAmpere_{0};
    std::atomic<int> appliedAmpere_{0};
    std::atomic<bool> checkMaxEnergyOnInvalidId_{false};
    std::atomic<bool> energyLimitReached_{false};
    mutable std::mutex priceMutex_;
    Price userPrice_{};
    Price pendingPrice_{};
};
