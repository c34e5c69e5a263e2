// The application server's commands ("/bos-msq" type 8) and their answers on
// "/app-server-msq". Runs on the "/bos-msq" worker thread.
#include <strings.h>
#include <syslog.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_server_message.h"
#include "chargepointlog.h"
#include "chargepointservice.h"
#include "deviceservicethread.h"
#include "ipc.h"
#include "networkstatus.h"
#include "ocppclockv16.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "qv_string.h"

namespace {

constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
constexpr int kParameter = DATABASE_PROPERTY_TABLE_PARAMETER;
constexpr int kStatic = DATABASE_PROPERTY_TABLE_STATIC;
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kEnergyRegister = 4;  // Energy.Active.Import.Register
constexpr int kWh = 0;
constexpr int kProfileId = 999;
constexpr int kRemoteReason = 7;

// The text of a field from another process; false when it has no terminator within width
// bytes, and such a text is refused whole.
bool terminatedText(const char* field, size_t width, std::string* out) {
    // The search ends at width, so a field filled to its last byte is not read past its end. On a
    // refusal out keeps what it held, so callers have to test the result before they use the text.
    if (std::memchr(field, '\0', width) == nullptr)
        return false;
    *out = field;
    return true;
}

// The nearest int, so that a value file holding any number prints within "%d".
int wholeNumber(double value) {
    // NaN fails both comparisons below and has no int value to cast to, so it is caught first and
    // printed as 0.
    if (std::isnan(value))
        return 0;
    // Both ends are tested before the cast, because converting a double outside the range of int
    // is undefined: 3e9 gives INT_MAX, -3e9 gives INT_MIN.
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    // The cast cuts toward zero: 41.9 gives 41.
    return static_cast<int>(value);
}

// Fills in what the number means, not the number itself. The lifetime and progress answers use it;
// the session start answer leaves these fields zero, which marks them as absent.
void setEnergyUnit(AppServerEnergy& answer) {
    answer.measurandPresent = 1;
    answer.measurand = kEnergyRegister;
    answer.unitPresent = 1;
    answer.unit = kWh;
}

}  // namespace

// Runs one command. Cases that leave the switch with break have filled in a part of the answer,
// which is sent once at the end; cases that return are carried out or dropped without an answer.
void OCPPServiceV16::processAppServerMessage(APPServerToBOSCommandType* message) {
    if (!message)
        return;
    AppServerMessage answer;
    // The whole struct goes to another process as raw bytes, so it is zeroed first: fields that a
    // case does not fill arrive as 0 or as empty text, and no stack contents go along.
    std::memset(&answer, 0, sizeof answer);
    // With any other RemoteControlType the commands are dropped here, before the code is looked
    // at, and the sender hears nothing.
    const long long control = configuration_->integer(kConfiguration, "RemoteControlType");
    if (control != 1 && control != 2)
        return;
    const int32_t code = message->command;
    if (code < 0 || code >= RESTORE_MFG_DEFAULTS)
        return;
    // The answer carries the command's own code, which tells the receiver which part of it was
    // filled in.
    answer.type = code;

    switch (code) {
        case SET_TIME: {
            std::string text;
            timeval time{};
            // The clock is set only when the text is terminated and also parses; otherwise the
            // command is dropped and time stays unused.
            if (terminatedText(message->timeText, sizeof message->timeText, &text) &&
                string_to_time_v16(text.c_str(), &time) == 1)
                setLocalTime(time);
            return;
        }
        case DEVICE_INFO:
            appServerDeviceInfo(answer.deviceInfo);
            break;
        case MAX_CURRENT_INFO:
            qv_copy_field_utf8(answer.maxCurrentInfo.hardwareSetting,
                               configuration_->text(kParameter, "MaxAmperageHWSetting").c_str());
            qv_copy_field_utf8(
                answer.maxCurrentInfo.firmwareSetting,
                configuration_->text(kConfiguration, "MaxAmperageFWSetting").c_str());
            break;
        case CHARGER_STATUS:
            answer.chargerStatus.status = toChargePointStatusEnumType(connectorStatus_);
            answer.chargerStatus.errorCode = toChargePointErrorCodeEnumType(connectorErrorCode_);
            break;
        case SET_SETTING:
            appServerSetSetting(message->setting);
            return;
        case SET_CHARGING_PROFILE:
            appServerSetChargingProfile(message->chargingProfile);
            return;
        case GET_METER_VALUES:
            appServerMeterValues(answer.meterValues);
            break;
        case REMOTE_START: {
            std::string text;
            // A tag without a terminator starts nothing; it is not cut and tried.
            if (!terminatedText(message->idTag, sizeof message->idTag, &text))
                return;
            char idTag[21];
            qv_copy_field_utf8(idTag, text.c_str());
            startRemoteCharging(CHARGING_MODE_START, 1, idTag, kRemoteReason);
            return;
        }
        case REMOTE_STOP:
            // The stop is made in the name of the stored transaction's tag. doCharging lets a stop
            // through without a list or Authorize check when its tag equals that of the session.
            startRemoteCharging(CHARGING_MODE_STOP, 1,
                                configuration_->text(kDynamic, "TransactionIdTag").c_str(),
                                kRemoteReason);
            return;
        case HARD_RESET:
            setReset(true, true);
            return;
        case SESSION_START_INFO:
            appServerSessionStart(answer.energy);
            break;
        case LIFETIME_TOTALS:
            appServerLifetimeTotals(answer.energy);
            break;
        case GET_SETTING:
            appServerGetSetting(message->setting, answer.setting);
            break;
        case CLEAR_TOTALS:
            // Charging time and energy are cleared together, as appServerLifetimeTotals reports
            // the two as one pair.
            SavePersistValue(kTotalChargingFile, 0);
            SaveMeterValue(kTotalMeterFile, 0.0);
            return;
        case SESSION_PROGRESS:
            appServerSessionProgress(answer.energy);
            break;
        default:  // netwarden's codes and those without a name
            return;
    }
    // A failed send is logged and not repeated; the asker has to ask again.
    if (ipc_send_message(APP_SERVER_MSQ_NAME, &answer, sizeof answer) != 0)
        PostChargePointLog(LOG_ERR, LOG_MODULE_SYSTEM,
                           "Send IPC_APP_SERVER_MSQ failed in processAppServerMessage()");
}

