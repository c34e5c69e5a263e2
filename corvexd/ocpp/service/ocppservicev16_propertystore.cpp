// The property-store command and the appliers that make a stored change take effect:
// control-board limits, timers, netwarden's network and load-management settings.
// The command runs on the service thread; the appliers on their caller's. A change the
// central system asks for is stored on its caller's thread, before the answer, and the
// appliers follow on the service thread.
#include <syslog.h>

#include <QThread>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chargepointlog.h"
#include "chargepointservice.h"
#include "ip_setting_id.h"
#include "ipc.h"
#include "netwarden_command.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "qv_string.h"

namespace {

using E = OCPP_ERROR_v16;
constexpr int kParameter = DATABASE_PROPERTY_TABLE_PARAMETER;
constexpr int kStatic = DATABASE_PROPERTY_TABLE_STATIC;
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kMeasurements = DATABASE_PROPERTY_TABLE_MEASUREMENTS;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
// Keys of this table have no database row here: updateChargeConfiguration hands them to netwarden
// or to a parser and stores nothing.
constexpr int kLive = DATABASE_PROPERTY_TABLE_NONE;

// Live keys handed to netwarden as they are.
struct LiveSetting {
    // Matched against the row argument of updateChargeConfiguration. On the live table that
    // argument is a property id, while on the database tables it is a row key.
    OCPPProperty_v16 id;
    IPSettingId setting;
};
// The first match by id ends the search, so the order of the entries does not matter. A key whose
// text must be translated before it is sent belongs in the switch of updateChargeConfiguration
// instead.
const LiveSetting kLiveSettings[] = {
    {OCPP_PROPERTY_Connectivity, IP_CONNECTIVITY},
    {OCPP_PROPERTY_CellularDialNumber, IP_CELLULAR_PHONE_NUMBER},
    {OCPP_PROPERTY_CellularApnName, IP_CELLULAR_APN},
    {OCPP_PROPERTY_CellularApnPdpType, IP_CELLULAR_APNTYPE},
    {OCPP_PROPERTY_CellularApnUser, IP_CELLULAR_USERNAME},
    {OCPP_PROPERTY_CellularApnPassword, IP_CELLULAR_PASSWORD},
    {OCPP_PROPERTY_CellularPinCode, IP_CELLULAR_PIN_CODE},
    {OCPP_PROPERTY_SSID, IP_WIFI_SSID},
    {OCPP_PROPERTY_BSSID, IP_WIFI_BSSID},
    {OCPP_PROPERTY_WiFiPassword, IP_WIFI_PASSWORD},
    {OCPP_PROPERTY_WiFiSecurity, IP_WIFI_SECURITY},
    {OCPP_PROPERTY_HideWiFiAPSSID, IP_WIFIAP_HIDESSID},
    {OCPP_PROPERTY_WiFiMode, IP_WIFI_MODE},
    {OCPP_PROPERTY_LEDBrightness, IP_LED_BRIGHTNESS},
    {OCPP_PROPERTY_GatewaySerialNumber, IP_MASTER_SERIAL},
    {OCPP_PROPERTY_UseExternalGateway, IP_USE_EXTERNAL_GW},
    {OCPP_PROPERTY_LlmEnable, IP_LLM_MODE},
    {OCPP_PROPERTY_LlmGroupId, IP_LLM_GROUPID},
    {OCPP_PROPERTY_LlmNumberOfChargers, IP_LLM_CHARGERS},
};

// Amperes as decimal text in tenths, cut to a whole number; false when the text is no
// number or the tenths do not fit. The small bias keeps 2.3 from becoming 22.
bool tenthsOf(const char* text, int* tenths) {
    // strtod leaves end at the start of the text when it finds no number, which tells "abc" or an
    // empty text from a real 0. Text after the number is ignored, so "16A" gives 160.
    char* end = nullptr;
    const double d = std::strtod(text ? text : "", &end) * 10.0;
    if (!text || end == text)
        return false;
    // The bias follows the sign, so that it always pushes away from zero before the cut: "6.25"
    // becomes 62.5 and then 62, "-1.25" becomes -12. The range is tested on the double, because
    // converting an infinite, NaN or too large value to int is undefined.
    const double cut = std::trunc(d + (d >= 0 ? 1e-6 : -1e-6));
    if (!std::isfinite(cut) || cut < INT_MIN || cut > INT_MAX)
        return false;
    *tenths = static_cast<int>(cut);
    return true;
}

// Holds a value at the nearest int limit instead of letting the conversion change it: 3000000000
// becomes INT_MAX.
int clampedInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

// Sends one setting to netwarden as text. Returns 0 when the message was sent and 1 when sending
// failed; the failure is logged and not retried.
int OCPPServiceV16::sendIPSettingsNetwardenIpc(int settingId, const char* value) {
    netwarden_command command;
    // The whole structure is sent, whatever the length of the value, so the bytes not filled in
    // below must be zero.
    std::memset(&command, 0, sizeof command);
    command.command = SET_IP_SETTING;
    command.ip_setting.id = settingId;
    qv_strlcpy(command.ip_setting.value, value, sizeof command.ip_setting.value);
    if (ipc_send_message(NETWARDEN_MSQ_NAME, &command, sizeof command) != 0) {
        PostChargePointLog(LOG_ERR, LOG_MODULE_DEVICE,
                           "Send IPC_NETWARDEN_MSQ failed in sendIPSettingsNetwardenIpc(%d)",
                           settingId);
        return 1;
    }
    return 0;
}

// Runs a change to its end on the calling thread. A null value is ignored. The parameter to
// measurements range is stored with no applier, live keys are passed on, and configuration keys go
// through begin, store and apply. The function returns nothing, so a caller that needs the outcome
// uses storeChargeConfiguration.
void OCPPServiceV16::updateChargeConfiguration(int table, int row, const char* value) {
    if (!value)
        return;
    // This is a test on the numeric order of the table constants. A table outside the range that
    // is neither live nor configuration is dropped without a message.
    if (table >= kParameter && table <= kMeasurements) {
        setPropertyInfo(static_cast<DataBasePropertyTable_v16>(table), row, value);
        return;
    }
    if (table == kLive) {
        for (const LiveSetting& live : kLiveSettings) {
            if (live.id == row) {
                sendIPSettingsNetwardenIpc(live.setting, value);
                return;
            }
        }
        // These keys need their text translated or a further step after sending. An id found
        // neither in the list nor here has no effect.
        switch (row) {
            case OCPP_PROPERTY_OperationMode:
                parseLLMOperationMode(value);
                break;
            case OCPP_PROPERTY_LlmGridMaxAmperage:
                setLLMMaxAmpere(value);
                applyCurrentLimit(false);
                break;
            case OCPP_PROPERTY_LlmChargingPolicy:
                parseLLMPolicy(value);
                break;
            case OCPP_PROPERTY_FallbackAmperage:
                setLLMFallbackValue(value);
                break;
            default:
                break;
        }
        return;
    }
    if (table != kConfiguration)
        return;
    // The old value must be read before the store overwrites it, as the change record depends on
    // comparing old and new. A false return means the value was kept for later, so nothing is
    // stored or applied now.
    ConfigurationChange change;
    if (!beginConfigurationChange(row, value, &change))
        return;
    // Most appliers read the value back from configuration_ rather than from the change, so they
    // must follow a successful store. After a failed one they would set the old value again.
    if (setPropertyInfo(DATABASE_PROPERTY_TABLE_CONFIGURATION, row, value) != E::NONE)
        return;
    applyConfigurationChange(change);
}

// Stores before it returns, so the caller can answer with the real outcome, and leaves the effects
// to the service thread. NONE can also mean that the value was posted or kept as a pending price,
// not yet stored.
OCPP_ERROR_v16 OCPPServiceV16::storeChargeConfiguration(int table, int row, const char* value) {
    if (!value)
        return E::INVALIDDATA;
    // A table outside the stored range is posted as a command. Its outcome is not known here.
    if (table < kParameter || table > kConfiguration) {
        postChargeConfiguration(table, row, value);
        return E::NONE;
    }
    ConfigurationChange change;
    if (table == kConfiguration && !beginConfigurationChange(row, value, &change))
        return E::NONE;
    OCPPConfigurationV16::Refreshed refreshed;
    const E result = configuration_->storePropertyInfo(table, row, value, &refreshed);
    if (result != E::NONE)
        return result;
    // The lambda holds copies of the change and the refreshed data, since both locals are gone
    // when it runs. The announcement comes before the appliers. Without a service thread the value
    // stays stored, but neither step runs.
    if (serviceThread_) {
        serviceThread_->enqueue([this, table, change, refreshed] {
            configuration_->announce(refreshed);
            if (table == kConfiguration)
                applyConfigurationChange(change);
        });
    }
    return E::NONE;
}

// Fills the change record with what must be known before the store. It translates the database row
// to a name and then to a property id, because applyConfigurationChange selects by id. Returns
// false when the caller must not store.
bool OCPPServiceV16::beginConfigurationChange(int row, const char* value,
                                              ConfigurationChange* change) {
    char name[128] = {};
    propertyDb_->key2name(kConfiguration, row, name, sizeof name);
    const int id = getPropertyIDbyKey(name);
    const long long before = configuration_->integer(kConfiguration, name);
    const long long after = configurationInteger_v16(value);
    change->row = row;
    change->id = id;
    change->value = value;
    // OCPP takes over from the application server: its profiles go once the value is stored.
    change->clearProfiles = id == OCPP_PROPERTY_RemoteControlType && before == 2 && after == 3;
    // Old and new are compared as integers, not as text. Storing the same restart setting again
    // therefore does not move the start of the reboot count.
    change->restartRuleChanged =
        (id == OCPP_PROPERTY_RestartTime || id == OCPP_PROPERTY_RestartCounter) && before != after;
    // keepPendingPrice is asked only during charging; outside a session each change goes on to the
    // store.
    return !(isChargingStatus() && keepPendingPrice(id, value));
}

// Expects the value to be in the store already. Ids without a case need no action beyond the
// store.
void OCPPServiceV16::applyConfigurationChange(const ConfigurationChange& change) {
    const int id = change.id;
    const char* value = change.value.c_str();
    const long long after = configurationInteger_v16(change.value);
    // Tested apart from the switch, as the record carries the decision: a change of
    // RemoteControlType from 2 to 3 clears the profiles, but storing 3 over 3 does not.
    if (change.clearProfiles)
        clearAllChargingProfile();

    switch (id) {
        case OCPP_PROPERTY_TemperatureLow:
            setTemperatureLowThreshold();
            break;
        case OCPP_PROPERTY_TemperatureHigh:
            setTemperatureHighThreshold();
            break;
        case OCPP_PROPERTY_VoltageLow:
            setUnderVoltageThreshold();
            break;
        case OCPP_PROPERTY_VoltageHigh:
            setOverVoltageThreshold();
            break;
        case OCPP_PROPERTY_MaxAmperageFWSetting:
            applyCurrentLimit(false);
            break;
        case OCPP_PROPERTY_rfidAvailability:
            // Any integer other than 1 turns the card reader off.
            if (service_)
                service_->setCardReaderEnabled(after == 1);
            break;
        case OCPP_PROPERTY_VentilationArea:
            setVentilationArea();
            break;
        case OCPP_PROPERTY_RestartTime:
        case OCPP_PROPERTY_RestartCounter:
            if (change.restartRuleChanged) {
                // getTime_v16 counts in milliseconds and the reboot rule in seconds. Both the
                // interval and the counter take this moment as their new start, so changing either
                // one begins the wait again.
                const long long now = getTime_v16() / 1000;
                rebootSettingTime_ = now;
                postCheckNetworkStateToClient(clampedInt(now));
                const char* which = id == OCPP_PROPERTY_RestartTime ? "interval" : "counter";
                std::printf("Set Reboot %s:%s, current time in sec:%lld!\n", which, value, now);
                OCPPLogV16::postLog(7, 33, "Set Reboot %s:%s, current time in sec:%lld!", which,
                                    value, now);
            }
            break;
        case OCPP_PROPERTY_BootNotificationInterval:
            changeBootNotificationInterval();
            break;
        case OCPP_PROPERTY_PDUTimeout:
            changeWebSocketPDUTimeout();
            break;
        case OCPP_PROPERTY_ConnectionTimeOut:
            setEVConnectionTimeOut();
            break;
        case OCPP_PROPERTY_HeartBeatInterval:
            changeHeartbeatInterval(false);
            break;
        // Taken from the change itself, unlike the thresholds above, and clamped to fit the int.
        case OCPP_PROPERTY_MinimumStatusDuration:
            minimumStatusDuration_ = clampedInt(after);
            break;
        case OCPP_PROPERTY_TransactionMessageRetryInterval:
            setTransactionMessageRetryInterval(value);
            break;
        case OCPP_PROPERTY_WebSocketPingInterval:
            changeWebSocketPingInterval();
            break;
        default:
            break;
    }
}

// Like the other threshold setters below, this reads the stored value and passes it to the service
// object. Without a service object it does nothing.
void OCPPServiceV16::setTemperatureLowThreshold() {
    if (service_)
        service_->setUnderTemperatureLowBoardValue(
            clampedInt(configuration_->integer(kConfiguration, "TemperatureLow")));
}

void OCPPServiceV16::setTemperatureHighThreshold() {
    if (service_)
        service_->setOverTemperatureHighBoardValue(
            clampedInt(configuration_->integer(kConfiguration, "TemperatureHigh")));
}

void OCPPServiceV16::setUnderVoltageThreshold() {
    if (service_)
        service_->setUnderVoltageLowValue(
            static_cast<quint16>(configuration_->integer(kConfiguration, "VoltageLow")));
}

void OCPPServiceV16::setOverVoltageThreshold() {
    if (service_)
        service_->setOverVoltageHighValue(
            static_cast<quint16>(configuration_->integer(kConfiguration, "VoltageHigh")));
}

// The sense is inverted on the way: a stored 1 is passed on as 0, and any other value as 1.
void OCPPServiceV16::setVentilationArea() {
    if (service_)
        service_->setVentilation(
            configuration_->integer(kConfiguration, "VentilationArea") == 1 ? 0 : 1);
}

void OCPPServiceV16::setEVConnectionTimeOut() {
    if (service_)
        service_->setEVConnectionTimeOut(
            clampedInt(configuration_->integer(kConfiguration, "ConnectionTimeOut")));
}

void OCPPServiceV16::setTransactionMessageRetryInterval(const char* text) {
    const long long seconds = configurationInteger_v16(text ? text : "");
    // The upper limit keeps the product in milliseconds within an int: 2147483 seconds give
    // 2147483000 ms, one more second would overflow. A value outside the range leaves the timer as
    // it is.
    if (seconds < 1 || seconds > INT_MAX / 1000)
        return;
    // With the last argument true, a repeated store of the same interval does not start the
    // current wait again.
    restartTimer(TIMER_TRANSACTION, static_cast<int>(seconds * 1000), true);
}

// Always restarts the wait, even when the period is unchanged, in contrast to
// setTransactionMessageRetryInterval.
void OCPPServiceV16::changeSendTransactionInterval(int factor) {
    const long long seconds =
        configuration_->integer(kConfiguration, "TransactionMessageRetryInterval");
    // An interval of 0 would spin; the spacing of factor 0 stands in for it.
    const int ms = configurationPeriodMs_v16(seconds, factor);
    restartTimer(TIMER_TRANSACTION, ms >= 1 ? ms : 3000, false);
}

// Can be called from any thread. The timer argument must be a valid index, as it is not checked
// here.
void OCPPServiceV16::restartTimer(int timer, int periodMs, bool unlessSame) {
    // Qt timers may be stopped and started only from the thread they live in. A call from
    // elsewhere queues itself to this object's thread and returns before the timer has changed.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this,
            [this, timer, periodMs, unlessSame] { restartTimer(timer, periodMs, unlessSame); },
            Qt::QueuedConnection);
        return;
    }
    // Compared after the switch of threads, so a queued request is judged by the period in force
    // when it runs, not when it was made.
    if (unlessSame && periods_[timer] == periodMs)
        return;
    timers_[timer]->stop();
    startTimer(timer, periodMs);
}

