// GetConfiguration, ChangeConfiguration and DataTransfer of the central system and the
// local get-configuration request: the checks of each key, the stored and the shown forms
// of the values. Runs on the caller's thread, which also stores an accepted value; what
// follows a store runs on the service thread.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>

#include "cellular_apn.h"
#include "chargepointservice.h"
#include "converters.h"
#include "ip_setting_id.h"
#include "netwarden_command.h"
#include "networkstatus.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "postmessagev16.h"
#include "qv_string.h"
#include "urlparser_v16.h"

namespace {

using E = OCPP_ERROR_v16;
constexpr int kParameter = DATABASE_PROPERTY_TABLE_PARAMETER;
constexpr int kStatic = DATABASE_PROPERTY_TABLE_STATIC;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
// Keys of this table have no row in the property store: fillOCPPConfigurationData shows them from
// the network link data, and the store gets their property id instead of a row key.
constexpr int kLive = DATABASE_PROPERTY_TABLE_NONE;
// A stored value travels in the property-store command, a live one in netwarden's.
constexpr size_t kStoredValueMax = sizeof(ServiceThreadData_v16::propertyValue) - 1;
// Both limits leave out the byte of the terminating zero, so a length from strlen can be compared
// with them directly.
constexpr size_t kLiveValueMax = sizeof(netwarden_ip_setting::value) - 1;

// For log lines only: a null pointer given to a %s conversion is undefined behaviour, and keys and
// values may arrive null here.
const char* orNull(const char* text) {
    return text ? text : "(null)";
}

// OCPP 1.6 names the key "HeartbeatInterval"; the catalogue spells it "HeartBeatInterval".
int propertyIdOf(const char* key) {
    // The match is exact, case included; any other text goes to the catalogue lookup. Callers take
    // a negative result as an unknown key.
    if (key && std::strcmp(key, "HeartbeatInterval") == 0)
        return OCPP_PROPERTY_HeartBeatInterval;
    return getPropertyIDbyKey(key);
}

// Copies text into dst[size], cut to size - 1 bytes but never inside a UTF-8 character.
void copyText(char* dst, size_t size, const std::string& text) {
    qv_strlcpy_utf8(dst, text.c_str(), size);
}

// Compares whole texts and stops at the first match; value must not be null. With anyCase, "WSS"
// matches "wss", without it "auto" does not match "Auto".
bool isOneOf(const char* value, std::initializer_list<const char*> texts, bool anyCase) {
    for (const char* t : texts) {
        if ((anyCase ? strcasecmp(value, t) : std::strcmp(value, t)) == 0)
            return true;
    }
    return false;
}

// A whole number in [low, high]; texts beyond the 64-bit range are refused too.
bool integerIn(const char* value, long long low, long long high) {
    if (!IsValidInteger(value))
        return false;
    // strtoll sets errno on overflow but never clears it, so an old error would refuse a good
    // number. For "99999999999999999999" it returns the largest 64-bit value with ERANGE, and the
    // errno test below refuses it.
    errno = 0;
    const long long n = std::strtoll(value, nullptr, 10);
    return errno == 0 && n >= low && n <= high;
}

// Both bounds are inclusive. A number too large for a double comes back from strtod as infinity,
// which isfinite refuses whatever the bounds are.
bool decimalIn(const char* value, double low, double high) {
    if (!IsValidFloat(value))
        return false;
    const double d = std::strtod(value, nullptr);
    return std::isfinite(d) && d >= low && d <= high;
}

// Keys kept as one of two texts: the OCPP text that means "on" in any case, the stored
// and the shown forms.
struct TwoState {
    // Only this text is compared when a value is stored; every other text is stored as storedOff.
    // The value must therefore have passed checkConfigData first, or a misspelt "tru" would
    // silently switch the key off.
    const char* on;
    const char* storedOn;
    const char* storedOff;
    const char* shownOn;
    const char* shownOff;
};
// The stored digits differ between the forms: here off is "0", in the three below off is "1" and
// on is "2". Using the wrong form for a key would turn a stored "1" from off into on.
const TwoState kBoolean{"true", "1", "0", "true", "false"};
const TwoState kTransportLayer{"wss", "2", "1", "WSS", "WS"};
// Reads and shows like kBoolean but is stored as "2" or "1", so its key cannot stand in
// kBooleanKeys and is named separately in checkConfigData.
const TwoState kDisplayCost{"true", "2", "1", "true", "false"};
const TwoState kOnOff{"on", "2", "1", "on", "off"};

// A key listed here is accepted by checkConfigData only as true or false in any case, is stored as
// "1" or "0", and is shown as true or false when it belongs to the configuration table.
const OCPPProperty_v16 kBooleanKeys[] = {
    OCPP_PROPERTY_HideWiFiAPSSID,
    OCPP_PROPERTY_ReservationSupported,
    OCPP_PROPERTY_ResumeCharging,
    OCPP_PROPERTY_rfidAvailability,
    OCPP_PROPERTY_VentilationArea,
    OCPP_PROPERTY_SkipHeartBeat,
    OCPP_PROPERTY_UseExternalGateway,
    OCPP_PROPERTY_LlmEnable,
    OCPP_PROPERTY_AllowOfflineTxForUnknownId,
    OCPP_PROPERTY_AuthorizationCacheEnabled,
    OCPP_PROPERTY_AuthorizeRemoteTxRequests,
    OCPP_PROPERTY_LocalAuthorizeOffline,
    OCPP_PROPERTY_LocalPreAuthorize,
    OCPP_PROPERTY_StopTransactionOnEVSideDisconnect,
    OCPP_PROPERTY_StopTransactionOnInvalidId,
    OCPP_PROPERTY_UnlockConnectorOnEVSideDisconnect,
    OCPP_PROPERTY_LocalAuthListEnabled,
    OCPP_PROPERTY_ReserveConnectorZeroSupported,
    OCPP_PROPERTY_ConnectorSwitch3to1PhaseSupported,
};

// Returns the address of one of the four constants above, or null for a key with other values.
// Callers compare that address with &kBoolean to recognise the boolean keys, so it must stay a
// pointer to the shared constant and not to a copy.
const TwoState* twoStateOf(int id) {
    for (OCPPProperty_v16 b : kBooleanKeys) {
        if (b == id)
            return &kBoolean;
    }
    switch (id) {
        case OCPP_PROPERTY_MessageTransportLayer:
            return &kTransportLayer;
        case OCPP_PROPERTY_CustomDisplayCostAndPrice:
            return &kDisplayCost;
        case OCPP_PROPERTY_ClockAlignedUtilityMode:
        case OCPP_PROPERTY_DisplayRealPower:
            return &kOnOff;
        default:
            return nullptr;
    }
}

// The shown form of a configuration text; a text outside the key's forms shows empty,
// a boolean key's shows "false".
std::string shownConfiguration(int id, const std::string& stored) {
    // Three stored digits, so no TwoState fits; it is handled before the lookup, which would
    // return null and show the bare digit.
    if (id == OCPP_PROPERTY_RemoteControlType) {
        return stored == "1" ? "APP+OCPP" : stored == "2" ? "APP" : stored == "3" ? "OCPP" : "";
    }
    const TwoState* form = twoStateOf(id);
    if (!form)
        return stored;
    if (stored == form->storedOn)
        return form->shownOn;
    // The second condition catches whatever else a boolean row holds. An empty row of
    // LocalPreAuthorize shows "false", while an empty row of DisplayRealPower matches neither "2"
    // nor "1" and shows empty.
    if (stored == form->storedOff || form == &kBoolean)
        return form->shownOff;
    return std::string();
}

// The pattern must contain exactly one conversion for a double. A result of 64 or more characters
// is cut to 63.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

const char* trueFalse(long long value) {
    return value ? "true" : "false";
}

// The shown value of a live key, from the network status mirror.
std::string shownLive(int id, const NetworkLinkData& link) {
    switch (id) {
        case OCPP_PROPERTY_Connectivity:
            // 1 and every number without a case show as "Auto". "ETH" can be shown here although
            // checkConfigData does not accept it as a new value.
            switch (link.connectivity) {
                case 0:
                    return "None";
                case 2:
                    return "ETH";
                case 3:
                    return "Wi-Fi";
                case 4:
                    return "Cellular";
                default:
                    return "Auto";
            }
        case OCPP_PROPERTY_MNC:
            return qv_field_text(link.mnc);
        case OCPP_PROPERTY_ICCID:
            return qv_field_text(link.iccid);
        case OCPP_PROPERTY_IMSI:
            return qv_field_text(link.imsi);
        case OCPP_PROPERTY_IMEI:
            return qv_field_text(link.imei);
        case OCPP_PROPERTY_MEID:
            return qv_field_text(link.meid);
        case OCPP_PROPERTY_CellularDialNumber:
            return qv_field_text(link.phone_number);
        case OCPP_PROPERTY_CellularApnName:
            return qv_field_text(link.apn);
        case OCPP_PROPERTY_CellularApnPdpType:
            return qv_field_text(link.apntype);
        case OCPP_PROPERTY_CellularApnUser:
            return qv_field_text(link.dial_username);
        case OCPP_PROPERTY_CellularApnPassword:
            return qv_field_text(link.dial_password);
        case OCPP_PROPERTY_CellularPinCode:
            return qv_field_text(link.pin_code);
        case OCPP_PROPERTY_MobileSignalStrength:
            return qv_field_text(link.modem_signal);
        case OCPP_PROPERTY_SSID:
            return qv_field_text(link.wifi_ssid);
        case OCPP_PROPERTY_BSSID:
            return qv_field_text(link.wifi_bssid);
        case OCPP_PROPERTY_WiFiPassword:
            return qv_field_text(link.wifi_password);
        case OCPP_PROPERTY_WiFiSecurity: {
            static const char* const names[] = {"NONE",    "WEP",           "WPAPSK",
                                                "WPA2PSK", "WPAPSKWPA2PSK", "AUTO"};
            // The number comes from the mirror and is used as an array index, so the range is
            // tested first; 0 and anything outside 1 to 5 show "NONE".
            const int s = link.wifi_security;
            return s >= 1 && s <= 5 ? names[s] : names[0];
        }
        case OCPP_PROPERTY_HideWiFiAPSSID:
            return std::to_string(link.hide_ssid);
        case OCPP_PROPERTY_WiFiSignalStrength:
            return qv_field_text(link.wifi_signal);
        case OCPP_PROPERTY_WiFiMode: {
            static const char* const modes[] = {"station only off", "station only on",
                                                "station and ap intermittent"};
            const int m = link.wifi_mode;
            // Same guard as for the security names, but an unknown mode shows empty, since no mode
            // serves as a default.
            return m >= 0 && m <= 2 ? modes[m] : "";
        }
        case OCPP_PROPERTY_LEDBrightness:
            return std::to_string(link.led_brightness);
        case OCPP_PROPERTY_OperationMode:
            // Every device mode other than 2 and 3 shows as "Direct".
            return link.device_mode == 2 ? "Gateway" : link.device_mode == 3 ? "Client" : "Direct";
        case OCPP_PROPERTY_GatewaySerialNumber:
            return qv_field_text(link.master_sn);
        case OCPP_PROPERTY_UseExternalGateway:
            return trueFalse(link.use_external_gw);
        case OCPP_PROPERTY_LlmEnable:
            return trueFalse(link.llm_enable);
        case OCPP_PROPERTY_LlmGroupId:
            return qv_field_text(link.groupidentity);
        case OCPP_PROPERTY_LlmNumberOfChargers:
            return std::to_string(link.chargernumber);
        case OCPP_PROPERTY_LlmGridMaxAmperage:
            // The mirror holds tenths of an ampere and the integer division drops the fraction:
            // 325 shows as "32".
            return std::to_string(link.maxamp[0] / 10);
        case OCPP_PROPERTY_LlmChargingPolicy:
            return link.policy == 1 ? "UD" : link.policy == 2 ? "FIFS" : "N/A";
        case OCPP_PROPERTY_FallbackAmperage:
            // Also tenths, but divided by 10.0 to keep the fraction: 65 shows as "6.50" and 160 as
            // "16.00".
            return format("%.2f", link.fallback / 10.0);
        default:
            // A live key without a case above is shown with an empty value; it is not reported as
            // an error.
            return std::string();
    }
}

// The four lists differ in two names. Energy.Active.Import.Interval is allowed only for the two
// aligned keys, Power.Active.Import only for the two MeterValues keys. A name allowed for a new
// purpose must be added to each list concerned.
const char* const kMeasurandsAligned[] = {"Current.Import",
                                          "Current.Offered",
                                          "Energy.Active.Import.Register",
                                          "Energy.Active.Import.Interval",
                                          "Power.Active.Import",
                                          "Power.Offered",
                                          "Temperature",
                                          "Voltage"};
const char* const kMeasurandsSampled[] = {"Current.Import",
                                          "Current.Offered",
                                          "Energy.Active.Import.Register",
                                          "Power.Active.Import",
                                          "Power.Offered",
                                          "Temperature",
                                          "Voltage"};
const char* const kMeasurandsStopAligned[] = {"Current.Import",
                                              "Current.Offered",
                                              "Energy.Active.Import.Register",
                                              "Energy.Active.Import.Interval",
                                              "Power.Offered",
                                              "Temperature",
                                              "Voltage"};
const char* const kMeasurandsStopSampled[] = {
    "Current.Import", "Current.Offered", "Energy.Active.Import.Register",
    "Power.Offered",  "Temperature",     "Voltage"};

// Takes the array by reference so that its length is deduced; the lists have different lengths and
// no end marker. Names must match exactly, case included.
template <size_t N>
bool listed(const char* const (&list)[N], const char* name) {
    for (const char* item : list) {
        if (std::strcmp(item, name) == 0)
            return true;
    }
    return false;
}

// For a key other than these four nothing is allowed, so checkMeasurand would then accept only an
// empty list.
bool measurandAllowed(int id, const char* name) {
    switch (id) {
        case OCPP_PROPERTY_MeterValuesAlignedData:
            return listed(kMeasurandsAligned, name);
        case OCPP_PROPERTY_MeterValuesSampledData:
            return listed(kMeasurandsSampled, name);
        case OCPP_PROPERTY_StopTxnAlignedData:
            return listed(kMeasurandsStopAligned, name);
        case OCPP_PROPERTY_StopTxnSampledData:
            return listed(kMeasurandsStopSampled, name);
        default:
            return false;
    }
}

}  // namespace

