// The configuration key catalogue against the property database, and the in-memory values.
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ocppconfiguration_v16.h"
#include "ocpppropertylist_v16.h"
#include "storage_fixture.h"
#include "urlparser_v16.h"

namespace {

constexpr int kParameter = DATABASE_PROPERTY_TABLE_PARAMETER;
constexpr int kStatic = DATABASE_PROPERTY_TABLE_STATIC;
constexpr int kDynamic = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kConfiguration = DATABASE_PROPERTY_TABLE_CONFIGURATION;
// Keys with this value have no table in the database. The database test below loops over the table
// numbers from 0 up to this one, so the real tables must have smaller numbers.
constexpr int kLive = DATABASE_PROPERTY_TABLE_NONE;

// One expected catalogue entry. The id is both the index into ocppPropertyList_v16 and the value
// the item's own id must have; readOnly and reboot are compared with what the flag functions
// return for that id; a null databaseKey means that the item must have none.
struct CatalogueCase {
    int id;
    const char* name;
    bool readOnly;
    bool reboot;
    int table;
    const char* databaseKey;
};

// A sample, so the ids have gaps. A row reads like this: 14 is BasicAuthId, writable, needs a
// reboot, is kept in the configuration table and is known to local programs as server_userid. When
// a key is renumbered, its row here changes with it.
const CatalogueCase kCatalogueCases[] = {
    {0, "ChargePointVendor", true, false, kStatic, nullptr},
    {6, "PalometBasicAuthId", true, false, kStatic, nullptr},
    {10, "MeterType", true, false, kParameter, nullptr},
    {13, "Connectivity", false, false, kLive, nullptr},
    {14, "BasicAuthId", false, true, kConfiguration, "server_userid"},
    {15, "BasicAuthPwd", false, true, kConfiguration, "server_password"},
    {29, "MobileSignalStrength", true, false, kLive, nullptr},
    {32, "LastBootTimestamp", true, false, kParameter, nullptr},
    {41, "ChargePointId", false, false, kConfiguration, "cp_identity"},
    {42, "ProtocolName", true, false, kParameter, nullptr},
    {43, "CentralSystemURL", false, true, kConfiguration, "server_url"},
    {44, "MessageTransportLayer", false, true, kConfiguration, "msg_translayer"},
    {56, "SetUserPrice", false, false, kConfiguration, "ser_user_price"},
    {59, "ActivationFee", false, false, kConfiguration, "initiation_fee"},
    {64, "OutputPowerType", true, false, kStatic, nullptr},
    {83, "OperationMode", false, true, kLive, nullptr},
    {88, "LlmNumberOfChargers", false, false, kLive, nullptr},
    {90, "LlmChargingPolicy", false, true, kLive, nullptr},
    {95, "BlinkRepeat", true, false, kConfiguration, "ocpp16_9104"},
    {99, "HeartBeatInterval", false, false, kConfiguration, "ocpp16_9108"},
    {126, "LocalAuthListEnabled", false, false, kConfiguration, "ocpp16_9201"},
    {135, "RemoteControlType", true, false, kConfiguration, "remote_control_type"},
};

// Checks the sample in both directions: from the id to the item and its flags, and from the name
// back to the id.
TEST(PropertyCatalogue, NamesIdsFlagsAndTables) {
    for (const CatalogueCase& c : kCatalogueCases) {
        SCOPED_TRACE(c.name);
        const OCPPPropertyItem_v16& item = ocppPropertyList_v16[c.id];
        EXPECT_EQ(item.id, c.id);
        EXPECT_STREQ(item.name, c.name);
        EXPECT_EQ(isPropertyReadOnly_v16(c.id), c.readOnly);
        EXPECT_EQ(isPropertyRebootRequired_v16(c.id), c.reboot);
        EXPECT_EQ(item.flags[2], 0);
        EXPECT_EQ(item.flags[3], 0);
        EXPECT_EQ(item.table, c.table);
        if (c.databaseKey) {
            EXPECT_STREQ(item.databaseKey, c.databaseKey);
        } else {
            // A null pointer is demanded here; an empty string in the item would not do.
            EXPECT_EQ(item.databaseKey, nullptr);
        }
        EXPECT_EQ(getPropertyIDbyKey(c.name), c.id);
    }
}

// Goes over the items by index, so it also covers keys the sample leaves out. That an item's id
// equals its index is the rule that lets an id be used as a subscript of the list.
TEST(PropertyCatalogue, WholeCatalogueIsConsistent) {
    std::set<std::string> names, databaseKeys;
    int live = 0;
    for (int id = 0; id < OCPP_PROPERTY_COUNT; ++id) {
        const OCPPPropertyItem_v16& item = ocppPropertyList_v16[id];
        SCOPED_TRACE(item.name);
        EXPECT_EQ(item.id, id);
        EXPECT_LE(item.flags[0], 1);
        EXPECT_LE(item.flags[1], 1);
        // insert gives false in second when the name is already in the set, so a duplicate fails
        // at its second occurrence. Names must be unique because getPropertyIDbyKey gives back a
        // single id.
        EXPECT_TRUE(names.insert(item.name).second) << "name twice";
        // Only configuration keys can be set by a local program.
        if (item.databaseKey) {
            EXPECT_TRUE(databaseKeys.insert(item.databaseKey).second);
            EXPECT_EQ(item.table, kConfiguration);
        }
        if (item.table == kLive)
            ++live;
        EXPECT_NE(item.table, kDynamic);
        EXPECT_NE(item.table, DATABASE_PROPERTY_TABLE_MEASUREMENTS);
    }
    // A fixed count: a key that becomes live, or stops being so, fails here until the number is
    // changed as well.
    EXPECT_EQ(live, 33);
}

// Id 99 has a capital B in the catalogue. A small first letter and the OCPP spelling with a small
// b both miss, so the search itself translates no spelling. A miss is -1, and so is the answer to
// an empty name or a null pointer.
TEST(PropertyCatalogue, SearchIsExactAndCaseSensitive) {
    EXPECT_EQ(getPropertyIDbyKey("HeartBeatInterval"), 99);
    EXPECT_EQ(getPropertyIDbyKey("heartBeatInterval"), -1);
    EXPECT_EQ(getPropertyIDbyKey("HeartbeatInterval"), -1);
    EXPECT_EQ(getPropertyIDbyKey("ChargePointVendorX"), -1);
    EXPECT_EQ(getPropertyIDbyKey(""), -1);
    EXPECT_EQ(getPropertyIDbyKey(nullptr), -1);
}

class CatalogueDatabase : public StorageTest {
protected:
    // A member, so each test gets its own database object, built after the StorageTest base and
    // before SetUp runs.
    DatabasePropertyV16 db{1, QString(kOcppFolder)};
};

// Every stored key has its row; live keys have none in any table.
TEST_F(CatalogueDatabase, StoredKeysHaveRowsLiveKeysHaveNone) {
    for (const auto& item : ocppPropertyList_v16) {
        SCOPED_TRACE(item.name);
        if (item.table == kLive) {
            for (int table = 0; table < kLive; ++table) {
                EXPECT_EQ(db.name2key(table, item.name), -1) << "table " << table;
            }
            continue;
        }
        const int row = db.name2key(item.table, item.name);
        // Ends the test at the first key without a row, because -1 is no row to ask key2name for.
        ASSERT_GE(row, 0);
        char name[1025] = {};
        // The way back from row to name must give the same key. The buffer starts zeroed, so a
        // call that writes nothing compares as an empty text and fails.
        db.key2name(item.table, row, name, sizeof(name));
        EXPECT_STREQ(name, item.name);
    }
}

// The two-state keys hold 1/0, and 1/2 for the four named in the conventions.
TEST_F(CatalogueDatabase, TwoStateDefaultsUseTheirEncoding) {
    // In these keys 1 is the first state (false, off or WS) and 2 the second (true, on or WSS). A
    // default of 0 here, or of 2 among the keys below, would mix up the two encodings.
    const std::set<std::string> oneTwo = {"MessageTransportLayer", "CustomDisplayCostAndPrice",
                                          "ClockAlignedUtilityMode", "DisplayRealPower"};
    const char* const oneZero[] = {"ReservationSupported",
                                   "ResumeCharging",
                                   "rfidAvailability",
                                   "VentilationArea",
                                   "SkipHeartBeat",
                                   "AllowOfflineTxForUnknownId",
                                   "AuthorizationCacheEnabled",
                                   "AuthorizeRemoteTxRequests",
                                   "LocalAuthorizeOffline",
                                   "LocalPreAuthorize",
                                   "StopTransactionOnEVSideDisconnect",
                                   "StopTransactionOnInvalidId",
                                   "UnlockConnectorOnEVSideDisconnect",
                                   "LocalAuthListEnabled",
                                   "ReserveConnectorZeroSupported",
                                   "ConnectorSwitch3to1PhaseSupported"};
    for (const std::string& name : oneTwo) {
        const auto def =
            db.get_defvalue_by_key(kConfiguration, db.name2key(kConfiguration, name.c_str()));
        // An empty result must end the test before *def reads it.
        ASSERT_TRUE(def) << name;
        EXPECT_TRUE(*def == "1" || *def == "2") << name << "=" << *def;
    }
    for (const char* name : oneZero) {
        const auto def = db.get_defvalue_by_key(kConfiguration, db.name2key(kConfiguration, name));
        ASSERT_TRUE(def) << name;
        EXPECT_TRUE(*def == "1" || *def == "0") << name << "=" << *def;
    }
}

class ConfigurationValues : public CatalogueDatabase {
protected:
    // Keeps a pointer to db, which belongs to the base class and is therefore built before config
    // and destroyed after it.
    OCPPConfigurationV16 config{&db};
    int row(const char* name) { return db.name2key(kConfiguration, name); }
    // Reads the row from the database itself, while config.text gives the value held in memory;
    // the tests compare the two to see whether a change reached both.
    std::string stored(int table, int key) {
        char out[1025] = {};
        db.get_value_by_key(table, key, out, sizeof(out));
        return out;
    }
};

TEST_F(ConfigurationValues, LoadTakesDefaultsAndWritesThemBack) {
    config.loadConfiguration();
    EXPECT_EQ(config.text(kConfiguration, "HeartBeatInterval"), "43200");
    EXPECT_EQ(stored(kConfiguration, row("HeartBeatInterval")), "43200");
    EXPECT_EQ(config.integer(kConfiguration, "HeartBeatInterval"), 43200);
    EXPECT_EQ(config.propertyText(OCPP_PROPERTY_ChargePointVendor), "Quorvanta");
    // Connectivity is a live key without a row, so the load has no text to give it.
    EXPECT_EQ(config.propertyText(OCPP_PROPERTY_Connectivity), "");
    // An emptied value reads as its default again.
    ASSERT_EQ(db.set_value_by_key(kConfiguration, row("PDUTimeout"), ""), OCPP_ERROR_v16::NONE);
    config.getPropertyInfo(kConfiguration, row("PDUTimeout"));
    EXPECT_EQ(config.text(kConfiguration, "PDUTimeout"), "30");
}

TEST_F(ConfigurationValues, EmptyChargePointIdBecomesTheSerialNumber) {
    // Both rows are set before the load, since the empty identity is replaced there. The serial
    // number comes from the static table and ends up in the configuration row, in memory and in
    // the database.
    ASSERT_EQ(db.set_value_by_key(kStatic, db.name2key(kStatic, "ChargePointSerialNumber"),
                                  "2Z16-1-2650-00042"),
              OCPP_ERROR_v16::NONE);
    ASSERT_EQ(db.set_value_by_key(kConfiguration, row("ChargePointId"), ""), OCPP_ERROR_v16::NONE);
    config.loadConfiguration();
    EXPECT_EQ(config.text(kConfiguration, "ChargePointId"), "2Z16-1-2650-00042");
    EXPECT_EQ(stored(kConfiguration, row("ChargePointId")), "2Z16-1-2650-00042");
}

TEST_F(ConfigurationValues, CentralSystemUrlSetsTheTransportLayer) {
    config.loadConfiguration();
    const int url = row("CentralSystemURL");
    struct Case {
        const char* url;
        OCPP_ERROR_v16 result;
        const char* layer;  // after the write
    };
    // The order counts, since each case starts from what the one before left. The two refused URLs
    // keep the 2 of the first case, and the last URL brings the layer down to 1.
    const Case cases[] = {
        {"wss://cs.example.test:8443/ocpp", OCPP_ERROR_v16::NONE, "2"},
        {"ws://", OCPP_ERROR_v16::INVALIDDATA, "2"},
        {"no-scheme-here", OCPP_ERROR_v16::INVALIDDATA, "2"},
        {"http://cs.example.test/ocpp", OCPP_ERROR_v16::NONE, "2"},
        {"ws://127.0.0.1:9/ocpp", OCPP_ERROR_v16::NONE, "1"},
    };
    std::string expectedUrl = config.text(kConfiguration, url);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(config.setPropertyInfo(kConfiguration, url, c.url), c.result);
        if (c.result == OCPP_ERROR_v16::NONE)
            expectedUrl = c.url;
        EXPECT_EQ(config.text(kConfiguration, url), expectedUrl);
        EXPECT_EQ(stored(kConfiguration, url), expectedUrl);
        EXPECT_EQ(config.text(kConfiguration, "MessageTransportLayer"), c.layer);
    }
}

