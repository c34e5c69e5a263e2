#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "databasepropertyv16.h"
#include "storage_fixture.h"

namespace {

constexpr int kParameter = DATABASE_PROPERTY_TABLE_PARAMETER;
constexpr int kStatic = DATABASE_PROPERTY_TABLE_STATIC;
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
constexpr int kHeartBeatInterval = 47;
constexpr int kChargePointId = 19;
constexpr int kRemoteControlType = 83;

const char* const kGoldenSchema =
    "CREATE TABLE parameter (key VARCHAR(128),value VARCHAR(128));\n"
    "CREATE TABLE static (key VARCHAR(128),value VARCHAR(128));\n"
    "CREATE TABLE dynamic (key VARCHAR(128),value VARCHAR(128));\n"
    "CREATE TABLE measurements (key VARCHAR(128),value VARCHAR(128));\n"
    "CREATE TABLE configuration (key VARCHAR(128),value VARCHAR(128));\n";

class PropertyDatabase : public StorageTest {
protected:
    std::string value(int table, int key) {
        sqlite_cell out = {};
        db.get_value_by_key(table, key, out);
        return out;
    }
    // The rows of a table as the sqlite3 tool lists them: name to value.
    std::map<std::string, std::string> toolRows(const char* table) {
        std::map<std::string, std::string> rows;
        std::istringstream lines(
            sqliteTool(kPropertyFile, {std::string("select * from ") + table}));
        for (std::string line; std::getline(lines, line);) {
            const size_t bar = line.find('|');
            EXPECT_NE(bar, std::string::npos) << line;
            if (bar != std::string::npos) {
                EXPECT_TRUE(rows.emplace(line.substr(0, bar), line.substr(bar + 1)).second)
                    << "second row for " << line;
            }
        }
        return rows;
    }
    // netwarden's reading: the second "|" field of the line naming RemoteControlType.
    std::string remoteControlTypeAsNetwardenReads() {
        std::istringstream lines(sqliteTool(kPropertyFile, {"select * from configuration"}));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("RemoteControlType") != std::string::npos)
                return line.substr(line.find('|') + 1, 1);
        }
        return {};
    }
    // The configuration table anew with every default and the type's values.
    void restoreDefaults(cp::ChargePointType type) {
        EXPECT_EQ(db.restore_configuration_defaults(type), OCPP_ERROR_v16::NONE);
    }

    DatabasePropertyV16 db{1, kOcppFolder};
};