// Returns -1 for an index outside the table; the bounds are tested before the array is read.
int OCPPServiceV16::timerInterval(int timer) const {
    return timer >= 0 && timer < TIMER_COUNT ? periods_[timer] : -1;
}

// Writes the same limit to two tables as text with one decimal, 32 becoming "32.0". Both writes
// are posted, so a read directly after this call may still give the old limit.
void OCPPServiceV16::updateMaxChargeCurrent(int amps) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(amps));
    postChargeConfiguration(kParameter, propertyDb_->name2key(kParameter, "MaxAmperageHWSetting"),
                            text);
    postChargeConfiguration(kStatic, propertyDb_->name2key(kStatic, "MaxAmperageConnector"), text);
}

void OCPPServiceV16::SetNowAmpere(bool keep) {
    offerCurrent(maxAmpere_, keep);
}

void OCPPServiceV16::SetCheckMaxEnergyOnInvalidId(bool enable, bool authorized) {
    // While the pilot signal is 1 neither flag changes. The log line is written all the same and
    // shows the flag that stands, which may differ from enable.
    if (!service_ || service_->getPilotSignal() != 1) {
        checkEnergyLimit_ = enable;
        // A limit already reached is forgotten only for an authorized call; changing the check
        // alone keeps it.
        if (authorized)
            energyLimitReached_ = false;
    }
    OCPPLogV16::postLog(7, 33, "enable=%d authorized=%d checkMaxEnergyOnInvalidId=%d", enable,
                        authorized, checkEnergyLimit_.load());
}

