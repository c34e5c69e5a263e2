// The OCPP 1.6 service object of the station's one outlet: the configuration values, the
// registration, session and status state, the worker objects and the 21 timers, and every
// operation of the charge-point service, grouped below by functional block. It lives on the
// thread that builds it (the main thread); the timers are started and stopped only there,
// and starters called from other threads act there. Its operations are entered from the
// main, device-service, service, client and request threads without a common lock.
#pragma once

#include <sys/time.h>

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_server_message.h"
#include "cchargingprofilev16.h"
#include "coretypes.h"
#include "databasepropertyv16.h"
#include "databasestatisticsv16.h"
#include "devicetypes.h"
#include "ocppclientrecords_v16.h"
#include "ocppconfiguration_v16.h"
#include "ocppdatabasethreadv16.h"
#include "ocpperror_v16.h"
#include "ocpplogv16.h"
#include "ocpppayload_v16.h"
#include "ocpppropertylist_v16.h"
#include "ocppservicerecords_v16.h"
#include "ocppservicestatus_v16.h"
#include "ocppservicethreadv16.h"
#include "ocppservicetypes_v16.h"

class ChargePointService;
class DatabaseTransactionListV16;
class DatabaseWhitelist;
class DiagnosticsV16;
class TransferManagerV16;
// 0 stop, 1 start, 2 cancel; defined with the device service.
enum ChargingMode : int;
class OCPPClientThreadV16;
class PostMessageV16;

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

struct DynamicDetectConfigData_v16 {
    KeyValueStruct_v16 entry[3];  // PowerPhaseConnected, PWMAmperage, RealAmperage
};
class OCPPServiceV16 : public QObject {
    Q_OBJECT
public:
    // service is the QObject parent and the facade of the device side; null in tests.
    OCPPServiceV16(ProtocolItem item, QuovantIndex index, ChargePointService* service);
    ~OCPPServiceV16() override;
    // Stops the service and client threads after what they run; the object stays whole.
    // Its owner calls it before it takes away what those threads call.
    Q_INVOKABLE void stopWorkers();

    // --- Service object: start, state predicates, timers, owned helpers.
    void startService();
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
    const QString& basePath() const { return basePath_; }
    // The process's OCPP log, or null before one exists.
    OCPPLogV16* ocppLog() const { return OCPPLogV16::instance(); }
    // Owned helpers; they live as long as the service.
    DatabaseTransactionListV16* transactionList() const { return transactionDb_; }
    DatabaseWhitelist* whitelist() const { return whitelistDb_; }
    DiagnosticsV16* diagnostics() const { return diagnostics_.get(); }
    TransferManagerV16* transferManager() const { return transferManager_; }
    CChargingProfileV16* chargingProfile() const { return chargingProfile_.get(); }

    // --- Configuration: the held values, GetConfiguration, ChangeConfiguration and
    // DataTransfer, and the store command with the appliers that follow a stored change.
    // The vendor identifier DataTransfer accepts.
    static constexpr const char* kDataTransferVendorId = "Quorvanta";
    OCPPConfigurationV16& configuration() { return *configuration_; }
    void loadConfiguration() { configuration_->loadConfiguration(); }
    void getPropertyInfo(int table, int row) { configuration_->getPropertyInfo(table, row); }
    OCPP_ERROR_v16 setPropertyInfo(DataBasePropertyTable_v16 table, int row, const char* value);
    OCPP_ERROR_v16 setChargeConfiguration(const char* key, const char* value, bool* rebootRequired);
    OCPP_ERROR_v16 checkConfigData(const char* key, const char* value);
    OCPP_ERROR_v16 checkMeasurand(int id, const char* value);
    // Stores the value in its stored form, committed and held before it returns; a live
    // key is handed to the service thread. NONE, or the store's code.
    OCPP_ERROR_v16 updateOCPPConfigurationData(OCPPProperty_v16 id, const char* value);
    OCPP_ERROR_v16 setGetConfiguration(int keyCount, char** keys,
                                       GetConfigurationConfStruct_v16* out);
    // 1 when the id is a key of the catalogue and out was filled, else 0.
    int fillOCPPConfigurationData(OCPPProperty_v16 id, KeyValueStruct_v16& out);
    // answer is not written.
    OCPP_ERROR_v16 setDataTransfer(char* vendorId, char* messageId, char* data, char* answer);
    void recvGetConfiguration();
    // The store command: runs on its caller's thread (the service thread when posted).
    void updateChargeConfiguration(int table, int row, const char* value);
    void setTemperatureLowThreshold();
    void setTemperatureHighThreshold();
    void setUnderVoltageThreshold();
    void setOverVoltageThreshold();
    void setVentilationArea();
    void setEVConnectionTimeOut();
    void setTransactionMessageRetryInterval(const char* text);
    void changeSendTransactionInterval(int factor);
    void updateMaxChargeCurrent(int amps);
    void SetCheckMaxEnergyOnInvalidId(bool enable, bool authorized);
    void parseLLMOperationMode(const char* text);
    void parseLLMPolicy(const char* text);
    void setLLMFallbackValue(const char* text);
    void setLLMMaxAmpere(const char* text);
    void updateDynamicStatus(DataBasePropertyDynamicKey_v16 row, const char* value);
    // 0 when the store was posted; 3 for a key other than meterValue.
    int updateMeasurementStatus(int connector, DataBasePropertyMeasurementKey_v16 key,
                                const char* value);
    // boardVersion may be null.
    void updateFirmwareVersion(const char* boardVersion);

    // --- Service thread: the commands and their posting.
    void postChargeConfiguration(int table, int row, const char* value);
    // Runs one command on the service thread; the record's texts are terminated first.
    void runServiceCommand(ServiceThreadData_v16& record);