// Works in two passes: each comma-separated item must be a known measurand, then no known
// measurand that the key forbids may occur. "Current.Import,Power.Active.Import" passes the first
// pass for any key, but the second refuses it for StopTxnSampledData and lets it through for
// MeterValuesSampledData.
OCPP_ERROR_v16 OCPPServiceV16::checkMeasurand(int id, const char* value) {
    if (!value)
        return E::INVALIDDATA;
    const std::string list = value;
    // An empty list names no measurand; in a list every item, empty ones too, must be one.
    int position = 0;
    // The condition uses <= so that the empty item after a trailing comma is looked at too. For
    // "Voltage," of 8 characters the first item is 0 to 7, begin becomes 8, the second item is
    // empty, and begin 9 ends the loop.
    for (size_t begin = 0; !list.empty() && begin <= list.size();) {
        // Without a further comma find returns npos, the largest size_t; min turns that into the
        // end of the text.
        const size_t end = std::min(list.find(',', begin), list.size());
        const std::string item = list.substr(begin, end - begin);
        begin = end + 1;
        std::printf("'[%d]%s'\n", ++position, item.c_str());
        if (string_to_status_v16(OCPP_Measurand, item.c_str(), nullptr) != 0)
            return E::INVALIDDATA;
    }
    // A name the key does not allow may not occur anywhere in the list.
    const OcppTypeList_v16& measurands = status_strings_v16[OCPP_Measurand];
    // The search is for substrings, not whole items. That holds as long as no forbidden name is
    // contained in an allowed one; otherwise the allowed name would be refused as well.
    for (int32_t i = 0; i < measurands.count; ++i) {
        const char* name = measurands.members[i].text;
        if (!measurandAllowed(id, name) && list.find(name) != std::string::npos)
            return E::INVALIDDATA;
    }
    return E::NONE;
}