void OCPPServiceV16::parseLLMOperationMode(const char* text) {
    // These defaults serve each text other than the exact words "Gateway" and "Client", null
    // included, so an unknown mode switches load management off. The case of the letters matters.
    const char* mode = "1";
    const char* llm = "0";
    if (text && std::strcmp(text, "Gateway") == 0) {
        mode = "2";
        llm = "1";
    } else if (text && std::strcmp(text, "Client") == 0) {
        mode = "3";
        llm = "1";
    }
    sendIPSettingsNetwardenIpc(IP_DEV_MODE, mode);
    sendIPSettingsNetwardenIpc(IP_LLM_MODE, llm);
}

// Unlike the operation mode, an unknown policy has no default: nothing is sent.
void OCPPServiceV16::parseLLMPolicy(const char* text) {
    if (!text)
        return;
    if (std::strcmp(text, "UD") == 0) {
        sendIPSettingsNetwardenIpc(IP_LLM_POLICY, "1");
    } else if (std::strcmp(text, "FIFS") == 0) {
        sendIPSettingsNetwardenIpc(IP_LLM_POLICY, "2");
    }
}

// Netwarden gets tenths of an ampere: "16.5" is sent as "165". A text that is no number sends
// nothing.
void OCPPServiceV16::setLLMFallbackValue(const char* text) {
    int tenths = 0;
    if (tenthsOf(text, &tenths))
        sendIPSettingsNetwardenIpc(IP_LLM_FALLBACK, std::to_string(tenths).c_str());
}