    // --- Boot notification, heartbeat and connection monitoring.
    void networkStateChanged(NetworkConnectionStatus status);
    void updateNetworkConnectStatus(NetworkConnectionStatus status);
    void doBootNotification();
    void postSendBootNotification(bool force);
    bool reSendBootNotification();
    void startBootNotificationTimer(bool on);
    void changeBootNotificationInterval();
    void startBootProcessTimer(bool on);
    void startPeriodicProcessing();
    void startHeartbeatTimer(bool on);
    void changeHeartbeatInterval(bool force);
    bool skipSendHeartbeat();
    void setLocalTime(timeval time);
    void startWebSocketStateTimer(bool on);
    void startNetworkStateTimer(bool on) { setTimerRunning(TIMER_NETWORK_STATE, on); }
    // Each text that is neither null nor empty goes to the client thread.
    void setSoapHeader(const char* url, const char* second, const char* identity);
    void changeWebSocketPingInterval();
    void changeWebSocketPDUTimeout();
    void serviceReady();
    // RemoteControlType 1 or 3: OCPP runs.
    bool isOcppInUse() const;
public slots:
    void websocketState(bool connected) { websocketConnected_ = connected; }
    void timeoutBootNotification();
    void startBootProcess();
    void postSendHeartbeat();
    void postGetWebSocketState();
    void postCheckNetworkState();

public:
    // --- Authorization of an idTag, the local authorization list and the cache.
    void cardreaderIdtagChanged(const QString& idTag);
    void cardreaderLongscanArchived(const QString& idTag);
    OCPP_ERROR_v16 doCharging(ChargingMode mode, bool remote, int connectorId, const char* idTag,
                              int stopReason);
    bool isEngineeringStartCharging(const char* idTag);
    bool isOfflineAndPublicPlace(int connectorId);
    bool isWhiteListMatch(ChargingMode mode, int connectorId, const char* idTag, bool* presented);
    bool isAuthorizationCacheMatch(ChargingMode mode, int connectorId, const char* idTag,
                                   bool* presented);
    // Waits for the answer to the Authorize posted with sequence (expectAuthorization),
    // polling every millisecond; -1 waits without end. NO_ANSWER when the time ran out.
    AuthorizationStatus_v16 waitForSendAuthorize(quint32 sequence, int timeoutMs);
    // The StartTransaction answer's status, parent idTag and, with storeId, transaction id.
    void setIdTagInfo(int status, const char* parentIdTag, int transactionId, bool storeId = true);
    void clearIdTagInfo();
    // The idTag that started the running or last session, and the one that asked to stop
    // it (at most 20 characters each).
    std::string sessionIdTag() const;
    std::string stopIdTag() const;
    // The invalid-id flags: the energy check runs; the energy limit is reached.
    bool isCheckEnergyLimit() const { return checkEnergyLimit_; }
    bool isEnergyLimitReached() const { return energyLimitReached_; }
    // A reservation is held while ReservationId is not empty.
    bool isReservationHeld() const;
    bool GetStopTransactionInvalidIdFlag();
    void checkMaxEnergyOnInvalidId();
    OCPP_ERROR_v16 setSendLocalList(int listVersion, int count, cp__AuthorizationData* entries,
                                    cp__UpdateType type);
    OCPP_ERROR_v16 setGetLocalListVersion(int* listVersion);
    OCPP_ERROR_v16 setClearCache();
    OCPP_ERROR_v16 updateLocalList(int listVersion, int count, cp__AuthorizationData* entries,
                                   cp__UpdateType type);
    // Stores the version at once, committed and held when it returns (the answer of
    // SendLocalList follows the store); NONE or the store's code.
    OCPP_ERROR_v16 updateLocalListVersion(int version);
    OCPP_ERROR_v16 updateAuthorizationCache(DataBaseOperation_v16 op, const char* idTag,
                                            timeval* expiry, const char* parentIdTag, int status);
    // table: 0 the local list, 1 the cache.
    OCPP_ERROR_v16 updateLocalListRow(DataBaseOperation_v16 op, const char* idTag, timeval* expiry,
                                      const char* parentIdTag, int status, int table);
    void checkLocalListConflict(const char* idTag, timeval* expiry, const char* parentIdTag,
                                int status);
    bool isListCacheMatch(ChargingMode mode, int connectorId, const char* idTag, int table,
                          bool* presented);
    bool isReserveMatch(const char* idTag, int table);