TEST_F(PropertyDatabase, ToolSeesTheTablesAndDefaults) {
    EXPECT_EQ(db.path(), "/mnt/config/ocpp/database/ocpp16-property.sqlite3");
    EXPECT_EQ(db.backupPath(), "/mnt/config/ocpp/database/.bak/ocpp16-property.sqlite3");
    EXPECT_EQ(sqliteTool(kPropertyFile, {".schema"}), kGoldenSchema);
    EXPECT_EQ(sqliteTool(kPropertyFile, {"PRAGMA journal_mode"}), "delete\n");
    EXPECT_TRUE(toolRows("configuration").empty());

    loadDefaults(db);
    EXPECT_EQ(sqliteTool(kPropertyFile, {".schema"}), kGoldenSchema);
    EXPECT_EQ(sqliteTool(kPropertyFile, {"select * from parameter"}),
              "Latitude|0.000000\nLongitude|0.000000\nProtocolName|OCPP 1.6J\n"
              "MaxAmperageHWSetting|32.0\nMeterType|Not Support\nReaderType|Not Support\n"
              "DSMRType|Not Support\n");
    EXPECT_EQ(sqliteTool(kPropertyFile, {"select * from static"}),
              "ChargePointVendor|Quorvanta\nChargePointModel|KP-5083-2Z16\n"
              "ChargePointSerialNumber|2Z16-1-YYWW-XXXXX\nHardwareVersion|XX-XX\n"
              "FirmwareVersion|VX.XX.XX (BBOX:VX.XX)\nProductionDate|YY-KK\n"
              "ConnectorType|SAE J1772\nMaxAmperageConnector|32.0\nOutputPowerType|AC\n"
              "PalometBasicAuthId|\nPalometBasicAuthPwd|\n");
    EXPECT_EQ(sqliteTool(kPropertyFile, {"select * from dynamic"}),
              "ChargeAvailability|1\nChargingProfileConnectorId|0\n"
              "ChargingProfileStackLevel|0\n"
              "ChargingProfileChargingProfilePurpose|TxDefaultProfile\n"
              "ChargingProfileChargingProfileKind|Absolute\n"
              "ChargingProfileChargingRateUnit|W\n");
    EXPECT_EQ(sqliteTool(kPropertyFile, {"select count(*) from measurements"}), "0\n");

    const auto configuration = toolRows("configuration");
    EXPECT_EQ(configuration.size(), 83u);  // PlugAndChargeId has no default
    const std::map<std::string, std::string> expected = {
        {"TemperatureLow", "-30"},
        {"BasicAuthId", ""},
        {"CentralSystemURL", "ws://central-system.invalid/ocpp"},
        {"ChargePointId", "2Z16-1-YYWW-XXXXX"},
        {"BootNotificationRetries", "-1"},
        {"DefaultPrice", "NULL"},
        {"HeartBeatInterval", "43200"},
        {"MeterValuesSampledData",
         "Current.Import,Current.Offered,Energy.Active.Import.Register,Power.Active.Import,"
         "Power.Offered,Temperature,Voltage"},
        {"SupportedFeatureProfiles",
         "Core,Firmware Management,Local Auth List Management,Reservation,Smart Charging,Remote "
         "Trigger"},
        {"RemoteControlType", "3"},
    };
    for (const auto& [name, text] : expected) {
        SCOPED_TRACE(name);
        ASSERT_EQ(configuration.count(name), 1u);
        EXPECT_EQ(configuration.at(name), text);
    }
    EXPECT_EQ(configuration.count("PlugAndChargeId"), 0u);
    EXPECT_EQ(remoteControlTypeAsNetwardenReads(), "3");
}

TEST_F(PropertyDatabase, RestoredDefaultsFollowTheChargePointType) {
    struct Case {
        cp::ChargePointType type;
        const char* remoteControlType;
        const char* plugAndCharge;
        const char* reservation;
        const char* profiles;
    };
    const Case cases[] = {
        {cp::ChargePointTypeDefault, "3", "", "1",
         "Core,Firmware Management,Local Auth List Management,Reservation,Smart Charging,Remote "
         "Trigger"},
        {cp::ChargePointTypeZK, "2", "Kit.Vessel.Node", "0",
         "Core,Firmware Management,Local Auth List Management,Smart Charging,Remote Trigger"},
        {cp::ChargePointTypeZKC, "3", "Kit.Vessel.Node", "0",
         "Core,Firmware Management,Local Auth List Management,Smart Charging,Remote Trigger"},
    };
    loadDefaults(db);
    ASSERT_EQ(db.set_value_by_key(kStatic, 2, "2Z16-1-2450-00042"), OCPP_ERROR_v16::NONE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A changed value, a row of no key and a second row of a key do not survive.
        ASSERT_EQ(db.set_value_by_key(kConfiguration, kHeartBeatInterval, "77"),
                  OCPP_ERROR_v16::NONE);
        sqliteTool(kPropertyFile, {"INSERT INTO configuration VALUES ('Stray', 'x'), "
                                   "('RemoteControlType', '9')"});
        restoreDefaults(c.type);
        const auto rows = toolRows("configuration");
        EXPECT_EQ(rows.size(), 84u);
        EXPECT_EQ(remoteControlTypeAsNetwardenReads(), c.remoteControlType);
        EXPECT_EQ(rows.at("PlugAndChargeId"), c.plugAndCharge);
        EXPECT_EQ(rows.at("ReservationSupported"), c.reservation);
        EXPECT_EQ(rows.at("SupportedFeatureProfiles"), c.profiles);
        EXPECT_EQ(rows.at("ChargePointId"), "2Z16-1-2450-00042");
        EXPECT_EQ(rows.at("HeartBeatInterval"), "43200");
    }
    EXPECT_EQ(toolRows("static").at("ChargePointSerialNumber"), "2Z16-1-2450-00042");
}