TEST_F(ConfigurationValues, RefusedWritesKeepTheOldText) {
    config.loadConfiguration();
    // A live key has no table to write to, which makes this invalid data. The last check of this
    // test, a row number out of range in a real table, gives NOSERVICE instead.
    EXPECT_EQ(config.setPropertyInfo(kLive, 0, "x"), OCPP_ERROR_v16::INVALIDDATA);
    ASSERT_EQ(config.setPropertyInfo(kConfiguration, row("FTPUserName"), "ftp-user"),
              OCPP_ERROR_v16::NONE);
    EXPECT_EQ(config.text(kConfiguration, "FTPUserName"), "ftp-user");
    // A value the database refuses leaves memory and file as they were.
    const std::string huge(3000, 'A');
    // Any error will do; what counts is that both copies still hold ftp-user afterwards.
    EXPECT_NE(config.setPropertyInfo(kConfiguration, row("FTPUserName"), huge.c_str()),
              OCPP_ERROR_v16::NONE);
    EXPECT_EQ(config.text(kConfiguration, "FTPUserName"), "ftp-user");
    EXPECT_EQ(stored(kConfiguration, row("FTPUserName")), "ftp-user");
    EXPECT_EQ(config.setPropertyInfo(kConfiguration, 9999, "x"), OCPP_ERROR_v16::NOSERVICE);
}