    // --- Transaction-message queue, meter values and sampling.
    // Books (op 0) or removes (op 1) a queued message under the queue's mutex. A booked
    // MeterValues or StopTransaction carries the listed readings of `reading`, or of the
    // last reading when none is given.
    OCPP_ERROR_v16 updateTransactionList(DataBaseOperation_v16 op, int seqNo, int operation,
                                         int connectorId, const char* idTag, double meterValue,
                                         timeval* timestamp, int transactionId, int reservationId,
                                         int stopReason, MeterSamplingType_v16 sampling,
                                         const MeterValueStruct_v16* reading = nullptr);
    // Removes a sent or given-up message and, with a transaction id other than 0, hands that
    // id on to the next number's MeterValues and StopTransaction, in one transaction.
    OCPP_ERROR_v16 removeTransactionMessage(int seqNo, int operation, int handOnTransactionId);
    // Removes an answered StartTransaction, hands its id on and stores the id as the
    // session's TransactionId, all in one transaction. False when the id could not be
    // stored with it; the message is removed and the id handed on all the same.
    bool removeAnsweredStart(int seqNo, int operation, int transactionId);
    // One full reading into a record of its own, kept as the last reading.
    MeterValueStruct_v16 takeReading(timeval* time, cs__ReadingContext context);
    MeterValueStruct_v16 lastReading() const;
    void startStartStopTransactionTimer(bool on);
    int GetTransactionMessageAttemps();
    // The StartTransaction of the running session, -1 when none.
    int getActiveSequenceNum() const { return activeSequenceNum_; }
    // Set by the client thread while it replays the queue.
    void setTransactionReplaying(bool on) { transactionReplaying_ = on; }
    bool isTransactionReplaying() const { return transactionReplaying_; }
    void getMeasureValues(timeval* time, cs__ReadingContext context);
    void getMeterValues(timeval* time, cs__ReadingContext context);
    void getCurrentValue(timeval* time, cs__ReadingContext context);
    void getVoltageValue(timeval* time, cs__ReadingContext context);
    void getTemperatureValue(timeval* time, cs__ReadingContext context);
    void getMeterValuesPerPeriod(timeval* time, cs__ReadingContext context);
    void getCurrentOfferedValue(timeval* time, cs__ReadingContext context);
    void getPowerOfferedValue(timeval* time, cs__ReadingContext context);
    void setPowerValue(timeval* time, cs__ReadingContext context, double watts);
    // Sampled values filled into out (room for 8, cleared by the caller).
    int fillMeterValue(const char* measurands, cs__SampledValue* out, MeterValueStruct_v16& record);
    void startMeterValuesTimer(bool on);
    void startClockAlignedMeterValuesProcessing();
    void startClockAlignedTimer(bool on);
    // Value files; a file that cannot be opened reads as -1.
    // The unit's lifetime totals: charging seconds and energy in Wh.
    static constexpr const char* kTotalChargingFile = "/mnt/config/qv/etc/totalcharging";
    static constexpr const char* kTotalMeterFile = "/mnt/config/qv/etc/totalmeter";
    void SavePersistValue(const char* path, int value);
    int GetPersistValue(const char* path);
    void SaveMeterValue(const char* path, double value);
    double GetMeterValue(const char* path);
    void restartSamplingInterval();
    void restartClockAlignedInterval();
public slots:
    void postSendTransactionRelatedMessage();
    void sampleMeterData();
    void sampleClockAlignedMeterData();

public:
    // --- Charging sessions: requests, the device side's answers, the session monitor.
    // `resume`: the restart of a lost session, the one start its recovery lets through.
    OCPP_ERROR_v16 startChargingProcess(bool remote, int connectorId, const char* idTag,
                                        int stopReason, bool resume = false);
    OCPP_ERROR_v16 setStartStopCharging(ChargingMode mode, bool remote, int connectorId,
                                        const char* idTag, int stopReason);
    OCPP_ERROR_v16 sendChargingRequest(ChargingMode mode, int connectorId, const char* idTag,
                                       int stopReason);
    void setChargingMode(ChargingMode mode, int connectorId, const char* idTag, int stopReason);
    OCPP_ERROR_v16 startRemoteCharging(ChargingMode mode, int connectorId, const char* idTag,
                                       int stopReason);
    OCPP_ERROR_v16 setRemoteStartTransaction(int* connectorId, char* idTag,
                                             cp__ChargingProfile* profile);
    OCPP_ERROR_v16 setRemoteStopTransaction(int transactionId);
    void autoTerminateTransaction(int connectorId, int stopReason);
    void terminateChargingSession(int stopReason);
    void requestPluginCharging();
    void chargingStarted();
    void chargingStopped();
    void chargingCancelled(bool begun);
    void recvChargerReadySignal();
    void controlboardResistanceCodeChanged(unsigned char code);
    void chargingStateChanged(unsigned int state);
    void chargingResponse(ChargingMode mode, int connectorId, bool stop, bool cancelled);
    void startChargingMonitorTimer(bool on);
    void checkChargingCurrentStatus(timeval* now);
    void startIdleMonitorTimer(bool on);
    void startIdleAfterChargingTimer(bool on);
    void updateStartChargingTimestamp(bool clear, timeval* start, bool keep);
    // Set at every answered stop, for the display.
    bool isSessionEnded() const { return sessionEnded_; }
    bool isCharging() const { return charging_; }
    bool isResumedAfterColdLoad() const { return resumedAfterColdLoad_; }
public slots:
    void chargingSessionMonitor();
    void idleMonitor();
    void idleAfterChargingTimeout();

public:
    // --- Connector status, status notifications and the control board's start-up.
    // The one place where the connector status changes and is notified; any thread, one
    // call at a time (a call made from inside one runs on). The display is refreshed after
    // the change, outside statusMutex_. Returns NONE, or the result of posting the
    // StatusNotification.
    OCPP_ERROR_v16 setChargePointStatus(ChargePointStatus status, ChargePointErrorCode errorCode,
                                        bool update, bool force, bool evaluate);
    // In place of a status or an error code: the remembered one, read under statusMutex_ as
    // the change is made. Read before, it may be stale by then: another thread's change
    // can take the lock in between, and would be written over.
    static constexpr ChargePointStatus kRememberedStatus = static_cast<ChargePointStatus>(-100);
    static constexpr ChargePointErrorCode kRememberedError =
        static_cast<ChargePointErrorCode>(-100);
    void chargepointStatusChanged(ChargePointStatus status, ChargePointErrorCode errorCode,
                                  quint64 faultWord);
    void updateConnectorStatus(int status, int errorCode);
    // The internal status and error code in OCPP's numbering: Unavailable and OtherError
    // for values outside the tables.
    static cs__ChargePointStatus toChargePointStatusEnumType(int status);
    static cs__ChargePointErrorCode toChargePointErrorCodeEnumType(int errorCode);
    // The fault word as "0x%012llx"; empty for none (error code or fault word 0).
    static std::string ToVendorErrorCode(int errorCode, unsigned long long faultWord);
    // The last fault word the device side reported.
    unsigned long long getFaultWord() const { return faultWord_; }
    // 0 sent, 1 not sent.
    int sendIPSettingsNetwardenIpc(int settingId, const char* value);
    void controlboardActiveChanged(unsigned short maxCurrent, QString version);
    void recvControlBoardBoot();

