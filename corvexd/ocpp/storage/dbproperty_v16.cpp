// The descriptor of the property database: its tables, columns and default rows.
#include "databasepropertyv16.h"

namespace {

// All five tables share these two columns, so a column added here appears in each of them and the
// column count of 2 in every kTables entry has to follow.
const db_column kColumns[] = {
    {0, "key", "VARCHAR(128)"},
    {1, "value", "VARCHAR(128)"},
};

// In this and the following row arrays the keys run from 0 without gaps, so a row's key is also
// its position. Callers of the storage classes pass keys as plain numbers: add new rows at the
// end, because inserting one in the middle would shift the meaning of every later key.
const db_row kParameter[] = {
    {0, "Latitude", "0.000000"},         {1, "Longitude", "0.000000"},
    {2, "ProtocolName", "OCPP 1.6J"},    {3, "LastBootTimestamp", nullptr},
    {4, "MaxAmperageHWSetting", "32.0"}, {5, "MeterType", "Not Support"},
    {6, "ReaderType", "Not Support"},    {7, "DSMRType", "Not Support"},
};

// MaxAmperageConnector is a row of its own beside MaxAmperageHWSetting in kParameter and
// MaxAmperageFWSetting in kConfiguration. All three start at "32.0", but changing one default does
// not change the others.
const db_row kStatic[] = {
    {0, "ChargePointVendor", "Quorvanta"},
    {1, "ChargePointModel", "KP-5083-2Z16"},
    {2, "ChargePointSerialNumber", "2Z16-1-YYWW-XXXXX"},
    {3, "HardwareVersion", "XX-XX"},
    {4, "FirmwareVersion", "VX.XX.XX (BBOX:VX.XX)"},
    {5, "ProductionDate", "YY-KK"},
    {6, "ConnectorType", "SAE J1772"},
    {7, "MaxAmperageConnector", "32.0"},
    {8, "OutputPowerType", "AC"},
    {9, "PalometBasicAuthId", ""},
    {10, "PalometBasicAuthPwd", ""},
};

// Only six of the 47 rows carry a default text: ChargeAvailability and five of the charging
// profile rows. The profile texts "TxDefaultProfile", "Absolute" and "W" are spelled as the OCPP
// 1.6 enumeration values, so their case matters.
const db_row kDynamic[] = {
    {0, "chargerStatus", nullptr},
    {1, "ChargeAvailability", "1"},
    {2, "ScheduleChangeAvailability", nullptr},
    {3, "ScheduleRestoreDefaults", nullptr},
    {4, "StartChargingTimestamp", nullptr},
    {5, "FirmwareLocation", nullptr},
    {6, "FirmwareRetries", nullptr},
    {7, "FirmwareRetrieveDate", nullptr},
    {8, "FirmwareRetryInterval", nullptr},
    {9, "FirmwareInstallDate", nullptr},
    {10, "FirmwareDownloadCounter", nullptr},
    {11, "FirmwareStatus", nullptr},
    {12, "DiagnosticsLocation", nullptr},
    {13, "DiagnosticsRetries", nullptr},
    {14, "DiagnosticsRetryInterval", nullptr},
    {15, "DiagnosticsStartTime", nullptr},
    {16, "DiagnosticsStopTime", nullptr},
    {17, "DiagnosticsUploadCounter", nullptr},
    {18, "DiagnosticsFileName", nullptr},
    {19, "DiagnosticsFlags", nullptr},
    {20, "ReservationConnectorId", nullptr},
    {21, "ReservationExpiryDate", nullptr},
    {22, "ReservationIdTag", nullptr},
    {23, "ReservationParentIdType", nullptr},
    {24, "ReservationId", nullptr},
    {25, "TransactionId", nullptr},
    {26, "TransactionIdTag", nullptr},
    {27, "TransactionIdTagInfoStatus", nullptr},
    {28, "TransactionIdTagInfoParentID", nullptr},
    {29, "ChargingProfileConnectorId", "0"},
    {30, "ChargingProfileChargingProfileId", nullptr},
    {31, "ChargingProfileTransactionId", nullptr},
    {32, "ChargingProfileStackLevel", "0"},
    {33, "ChargingProfileChargingProfilePurpose", "TxDefaultProfile"},
    {34, "ChargingProfileChargingProfileKind", "Absolute"},
    {35, "ChargingProfileRecurrencyKind", nullptr},
    {36, "ChargingProfileValidFrom", nullptr},
    {37, "ChargingProfileValidTo", nullptr},
    {38, "ChargingProfileDuration", nullptr},
    {39, "ChargingProfileStartSchedule", nullptr},
    {40, "ChargingProfileChargingRateUnit", "W"},
    {41, "ChargingProfileMinChargingRate", nullptr},
    {42, "ChargingProfileStartPeriod", nullptr},
    {43, "ChargingProfileLimit", nullptr},
    {44, "ChargingProfileNumberPhases", nullptr},
    {45, "LocalAuthorizationListVersion", nullptr},
    {46, "RestartCount", nullptr},
};

// A null default is not the text "0", which would look like a real reading of zero.
const db_row kMeasurements[] = {
    {0, "meterValue", nullptr},
    {1, "temperature", nullptr},
    {2, "current", nullptr},
};

// Each list row is followed by a MaxLength row whose default equals the number of entries in the
// list: key 52 names 8 measurands and key 53 is "8", key 66 names 6 and key 67 is "6". Change both
// together. Long lists are split into adjacent literals, which the compiler joins with nothing
// between them, so the comma or space at the end of a piece is part of the value. The "NULL" of
// keys 31 to 34 is a four-letter text, unlike the null pointer of key 6.
const db_row kConfiguration[] = {
    {0, "TemperatureLow", "-30"},
    {1, "TemperatureHigh", "92"},
    {2, "VoltageLow", "170"},
    {3, "VoltageHigh", "270"},
    {4, "MaxAmperageFWSetting", "32.0"},
    {5, "ColdLoadPickupMaxDelay", "720"},
    {6, "PlugAndChargeId", nullptr},
    {7, "ReservationSupported", "1"},
    {8, "ResumeCharging", "0"},
    {9, "rfidAvailability", "1"},
    {10, "VentilationArea", "0"},
    {11, "SkipHeartBeat", "1"},
    {12, "RestartTime", "0"},
    {13, "RestartCounter", "3"},
    {14, "BasicAuthId", ""},
    {15, "BasicAuthPwd", ""},
    {16, "FTPUserName", ""},
    {17, "FTPPassword", ""},
    {18, "CentralSystemURL", "ws://central-system.invalid/ocpp"},
    {19, "ChargePointId", "2Z16-1-YYWW-XXXXX"},
    {20, "BootNotificationInterval", "900"},
    {21, "BootNotificationRetries", "-1"},
    {22, "PDUTimeout", "30"},
    {23, "DownloadFirmwareInterval", "300"},
    {24, "DownloadFirmwareRetries", "3"},
    {25, "UploadDiagnosticsInterval", "300"},
    {26, "UploadDiagnosticsRetries", "3"},
    {27, "MessageTransportLayer", "1"},
    {28, "UnitPrice", "0.00"},
    {29, "ParkingFee", "0.00"},
    {30, "ParkingFeeCharging", "0.00"},
    {31, "DefaultPrice", "NULL"},
    {32, "SetUserPrice", "NULL"},
    {33, "RunningCost", "NULL"},
    {34, "FinalCost", "NULL"},
    {35, "ActivationFee", "0.00"},
    {36, "CustomDisplayCostAndPrice", "1"},
    {37, "ClockAlignedUtilityMode", "1"},
    {38, "DisplayRealPower", "1"},
    {39, "NotificationAfterSoftReset", "1"},
    {40, "AllowOfflineTxForUnknownId", "1"},
    {41, "AuthorizationCacheEnabled", "1"},
    {42, "AuthorizeRemoteTxRequests", "0"},
    {43, "BlinkRepeat", "30"},
    {44, "ClockAlignedDataInterval", "0"},
    {45, "ConnectionTimeOut", "120"},
    {46, "GetConfigurationMaxKeys", "128"},
    {47, "HeartBeatInterval", "43200"},
    {48, "LightIntensity", "100"},
    {49, "LocalAuthorizeOffline", "1"},
    {50, "LocalPreAuthorize", "1"},
    {51, "MaxEnergyOnInvalidId", "7680"},
    {52, "MeterValuesAlignedData",
     "Current.Import,Current.Offered,Energy.Active.Import.Register,Energy.Active.Import.Interval,"
     "Power.Active.Import,Power.Offered,Temperature,Voltage"},
    {53, "MeterValuesAlignedDataMaxLength", "8"},
    {54, "MeterValuesSampledData",
     "Current.Import,Current.Offered,Energy.Active.Import.Register,Power.Active.Import,"
     "Power.Offered,Temperature,Voltage"},
    {55, "MeterValuesSampledDataMaxLength", "7"},
    {56, "MeterValueSampleInterval", "900"},
    {57, "MinimumStatusDuration", "0"},
    {58, "NumberOfConnectors", "1"},
    {59, "ResetRetries", "0"},
    {60, "ConnectorPhaseRotation", "NotApplicable"},
    {61, "ConnectorPhaseRotationMaxLength", "1"},
    {62, "StopTransactionOnEVSideDisconnect", "1"},
    {63, "StopTransactionOnInvalidId", "1"},
    {64, "StopTxnAlignedData",
     "Current.Import,Current.Offered,Energy.Active.Import.Register,Energy.Active.Import.Interval,"
     "Power.Offered,Temperature,Voltage"},
    {65, "StopTxnAlignedDataMaxLength", "7"},
    {66, "StopTxnSampledData",
     "Current.Import,Current.Offered,Energy.Active.Import.Register,Power.Offered,Temperature,"
     "Voltage"},
    {67, "StopTxnSampledDataMaxLength", "6"},
    {68, "SupportedFeatureProfiles",
     "Core,Firmware Management,Local Auth List Management,Reservation,Smart Charging,Remote "
     "Trigger"},
    {69, "SupportedFeatureProfilesMaxLength", "6"},
    {70, "TransactionMessageAttempts", "10"},
    {71, "TransactionMessageRetryInterval", "10"},
    {72, "UnlockConnectorOnEVSideDisconnect", "0"},
    {73, "WebSocketPingInterval", "180"},
    {74, "LocalAuthListEnabled", "1"},
    {75, "LocalAuthListMaxLength", "1000"},
    {76, "SendLocalListMaxLength", "1000"},
    {77, "ReserveConnectorZeroSupported", "1"},
    {78, "ChargeProfileMaxStackLevel", "99"},
    {79, "ChargingScheduleAllowedChargingRateUnit", "Current,Power"},
    {80, "ChargingScheduleMaxPeriods", "32"},
    {81, "ConnectorSwitch3to1PhaseSupported", "0"},
    {82, "MaxChargingProfilesInstalled", "10"},
    {83, "RemoteControlType", "3"},
};

// Takes the array by reference, so the length is deduced at compile time and passing a mere
// pointer does not compile.
template <size_t N>
constexpr int rowCount(const db_row (&)[N]) {
    return static_cast<int>(N);
}

// A table's number is its position here and also selects its entry in db_property_maxkey_v16, so
// the order of both must agree. The row counts follow the arrays by themselves.
const db_table kTables[] = {
    {0, "parameter", kColumns, 2, kParameter, rowCount(kParameter)},
    {1, "static", kColumns, 2, kStatic, rowCount(kStatic)},
    {2, "dynamic", kColumns, 2, kDynamic, rowCount(kDynamic)},
    {3, "measurements", kColumns, 2, kMeasurements, rowCount(kMeasurements)},
    {4, "configuration", kColumns, 2, kConfiguration, rowCount(kConfiguration)},
};

// The list of configuration key 68 without Reservation: five entries instead of six, which is why
// the alternatives below pair it with "5" at key 69 and "0" for ReservationSupported at key 7.
const char* const kReducedProfiles =
    "Core,Firmware Management,Local Auth List Management,Smart Charging,Remote Trigger";

}  // namespace