void OCPPServiceV16::appServerDeviceInfo(AppServerDeviceInfo& answer) {
    qv_copy_field_utf8(answer.model, configuration_->text(kStatic, "ChargePointModel").c_str());
    qv_copy_field_utf8(answer.serialNumber,
                       configuration_->text(kStatic, "ChargePointSerialNumber").c_str());
    // The MAC address comes from the network link's data, while the other fields come from the
    // static table.
    const NetworkLinkData link = networkLinkData();
    qv_copy_field_utf8(answer.macAddress, qv_field_text(link.macaddr).c_str());
    qv_copy_field_utf8(answer.hardwareVersion,
                       configuration_->text(kStatic, "HardwareVersion").c_str());
    qv_copy_field_utf8(answer.firmwareVersion,
                       configuration_->text(kStatic, "FirmwareVersion").c_str());
    qv_copy_field_utf8(answer.productionDate,
                       configuration_->text(kStatic, "ProductionDate").c_str());
}

// Key and value must both be terminated before either is used. The two known keys are mapped to
// configuration keys of other names, and an unknown key is ignored.
void OCPPServiceV16::appServerSetSetting(const APPServerSetting& setting) {
    std::string key, value;
    if (!terminatedText(setting.key, sizeof setting.key, &key) ||
        !terminatedText(setting.value, sizeof setting.value, &value))
        return;
    if (key == "PlugAndCharge") {
        // Any text but "false", in upper or lower case, switches the function on, an empty one
        // too. Off is stored as an empty id.
        const char* id = strcasecmp(value.c_str(), "false") == 0 ? "" : "Kit.Vessel.Node";
        setChargeConfiguration("PlugAndChargeId", id, nullptr);
    } else if (key == "MaxCurrentFirmwareSetting") {
        setChargeConfiguration("MaxAmperageFWSetting", value.c_str(), nullptr);
    }
}

void OCPPServiceV16::appServerGetSetting(const APPServerSetting& setting,
                                         AppServerSetting& answer) {
    // The key is echoed before it is checked, so an unknown key still gets an answer, with an
    // empty value.
    qv_copy_field_utf8(answer.key, qv_field_text(setting.key).c_str());
    std::string key;
    if (!terminatedText(setting.key, sizeof setting.key, &key))
        return;
    if (key == "PlugAndCharge") {
        // An id of 8 characters or more reads as on. The one that appServerSetSetting stores has
        // 15 characters and so gives "true"; the empty one gives "false".
        const bool on = configuration_->text(kConfiguration, "PlugAndChargeId").size() >= 8;
        qv_copy_field_utf8(answer.value, on ? "true" : "false");
    } else if (key == "MaxCurrentFirmwareSetting") {
        qv_copy_field_utf8(answer.value,
                           configuration_->text(kConfiguration, "MaxAmperageFWSetting").c_str());
    }
}