// Judges a key and a new value without storing anything. Unknown keys give NOSERVICE; read-only
// keys, null, overlong and unfit values give INVALIDDATA; only DefaultPrice can answer with its
// parser's own code. Each refusal is logged before it is returned.
OCPP_ERROR_v16 OCPPServiceV16::checkConfigData(const char* key, const char* value) {
    const int id = propertyIdOf(key);
    if (id < 0) {
        OCPPLogV16::postLog(7, 33, "ERROR: checkConfigData failed - unknownKey. key=%s value=%s ",
                            orNull(key), orNull(value));
        return E::NOSERVICE;
    }
    if (isPropertyReadOnly_v16(id)) {
        OCPPLogV16::postLog(7, 33, "ERROR: checkConfigData failed - readonly. key=%s value=%s ",
                            orNull(key), orNull(value));
        return E::INVALIDDATA;
    }
    const bool live = ocppPropertyList_v16[id].table == kLive;
    E result = E::INVALIDDATA;
    // The length is tested before the key's own rule, against the command that will carry the
    // value. A null or overlong value skips the switch and keeps the INVALIDDATA set above.
    if (value && std::strlen(value) <= (live ? kLiveValueMax : kStoredValueMax)) {
        // Starts true, so a key that no case narrows down accepts any text within the length
        // limit, an empty one included.
        bool ok = true;
        switch (id) {
            case OCPP_PROPERTY_Connectivity:
                ok = isOneOf(value, {"None", "Auto", "Wi-Fi", "Cellular"}, false);
                break;
            case OCPP_PROPERTY_WiFiSecurity:
                ok = isOneOf(value, {"NONE", "WEP", "WPAPSK", "WPA2PSK", "WPAPSKWPA2PSK", "AUTO"},
                             false);
                break;
            case OCPP_PROPERTY_WiFiMode:
                ok = isOneOf(value,
                             {"station only on", "station only off", "station and ap intermittent"},
                             true);
                break;
            case OCPP_PROPERTY_LEDBrightness:
                ok = integerIn(value, 1, 5);
                break;
            case OCPP_PROPERTY_ChargePointId:
                ok = value[0] != '\0';
                break;
            case OCPP_PROPERTY_CellularApnName:
                ok = qv_apn_valid(value);
                break;
            case OCPP_PROPERTY_CentralSystemURL: {
                // The store refuses a URL without a host; refuse it here, before a reset.
                url_data_v16 url;
                // The order matters: parse_url fills url, and the host is read only once parsing
                // has succeeded.
                ok = value[0] != '\0' && parse_url(value, &url) == 0 && url.host[0] != '\0';
                break;
            }
            case OCPP_PROPERTY_MessageTransportLayer:
                ok = isOneOf(value, {"ws", "wss"}, true);
                break;
            case OCPP_PROPERTY_BootNotificationInterval:
            case OCPP_PROPERTY_PDUTimeout:
            case OCPP_PROPERTY_DownloadFirmwareInterval:
            case OCPP_PROPERTY_UploadDiagnosticsInterval:
            case OCPP_PROPERTY_RestartTime:
            case OCPP_PROPERTY_RestartCounter:
            case OCPP_PROPERTY_ClockAlignedDataInterval:
            case OCPP_PROPERTY_ConnectionTimeOut:
            case OCPP_PROPERTY_HeartBeatInterval:
            case OCPP_PROPERTY_MaxEnergyOnInvalidId:
            case OCPP_PROPERTY_MeterValueSampleInterval:
            case OCPP_PROPERTY_MinimumStatusDuration:
            case OCPP_PROPERTY_TransactionMessageAttempts:
            case OCPP_PROPERTY_TransactionMessageRetryInterval:
            case OCPP_PROPERTY_WebSocketPingInterval:
                // Zero is allowed and the top is 2147483647; a value such as "2147483648" is
                // refused here, so readers that cast the stored number to int do not overflow.
                ok = integerIn(value, 0, INT32_MAX);
                break;
            case OCPP_PROPERTY_VoltageLow:
            case OCPP_PROPERTY_VoltageHigh:
                // The control board takes 16-bit limits.
                ok = integerIn(value, 0, UINT16_MAX);
                break;
            case OCPP_PROPERTY_TemperatureLow:
            case OCPP_PROPERTY_TemperatureHigh:
                ok = integerIn(value, -40, 125);
                break;
            case OCPP_PROPERTY_BootNotificationRetries:
            case OCPP_PROPERTY_DownloadFirmwareRetries:
            case OCPP_PROPERTY_UploadDiagnosticsRetries:
            case OCPP_PROPERTY_ResetRetries:
                // -1 is let through for retry counts. A diagnostics request without its own count
                // takes UploadDiagnosticsRetries, and resumeGetDiagnostics does not give up a job
                // whose count is -1, however many uploads were tried.
                ok = integerIn(value, -1, INT32_MAX);
                break;
            case OCPP_PROPERTY_UnitPrice:
            case OCPP_PROPERTY_ParkingFee:
            case OCPP_PROPERTY_ParkingFeeCharging:
            case OCPP_PROPERTY_ActivationFee:
                // "9.99" converts to the same double as the bound and is accepted; "10" is
                // refused.
                ok = decimalIn(value, 0, 9.99);
                break;
            case OCPP_PROPERTY_DefaultPrice: {
                // The parser's code is passed on unchanged instead of becoming INVALIDDATA, so
                // this branch returns early and must write its own log line.
                const E parsed = parserDefaultPrice(value);
                if (parsed != E::NONE) {
                    OCPPLogV16::postLog(
                        7, 33, "ERROR: checkConfigData failed - invalid value. key=%s value=%s ",
                        key, value);
                    return parsed;
                }
                break;
            }
            case OCPP_PROPERTY_SetUserPrice: {
                // The parsed costs are thrown away, only the result counts. Any code but
                // INVALIDDATA passes here, whereas setDataTransfer accepts nothing but NONE.
                Cost_list_v16 cost{};
                ok = parserSetUserPrice(value, &cost) != E::INVALIDDATA;
                break;
            }
            case OCPP_PROPERTY_RunningCost:
            case OCPP_PROPERTY_FinalCost: {
                Cost_list_v16 cost{};
                ok = parserCost(value, &cost) != E::INVALIDDATA;
                break;
            }
            case OCPP_PROPERTY_ClockAlignedUtilityMode:
            case OCPP_PROPERTY_DisplayRealPower:
                ok = isOneOf(value, {"on", "off"}, true);
                break;
            case OCPP_PROPERTY_NotificationAfterSoftReset:
                ok = integerIn(value, 0, 1);
                break;
            case OCPP_PROPERTY_MaxAmperageFWSetting:
                ok = decimalIn(value, 0, 32.0);
                break;
            case OCPP_PROPERTY_ColdLoadPickupMaxDelay:
                ok = integerIn(value, 120, 720);
                break;
            case OCPP_PROPERTY_OperationMode:
                ok = isOneOf(value, {"Direct", "Gateway", "Client"}, false);
                break;
            case OCPP_PROPERTY_LlmNumberOfChargers:
                ok = integerIn(value, 0, 100);
                break;
            // The bounds are the 32-bit limits divided by ten: 214748364.7 times ten is
            // 2147483647, the largest value that fits.
            case OCPP_PROPERTY_LlmGridMaxAmperage:
                // netwarden takes tenths of an ampere as a 32-bit number.
                ok = decimalIn(value, INT32_MIN / 10.0, INT32_MAX / 10.0);
                break;
            case OCPP_PROPERTY_LlmChargingPolicy:
                ok = isOneOf(value, {"UD", "FIFS"}, false);
                break;
            case OCPP_PROPERTY_FallbackAmperage:
                // Only whole amperes are accepted, although shownLive prints this key with two
                // decimals.
                ok = integerIn(value, 6, 32);
                break;
            case OCPP_PROPERTY_MeterValuesAlignedData:
            case OCPP_PROPERTY_MeterValuesSampledData:
            case OCPP_PROPERTY_StopTxnAlignedData:
            case OCPP_PROPERTY_StopTxnSampledData:
                ok = checkMeasurand(id, value) == E::NONE;
                break;
            case OCPP_PROPERTY_ConnectorPhaseRotation:
                ok = isOneOf(value,
                             {"NotApplicable", "Unknown", "RST", "RTS", "SRT", "STR", "TRS", "TSR"},
                             false);
                break;
            // CustomDisplayCostAndPrice takes the same words but has its own stored form, so the
            // comparison with kBoolean does not cover it.
            default:
                // The true-or-false keys; every other writable key takes any text.
                if (twoStateOf(id) == &kBoolean || id == OCPP_PROPERTY_CustomDisplayCostAndPrice)
                    ok = isOneOf(value, {"true", "false"}, true);
                break;
        }
        result = ok ? E::NONE : E::INVALIDDATA;
    }
    if (result != E::NONE) {
        OCPPLogV16::postLog(7, 33,
                            "ERROR: checkConfigData failed - invalid value. key=%s value=%s ",
                            orNull(key), orNull(value));
    }
    return result;
}