    // --- Reservations.
    OCPP_ERROR_v16 setReserveNow(int connectorId, timeval expiryDate, char* idTag,
                                 char* parentIdTag, int reservationId);
    OCPP_ERROR_v16 startReserveConnector(int connectorId, timeval expiryDate, char* idTag,
                                         char* parentIdTag, int reservationId);
    void reserveConnector(char* expiryDate);
    void resumeReserveConnector();
    void startReserveConnectorTimer(bool on, unsigned long long ms);
    OCPP_ERROR_v16 setCancelReservation(int reservationId);
    void cancelReservation(bool notify);
public slots:
    // Re-arms towards a far expiry, else ends the reservation with a report.
    void timeoutReservation();

public:
    // --- Reset, availability, unlock, trigger message and engineering commands.
    OCPP_ERROR_v16 setReset(bool hard, bool needReboot);
    void startResetProcess(ResetType_v16 type, bool needReboot);
    void softReset();
    void startHardResetTimer(bool on);
    OCPP_ERROR_v16 setChargeAvailable(int connectorId, bool operative);
    void updateChargeAvailable();
    OCPP_ERROR_v16 setUnlockConnector(int connectorId);
    OCPP_ERROR_v16 setTriggerMessage(int* connectorId, cp__MessageTrigger trigger);
    OCPP_ERROR_v16 TriggerMessageSend(int* connectorId, cp__MessageTrigger trigger);
    // Command 0 presents this idTag as the card reader would; 1 stops or cancels the session.
    void recvEngineeringCommand(EngineeringCommandType command);
    static constexpr const char* kEngineeringIdTag = "Workshop.Outlet.Chip";
public slots:
    void hardReset();

public:
    // The device side's reboot after a hard reset failed: the series goes on.
    void rebootFailed();
public slots:
    // The station's maximum power in kW.
    float getMaxSpeed();

public:
    // --- Power-loss recovery and cold-load pickup.
    void chargingReady();
    void updateChargingTimestamp(timeval* time);
    void checkDyingGasp();
    void startColdLoadPickupTimer(bool on, int ms);
    // Before the outlet goes on: the dying-gasp file names the session about to charge (its
    // time, the register and the idTag) until its StartTransaction is booked. False when the
    // file cannot be written.
    bool recordSessionStart();
    // A session that ends before its start is booked: the file recorded for it goes.
    void dropRecordedStart();
    // At start, before any message is sent: a session recorded but not seen booked gets its
    // StartTransaction from the file, and the file becomes the one of a booked session.
    void settleRecordedStart();
public slots:
    void OnColdLoadPickupDelayTimeout();

public:
    // --- Firmware update orchestration and the web interface's reboot and update files.
    OCPP_ERROR_v16 setUpdateFirmware(char* location, int* retries, int* retryInterval,
                                     timeval* retrieveDate, int counter, bool newJob);
    OCPP_ERROR_v16 startRetrieveFirmware(char* location, int* retries, int* retryInterval,
                                         timeval* retrieveDate, int counter, bool newJob);
    void startRetrieveFirmwareTimer(bool on, quint64 ms);
    void startDownloadFirmwareTimer(bool on);
    void startInstallFirmwareTimer(bool on, quint64 ms);
    void startWebPollingTimer(bool on) { setTimerRunning(TIMER_WEB_POLLING, on); }
    void changeDownloadFirmwareInterval();
    void updateFirmware();
    void firmwareUpdateFinished(bool ok, bool reboot);
    void updateFirmwareStatus(cs__FirmwareStatus status, bool store, bool send);
    void clearUpdateFirmwareStatus();
    void resumeUpdateFirmware();
    // Milliseconds to the installation; at most 0 when it is due.
    qint64 getInstallFirmwareTimeDiff();
    void clearFirmwareFile();
    void clearCheckDyingGaspFile();
    void startPendingOperations(int connector);
public slots:
    void retrieveFirmware();
    void downloadFirmware();
    void startUpdateFirmwareProcess();
    void webPolling();
    void downloadTransferDone(int failed, QString fileName);

public:
    // Transfer job helpers. A firmware or diagnostics location as stored: read tolerantly
    // as a URL and written back in its standard form, with user and password put in when
    // the location names no user and both are given. A package name from the web interface
    // that may be moved: 1 to 63 letters, digits, ".", "_", "-" or "+", without "..". The
    // firmware job's state (0 idle).
    static std::string locationWithCredentials(const char* location, const std::string& user,
                                               const std::string& password);
    static bool isPlainFirmwareFileName(const std::string& name);
    int firmwareJobState() const { return firmwareState_; }
    // A firmware or diagnostics location as its job stores it (credentials put in), or ""
    // when the location, or what would be stored, is no transfer location or does not fit
    // its row (kMaxLocation bytes): such a location is refused where it enters.
    std::string transferJobLocation(const char* location) const;
    static constexpr size_t kMaxLocation = 1023;

private:
    // No further attempt of a download or upload job after counter attempts with retries
    // allowed (-1 without end).
    static bool attemptsUsedUp(long long counter, long long retries);
    // A job's stored time text (written in UTC without a zone) read back as UTC; false, and
    // a zero time, for an empty or unreadable text.
    static bool readStoredTime(const std::string& text, timeval* out);
    void setFirmwareFileName(const std::string& name);
    std::string firmwareFileName() const;
    // Moves the web interface's package into the download folder; false when it is not there.
    bool moveWebFirmwareFile(const std::string& name);

public:
    // --- Diagnostics orchestration.
    // fileName: 64 bytes, receives the archive's name; null for a resumed job.
    OCPP_ERROR_v16 setGetDiagnostics(char* location, int* retries, int* retryInterval,
                                     timeval* startTime, timeval* stopTime, char* fileName,
                                     int counter, bool newJob);
    void startUploadDiagnosticsTimer(bool on);
    void changeUploadDiagnosticsInterval();
    void clearDiagnosticsStatus();
    void resumeGetDiagnostics();
public slots:
    void createDiagnosticsFileDone(int result);
    void uploadDiagnostics();
    void uploadTransferDone(int failed, QString fileName);

private:
    // Diagnostics: the board path of an archive of the upload folder; the archive name of
    // the job (held in memory, else stored; "" when none); the removal of an archive (a
    // name that is not one plain file name removes nothing).
    std::string diagnosticsArchivePath(const std::string& name) const;
    std::string diagnosticsArchiveName() const;
    void removeDiagnosticsArchive(const std::string& name) const;

public:
    // --- Local settings requests of "/bos-msq" and the defaults; their answers to the
    // web interface go out through the posting object.
    void recvSetConfiguration(int count, ConfigFieldStruct* entries);
    void recvSetBurnInMode(quint8 mode);
    void recvResetMFGDefault();
    void recvSetOQCConfig();
    // The configuration table back at its defaults (with the overrides of the unit's
    // charge-point type), the statistics, transaction queue, lists and profiles emptied;
    // full also removes the local setting files and asks for a hard reset. Runs on its
    // caller's thread.
    void restoreDefaults(bool full);