// The 5 is written by hand and has to equal the number of entries in kTables.
const ocpp_database db_property_v16 = {"ocpp16-property.sqlite3", kTables, 5};

// Despite the name, each entry is one more than the table's largest key: dynamic has 47 and its
// last key is 46, so a valid key is at least 0 and less than the entry. A change in a table's rows
// needs its entry here and its assertion below changed too.
const int db_property_maxkey_v16[5] = {8, 11, 47, 3, 84};

// Pairs of a configuration key and the text that replaces its default. Keys not listed have no
// alternative, and the keys must stay in step with kConfiguration: renumbering there would
// silently aim these texts at other settings.
const db_row_alternative db_row_alternative_configuration_for_ZK[6] = {
    {6, "Kit.Vessel.Node"}, {7, "0"}, {9, "0"}, {68, kReducedProfiles}, {69, "5"}, {83, "2"},
};

// Differs from the ZK set only at key 83, where "3" is also the ordinary default of
// kConfiguration.
const db_row_alternative db_row_alternative_configuration_for_ZKC[6] = {
    {6, "Kit.Vessel.Node"}, {7, "0"}, {9, "0"}, {68, kReducedProfiles}, {69, "5"}, {83, "3"},
};

// These assertions stop the build when a row is added or removed without a matching change here, a
// reminder to adjust db_property_maxkey_v16 as well. They compare counts only, so a repeated or
// skipped key number still passes.
static_assert(sizeof(kParameter) / sizeof(db_row) == 8, "parameter rows");
static_assert(sizeof(kStatic) / sizeof(db_row) == 11, "static rows");
static_assert(sizeof(kDynamic) / sizeof(db_row) == 47, "dynamic rows");
static_assert(sizeof(kMeasurements) / sizeof(db_row) == 3, "measurements rows");
// With 84 rows the last key is 83, the highest one that the two alternative sets refer to.
static_assert(sizeof(kConfiguration) / sizeof(db_row) == 84, "configuration rows");