bool OCPPServiceV16::isChargingStatus() const {
    // Copied once so that both comparisons see the same status even if it changes in between.
    const int status = connectorStatus_;
    return status == 3 || status == 4;
}

// Notes a price sent during charging and returns true for the four price keys only. Any other key
// leaves pendingPrice_ as it is, so it may be called for every key; the number parsed from a text
// that is no price is then simply dropped. value must not be null.
bool OCPPServiceV16::keepPendingPrice(int id, const char* value) {
    const float price = static_cast<float>(std::strtod(value, nullptr));
    std::lock_guard<std::mutex> lock(priceMutex_);
    switch (id) {
        case OCPP_PROPERTY_UnitPrice:
            pendingPrice_.unitPrice = price;
            break;
        case OCPP_PROPERTY_ParkingFee:
            pendingPrice_.parkingFee = price;
            break;
        case OCPP_PROPERTY_ParkingFeeCharging:
            pendingPrice_.parkingFeeCharging = price;
            break;
        case OCPP_PROPERTY_ActivationFee:
            pendingPrice_.activationFee = price;
            break;
        default:
            return false;
    }
    // Set once one price has arrived; the prices not sent keep what they held before.
    pendingPrice_.set = true;
    return true;
}

// Returns a copy made under the lock, so the caller gets prices that belong together even while
// setDataTransfer replaces them.
OCPPServiceV16::Price OCPPServiceV16::userPrice() const {
    std::lock_guard<std::mutex> lock(priceMutex_);
    return userPrice_;
}

