// The answer record of the web interface's queue "/cgi-msq" (14054 bytes, packed,
// little-endian), written by corvexd (configuration report, command status) and netwarden
// (command status, Wi-Fi scan list). The queue belongs to its reader: writers only open it.
// Senders zero the whole record, set the code in byte 0 and the body from byte 1; every
// text is cut to its field's size - 1 bytes on a UTF-8 character boundary and terminated.
#pragma once

#include <cstddef>
#include <cstdint>

// Fixes the byte layout of the record that reaches the web interface: one code byte, then a body
// whose meaning depends on that code. The configuration report is described by a constant table
// whose rows give offset, width, source and key, so code can walk the rows instead of naming each
// member. Compile-time checks tie the table, the struct and the size macros together, so a change
// to one alone stops the build. Both ends of the queue must be built with the same layout.
#define CGI_MSQ_NAME "/cgi-msq"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian");

// The value travels as byte 0 of the record, so existing numbers must keep their meaning. A record
// that was only zeroed already reads as a configuration report with empty fields, since that code
// is 0.
enum WebUIResponseCode : uint8_t {
    WEB_UI_CONFIGURATION_REPORT = 0,
    WEB_UI_COMMAND_STATUS = 1,
    WEB_UI_WIFI_SCAN_LIST = 5,
};

// Failure is 0, so a zeroed body reads as failed until the sender stores SET_CONFIG_DONE.
enum SET_CONFIG_STATUS : uint8_t {
    SET_CONFIG_FAILED = 0,
    SET_CONFIG_DONE = 1,
};

// One code byte plus 14053 body bytes: 96 fields of 129, four of 161 and one of 1025 give 12384 +
// 644 + 1025 = 14053. Adding or widening a field changes this number.
#define WEB_UI_RESPONSE_SIZE 14054
#define WEB_UI_RESPONSE_BODY_SIZE (WEB_UI_RESPONSE_SIZE - 1)

// The union members share the bytes from offset 1, so only the one that matches code has a
// meaning. Storing status sets just the first body byte and leaves the rest as it was.
struct __attribute__((packed)) WebUIResponse {
    uint8_t code;  // WebUIResponseCode
    union __attribute__((packed)) {
        uint8_t status;                            // command status: a SET_CONFIG_STATUS
        char scanList[WEB_UI_RESPONSE_BODY_SIZE];  // Wi-Fi scan list: names joined with ","
        // Table offsets count from the start of the record, not of this array: the field at offset
        // 130 starts at report[129].
        char report[WEB_UI_RESPONSE_BODY_SIZE];    // configuration report: the fields below
    } body;
};
static_assert(sizeof(WebUIResponse) == WEB_UI_RESPONSE_SIZE, "WebUIResponse is 14054 bytes");
static_assert(offsetof(WebUIResponse, code) == 0, "code at 0");
static_assert(offsetof(WebUIResponse, body) == 1, "body at 1");
static_assert(offsetof(WebUIResponse, body.status) == 1, "status at 1");
static_assert(offsetof(WebUIResponse, body.scanList) == 1, "scan list at 1");

// Where a report field's text comes from: the held value of the key in the property
// table named, one of the three values GetConfiguration formats, or the unit's
// charge-point type as decimal text.
enum WebUIReportSource : uint8_t {
    WEB_UI_FROM_STATIC,
    WEB_UI_FROM_PARAMETER,
    // Similar names do not imply the same source: MaxAmperageFWSetting is read from here, but
    // MaxAmperageHWSetting from the parameter table.
    WEB_UI_FROM_CONFIGURATION,
    WEB_UI_FROM_POWER_PHASE_CONNECTED,
    WEB_UI_FROM_PWM_AMPERAGE,
    WEB_UI_FROM_REAL_AMPERAGE,
    WEB_UI_FROM_CHARGE_POINT_TYPE,
};

// One field of the configuration report: its offset in the record, its size with the
// terminator, its source and the key it shows.
struct WebUIReportField {
    // Counted from the record's first byte, so the code byte is included and the first field has
    // 1, not 0. The largest offset is 13925, well within 16 bits.
    uint16_t offset;
    // A size of 129 leaves 128 bytes of text, 161 leaves 160 and 1025 leaves 1024.
    uint16_t size;
    WebUIReportSource source;
    // Points to a string literal in the program; the key itself has no place in the record.
    const char* key;
};