// Converts as setLLMFallbackValue does, "40" becoming "400". The caller applies the current limit
// afterwards even when nothing was sent.
void OCPPServiceV16::setLLMMaxAmpere(const char* text) {
    int tenths = 0;
    if (tenthsOf(text, &tenths))
        sendIPSettingsNetwardenIpc(IP_LLM_MAXAMPL, std::to_string(tenths).c_str());
}

// The text in memory changes only once the database has the value, so a refused write
// leaves both as they were.
void OCPPServiceV16::updateDynamicStatus(DataBasePropertyDynamicKey_v16 row, const char* value) {
    // Called directly instead of posted, so the store has been tried by the time this returns.
    updateChargeConfiguration(kDynamic, static_cast<int>(row), value);
}

int OCPPServiceV16::updateMeasurementStatus(int, DataBasePropertyMeasurementKey_v16 key,
                                            const char* value) {
    // Key 0 is the one measurement accepted; any other returns 3 and posts nothing. A return of 0
    // means posted, not stored.
    if (static_cast<int>(key) != 0)
        return 3;
    postChargeConfiguration(kMeasurements, propertyDb_->name2key(kMeasurements, "meterValue"),
                            value);
    return 0;
}

void OCPPServiceV16::updateFirmwareVersion(const char* boardVersion) {
    // Zeroed, so the text below is a valid empty string if nothing is written to it.
    char version[1024] = {};
    getFirmwareVersion_v16(version, sizeof version);
    std::string text = version;
    // With version "1.2" and board "3.4" the stored text is "1.2 (BBOX: V3.4)". A null or empty
    // board version leaves the station's version alone.
    if (boardVersion && boardVersion[0] != '\0')
        text += std::string(" (BBOX: V") + boardVersion + ")";
    postChargeConfiguration(kStatic, propertyDb_->name2key(kStatic, "FirmwareVersion"),
                            text.c_str());
}