// Also a copy under the lock, which keepPendingPrice takes to change a single price.
OCPPServiceV16::Price OCPPServiceV16::pendingDefaultPrice() const {
    std::lock_guard<std::mutex> lock(priceMutex_);
    return pendingPrice_;
}

// Carries out ChangeConfiguration: check, store or hand over, then settle the reboot. With a
// rebootRequired pointer the caller gets NONE plus the flag and must see to the reset itself;
// without one the reset is started here and REBOOTREQUIRED returned. On an error the flag is not
// written, so the caller has to initialise it.
OCPP_ERROR_v16 OCPPServiceV16::setChargeConfiguration(const char* key, const char* value,
                                                      bool* rebootRequired) {
    std::fprintf(stderr, "setChargeConfiguration(%s, %s)\n", orNull(key), orNull(value));
    const int id = propertyIdOf(key);
    if (id < 0)
        return E::NOSERVICE;
    if (isPropertyReadOnly_v16(id))
        return E::INVALIDDATA;
    // Must come before the store, because updateOCPPConfigurationData turns any unexpected text of
    // a two-state key into its off value instead of refusing it.
    const E checked = checkConfigData(key, value);
    if (checked != E::NONE)
        return checked;
    if (id == OCPP_PROPERTY_LEDBrightness) {
        // Handed over at once and not stored: a failed hand-over is no success.
        if (sendIPSettingsNetwardenIpc(IP_LED_BRIGHTNESS, value) != 0)
            return E::INVALIDDATA;
    } else {
        // The price is kept aside only while charging, and it still goes on to the store below
        // like any other value.
        if (isChargingStatus() && keepPendingPrice(id, value))
            std::puts("!!!!!Charging , OCPP don't set price");
        if (id == OCPP_PROPERTY_ClockAlignedDataInterval)
            restartClockAlignedInterval();
        if (id == OCPP_PROPERTY_MeterValueSampleInterval)
            restartSamplingInterval();
        // The answer waits for the store: a value that is not stored is not accepted.
        const E stored = updateOCPPConfigurationData(static_cast<OCPPProperty_v16>(id), value);
        if (stored != E::NONE)
            return stored;
    }
    // Reached only after a successful store or hand-over, so a refused value never leads to a
    // reset.
    const bool reboot = isPropertyRebootRequired_v16(id);
    if (rebootRequired) {
        *rebootRequired = reboot;
        return E::NONE;
    }
    if (reboot) {
        setReset(true, false);
        return E::REBOOTREQUIRED;
    }
    return E::NONE;
}