// Sizes the table. One row too many does not compile; one too few leaves a zeroed last row, whose
// offset 0 fails the back-to-back check.
#define WEB_UI_REPORT_FIELD_COUNT 101

// Row order is the layout order, so rows cannot be sorted or regrouped without new offsets. A row
// inserted or resized moves each later one: MeterValuesAlignedData at 9798 with 161 bytes puts the
// next row at 9959, and 9959 + 129 = 10088 is where MeterValuesSampledData begins.
inline constexpr WebUIReportField kWebUIReportFields[WEB_UI_REPORT_FIELD_COUNT] = {
    {1, 129, WEB_UI_FROM_STATIC, "ChargePointVendor"},
    {130, 129, WEB_UI_FROM_STATIC, "ChargePointModel"},
    {259, 129, WEB_UI_FROM_STATIC, "ChargePointSerialNumber"},
    {388, 129, WEB_UI_FROM_CHARGE_POINT_TYPE, "ChargePointType"},
    {517, 129, WEB_UI_FROM_STATIC, "HardwareVersion"},
    {646, 129, WEB_UI_FROM_STATIC, "FirmwareVersion"},
    {775, 129, WEB_UI_FROM_STATIC, "ProductionDate"},
    {904, 129, WEB_UI_FROM_STATIC, "ConnectorType"},
    {1033, 129, WEB_UI_FROM_STATIC, "MaxAmperageConnector"},
    {1162, 129, WEB_UI_FROM_PARAMETER, "MeterType"},
    {1291, 129, WEB_UI_FROM_PARAMETER, "ReaderType"},
    {1420, 129, WEB_UI_FROM_PARAMETER, "DSMRType"},
    {1549, 129, WEB_UI_FROM_CONFIGURATION, "TemperatureLow"},
    {1678, 129, WEB_UI_FROM_CONFIGURATION, "TemperatureHigh"},
    {1807, 129, WEB_UI_FROM_CONFIGURATION, "VoltageLow"},
    {1936, 129, WEB_UI_FROM_CONFIGURATION, "VoltageHigh"},
    {2065, 129, WEB_UI_FROM_STATIC, "OutputPowerType"},
    {2194, 129, WEB_UI_FROM_POWER_PHASE_CONNECTED, "PowerPhaseConnected"},
    {2323, 129, WEB_UI_FROM_PARAMETER, "MaxAmperageHWSetting"},
    {2452, 129, WEB_UI_FROM_CONFIGURATION, "MaxAmperageFWSetting"},
    {2581, 129, WEB_UI_FROM_PWM_AMPERAGE, "PWMAmperage"},
    {2710, 129, WEB_UI_FROM_REAL_AMPERAGE, "RealAmperage"},
    {2839, 129, WEB_UI_FROM_CONFIGURATION, "ColdLoadPickupMaxDelay"},
    {2968, 129, WEB_UI_FROM_CONFIGURATION, "PlugAndChargeId"},
    {3097, 129, WEB_UI_FROM_CONFIGURATION, "ReservationSupported"},
    {3226, 129, WEB_UI_FROM_CONFIGURATION, "ResumeCharging"},
    {3355, 129, WEB_UI_FROM_CONFIGURATION, "rfidAvailability"},
    {3484, 129, WEB_UI_FROM_CONFIGURATION, "VentilationArea"},
    {3613, 129, WEB_UI_FROM_CONFIGURATION, "SkipHeartBeat"},
    {3742, 129, WEB_UI_FROM_CONFIGURATION, "RestartTime"},
    {3871, 129, WEB_UI_FROM_CONFIGURATION, "RestartCounter"},
    {4000, 129, WEB_UI_FROM_PARAMETER, "Latitude"},
    {4129, 129, WEB_UI_FROM_PARAMETER, "Longitude"},
    {4258, 129, WEB_UI_FROM_PARAMETER, "LastBootTimestamp"},
    {4387, 129, WEB_UI_FROM_PARAMETER, "ProtocolName"},
    {4516, 129, WEB_UI_FROM_CONFIGURATION, "ChargePointId"},
    {4645, 1025, WEB_UI_FROM_CONFIGURATION, "CentralSystemURL"},
    {5670, 129, WEB_UI_FROM_CONFIGURATION, "BasicAuthId"},
    {5799, 129, WEB_UI_FROM_CONFIGURATION, "BasicAuthPwd"},
    {5928, 129, WEB_UI_FROM_CONFIGURATION, "FTPUserName"},
    {6057, 129, WEB_UI_FROM_CONFIGURATION, "FTPPassword"},
    {6186, 129, WEB_UI_FROM_CONFIGURATION, "BootNotificationInterval"},
    {6315, 129, WEB_UI_FROM_CONFIGURATION, "BootNotificationRetries"},
    {6444, 129, WEB_UI_FROM_CONFIGURATION, "PDUTimeout"},
    {6573, 129, WEB_UI_FROM_CONFIGURATION, "DownloadFirmwareInterval"},
    {6702, 129, WEB_UI_FROM_CONFIGURATION, "DownloadFirmwareRetries"},
    {6831, 129, WEB_UI_FROM_CONFIGURATION, "UploadDiagnosticsInterval"},
    {6960, 129, WEB_UI_FROM_CONFIGURATION, "UploadDiagnosticsRetries"},
    {7089, 129, WEB_UI_FROM_CONFIGURATION, "MessageTransportLayer"},
    {7218, 129, WEB_UI_FROM_CONFIGURATION, "UnitPrice"},
    {7347, 129, WEB_UI_FROM_CONFIGURATION, "ParkingFee"},
    {7476, 129, WEB_UI_FROM_CONFIGURATION, "ParkingFeeCharging"},
    {7605, 129, WEB_UI_FROM_CONFIGURATION, "ActivationFee"},
    {7734, 129, WEB_UI_FROM_CONFIGURATION, "CustomDisplayCostAndPrice"},
    {7863, 129, WEB_UI_FROM_CONFIGURATION, "ClockAlignedUtilityMode"},
    {7992, 129, WEB_UI_FROM_CONFIGURATION, "DisplayRealPower"},
    {8121, 129, WEB_UI_FROM_CONFIGURATION, "NotificationAfterSoftReset"},
    {8250, 129, WEB_UI_FROM_CONFIGURATION, "AllowOfflineTxForUnknownId"},
    {8379, 129, WEB_UI_FROM_CONFIGURATION, "AuthorizationCacheEnabled"},
    {8508, 129, WEB_UI_FROM_CONFIGURATION, "AuthorizeRemoteTxRequests"},
    {8637, 129, WEB_UI_FROM_CONFIGURATION, "BlinkRepeat"},
    {8766, 129, WEB_UI_FROM_CONFIGURATION, "ClockAlignedDataInterval"},
    {8895, 129, WEB_UI_FROM_CONFIGURATION, "ConnectionTimeOut"},
    {9024, 129, WEB_UI_FROM_CONFIGURATION, "GetConfigurationMaxKeys"},
    {9153, 129, WEB_UI_FROM_CONFIGURATION, "HeartBeatInterval"},
    {9282, 129, WEB_UI_FROM_CONFIGURATION, "LightIntensity"},
    {9411, 129, WEB_UI_FROM_CONFIGURATION, "LocalAuthorizeOffline"},
    {9540, 129, WEB_UI_FROM_CONFIGURATION, "LocalPreAuthorize"},
    {9669, 129, WEB_UI_FROM_CONFIGURATION, "MaxEnergyOnInvalidId"},
    {9798, 161, WEB_UI_FROM_CONFIGURATION, "MeterValuesAlignedData"},
    {9959, 129, WEB_UI_FROM_CONFIGURATION, "MeterValuesAlignedDataMaxLength"},
    {10088, 161, WEB_UI_FROM_CONFIGURATION, "MeterValuesSampledData"},
    {10249, 129, WEB_UI_FROM_CONFIGURATION, "MeterValuesSampledDataMaxLength"},
    {10378, 129, WEB_UI_FROM_CONFIGURATION, "MeterValueSampleInterval"},
    {10507, 129, WEB_UI_FROM_CONFIGURATION, "MinimumStatusDuration"},
    {10636, 129, WEB_UI_FROM_CONFIGURATION, "NumberOfConnectors"},
    {10765, 129, WEB_UI_FROM_CONFIGURATION, "ResetRetries"},
    {10894, 129, WEB_UI_FROM_CONFIGURATION, "ConnectorPhaseRotation"},
    {11023, 129, WEB_UI_FROM_CONFIGURATION, "ConnectorPhaseRotationMaxLength"},
    {11152, 129, WEB_UI_FROM_CONFIGURATION, "StopTransactionOnEVSideDisconnect"},
    {11281, 129, WEB_UI_FROM_CONFIGURATION, "StopTransactionOnInvalidId"},
    {11410, 161, WEB_UI_FROM_CONFIGURATION, "StopTxnAlignedData"},
    {11571, 129, WEB_UI_FROM_CONFIGURATION, "StopTxnAlignedDataMaxLength"},
    {11700, 161, WEB_UI_FROM_CONFIGURATION, "StopTxnSampledData"},
    {11861, 129, WEB_UI_FROM_CONFIGURATION, "StopTxnSampledDataMaxLength"},
    {11990, 129, WEB_UI_FROM_CONFIGURATION, "SupportedFeatureProfiles"},
    {12119, 129, WEB_UI_FROM_CONFIGURATION, "SupportedFeatureProfilesMaxLength"},
    {12248, 129, WEB_UI_FROM_CONFIGURATION, "TransactionMessageAttempts"},
    {12377, 129, WEB_UI_FROM_CONFIGURATION, "TransactionMessageRetryInterval"},
    {12506, 129, WEB_UI_FROM_CONFIGURATION, "UnlockConnectorOnEVSideDisconnect"},
    {12635, 129, WEB_UI_FROM_CONFIGURATION, "WebSocketPingInterval"},
    {12764, 129, WEB_UI_FROM_CONFIGURATION, "LocalAuthListEnabled"},
    {12893, 129, WEB_UI_FROM_CONFIGURATION, "LocalAuthListMaxLength"},
    {13022, 129, WEB_UI_FROM_CONFIGURATION, "SendLocalListMaxLength"},
    {13151, 129, WEB_UI_FROM_CONFIGURATION, "ReserveConnectorZeroSupported"},
    {13280, 129, WEB_UI_FROM_CONFIGURATION, "ChargeProfileMaxStackLevel"},
    {13409, 129, WEB_UI_FROM_CONFIGURATION, "ChargingScheduleAllowedChargingRateUnit"},
    {13538, 129, WEB_UI_FROM_CONFIGURATION, "ChargingScheduleMaxPeriods"},
    {13667, 129, WEB_UI_FROM_CONFIGURATION, "ConnectorSwitch3to1PhaseSupported"},
    {13796, 129, WEB_UI_FROM_CONFIGURATION, "MaxChargingProfilesInstalled"},
    {13925, 129, WEB_UI_FROM_CONFIGURATION, "RemoteControlType"},
};