    // --- Current limits, smart-charging requests and local load management.
    OCPP_ERROR_v16 setSetChargingProfile(int connectorId, cp__ChargingProfile* profile);
    OCPP_ERROR_v16 setClearChargingProfile(int* id, int* connectorId,
                                           cp__ChargingProfilePurposeType* purpose,
                                           int* stackLevel);
    // On entry out's scheduleStart holds the time of the request.
    OCPP_ERROR_v16 setGetCompositeSchedule(int connectorId, int duration,
                                           cp__ChargingRateUnitType* unit,
                                           GetCompositeScheduleConfStruct_v16* out);
    void recvCGIClearChargingProfile();
    // The charger's maximum in 0.1 A.
    double getMinAmperageSetting();
    void CalculateMaxAmpere(int nAmpLimit);
    void updateChargingProfileLimit(timeval* now);
    void SetNowAmpere(bool applied);
    int getNeedMaxAmp();
    int getCurrentAmp();
    int getRealAmp(int phase);
    // The ChargePointId text held by the service; never null.
    const char* getLogicalID();
    int getConnectorPhaseRotation();
    void setLLMMaxAmp(int amp);
    void updateFallbackAmpfromMaster(int amp);
    bool isLLMAllowCharging();
    void LLMConnectionStateChanged(ChargePointLLMConnectionStatus status);

    // --- Application-server commands ("/bos-msq" type 8).
    // Acts on one command and sends its answer, if it has one, to "/app-server-msq". The
    // record comes from another process: its texts are read within the record's bounds, and
    // a text without a terminator there is refused. The "/bos-msq" worker calls it.
    void processAppServerMessage(APPServerToBOSCommandType* message);

private:
    void appServerSetSetting(const APPServerSetting& setting);
    void appServerGetSetting(const APPServerSetting& setting, AppServerSetting& answer);
    void appServerSetChargingProfile(const APPServerChargingProfile& request);
    void appServerDeviceInfo(AppServerDeviceInfo& answer);
    void appServerMeterValues(AppServerMeterValues& answer);
    void appServerSessionStart(AppServerEnergy& answer);
    void appServerLifetimeTotals(AppServerEnergy& answer);
    void appServerSessionProgress(AppServerEnergy& answer);

public:
    // --- Display texts, prices and the session's costs.
    // Works out the screen and shows it with the display tool, on the service object's
    // thread: from another thread the call is queued there (one pending call covers them
    // all); from inside a screen it runs again once that screen is shown.
    void ShowOLEDInfo();
    // The price parsers answer NONE or INVALIDDATA (a text of 512 bytes or more, a wrong
    // item count, a bad item); they print on standard output and log nothing. `out` is
    // zeroed by the caller and may be partly filled on failure; null is allowed.
    // DefaultPrice: three prices of 0 to 9.99, stored as UnitPrice, ParkingFee (also as
    // ParkingFeeCharging) and ActivationFee, or kept as the pending default price while
    // charging; a failed store is returned.
    OCPP_ERROR_v16 parserDefaultPrice(const char* text);
    // SetUserPrice: the unit price, parking fee and activation fee, each 0 to 9.99.
    OCPP_ERROR_v16 parserSetUserPrice(const char* text, Cost_list_v16* out);
    // RunningCost and FinalCost: charging, parking and activation amounts and the total.
    OCPP_ERROR_v16 parserCost(const char* text, Cost_list_v16* out);
    // A configured UnitPrice, ParkingFee or ActivationFee above 0; the user price does not
    // count.
    bool isCostEnabled();
public slots:
    // CustomDisplayCostAndPrice as an integer.
    int CheckDisplayCostAvailable();
    void OnShowOLEDInfoAvailable();
    void OnOLEDShowChargingEnergyTimeout();

public:
    // --- State report and event texts.
    // Appends the service's lines to the text in buffer (size bytes), cut to what is left
    // of the buffer and always terminated; returns buffer. Any thread.
    char* ShowServiceState(char* buffer, size_t size);
    // Logs the lines of events 0 to 4 and 33 in the OCPP log; any other event logs
    // nothing. 0 when the last line was posted, 1 when not (or when nothing was logged).
    int printLogEvent(int event, int a, int b, int c, const char* idTag, const char* text);

    // --- Values held beside the configuration by the property store.
    // A price held beside the configuration: the user price of a DataTransfer, or a price
    // that arrived while charging and waits to be stored. `set` is the mark that it holds
    // (for the user price, the one the session and the display clear).
    struct Price {
        float parkingFee;
        float unitPrice;
        float parkingFeeCharging;
        float activationFee;
        bool set;
    };
    Price userPrice() const;
    Price pendingDefaultPrice() const;
    // The timer's period in ms as the service set it (in a sandbox the wait itself may be
    // scaled, see startTimer); only on the service object's thread.
    int timerInterval(int timer) const;