// Turns a checked value into its stored form and sends it to the table of its key. It tests only
// the id and for null; whether the text suits the key is for setChargeConfiguration and
// setDataTransfer to settle beforehand.
OCPP_ERROR_v16 OCPPServiceV16::updateOCPPConfigurationData(OCPPProperty_v16 id, const char* value) {
    if (id < 0 || id >= OCPP_PROPERTY_COUNT || !value)
        return E::INVALIDDATA;
    const OCPPPropertyItem_v16& item = ocppPropertyList_v16[id];
    std::string stored = value;
    // "TRUE" for a boolean key becomes "1" and "false" becomes "0"; for MessageTransportLayer
    // "WSS" becomes "2" and "ws" becomes "1".
    if (const TwoState* form = twoStateOf(id))
        stored = strcasecmp(value, form->on) == 0 ? form->storedOn : form->storedOff;
    // The old mode has to be read before the store below replaces it. 1 is off and 2 is on, so
    // only off to on or on to off counts as a change: storing "on" over 2 neither logs nor
    // restarts the interval. A row with neither number counts as no change.
    if (id == OCPP_PROPERTY_ClockAlignedUtilityMode) {
        const long long mode = configuration_->integer(kConfiguration, item.name);
        const bool on = strcasecmp(value, "on") == 0;
        if ((mode == 1 && on) || (mode == 2 && strcasecmp(value, "off") == 0)) {
            OCPPLogV16::postLog(7, 33, "Clock Aligned Utiltiy Mode is changed. New value is %s",
                                value);
            if (on)
                restartClockAlignedInterval();
        }
    }
    // A live key has no row, so its property id takes the place of the row key.
    if (item.table == kLive)
        return storeChargeConfiguration(kLive, id, stored.c_str());
    return storeChargeConfiguration(item.table, propertyDb_->name2key(item.table, item.name),
                                    stored.c_str());
}