// Replaces the stored profiles by one built from the request: a relative one has a single 32.0 A
// period and a duration, any other has the request's own periods, repeated weekly. A weekly
// request with no periods just clears the profiles.
void OCPPServiceV16::appServerSetChargingProfile(const APPServerChargingProfile& request) {
    const int count = request.periodCount;
    if (!request.relative) {
        // The count sizes the vectors and indexes the request's arrays, so it is bounded first; a
        // negative one would turn into a huge size. A relative request does not use its count and
        // is not checked.
        if (count < 0 || count > APP_SERVER_PROFILE_PERIODS) {
            PostChargePointLog(LOG_ERR, LOG_MODULE_SERVICE,
                               "Application server's charging profile dropped: %d periods", count);
            return;
        }
        if (count == 0) {
            if (chargingProfile_)
                chargingProfile_->clearAllChargingProfile();
            return;
        }
    }

    // Built on the stack: nothing to free.
    int duration = request.duration;
    // The profile holds pointers to optional values, null meaning absent, so duration and
    // recurrency are locals that live until the update call returns.
    int recurrency = RecurrencyKind_Weekly;
    const int periods = request.relative ? 1 : count;
    // Sized once and never grown: the periods point into these strings, and a reallocation would
    // leave those pointers dangling.
    std::vector<std::string> limits(periods);
    std::vector<cp__ChargingSchedulePeriod> period(periods);
    for (int i = 0; i < periods; ++i) {
        if (request.relative) {
            limits[i] = "32.0";
        } else {
            // Wide enough for any double: a limit the store cannot take is refused there.
            char text[400];
            // The largest double has 309 digits before the point; with sign, point, one decimal
            // and terminator that makes 313 bytes. A limit of 16 becomes "16.0".
            std::snprintf(text, sizeof text, "%.1f", request.limit[i]);
            limits[i] = text;
            period[i].startPeriod = request.startPeriod[i];
        }
        period[i].limit = limits[i].data();
    }
    cp__ChargingSchedule schedule;
    schedule.duration = request.relative ? &duration : nullptr;
    schedule.chargingRateUnit = ChargingRateUnitType_A;
    schedule.chargingSchedulePeriodCount = periods;
    schedule.chargingSchedulePeriod = period.data();
    cp__ChargingProfile profile;
    profile.chargingProfileId = kProfileId;
    profile.stackLevel = 0;
    profile.chargingProfilePurpose = ChargingProfilePurposeType_ChargePointMaxProfile;
    profile.chargingProfileKind =
        request.relative ? ChargingProfileKind_Relative : ChargingProfileKind_Recurring;
    profile.recurrencyKind = request.relative ? nullptr : &recurrency;
    profile.chargingSchedule = &schedule;

    // The new profile is written only after the old ones were cleared with result 1, so it is not
    // stored beside profiles that could not be removed.
    if (chargingProfile_ && chargingProfile_->clearAllChargingProfile() == 1)
        chargingProfile_->updateChargingProfile(1, &profile);
}

void OCPPServiceV16::appServerMeterValues(AppServerMeterValues& answer) {
    // When idle, a sample is taken now and then read back; in other states the last reading is
    // sent as it stands.
    if (status_ == IDLE_v16) {
        timeval now = OCPPClockV16::wallTimeval();
        getMeasureValues(&now, ReadingContext_SamplePeriodic);
    }
    const MeterValueStruct_v16 reading = lastReading();
    answer.count = APP_SERVER_METER_ENTRIES;
    for (int i = 0; i < APP_SERVER_METER_ENTRIES; ++i) {
        const SampledValueStruct_v16& from = reading.sampledValue[i];
        AppServerSampledValue& to = answer.entry[i];
        qv_copy_field_utf8(to.value, qv_field_text(from.value).c_str());
        to.measurandPresent = 1;
        to.measurand = from.measurand;
        to.unitPresent = 1;
        to.unit = from.unit;
    }
}

// Outside a session the answer stays zeroed, and the caller still sends it: 0 seconds and an empty
// energy text.
void OCPPServiceV16::appServerSessionStart(AppServerEnergy& answer) {
    if (status_ != CHARGING_v16)
        return;
    answer.seconds = static_cast<int32_t>(startTimeSec_.load());
    qv_copy_field_utf8(answer.energy, qv_field_text(lastReading().sampledValue[0].value).c_str());
}

void OCPPServiceV16::appServerLifetimeTotals(AppServerEnergy& answer) {
    answer.seconds = GetPersistValue(kTotalChargingFile);
    std::snprintf(answer.energy, sizeof answer.energy, "%d",
                  wholeNumber(GetMeterValue(kTotalMeterFile)));
    setEnergyUnit(answer);
}

void OCPPServiceV16::appServerSessionProgress(AppServerEnergy& answer) {
    if (status_ == CHARGING_v16) {
        // Elapsed seconds, where appServerSessionStart puts the start time itself in the same
        // field.
        answer.seconds =
            static_cast<int32_t>(OCPPClockV16::wallTimeval().tv_sec - startTimeSec_.load());
        MeterValue meter{};
        if (service_)
            meter = service_->getMeterValues(static_cast<MeterMeasurementItem>(kEnergyRegister));
        // The energy is the meter's register less its value at the start: 15250 now and 12000 at
        // the start give "3250.000000". Text that is not a number counts as 0.
        const double now = std::atof(qv_field_text(meter.value).c_str());
        // Cut to the field: "%f" of a large reading is longer than 19 characters.
        std::snprintf(answer.energy, sizeof answer.energy, "%f", now - startEnergy_.load());
    } else {
        // Without a session the energy is "0" and the seconds keep the zero of the cleared answer.
        qv_copy_field_utf8(answer.energy, "0");
    }
    setEnergyUnit(answer);
}