TEST_F(PropertyDatabase, SetValueKeepsOneRowPerKey) {
    EXPECT_EQ(value(kConfiguration, kHeartBeatInterval), "");
    ASSERT_EQ(db.set_value_by_key(kConfiguration, kHeartBeatInterval, "60"), OCPP_ERROR_v16::NONE);
    ASSERT_EQ(db.set_value_by_key(kConfiguration, kHeartBeatInterval, "120"), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(value(kConfiguration, kHeartBeatInterval), "120");
    EXPECT_EQ(sqliteTool(kPropertyFile, {"select * from configuration"}),
              "HeartBeatInterval|120\n");
    sqlite_cell name = {};
    db.get_key(kConfiguration, kHeartBeatInterval, name);
    EXPECT_STREQ(name, "HeartBeatInterval");
}

TEST_F(PropertyDatabase, HostileValuesAreStoredUnchanged) {
    loadDefaults(db);
    const char* const texts[] = {
        "x'); DROP TABLE configuration; --",   "\"HeartBeatInterval\"", "' OR key LIKE '%", "a;b",
        "wss://user:p'w\"d@host/ocpp?x=1;y=2",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ASSERT_EQ(db.set_value_by_key(kConfiguration, kHeartBeatInterval, text),
                  OCPP_ERROR_v16::NONE);
        EXPECT_EQ(value(kConfiguration, kHeartBeatInterval), text);
        EXPECT_EQ(value(kConfiguration, kRemoteControlType), "3");
        EXPECT_EQ(toolRows("configuration").size(), 83u);
    }
    EXPECT_EQ(sqliteTool(kPropertyFile, {".schema"}), kGoldenSchema);
}

TEST_F(PropertyDatabase, KeyNumbersAndNames) {
    struct Case {
        int table;
        int maxkey;
    };
    const Case tables[] = {{0, 8}, {1, 11}, {2, 47}, {3, 3}, {4, 84}, {5, -1}, {-1, -1}};
    for (const Case& c : tables)
        EXPECT_EQ(db.get_maxkey(c.table), c.maxkey) << c.table;

    EXPECT_EQ(db.name2key(kConfiguration, "heartbeatinterval"), kHeartBeatInterval);
    EXPECT_EQ(db.name2key(kConfiguration, "HeartBeatInterval"), kHeartBeatInterval);
    EXPECT_EQ(db.name2key(kConfiguration, "NoSuchKey"), -1);
    EXPECT_EQ(db.name2key(5, "HeartBeatInterval"), -1);
    EXPECT_EQ(db.name2key(kDynamic, "RestartCount"), 46);

    sqlite_cell name = "kept";
    db.key2name(kConfiguration, 84, name);
    db.key2name(kConfiguration, -1, name);
    db.key2name(5, 0, name);
    EXPECT_STREQ(name, "kept");
    db.key2name(kParameter, 3, name);
    EXPECT_STREQ(name, "LastBootTimestamp");

    // The stored row is found only under the exact name.
    ASSERT_EQ(db.set_value_by_key(kConfiguration, kHeartBeatInterval, "60"), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(sqliteTool(kPropertyFile,
                         {"select count(*) from configuration where key == 'heartbeatinterval'"}),
              "0\n");
}

TEST_F(PropertyDatabase, DefaultValues) {
    EXPECT_EQ(db.get_defvalue_by_key(kConfiguration, 6), std::nullopt);  // PlugAndChargeId
    EXPECT_EQ(db.get_defvalue_by_key(kConfiguration, 14), "");
    EXPECT_EQ(db.get_defvalue_by_key(kConfiguration, kRemoteControlType), "3");
    EXPECT_EQ(db.get_defvalue_by_key(kParameter, 3), std::nullopt);
    EXPECT_EQ(db.get_defvalue_by_key(kConfiguration, 84), std::nullopt);
    // ChargePointId defaults to the stored serial number.
    EXPECT_EQ(db.get_defvalue_by_key(kConfiguration, kChargePointId), "2Z16-1-YYWW-XXXXX");
    ASSERT_EQ(db.set_value_by_key(kStatic, 2, "SN-1"), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(db.get_defvalue_by_key(kConfiguration, kChargePointId), "SN-1");
}

TEST_F(PropertyDatabase, RefusedKeysAndTables) {
    struct Case {
        int table;
        int key;
        const char* value;
        OCPP_ERROR_v16 expected;
    };
    const Case cases[] = {
        {5, 0, "1", OCPP_ERROR_v16::NOSERVICE},
        {kConfiguration, 84, "1", OCPP_ERROR_v16::NOSERVICE},
        {kConfiguration, -1, "1", OCPP_ERROR_v16::NOSERVICE},
        {kParameter, 8, "1", OCPP_ERROR_v16::NOSERVICE},
        {kConfiguration, 0, nullptr, OCPP_ERROR_v16::DATABASEINVALIDDATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.table) + "/" + std::to_string(c.key));
        EXPECT_EQ(db.set_value_by_key(c.table, c.key, c.value), c.expected);
    }
    EXPECT_EQ(sqliteTool(kPropertyFile, {"select count(*) from configuration"}), "0\n");
    EXPECT_EQ(db.drop(5), 0);
}

TEST_F(PropertyDatabase, DropEmptiesOnlyThatTable) {
    loadDefaults(db);
    EXPECT_NE(db.drop(kConfiguration), 0);
    EXPECT_EQ(sqliteTool(kPropertyFile, {".schema"}), kGoldenSchema);
    EXPECT_TRUE(toolRows("configuration").empty());
    EXPECT_EQ(toolRows("static").size(), 11u);
    loadDefaults(db);
    EXPECT_EQ(toolRows("configuration").size(), 83u);
}

TEST_F(PropertyDatabase, ClearAllEmptiesEveryTable) {
    loadDefaults(db);
    EXPECT_EQ(db.clear_all(), OCPP_ERROR_v16::NONE);
    EXPECT_EQ(sqliteTool(kPropertyFile, {".schema"}), kGoldenSchema);
    for (const char* table : {"parameter", "static", "dynamic", "measurements", "configuration"})
        EXPECT_TRUE(toolRows(table).empty()) << table;
}

TEST_F(PropertyDatabase, BackupCopiesTheFile) {
    loadDefaults(db);
    EXPECT_EQ(db.backup(), 0);
    EXPECT_EQ(sqliteTool("/mnt/config/ocpp/database/.bak/ocpp16-property.sqlite3",
                         {"select value from configuration where key = 'RemoteControlType'"}),
              "3\n");
}

// A file that does not open: writes answer 2, reads leave their output, nothing crashes.
TEST_F(StorageTest, PropertyDatabaseWithoutItsFolder) {
    DatabasePropertyV16 db(1, "/mnt/config/nosuch/");
    EXPECT_EQ(db.set_value_by_key(kConfiguration, kHeartBeatInterval, "60"),
              OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.clear_all(), OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.set_configuration_alternative_defvaule(cp::ChargePointTypeZK),
              OCPP_ERROR_v16::DATABASENOTEXIST);
    EXPECT_EQ(db.drop(kConfiguration), 0);
    sqlite_cell out = "kept";
    db.get_value_by_key(kConfiguration, kHeartBeatInterval, out);
    EXPECT_STREQ(out, "kept");
    EXPECT_EQ(db.get_defvalue_by_key(kConfiguration, kChargePointId), "2Z16-1-YYWW-XXXXX");
    EXPECT_NE(db.backup(), 0);
    EXPECT_FALSE(root.exists("/mnt/config/nosuch"));
}

}  // namespace