// Fills one answer entry and returns 1, or returns 0 and leaves out untouched for an id outside
// the catalogue. out.key is read as well as written, so the caller must initialise it, either
// empty or with the spelling that was asked for.
int OCPPServiceV16::fillOCPPConfigurationData(OCPPProperty_v16 id, KeyValueStruct_v16& out) {
    if (id < 0 || id >= OCPP_PROPERTY_COUNT)
        return 0;
    const OCPPPropertyItem_v16& item = ocppPropertyList_v16[id];
    const char* key = item.name;
    // Answers with the spelling used in the question. If out.key already holds "HeartBeatInterval"
    // it stays so; if it is empty, as when all keys are listed, or holds the OCPP name, the answer
    // is "HeartbeatInterval".
    if (id == OCPP_PROPERTY_HeartBeatInterval)
        key =
            std::strncmp(out.key, item.name, sizeof out.key) == 0 ? item.name : "HeartbeatInterval";
    copyText(out.key, sizeof out.key, key);
    out.readonly = item.flags[0];

    std::string value;
    // These three are measured values, taken from service_ and not from a table. Without a service
    // they show "1", "0.00" and "0.00".
    switch (id) {
        case OCPP_PROPERTY_PowerPhaseConnected:
            value = service_ && service_->getIsThreePhase() ? "3" : "1";
            break;
        case OCPP_PROPERTY_PWMAmperage:
            // Divided by 10.0 to keep the fraction: a value of 165 shows as "16.50".
            value = format("%.2f", (service_ ? service_->getDutyCycle() : 0) / 10.0);
            break;
        case OCPP_PROPERTY_RealAmperage:
            value = format("%.2f", service_ ? service_->getRMSCurrent(1) : 0.0);
            break;
        default:
            // Only texts of the configuration table are translated into their shown form; those of
            // the other stored tables are shown as they are held.
            if (item.table == kLive) {
                value = shownLive(id, networkLinkData());
            } else if (item.table == kConfiguration) {
                value = shownConfiguration(id, configuration_->text(item.table, item.name));
            } else {
                value = configuration_->text(item.table, item.name);
            }
            break;
    }
    copyText(out.value, sizeof out.value, value);
    return 1;
}

// Without keys it lists the catalogue in id order until the answer is full; otherwise it answers
// the keys in the order asked, a repeated key twice. Known keys go to configurationKey and the
// rest to unknownKey. The result is NONE in every case, even for a null out.
OCPP_ERROR_v16 OCPPServiceV16::setGetConfiguration(int keyCount, char** keys,
                                                   GetConfigurationConfStruct_v16* out) {
    if (!out)
        return E::NONE;
    out->configurationKeyCount = 0;
    out->unknownKeyCount = 0;
    const int capacity = static_cast<int>(std::size(out->configurationKey));
    // Raises the count without a test of its own, so each caller must compare it with capacity
    // first.
    auto add = [&](int id, const char* askedAs) {
        KeyValueStruct_v16& entry = out->configurationKey[out->configurationKeyCount++];
        // The answer may hold an earlier entry; a leftover key would be taken by
        // fillOCPPConfigurationData for the spelling asked for.
        std::memset(&entry, 0, sizeof entry);
        if (askedAs)
            copyText(entry.key, sizeof entry.key, askedAs);
        fillOCPPConfigurationData(static_cast<OCPPProperty_v16>(id), entry);
    };
    if (keyCount < 1 || !keys) {
        for (int id = 0; id < OCPP_PROPERTY_COUNT && out->configurationKeyCount < capacity; ++id)
            add(id, nullptr);
        return E::NONE;
    }
    for (int i = 0; i < keyCount; ++i) {
        const char* key = keys[i];
        if (!key)
            continue;
        const int id = propertyIdOf(key);
        if (id >= 0) {
            // When the answer is full a known key is dropped without a sign; it must not slip into
            // the unknown keys.
            if (out->configurationKeyCount < capacity)
                add(id, key);
        } else if (out->unknownKeyCount < static_cast<int>(std::size(out->unknownKey))) {
            char* slot = out->unknownKey[out->unknownKeyCount++];
            copyText(slot, sizeof out->unknownKey[0], key);
        }
    }
    return E::NONE;
}