// The fields lie back to back from the body's first byte to the record's end.
constexpr bool webUIReportFieldsBackToBack() {
    // Starts at 1, right after the code byte; size_t keeps the running sum from wrapping at 16
    // bits.
    size_t next = offsetof(WebUIResponse, body);
    for (const WebUIReportField& field : kWebUIReportFields) {
        // A gap and an overlap both show up as an unequal offset: CentralSystemURL at 4645 with
        // 1025 bytes requires 5670 for BasicAuthId. A size below 2 would leave no room for text
        // beside the terminator.
        if (field.offset != next || field.size < 2)
            return false;
        next += field.size;
    }
    // The last row must end exactly at the record's end: 13925 + 129 = 14054.
    return next == sizeof(WebUIResponse);
}
static_assert(webUIReportFieldsBackToBack(), "report fields cover the body back to back");
// The back-to-back check sees offsets and sizes but neither keys nor sources, so it would accept
// two rows of equal width with these swapped. This line ties index, offset and source together for
// one row: 1 + 3 * 129 = 388.
static_assert(kWebUIReportFields[3].offset == 388 &&
                  kWebUIReportFields[3].source == WEB_UI_FROM_CHARGE_POINT_TYPE,
              "charge-point type at 388");
// The 36 rows before it are all 129 wide, hence 1 + 36 * 129 = 4645.
static_assert(kWebUIReportFields[36].offset == 4645 && kWebUIReportFields[36].size == 1025,
              "CentralSystemURL at 4645, 1025 bytes");
static_assert(kWebUIReportFields[100].offset == 13925, "RemoteControlType at 13925");
