// The service's part of the device-state report and the texts of its fixed events in the
// OCPP log. Both read the service's state without a lock (atomics and copies) and may run
// on any thread.
#include <cstdio>
#include <cstring>
#include <string>

#include "networkstatus.h"
#include "ocpperror_v16.h"
#include "ocpplogv16.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "qv_string.h"

namespace {
constexpr int kParameter = DATABASE_PROPERTY_TABLE_PARAMETER;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;

// The length is part of the type, so an initializer with too many names does not compile, while
// one with too few would leave null pointers at the end.
template <size_t N>
using NameTable = const char* const[N];

// In these tables a name's position is the value it stands for, so a name added or moved in the
// middle changes the text reported for the values after it.
NameTable<2> kProtocolNames = {"OCPP 1.5J", "OCPP 1.6J"};
NameTable<2> kConnectionNames = {"DISCONNECTED", "CONNECTED"};
NameTable<4> kRegistrationNames = {"ACCEPTED", "PENDING", "REJECTED", "UNKNOWN"};
NameTable<10> kServiceStateNames = {"IDLE",
                                    "WAIT_START_CHARGING",
                                    "WAIT_STOP_CHARGING",
                                    "WAIT_CANCEL_CHARGING",
                                    "WAIT_AUTHORIZE",
                                    "WAIT_CONTROLBOARD_RESPONSE",
                                    "CHARGING",
                                    "HARD_RESET",
                                    "UPDATE_FIRMWARE",
                                    "UPDATE_LOCAL_LIST"};
NameTable<4> kOperationNames = {"IDLE", "START", "STOP", "CANCEL"};
NameTable<4> kActiveDeviceNames = {"NONE", "ETHERNET", "WIFI", "LTE"};
NameTable<4> kDeviceModeNames = {"NONE", "DIRECT", "GATEWAY", "CLIENT"};
// Not interchangeable with kActiveDeviceNames, though both have four entries: value 1 is AUTO here
// and ETHERNET there, value 2 is ETHERNET here and WIFI there.
NameTable<4> kConnectivityNames = {"NONE", "AUTO", "ETHERNET", "WIFI"};
// The registration status as the start event logs it.
NameTable<4> kRegistrationTexts = {"Accepted", "Pending", "Rejected", "Unknown"};

// "NAME(value)" from the table; a value outside it (netwarden's segment is another
// process's, and the service has states the table lacks) is "UNKNOWN(value)".
template <size_t N>
std::string named(const char* const (&table)[N], int value, int offset = 0) {
    // Widened before the addition, so that the largest int plus an offset cannot overflow. The
    // offset moves only the lookup: with offset 1, value -1 picks entry 0 and is still printed as
    // -1.
    const long long index = static_cast<long long>(value) + offset;
    const char* name = index >= 0 && index < static_cast<long long>(N) ? table[index] : "UNKNOWN";
    return std::string(name) + "(" + std::to_string(value) + ")";
}

// Unlike named(), this gives the bare text without the number, and the caller picks what stands
// for a value outside the table.
template <size_t N>
const char* textOf(const char* const (&table)[N], int value, const char* outside) {
    return value >= 0 && value < static_cast<int>(N) ? table[value] : outside;
}

const char* trueFalse(bool on) {
    return on ? "True" : "False";
}

// A null pointer and an empty idTag both become the word "null", so the result can always be
// passed to a %s.
const char* idTagOrNull(const char* idTag) {
    return idTag && *idTag ? idTag : "null";
}

}  // namespace

// Appends the report to the text already in the buffer and returns the same pointer. The buffer
// must therefore hold a string on entry, an empty one for the report alone: uninitialised bytes
// would be taken for text to keep.
char* OCPPServiceV16::ShowServiceState(char* buffer, size_t size) {
    if (!buffer || size == 0)
        return buffer;
    // A caller's text that fills its buffer is cut to it; nothing is appended then.
    const size_t used = strnlen(buffer, size);
    // strnlen gives size when it finds no terminator. With a size of 8 and eight characters in
    // use, used is 8 and the last character gives way to the terminator. Past this check size -
    // used is at least 1.
    if (used >= size) {
        buffer[size - 1] = '\0';
        return buffer;
    }

    // One copy serves all the link lines below, so they describe the same reading. The service's
    // own fields are read one by one and may be moments apart.
    const NetworkLinkData link = networkLinkData();
    char faultWord[32];
    // Padded with zeros to at least twelve hex digits: 0x1f is shown as 0x00000000001f. A full
    // 64-bit value needs 18 characters and the terminator, which the 32 bytes hold.
    std::snprintf(faultWord, sizeof faultWord, "0x%012llx", faultWord_.load());
    std::string report;
    // The date and time are those of compiling this source file; rebuilding only other files
    // leaves them as they were.
    report += std::string("QV3 corvexd version: ") + __DATE__ + " " + __TIME__ + "\n";
    report += "Remote Control Type is " +
              configuration_->text(kConfiguration, "RemoteControlType") + "\n";
    report += "Protocol Service is " + named(kProtocolNames, item_) + "\n";
    report += "\tnetworkLinkUp is " + named(kConnectionNames, networkStatus_) + "\n";
    report += "\tregistrationStatus is " + named(kRegistrationNames, registrationStatus_) + "\n";
    report += std::string("\tCharge Available is ") + trueFalse(isChargeAvailable()) + "\n";
    report += "\tcurrentStatus is " + named(kServiceStateNames, status_.load()) + "\n";
    report += "\tchargingOperation is " + named(kOperationNames, chargingOperation_) + "\n";
    // Offset 1 because this table's first name belongs to the value -1.
    report +=
        "\tcharge_point_status is " + named(kChargePointStatusLabels, connectorStatus_, 1) + "\n";
    report += "\tcharge_point_errorcode is " + std::to_string(connectorErrorCode_) + "\n";
    report += std::string("\tbbox_fault_flag is ") + faultWord + "\n";
    report += "NetworkLinkData:\n";
    report += "\tlinkUp is " + named(kConnectionNames, link.linkup) + "\n";
    report += "\tmasterUp is " + named(kConnectionNames, link.masterup) + "\n";
    report += "\tactiveDevice is " + named(kActiveDeviceNames, link.active_device) + "\n";
    report += "\tdeviceMode is " + named(kDeviceModeNames, link.device_mode) + "\n";
    report += "\tconnectivity is " + named(kConnectivityNames, link.connectivity) + "\n";
    report += std::string("\tLocalLoadManagerEnable is ") + trueFalse(link.llm_enable != 0) + "\n";
    report += "\tipaddrMasterWanIP is " + qv_field_text(link.master_wanip) + "\n";

    // Copying starts on the old terminator, so the report follows the caller's text directly. The
    // limit is the room left: 1000 bytes for a size of 1024 with 24 in use.
    qv_strlcpy_utf8(buffer + used, report.c_str(), size - used);
    return buffer;
}