TEST_F(ConfigurationValues, LoadReportsConfigurationRows) {
    std::set<int> rows;
    // Set before the load, because the reports come during it. The set counts a row reported twice
    // as one, so the size matches get_maxkey only when that many different rows were reported.
    config.setConfigurationLoaded([&](int r, const std::string&) { rows.insert(r); });
    config.loadConfiguration();
    EXPECT_EQ(static_cast<int>(rows.size()), db.get_maxkey(kConfiguration));
}

TEST(UrlParser, SplitsTheParts) {
    url_data_v16 u;
    ASSERT_EQ(parse_url("FTP://user:pw@files.test:2121/fw/pkg.bin", &u), 0);
    // The scheme comes out in small letters, while base below keeps the URL's own spelling. base
    // ends where the path begins and includes the user, the password and the port.
    EXPECT_STREQ(u.scheme, "ftp");
    EXPECT_STREQ(u.user, "user");
    EXPECT_STREQ(u.host, "files.test");
    EXPECT_EQ(u.port, 2121);
    EXPECT_STREQ(u.path, "/fw/pkg.bin");
    EXPECT_STREQ(u.base, "FTP://user:pw@files.test:2121");
    EXPECT_STREQ(u.dir, "/fw/");
    EXPECT_STREQ(u.file, "pkg.bin");
    ASSERT_EQ(parse_url("http://host.test", &u), 0);
    // The URL names no port, so the scheme's usual one is filled in.
    EXPECT_EQ(u.port, 80);
    EXPECT_STREQ(u.path, "");
    EXPECT_STREQ(u.base, "http://host.test");
    EXPECT_EQ(parse_url("host.test/x", &u), 1);
    // An oversized host refuses the URL rather than being cut.
    const std::string longUrl = "ws://" + std::string(4000, 'h') + "/p";
    ASSERT_EQ(parse_url(longUrl.c_str(), &u), 1);
    // u served the earlier parses too, one of which put a host into it; the empty text shows that
    // a refused URL leaves neither that host nor a part of the new one.
    EXPECT_STREQ(u.host, "");
}

}  // namespace