    // --- Statistics counters.
    // Counts one event from any thread: stamps the time and posts it to the statistics
    // queue. 0 sent, 1 failed (the count is lost).
    int updateStatisticCounters(DataBaseStatisticsKey_v16 key, int type, int result);
    // Stores one count as a row of the statistics table, first removing the oldest row when
    // the table is full; keys 8 and above store nothing. Runs on the queue's reader only.
    void updateStatisticsDatabase(unsigned char key, const char* timestamp, int type, int result);

private:
    // PostMessageV16::postCheckNetworkState on the client thread.
    void postCheckNetworkStateToClient(int rebootSettingTime);
    // CChargingProfileV16::clearAllChargingProfile of the service's profile store.
    void clearAllChargingProfile();

private:
    // Authorization: the alarm and the authorization states 4 then 0 of a refusal; the
    // connector status after a refused request (Available when plugged, else
    // SuspendedEVSE); the link or the WebSocket is down; the profile limit of a new
    // session; one row of a table written, without the statistics count.
    void refuseWithAlarm();
    void setStatusAfterRefusal();
    bool isOffline() const;
    // The idTag has a row in an enabled table (local list first, then the cache) that does
    // not let it through.
    bool isListedWithoutMatch(ChargingMode mode, int connectorId, const char* idTag);
    // The offline start of an idTag in no table: a start, offline, AllowOfflineTxForUnknownId;
    // logged with the caller's name.
    bool isUnknownOfflineStart(ChargingMode mode, int connectorId, bool presented,
                               const char* caller);
    // applied: the board has confirmed the new limit (SetNowAmpere).
    void takeProfileLimitAtStart(bool applied);
    // chargingProfileAmpere from the profiles at now for a session started at start: -1
    // none; a W limit per phase at the RMS voltage of phase 1, 0 below 6 A.
    void takeProfileLimit(int64_t start, int64_t now, bool resetSaved);
    // CalculateMaxAmpere(-1) and SetNowAmpere(applied) as one step that any thread may take:
    // once the callers stop, the last current handed to the board is the one their last
    // inputs give, however their computations crossed.
    void applyCurrentLimit(bool applied);
    // CalculateMaxAmpere's result.
    int computeMaxAmpere(int nAmpLimit);
    void offerCurrent(int limit, bool applied);
    // 3 on a three-phase unit, else 1.
    int unitPhases() const;
    // REBOOTREQUIRED during a reset, BUSYUPDATEFIRMWARE during a firmware update, else NONE.
    OCPP_ERROR_v16 resetOrUpdateRefusal() const;
    OCPP_ERROR_v16 writeListRow(DataBaseOperation_v16 op, const char* idTag, const timeval* expiry,
                                const char* parentIdTag, int status, int table);
    void setSessionIdTag(const char* idTag);
    // The queue and the readings: the oldest message dropped from a full queue; the
    // timer and the count after every change; entries of a reading.
    OCPP_ERROR_v16 dropOldestMessage();
    void afterQueueChange();
    void keepEntry(int entry, const MeterValueStruct_v16& from, const timeval* time);
    std::string readEnergyText();
    void fillEntry(int entry, MeterValueStruct_v16& record, cs__ReadingContext context);
    void readOneEntry(int entry, timeval* time, cs__ReadingContext context);
    double offeredAmperes();
    long long nextClockAlignedBoundary(long long interval) const;
    void printClockAlignedDebug(const std::string& text, long long now);
    // Books one reading as a MeterValues of the session; the booking's result. A session
    // sample is booked only while the session's sampling is on (NONE when it is off).
    OCPP_ERROR_v16 bookSample(const char* kind, timeval* taken, timeval* dated,
                              cs__ReadingContext context, MeterSamplingType_v16 sampling,
                              long long count, bool sessionSample = false);
    // The transaction id a booked row carries.
    enum class RowId {
        Given,    // the one passed
        Stored,   // the stored TransactionId as it stands when the row is added
        Session,  // the same for a session sample, booked only while the session samples
    };
    // Adds a message under the queue's mutex; a session's stop (an id not given) ends the
    // stored TransactionId with it, held under the mutex and stored past it.
    OCPP_ERROR_v16 addTransactionMessage(int operation, int connectorId, const char* idTag,
                                         double meterValue, timeval* timestamp, int transactionId,
                                         int reservationId, int stopReason,
                                         MeterSamplingType_v16 sampling,
                                         const MeterValueStruct_v16* reading, RowId rowId);
    // Ends the session's sampling: no session sample is booked from here on.
    void stopSessionSampling();
    void setStopIdTag(const char* idTag);
    // Sessions: a row of the configuration or dynamic table stored by name; the session
    // costs set to 0; the status report of a refused remote request (its own error, else
    // the refusal); the TxProfile profiles removed; the StartTransaction and
    // StopTransaction of a session cancelled after the board had begun.
    void storeConfigurationText(const char* name, const char* value);
    void storeDynamicText(const char* name, const char* value);
    void clearSessionCosts();
    OCPP_ERROR_v16 reportRefusal(OCPP_ERROR_v16 refusal);
    void clearTransactionProfiles();
    void postCancelledSession();
    // The dying-gasp file: its real path; one write of a time, with the mark that the
    // lost session's StopTransaction is booked; the end of a recovery without restart.
    std::string dyingGaspPath() const;
    bool writeDyingGasp(const timeval& time, bool booked);
    void finishDyingGasp();
    void logHardResetAttempt(bool asked, long long retries, long long attempt);
    // The stored TransactionId as the service reads it, set in memory only (under
    // transactionMutex_ by its callers); the property store follows.
    void holdTransactionId(const char* text);
    // The body of checkDyingGasp, run once a process while recovering_ is set, with the
    // file's first line (its time) and whether its stop is booked; true when it armed the
    // restart of the lost session.
    bool recoverLostSession(const std::string& first, bool alreadyBooked);
    // Reservations: the five dynamic values written in their order; the milliseconds from
    // now to the end of a reservation expiring at the text (0 for a text that does not
    // read back).
    // A reset asked while a request kept the service busy runs once the request has left
    // it idle without a session.
    void runResetAskedWhileBusy();
    void storeReservation(const char* id, const char* connector, const char* expiry,
                          const char* idTag, const char* parent);
    long long reservationRemainingMs(const char* expiryText) const;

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
    int periods_[TIMER_COUNT] = {};  // the periods set, before scaling
    DatabasePropertyV16* propertyDb_ = nullptr;
    DatabaseStatisticsV16* statisticsDb_ = nullptr;
    DatabaseTransactionListV16* transactionDb_ = nullptr;
    DatabaseWhitelist* whitelistDb_ = nullptr;
    OCPPLogV16* log_ = nullptr;
    TransferManagerV16* transferManager_ = nullptr;
    std::unique_ptr<OCPPConfigurationV16> configuration_;
    std::unique_ptr<OCPPDatabaseThreadV16> databaseThread_;
    std::unique_ptr<OCPPServiceThreadV16> serviceThread_;
    std::unique_ptr<DiagnosticsV16> diagnostics_;
    std::unique_ptr<CChargingProfileV16> chargingProfile_;