// The meaning of a, b and c depends on the event: a is the registration status, the reader's
// result or the link flag, b an error code and c the connector. The result is that of the last
// postLog call, or 1 for an event not handled here.
int OCPPServiceV16::printLogEvent(int event, int a, int b, int c, const char* idTag,
                                  const char* text) {
    switch (event) {
        case LogEvent_Init: {
            // The settings are kept in named strings because the c_str() pointers passed below
            // must stay valid until postLog returns.
            const std::string url = configuration_->text(kConfiguration, "CentralSystemURL");
            const std::string identity = configuration_->text(kConfiguration, "ChargePointId");
            const std::string maxAmperage =
                configuration_->text(kParameter, "MaxAmperageHWSetting");
            const std::string heartbeat = configuration_->text(kConfiguration, "HeartBeatInterval");
            const std::string sampling =
                configuration_->text(kConfiguration, "MeterValueSampleInterval");
            // The format takes eight name and value pairs. A pair added or removed must change
            // both the format and the arguments, and only the two availability values are passed
            // as int.
            return OCPPLogV16::postLog(
                6, LogEvent_Init, "%s:%s,%s:%s,%s:%d,%s:%d,%s:%s,%s:%s,%s:%s,%s:%s",
                "CentralSystemURL", url.c_str(), "ChargePointId", identity.c_str(),
                "ChargeAvailability", isChargeAvailable() ? 1 : 0, "rfidAvailability",
                isCardReaderAvailable() ? 1 : 0, "MaxAmperageHWSetting", maxAmperage.c_str(),
                "HeartBeatInterval", heartbeat.c_str(), "MeterValueSampleInterval",
                sampling.c_str(), "registration", textOf(kRegistrationTexts, a, "Unknown"));
        }
        case LogEvent_ReaderReady:
            // Zero means ready here, the opposite of the link event below, where a nonzero value
            // means up.
            return OCPPLogV16::postLog(6, LogEvent_ReaderReady, "%s",
                                       a == 0 ? "Reader is ready" : "Reader is not ready");
        case LogEvent_ReaderPassid:
            return OCPPLogV16::postLog(6, LogEvent_ReaderPassid, "%s:%d,%s:%s", "connectorId", c,
                                       "id", idTagOrNull(idTag));
        case LogEvent_Charging: {
            // Taken once, so that both lines of the error case name the same state.
            const char* state = ocppStatusText_v16(status_);
            if (b == 0) {
                return OCPPLogV16::postLog(6, LogEvent_Charging, "%s:%d,%s:%s (%s)", "connectorId",
                                           c, "id", idTagOrNull(idTag), state);
            }
            const char* message = getErrorString(static_cast<OCPP_ERROR_v16>(b));
            // A code without a text is logged as its number; a std::string must not be built from
            // a null pointer.
            const std::string error = message ? message : std::to_string(b);
            char status[OCPP_ENUM_TEXT_SIZE] = "";
            char errorCode[OCPP_ENUM_TEXT_SIZE] = "";
            status_to_string_v16(OCPP_ChargePointStatus,
                                 toChargePointStatusEnumType(connectorStatus_), status,
                                 sizeof status);
            status_to_string_v16(OCPP_ChargePointErrorCode,
                                 toChargePointErrorCodeEnumType(connectorErrorCode_), errorCode,
                                 sizeof errorCode);
            // An error gives two entries, this one with the connector's status and error code, the
            // next with the service's state. Only the second call's result reaches the caller.
            OCPPLogV16::postLog(5, LogEvent_Charging,
                                "%s:%d,%s:%s (error:%s,status:%s,errorCode:%s)", "connectorId", c,
                                "id", idTagOrNull(idTag), error.c_str(), status, errorCode);
            return OCPPLogV16::postLog(6, LogEvent_Charging, "%s:%d,%s:%s (currentStatus:%s)",
                                       "connectorId", c, "id", idTagOrNull(idTag), state);
        }
        case LogEvent_ConnectionStatusNotification:
            if (a != 0) {
                return OCPPLogV16::postLog(6, LogEvent_ConnectionStatusNotification,
                                           "Link Up, IP Address:%s", ipAddress().c_str());
            }
            return OCPPLogV16::postLog(6, LogEvent_ConnectionStatusNotification, "%s", "Link Down");
        case LogEvent_Debug:
            // The caller's text goes in as an argument, not as the format, so a percent sign in it
            // is printed as it stands. A null text is logged as an empty one.
            return OCPPLogV16::postLog(7, LogEvent_Debug, "%s", text ? text : "");
        default:
            // The other events have their own lines elsewhere.
            return 1;
    }
}