// Accepts three cost messages, whose ids are looked up as property names, and stores their data
// like a configuration value. The checks run from the general to the particular, and the first
// that fails decides the answer: missing id or data, vendor, message name, read-only key, other
// key, length, content.
OCPP_ERROR_v16 OCPPServiceV16::setDataTransfer(char* vendorId, char* messageId, char* data, char*) {
    std::fprintf(stderr, "setDataTransfer(%s, %s)\n", orNull(messageId), orNull(data));
    if (!messageId || !data || data[0] == '\0') {
        OCPPLogV16::postLog(7, 33,
                            "ERROR: invalid (messageId == NULL or data == NULL or data=\"\") ");
        return E::INVALIDDATA;
    }
    if (!vendorId || std::strcmp(vendorId, kDataTransferVendorId) != 0)
        return E::INVALIDVENDORID;
    const int id = getPropertyIDbyKey(messageId);
    if (id < 0)
        return E::INVALIDMESSAGEID;
    // Stands before the test for the three messages, so a read-only key answers INVALIDDATA and
    // any other writable key INVALIDMESSAGEID.
    if (isPropertyReadOnly_v16(id)) {
        OCPPLogV16::postLog(7, 33, "ERROR: invalid type : readonly ");
        return E::INVALIDDATA;
    }
    if (id != OCPP_PROPERTY_RunningCost && id != OCPP_PROPERTY_FinalCost &&
        id != OCPP_PROPERTY_SetUserPrice)
        return E::INVALIDMESSAGEID;
    // This path does not go through checkConfigData, so the limit of the store command has to be
    // enforced here.
    if (std::strlen(data) > kStoredValueMax) {
        OCPPLogV16::postLog(7, 33, "ERROR: invalid data: longer than %zu bytes ", kStoredValueMax);
        return E::INVALIDDATA;
    }
    Cost_list_v16 cost{};
    switch (id) {
        case OCPP_PROPERTY_RunningCost:
        case OCPP_PROPERTY_FinalCost:
            if (parserCost(data, &cost) != E::NONE)
                return E::INVALIDDATA;
            break;
        case OCPP_PROPERTY_SetUserPrice: {
            // The status is tested first: outside this one state the message is refused without
            // parsing its data.
            if (status_ != WAIT_CONTROLBOARD_RESPONSE_v16 ||
                parserSetUserPrice(data, &cost) != E::NONE)
                return E::INVALIDDATA;
            {
                // The inner block releases the lock before the logging and the store, so userPrice
                // is not held up by them.
                std::lock_guard<std::mutex> lock(priceMutex_);
                // The values follow the order in which Price declares its members, so reordering
                // those would mix up the prices. The one parking fee of the message fills two of
                // them.
                userPrice_ = Price{cost.parkingFee, cost.unitPrice, cost.parkingFee,
                                   cost.activationFee, true};
            }
            std::fputs("DataTransfer:receive SetUserPrice\n", stderr);
            OCPPLogV16::postLog(7, 33, "DataTransfer:receive SetUserPrice, user price is changed");
            break;
        }
        default:
            break;
    }
    // The outcome of the store is the answer: a cost that passed its parser but was not stored is
    // not reported as accepted.
    return updateOCPPConfigurationData(static_cast<OCPPProperty_v16>(id), data);
}

// Answers the local request: three measured values plus a copy of three whole tables, handed over
// in one call.
void OCPPServiceV16::recvGetConfiguration() {
    DynamicDetectConfigData_v16 data{};
    fillOCPPConfigurationData(OCPP_PROPERTY_PowerPhaseConnected, data.entry[0]);
    fillOCPPConfigurationData(OCPP_PROPERTY_PWMAmperage, data.entry[1]);
    fillOCPPConfigurationData(OCPP_PROPERTY_RealAmperage, data.entry[2]);
    getIPAddress();
    // The report takes the held texts of three tables, each in row order.
    auto texts = [this](int table) {
        // A negative result counts as no rows, since a negative size must not reach the
        // allocation; zero gives an empty but valid array.
        const int rows = std::max(0, propertyDb_->get_maxkey(table));
        // One block of rows of 1024 bytes, zeroed by the trailing parentheses; a longer text is
        // cut to 1023 bytes by copyText.
        std::unique_ptr<char[][1024]> copy(new char[rows][1024]());
        for (int row = 0; row < rows; ++row)
            copyText(copy[row], sizeof copy[row], configuration_->text(table, row));
        return copy;
    };
    auto parameter = texts(kParameter);
    auto configuration = texts(kConfiguration);
    auto statics = texts(kStatic);
    // The three copies are freed when this method returns, so the call must have taken what it
    // needs from the pointers by the time it comes back.
    if (postMessage_)
        postMessage_->postRspGetConfiguration(parameter.get(), configuration.get(), statics.get(),
                                              data);
}