    // Registration and connection.
    std::atomic<OCPPServiceStatus_v16> status_{IDLE_v16};
    std::atomic<int> registrationStatus_{3};
    std::atomic<int> networkStatus_{0};
    std::atomic<bool> serviceReady_{false};
    std::atomic<bool> bootPending_{false};
    std::atomic<bool> websocketConnected_{false};
    std::atomic<long long> bootAttempts_{1};
    std::atomic<long long> rebootSettingTime_{0};
    mutable std::mutex addressMutex_;
    std::string ipAddress_;

    // Availability, resets and recovery.
    std::atomic<bool> serviceAvailable_{false};
    std::atomic<bool> needReboot_{false};
    std::atomic<bool> availabilityPending_{false};
    std::atomic<bool> softResetPending_{false};
    std::atomic<bool> hardResetPending_{false};
    std::atomic<long long> hardResetAttempts_{0};
    // A reset's grace and the reset itself are under way; set under sessionMutex_ with the
    // idle state it is taken on from, no session starts while it is set.
    std::atomic<bool> resetRunning_{false};
    std::atomic<bool> resumedAfterColdLoad_{false};
    // Guards the check and posting of a ReserveNow and the writes of the reservation; the
    // id of a reservation posted to the service thread and not made yet (-1 none).
    std::mutex reservationMutex_;
    int pendingReservationId_ = -1;
    // A resumed reservation ended as expired: the board may still show it reserved.
    std::atomic<bool> reservedMarkStale_{false};

    // Session, authorization and meter values. The texts are guarded by textMutex_.
    std::atomic<int> chargingOperation_{0};
    std::atomic<int> stopReason_{3};
    std::atomic<int> idTagInfoStatus_{3};
    std::atomic<bool> charging_{false};
    std::atomic<bool> checkEnergyLimit_{false};
    std::atomic<bool> energyLimitReached_{false};
    std::atomic<double> startEnergy_{0.0};
    std::atomic<long long> startTimeSec_{0};
    std::atomic<int> activeSequenceNum_{-1};
    std::atomic<bool> transactionReplaying_{false};
    std::mutex transactionMutex_;  // the queue: every add, delete and the count before a wake
    // The session's sampling is on: set and cleared under transactionMutex_, which a session
    // sample holds while it checks it and is added.
    std::atomic<bool> sessionSampling_{false};
    // The last reading, replaced whole under meterMutex_, with the interval reading's
    // previous energy.
    mutable std::mutex meterMutex_;
    MeterValueStruct_v16 meterValue_{};
    double previousEnergy_ = 0.0;
    bool previousEnergySet_ = false;
    // Sampling: counts and bases in whole seconds.
    std::atomic<long long> periodicCount_{1};
    std::atomic<long long> periodicBase_{0};
    std::atomic<long long> clockAlignedCount_{1};
    std::atomic<long long> clockAlignedBase_{0};
    mutable std::mutex textMutex_;
    std::string sessionIdTag_, stopIdTag_;
    // Guards the check and change of the operation state by a request.
    std::mutex sessionMutex_;
    // The answered start on the monotonic clock, 0 when none; the last answer was a stop.
    std::atomic<long long> startMonotonicMs_{0};
    std::atomic<bool> sessionEnded_{false};
    // The board started the session but its StartTransaction could not be booked: it is
    // stopped at once and its stop books nothing.
    std::atomic<bool> startUnbooked_{false};
    // The dying-gasp file's writes and removal, and the booking of a recorded session's
    // StartTransaction; the recovery has run in this process.
    std::mutex dyingGaspMutex_;
    std::atomic<bool> dyingGaspChecked_{false};
    // The recovery runs: set under sessionMutex_ with dyingGaspChecked_, kept through the
    // wait for a lost session's restart; no other session starts while it is set.
    std::atomic<bool> recovering_{false};
    // The file names a session whose StartTransaction is not booked yet (under the mutex).
    bool startRecorded_ = false;

    // Connector status.
    std::atomic<int> connectorStatus_{-1};
    std::atomic<int> connectorErrorCode_{-1};
    std::atomic<unsigned long long> faultWord_{0};
    std::atomic<int> lastNotifiedStatus_{-1};
    std::atomic<int> minimumStatusDuration_{0};
    std::atomic<bool> statusHeldBack_{false};
    QElapsedTimer statusTimer_;

    // Connector status: serialisation and the notification held for MinimumStatusDuration.
    // statusMutex_ is held through setChargePointStatus and guards statusTimer_ and the two
    // statuses below. A status dropped inside the duration is sent once the duration has
    // run out, unless a later one replaced it or it is what was last sent.
    std::recursive_mutex statusMutex_;
    // The last status posted to the central system; the dropped one to send later (-2 none).
    int lastSentStatus_ = -1;
    int heldStatus_ = -2;
    // Made and used on the service object's thread only.
    QTimer* heldStatusTimer_ = nullptr;
    // The display's restarting mark: a reset made the connector not ready.
    std::atomic<bool> displayRestarting_{false};
    void holdStatusUntilDurationEnds();
    void sendHeldStatus();
    // Posts the notification of a status to report that passed every check; it becomes the
    // last notified and the last sent. Under statusMutex_.
    OCPP_ERROR_v16 postStatusNotification(int report);
    // setChargePointStatus with statusMutex_ held by the caller; refresh is set when the
    // display is to be refreshed once the lock is released.
    OCPP_ERROR_v16 changeChargePointStatus(ChargePointStatus status, ChargePointErrorCode errorCode,
                                           bool update, bool force, bool evaluate, bool* refresh);
    // The device side's last report, taken or not (under statusMutex_): a failed hard reset
    // gives the connector back with it.
    int deviceStatus_ = -1;
    int deviceErrorCode_ = -1;
    // The connector's status and error code before a hard-reset series made it not ready
    // (under statusMutex_): given back when the series fails before any device report.
    int statusBeforeReset_ = -1;
    int errorBeforeReset_ = -1;
    // Registered, link up and WebSocket open.
    bool isStatusNotificationSendable();

    // Firmware and diagnostics jobs; the names are guarded by textMutex_.
    std::atomic<int> firmwareState_{0};
    std::atomic<bool> downloadPending_{false};
    std::atomic<bool> installPending_{false};
    std::string firmwareFileName_, newFirmwareVersion_;
    std::atomic<int> diagnosticsState_{0};
    std::atomic<bool> uploadPending_{false};
    // A job's rows are written and read back whole: a request on the connection's thread
    // and the boot's resume or an upload tick on the service thread take turns.
    std::recursive_mutex diagnosticsJobMutex_;
    std::string diagnosticsFileName_;
    // Archives queued to diagnostics_ or being built, oldest first (under textMutex_).
    std::vector<std::string> diagnosticsBuilds_;

    // Current limits in 0.1 A.
    std::atomic<int> maxAmpere_{0};
    std::atomic<int> maxAmpereNoLLM_{0};
    std::atomic<int> currentAmpere_{0};
    std::atomic<int> appliedAmpere_{0};
    std::atomic<int> LLMAmpere_{0};
    std::atomic<int> chargingProfileAmpere_{-1};
    // Counts entries into applyCurrentLimit: a computation that another entry crossed is
    // repeated.
    std::atomic<unsigned> limitEntries_{0};

    // Display, prices and costs. The screens are worked out on the service object's thread
    // only: the plain members below are that thread's.
    std::atomic<int> costDisplayState_{0};
    std::atomic<int> availablePage_{0};
    std::atomic<bool> displayQueued_{false};
    bool displayRunning_ = false;
    bool displayAgain_ = false;
    int arrows_ = 1;
    int lastLoggedStatus_ = -1;
    int costPage_ = 0;
    int costRepeat_ = 0;
    unsigned powerToggle_ = 1;
    // Idle accounting in whole seconds of the monotonic clock; the open stretch began at
    // idleStartMs_ (-1 none).
    int64_t idleStartMs_ = -1;
    long long idleOpenSec_ = 0;
    long long idleTotalSec_ = 0;
    long long idleAfterSec_ = 0;
    // The session's money, also cleared by a new session on another thread.
    std::atomic<float> finalCost_{0.0f};
    std::atomic<float> idleFee_{0.0f};
    std::atomic<float> idleFeeCharging_{0.0f};
    // The board's stop confirmation on the monotonic clock, 0 before the first.
    std::atomic<int64_t> stopMonotonicMs_{0};

    struct DisplayPrices {
        float unit = 0.0f;
        float parking = 0.0f;
        float activation = 0.0f;
    };
    struct DisplayContext;
    // The user price while it is set, else the configured prices.
    DisplayPrices displayPrices() const;
    void showDisplayScreen();
    void showPreparingScreen(DisplayContext& c);
    void showChargingScreen(DisplayContext& c);
    void showStopScreen(DisplayContext& c);
    void showFinishingScreen(DisplayContext& c);
    void showDefaultScreen(DisplayContext& c);
    void showEndScreen(DisplayContext& c);
    void endCostDisplay();
    // Line 1 of a session screen: "UNAVAILABLE" while the outlet is about to become
    // unavailable with a vehicle plugged in, else the status label.
    const char* sessionLabel(int status);

    // Stops the timer, sets its interval and starts it, on the service object's thread;
    // with unlessSame nothing happens when the interval already is periodMs.
    void restartTimer(int timer, int periodMs, bool unlessSame);
    // Every start of a service timer goes through here, on the service object's thread:
    // it keeps periodMs as the timer's period and arms the timer with the wait scaled by
    // qv_scaled_ms (QV_TIME_SCALE in a sandbox, unchanged on the board); the reservation
    // timer, which waits for a date, is not scaled.
    void startTimer(int timer, int periodMs);
    // The remembered connector status is Charging or SuspendedEV.
    bool isChargingStatus() const;
    // A price key's value becomes that price of the pending default price; false for
    // any other key.
    bool keepPendingPrice(int id, const char* value);

    // A configuration change between its store and the appliers that follow it; what the
    // appliers compare is taken from the value held before the store.
    struct ConfigurationChange {
        int row = -1;
        int id = -1;
        std::string value;
        bool clearProfiles = false;
        bool restartRuleChanged = false;
    };
    // Prepares the change of a configuration row; false when a price is kept back while
    // charging and nothing is to be stored.
    bool beginConfigurationChange(int row, const char* value, ConfigurationChange* change);
    // The appliers of a stored configuration change.
    void applyConfigurationChange(const ConfigurationChange& change);
    // The store command's store on the caller's thread, committed and held when it returns;
    // what follows it (the loaded hooks, the appliers) runs on the service thread in turn
    // with the commands. Live keys go to the service thread as a store command.
    OCPP_ERROR_v16 storeChargeConfiguration(int table, int row, const char* value);

    // The held prices: the user's, and one kept back while charging.
    mutable std::mutex priceMutex_;
    Price userPrice_{};
    Price pendingPrice_{};

    // Reached from the OCPP client thread -------------------------------------------------
public:
    // The workers made by initialize(); the service owns them.
    OCPPClientThreadV16* clientThread() const { return clientThread_.get(); }
    PostMessageV16* postMessage() const { return postMessage_; }
    // An Authorize is tied to its answer by a number: expectAuthorization() gives the
    // number to post with the request and forgets any earlier answer;
    // authorizationAnswered() is true once the answer to that number has arrived. Any thread.
    quint32 expectAuthorization();
    bool authorizationAnswered(quint32 sequence, AuthorizationStatus_v16* status) const;
    void setRegistrationStatus(int status) { registrationStatus_ = status; }
    void addBootAttempt() { ++bootAttempts_; }
    long long getBootAttempts() const { return bootAttempts_; }
    int getConnectorStatus() const { return connectorStatus_; }
    // The remembered connector error code (-1 none), reported with the next status.
    int getConnectorErrorCode() const { return connectorErrorCode_; }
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
};
