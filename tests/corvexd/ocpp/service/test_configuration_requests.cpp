// GetConfiguration, ChangeConfiguration and DataTransfer on the service object: the check
// of each key family, the stored and the shown forms, and the answers' limits.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_thread_support.h"
#include "networkstatus.h"
#include "ocppclientthreadv16.h"
#include "ocppclockv16.h"
#include "ocpppropertylist_v16.h"
#include "service_fixture.h"
#include "web_ui_queue.h"

namespace {

using E = OCPP_ERROR_v16;

// Builds texts from pieces of more than one byte, which the std::string(count, char) constructor
// cannot do: 251 times a two-byte character gives 502 bytes.
std::string repeat(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// True when text holds no UTF-8 character cut short.
bool wholeUtf8(const std::string& text) {
    // Steps from character to character by the length that the lead byte announces. A text ending
    // in a lone 0xC3 fails: the length is 2, but one byte is left. The bytes after a lead byte are
    // skipped, not examined.
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The tests run from the highest lead byte down, because 0xF0 would also pass the test for
        // 0xE0. What is left over counts as two bytes.
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (i + length > text.size())
            return false;
        i += length;
    }
    return true;
}

// The tests run against a service without a device side. A change goes in through
// setChargeConfiguration; text gives the value held in memory and stored the one in the database.
// What the service thread does afterwards is awaited with a fence before the operation state is
// read.
class ConfigurationRequests : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A reset's grace takes no time: a reset asked runs as soon as the service thread
        // takes it.
        OCPPClockV16::setSleeper([](int64_t) {});
        // Comes after the sleeper is set, so the service finds the sleeper without delay from its
        // start. The argument false leaves out the device side; the last test makes a service with
        // one.
        makeService(false);
    }
    void TearDown() override {
        // The reverse of SetUp: the base is torn down first, so whatever still runs meanwhile does
        // not meet the real delay.
        ServiceFixture::TearDown();
        OCPPClockV16::setSleeper(nullptr);
    }

    // The operation state once the service thread has run what was posted to it before. A
    // hard reset leaves RESET_v16 (without a device side it is never done).
    OCPPServiceStatus_v16 stateAfterServiceThread() {
        // The number makes each mark new, so the wait cannot be satisfied by the text an earlier
        // call left behind. The second call of a test waits for fence-2 while the row still shows
        // fence-1.
        const std::string mark = "fence-" + std::to_string(++fences_);
        service->postChargeConfiguration(kDynamicTable, row(kDynamicTable, "FirmwareStatus"),
                                         mark.c_str());
        // The posts are taken in order, so once the mark shows, those made before it have run.
        // EXPECT is used because a function that returns a value cannot use ASSERT; the state is
        // returned even when the wait fails.
        EXPECT_TRUE(waitForText(kDynamicTable, "FirmwareStatus", mark));
        return service->getCurrentStatus();
    }
    // The network-state checks queued for the client thread (held by the test).
    int networkStateChecks() const {
        // Means something only while a ClientThreadHold keeps the client thread from taking its
        // queue; otherwise entries could be gone before they are counted. The comparison adds 1
        // for a match and 0 for another command.
        int n = 0;
        for (const ClientThreadData_v16& r : service->clientThread()->pending())
            n += r.command == CLIENT_THREAD_CHECK_NETWORK_STATE;
        return n;
    }

    int fences_ = 0;
};

// One key and value with the answer of the check. The value is a std::string because the length
// cases build theirs at run time.
struct CheckCase {
    const char* key;
    std::string value;
    E expected;
};

// Each pair goes to checkConfigData and not on to a store, so the cases do not depend on one
// another and new ones can be put anywhere. NOSERVICE is the answer for an unknown key,
// INVALIDDATA for a known key that is read-only or is given a bad value.
TEST_F(ConfigurationRequests, CheckConfigDataTakesEachKeyFamilysValues) {
    // Limits are tested on both sides: ColdLoadPickupMaxDelay refuses 119, takes 120 and 720, and
    // refuses 721. The length limit of BasicAuthId counts bytes, not characters: 251 characters of
    // two bytes are 502 bytes and are refused, although 500 single-byte characters pass. When a
    // limit changes, both neighbours move with it.
    const CheckCase cases[] = {
        // Key names: the OCPP spelling of the heartbeat key is taken, letter case counts.
        {"HeartbeatInterval", "600", E::NONE},
        {"HeartBeatInterval", "600", E::NONE},
        {"heartbeatinterval", "600", E::NOSERVICE},
        {"NoSuchKey", "1", E::NOSERVICE},
        // Read-only keys, stored or live.
        {"NumberOfConnectors", "2", E::INVALIDDATA},
        {"ChargePointVendor", "x", E::INVALIDDATA},
        {"MNC", "1", E::INVALIDDATA},
        // Whole numbers, 0 or more; a text an int cannot hold is no such number.
        {"PDUTimeout", "0", E::NONE},
        {"PDUTimeout", "-1", E::INVALIDDATA},
        {"PDUTimeout", "30s", E::INVALIDDATA},
        {"PDUTimeout", "", E::INVALIDDATA},
        {"PDUTimeout", "2147483647", E::NONE},
        {"PDUTimeout", "2147483648", E::INVALIDDATA},
        {"BootNotificationRetries", "-1", E::NONE},
        {"BootNotificationRetries", "-2", E::INVALIDDATA},
        {"ColdLoadPickupMaxDelay", "119", E::INVALIDDATA},
        {"ColdLoadPickupMaxDelay", "120", E::NONE},
        {"ColdLoadPickupMaxDelay", "720", E::NONE},
        {"ColdLoadPickupMaxDelay", "721", E::INVALIDDATA},
        {"NotificationAfterSoftReset", "1", E::NONE},
        {"NotificationAfterSoftReset", "2", E::INVALIDDATA},
        {"NotificationAfterSoftReset", "abc", E::INVALIDDATA},
        {"VoltageHigh", "65535", E::NONE},
        {"VoltageHigh", "65536", E::INVALIDDATA},
        {"TemperatureLow", "-30", E::NONE},
        {"TemperatureLow", "-41", E::INVALIDDATA},
        {"LEDBrightness", "5", E::NONE},
        {"LEDBrightness", "0", E::INVALIDDATA},
        {"LlmNumberOfChargers", "100", E::NONE},
        {"LlmNumberOfChargers", "101", E::INVALIDDATA},
        {"FallbackAmperage", "6", E::NONE},
        {"FallbackAmperage", "32", E::NONE},
        {"FallbackAmperage", "33", E::INVALIDDATA},
        {"FallbackAmperage", "16.5", E::INVALIDDATA},
        // Decimals.
        {"UnitPrice", "9.99", E::NONE},
        {"UnitPrice", "0", E::NONE},
        {"UnitPrice", "10", E::INVALIDDATA},
        {"UnitPrice", "-1", E::INVALIDDATA},
        {"ActivationFee", "abc", E::INVALIDDATA},
        {"MaxAmperageFWSetting", "32.0", E::NONE},
        {"MaxAmperageFWSetting", "32.1", E::INVALIDDATA},
        {"LlmGridMaxAmperage", "63.5", E::NONE},
        {"LlmGridMaxAmperage", "x", E::INVALIDDATA},
        {"LlmGridMaxAmperage", "1e300", E::INVALIDDATA},
        // The price texts go to their parsers.
        {"DefaultPrice", "UnitPrice$1,ParkingFee$1,ActivationFee$1", E::NONE},
        {"DefaultPrice", "UnitPrice$10,ParkingFee$1,ActivationFee$1", E::INVALIDDATA},
        {"SetUserPrice", "x", E::INVALIDDATA},
        {"SetUserPrice", "x,UnitPrice$1,ParkingFee$1,ActivationFee$1", E::NONE},
        {"RunningCost", "x", E::INVALIDDATA},
        {"FinalCost", "x,Charging$1,ParkingFee$1,ActivationFee$1,COST$3", E::NONE},
        {"FinalCost", "x,Charging$1,ParkingFee$1,COST$3", E::INVALIDDATA},
        // True or false in any case; the on/off and transport keys their own words.
        {"LocalAuthListEnabled", "TRUE", E::NONE},
        {"LocalAuthListEnabled", "False", E::NONE},
        {"LocalAuthListEnabled", "yes", E::INVALIDDATA},
        {"UseExternalGateway", "true", E::NONE},
        {"CustomDisplayCostAndPrice", "FALSE", E::NONE},
        {"CustomDisplayCostAndPrice", "1", E::INVALIDDATA},
        {"MessageTransportLayer", "WSS", E::NONE},
        {"MessageTransportLayer", "http", E::INVALIDDATA},
        {"ClockAlignedUtilityMode", "On", E::NONE},
        {"ClockAlignedUtilityMode", "2", E::INVALIDDATA},
        {"DisplayRealPower", "OFF", E::NONE},
        {"WiFiMode", "Station Only On", E::NONE},
        {"WiFiMode", "station", E::INVALIDDATA},
        // Exact words.
        {"Connectivity", "Wi-Fi", E::NONE},
        {"Connectivity", "wi-fi", E::INVALIDDATA},
        {"Connectivity", "ETH", E::INVALIDDATA},
        {"WiFiSecurity", "WPAPSKWPA2PSK", E::NONE},
        {"WiFiSecurity", "wep", E::INVALIDDATA},
        {"OperationMode", "Client", E::NONE},
        {"OperationMode", "client", E::INVALIDDATA},
        {"LlmChargingPolicy", "FIFS", E::NONE},
        {"LlmChargingPolicy", "fifs", E::INVALIDDATA},
        {"ConnectorPhaseRotation", "RST", E::NONE},
        {"ConnectorPhaseRotation", "XYZ", E::INVALIDDATA},
        // Texts; a URL the store would refuse is refused here.
        {"ChargePointId", "CP-1", E::NONE},
        {"ChargePointId", "", E::INVALIDDATA},
        {"CentralSystemURL", "ws://cs.example/ocpp", E::NONE},
        {"CentralSystemURL", "ws://", E::INVALIDDATA},
        {"FTPUserName", "any text", E::NONE},
        // An APN goes between the double quotes of the modem's AT commands.
        {"CellularApnName", "internet.m2m", E::NONE},
        {"CellularApnName", "", E::NONE},
        {"CellularApnName", "x\"\rAT+CFUN=0", E::INVALIDDATA},
        {"CellularApnName", "apn\\x", E::INVALIDDATA},
        {"CellularApnName", "apn\nx", E::INVALIDDATA},
        // What every modem family takes, as long as netwarden keeps it.
        {"CellularApnName", "apn\rx", E::INVALIDDATA},
        {"CellularApnName", "apn\x7fx", E::INVALIDDATA},
        {"CellularApnName", "apn\xC3\xA9", E::INVALIDDATA},
        {"CellularApnName", "inter net", E::INVALIDDATA},
        {"CellularApnName", "apn'x", E::INVALIDDATA},
        {"CellularApnName", "apn^x", E::INVALIDDATA},
        {"CellularApnName", std::string(63, 'a'), E::NONE},
        {"CellularApnName", std::string(64, 'a'), E::INVALIDDATA},
        {"CellularApnName", std::string(120, 'a'), E::INVALIDDATA},
        // Lengths: what the store command carries (500 bytes), netwarden's record 119.
        {"BasicAuthId", std::string(500, 'a'), E::NONE},
        {"BasicAuthId", std::string(501, 'a'), E::INVALIDDATA},
        {"BasicAuthId", repeat("\xC3\xA9", 251), E::INVALIDDATA},
        {"SSID", std::string(119, 's'), E::NONE},
        {"SSID", std::string(120, 's'), E::INVALIDDATA},
        // Measurand lists: known names only, and only those the key allows; every item
        // of a list is a name, while an empty value is no list.
        {"MeterValuesSampledData", "Energy.Active.Import.Interval", E::INVALIDDATA},
        {"MeterValuesAlignedData", "Energy.Active.Import.Interval", E::NONE},
        {"MeterValuesSampledData", "Voltage,Bogus", E::INVALIDDATA},
        {"MeterValuesSampledData", "Voltage,Current.Import", E::NONE},
        {"MeterValuesSampledData", "Voltage,,Current.Import", E::INVALIDDATA},
        {"MeterValuesSampledData", ",Voltage", E::INVALIDDATA},
        {"MeterValuesSampledData", "Voltage,", E::INVALIDDATA},
        {"StopTxnSampledData", ",", E::INVALIDDATA},
        {"MeterValuesSampledData", "voltage", E::INVALIDDATA},
        {"MeterValuesSampledData", "", E::NONE},
        {"MeterValuesAlignedData", "Power.Active.Import", E::NONE},
        {"StopTxnAlignedData", "Power.Active.Import", E::INVALIDDATA},
        {"StopTxnSampledData", "Temperature,SoC", E::INVALIDDATA},
    };
    for (const CheckCase& c : cases) {
        // The value is cut to 40 bytes to keep the texts of 500 bytes readable in a failure
        // message.
        SCOPED_TRACE(std::string(c.key) + "=" + c.value.substr(0, 40));
        EXPECT_EQ(service->checkConfigData(c.key, c.value.c_str()), c.expected);
    }
    // Stands outside the table because a std::string cannot be made from a null pointer.
    EXPECT_EQ(service->checkConfigData("PDUTimeout", nullptr), E::INVALIDDATA);
}

// key is what the caller sends and name is the row that is read back. They differ where the OCPP
// spelling is used, or where one change also sets another row.
struct StoredCase {
    const char* key;
    const char* value;
    const char* name;  // the configuration row
    const char* stored;
};

TEST_F(ConfigurationRequests, AcceptedChangesAreStoredInTheirStoredForm) {
    // The same word can be stored in two ways: TRUE becomes 1 for LocalAuthListEnabled, but 2 for
    // CustomDisplayCostAndPrice, whose two states are 1 and 2. Letter case does not matter in
    // these values.
    const StoredCase cases[] = {
        {"LocalAuthListEnabled", "TRUE", "LocalAuthListEnabled", "1"},
        {"AuthorizeRemoteTxRequests", "False", "AuthorizeRemoteTxRequests", "0"},
        {"MessageTransportLayer", "WSS", "MessageTransportLayer", "2"},
        {"CustomDisplayCostAndPrice", "TRUE", "CustomDisplayCostAndPrice", "2"},
        {"DisplayRealPower", "On", "DisplayRealPower", "2"},
        {"ClockAlignedUtilityMode", "ON", "ClockAlignedUtilityMode", "2"},
        {"HeartbeatInterval", "600", "HeartBeatInterval", "600"},
        {"ColdLoadPickupMaxDelay", "120", "ColdLoadPickupMaxDelay", "120"},
    };
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.key);
        // Starts as true, so that a call which leaves the flag alone fails for the keys that need
        // no reboot.
        bool reboot = true;
        EXPECT_EQ(service->setChargeConfiguration(c.key, c.value, &reboot), E::NONE);
        // Looked up by the row's name, since the catalogue does not know the spelling
        // HeartbeatInterval and would give -1.
        EXPECT_EQ(reboot, isPropertyRebootRequired_v16(getPropertyIDbyKey(c.name)));
        EXPECT_TRUE(waitForText(kConfigurationTable, c.name, c.stored))
            << text(kConfigurationTable, c.name);
        EXPECT_EQ(stored(kConfigurationTable, c.name), c.stored);
    }
}

TEST_F(ConfigurationRequests, RefusedChangesLeaveDatabaseAndMemory) {
    // Read before the attempts, as the URL that has to survive them.
    const std::string url = text(kConfigurationTable, "CentralSystemURL");
    EXPECT_EQ(service->setChargeConfiguration("ColdLoadPickupMaxDelay", "721", nullptr),
              E::INVALIDDATA);
    EXPECT_EQ(service->setChargeConfiguration("CentralSystemURL", "ws://", nullptr),
              E::INVALIDDATA);
    EXPECT_EQ(service->setChargeConfiguration("NumberOfConnectors", "2", nullptr), E::INVALIDDATA);
    // A later accepted change has run once its value shows: the refused ones came first.
    EXPECT_EQ(service->setChargeConfiguration("PDUTimeout", "45", nullptr), E::NONE);
    // Stops the test if the accepted change does not arrive: without it, the unchanged values
    // below would prove nothing about the refused ones.
    ASSERT_TRUE(waitForText(kConfigurationTable, "PDUTimeout", "45"));
    EXPECT_EQ(text(kConfigurationTable, "ColdLoadPickupMaxDelay"), "720");
    EXPECT_EQ(stored(kConfigurationTable, "ColdLoadPickupMaxDelay"), "720");
    EXPECT_EQ(text(kConfigurationTable, "CentralSystemURL"), url);
    EXPECT_EQ(text(kConfigurationTable, "NumberOfConnectors"), "1");
    // The three refused calls passed no reboot flag, which for a reboot-required key such as
    // CentralSystemURL is the form that asks for a reset when the change is accepted.
    EXPECT_EQ(stateAfterServiceThread(), IDLE_v16) << "no reset for a refusal";
}

TEST_F(ConfigurationRequests, RebootRequiredChangeIsStoredAndAsksForAReset) {
    bool reboot = false;
    // With a flag to write to, the call answers NONE, reports the need for a reboot through the
    // flag and starts nothing. With a null pointer, as in the second change, it answers
    // REBOOTREQUIRED and asks for the reset itself.
    EXPECT_EQ(service->setChargeConfiguration("BasicAuthId", "user", &reboot), E::NONE);
    EXPECT_TRUE(reboot);
    // Has to be checked before the second change: once the state is RESET_v16 it stays there in
    // this fixture.
    EXPECT_EQ(stateAfterServiceThread(), IDLE_v16) << "the caller decides";

    EXPECT_EQ(service->setChargeConfiguration("CentralSystemURL", "wss://cs.example/ocpp", nullptr),
              E::REBOOTREQUIRED);
    EXPECT_EQ(stateAfterServiceThread(), RESET_v16) << "the hard reset";
    // The values are still expected after the reset was asked: the URL, the transport layer
    // derived from its wss scheme, and the user from the first change.
    EXPECT_TRUE(waitForText(kConfigurationTable, "CentralSystemURL", "wss://cs.example/ocpp"));
    EXPECT_TRUE(waitForText(kConfigurationTable, "MessageTransportLayer", "2"));
    EXPECT_TRUE(waitForText(kConfigurationTable, "BasicAuthId", "user"));
}

// The answer comes once the value is committed and held: no wait for the service thread.
TEST_F(ConfigurationRequests, AcceptedChangeIsStoredAndHeldWhenAnswered) {
    // The last two rows make the same change and look at different results: the URL itself, and
    // the transport layer that goes with it.
    const StoredCase cases[] = {
        {"LocalAuthListEnabled", "false", "LocalAuthListEnabled", "0"},
        {"HeartbeatInterval", "120", "HeartBeatInterval", "120"},
        {"FTPUserName", "ftp-user", "FTPUserName", "ftp-user"},
        {"CentralSystemURL", "wss://cs.example/ocpp", "CentralSystemURL", "wss://cs.example/ocpp"},
        {"CentralSystemURL", "wss://cs.example/ocpp", "MessageTransportLayer", "2"},
    };
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.name);
        // Passing the flag keeps the URL change from asking for a reset, which would disturb the
        // rest of the test.
        bool reboot = false;
        ASSERT_EQ(service->setChargeConfiguration(c.key, c.value, &reboot), E::NONE);
        // Read at once and without waitForText, since a wait would hide a value that arrives late.
        EXPECT_EQ(text(kConfigurationTable, c.name), c.stored);
        EXPECT_EQ(stored(kConfigurationTable, c.name), c.stored);
    }

    // A stream of changes of one key: each shows at once, and the last one stays once
    // everything that follows the stores has run on the service thread.
    for (int i = 1; i <= 20; ++i) {
        // The values run from 31 to 50, so the last one differs from the default of 30 and from
        // each earlier one. A late step that put an older value back would show in the check for
        // 50 below.
        const std::string value = std::to_string(30 + i);
        ASSERT_EQ(service->setChargeConfiguration("PDUTimeout", value.c_str(), nullptr), E::NONE);
        ASSERT_EQ(text(kConfigurationTable, "PDUTimeout"), value);
    }
    // The restart rule's applier runs last, after the appliers of the stream; its check
    // waits in the client thread's queue. The periodic check is stopped: only the
    // applier's count.
    service->setTimerRunning(OCPPServiceV16::TIMER_NETWORK_STATE, false);
    // The client thread is held before the rule is changed, so the check that the applier queues
    // stays there to be counted. The assertion on held matters: with a running client thread the
    // count could fall back to 0.
    ClientThreadHold hold(service->clientThread());
    ASSERT_TRUE(hold.held());
    ASSERT_EQ(service->setChargeConfiguration("RestartTime", "600", nullptr), E::NONE);
    // One check in the queue means that the applier of RestartTime has run, and with it the
    // appliers of the twenty changes before it.
    ASSERT_TRUE(processEventsUntil([&] { return networkStateChecks() == 1; }, 10000));
    EXPECT_EQ(text(kConfigurationTable, "PDUTimeout"), "50");
    EXPECT_EQ(stored(kConfigurationTable, "PDUTimeout"), "50");
    // The applier compares with the value held before the store: the same value again is
    // no change of the rule.
    ASSERT_EQ(service->setChargeConfiguration("RestartTime", "600", nullptr), E::NONE);
    // A real change after the repeated one. Its check is the second in the queue and shows that
    // the repeated RestartTime has been passed.
    ASSERT_EQ(service->setChargeConfiguration("RestartCounter", "5", nullptr), E::NONE);
    // Waits for two or more, so that a surplus check ends the wait as well instead of running into
    // the time limit; the exact count is tested at the end.
    ASSERT_TRUE(processEventsUntil([&] { return networkStateChecks() >= 2; }, 10000));
    // Also serves as a fence: after it the service thread has run what these changes posted, so a
    // third check would be in the queue by now.
    EXPECT_EQ(stateAfterServiceThread(), IDLE_v16);
    EXPECT_EQ(networkStateChecks(), 2);
}

// A store that fails is no accepted change: the caller hears the store's code, the held
// value stays, and a reboot-required key asks for no reset.
TEST_F(ConfigurationRequests, StoreThatFailsIsRefused) {
    const std::string url = text(kConfigurationTable, "CentralSystemURL");
    // A folder where SQLite keeps its journal: no write can begin.
    const std::string journal =
        root.real(service->configuration().database()->path().toStdString() + "-journal");
    // create_directory returns true only when it makes a new folder, so this also fails if
    // something already stood at the journal's path.
    ASSERT_TRUE(std::filesystem::create_directory(journal));
    EXPECT_EQ(service->setChargeConfiguration("PDUTimeout", "45", nullptr), E::DATABASEWRITEERROR);
    // The write error takes the place of REBOOTREQUIRED, although the key needs a reboot and no
    // flag was passed.
    EXPECT_EQ(
        service->setChargeConfiguration("CentralSystemURL", "ws://other.example/ocpp", nullptr),
        E::DATABASEWRITEERROR);
    // The held values are checked while the database still refuses writes. The transport layer
    // must stay at 1 too, since it belongs to a URL that was not stored.
    EXPECT_EQ(text(kConfigurationTable, "PDUTimeout"), "30");
    EXPECT_EQ(text(kConfigurationTable, "CentralSystemURL"), url);
    EXPECT_EQ(text(kConfigurationTable, "MessageTransportLayer"), "1");

    // The folder is taken away before the rows are read back and before the last change, which
    // needs the journal's path to be free.
    ASSERT_TRUE(std::filesystem::remove(journal));
    EXPECT_EQ(stateAfterServiceThread(), IDLE_v16) << "no reset without the value";
    EXPECT_EQ(stored(kConfigurationTable, "PDUTimeout"), "30");
    EXPECT_EQ(stored(kConfigurationTable, "CentralSystemURL"), url);
    // The database takes writes again.
    EXPECT_EQ(service->setChargeConfiguration("PDUTimeout", "45", nullptr), E::NONE);
    EXPECT_EQ(stored(kConfigurationTable, "PDUTimeout"), "45");
}

// A stored text and the form in which it is answered. key is given where the answer's key is not
// the catalogue's name; the other rows leave it null by default.
struct ShownCase {
    int table;
    const char* name;  // the row, also the key unless key is given
    const char* stored;
    const char* shown;
    const char* key = nullptr;
};

TEST_F(ConfigurationRequests, StoredValuesAreShownInTheirOcppForm) {
    // Values outside the known ones are covered as well: a true/false key shows everything but 1
    // as false, while the transport layer and RemoteControlType show an empty text for a number
    // they do not know.
    const ShownCase cases[] = {
        {kConfigurationTable, "LocalAuthListEnabled", "1", "true"},
        {kConfigurationTable, "LocalAuthListEnabled", "0", "false"},
        {kConfigurationTable, "LocalAuthListEnabled", "x", "false"},
        {kConfigurationTable, "ReserveConnectorZeroSupported", "1", "true"},
        {kConfigurationTable, "MessageTransportLayer", "2", "WSS"},
        {kConfigurationTable, "MessageTransportLayer", "1", "WS"},
        {kConfigurationTable, "MessageTransportLayer", "3", ""},
        {kConfigurationTable, "CustomDisplayCostAndPrice", "2", "true"},
        {kConfigurationTable, "CustomDisplayCostAndPrice", "1", "false"},
        {kConfigurationTable, "DisplayRealPower", "2", "on"},
        {kConfigurationTable, "ClockAlignedUtilityMode", "1", "off"},
        {kConfigurationTable, "RemoteControlType", "1", "APP+OCPP"},
        {kConfigurationTable, "RemoteControlType", "2", "APP"},
        {kConfigurationTable, "RemoteControlType", "3", "OCPP"},
        {kConfigurationTable, "RemoteControlType", "4", ""},
        {kConfigurationTable, "HeartBeatInterval", "600", "600", "HeartbeatInterval"},
        {kConfigurationTable, "FTPUserName", "ftp", "ftp"},
        {kStaticTable, "ChargePointVendor", "Vendor", "Vendor"},
        {kParameterTable, "MeterType", "Built-in", "Built-in"},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.stored);
        // Puts the raw text into the row without going through setChargeConfiguration, whose check
        // would refuse a text such as "x" here.
        store(c.table, c.name, c.stored);
        // The spelling in c.key cannot be looked up in the catalogue, so the heartbeat's name is
        // written out. Another row with a key of its own would need this line changed.
        const int id = c.key ? getPropertyIDbyKey("HeartBeatInterval") : getPropertyIDbyKey(c.name);
        KeyValueStruct_v16 entry{};
        // The return value is the number of entries filled: 1 here, and 0 for an id past the end
        // of the catalogue, as checked at the end.
        ASSERT_EQ(service->fillOCPPConfigurationData(static_cast<OCPPProperty_v16>(id), entry), 1);
        EXPECT_STREQ(entry.key, c.key ? c.key : c.name);
        EXPECT_STREQ(entry.value, c.shown);
        EXPECT_EQ(entry.readonly, isPropertyReadOnly_v16(id) ? 1 : 0);
    }
    KeyValueStruct_v16 entry{};
    // The key in the entry is an input too. Left empty, as in the loop above, it is filled with
    // the OCPP spelling; if it already holds the catalogue's spelling, that one stays.
    std::strcpy(entry.key, "HeartBeatInterval");
    service->fillOCPPConfigurationData(OCPP_PROPERTY_HeartBeatInterval, entry);
    EXPECT_STREQ(entry.key, "HeartBeatInterval") << "asked in the catalogue's spelling";
    EXPECT_EQ(service->fillOCPPConfigurationData(OCPP_PROPERTY_COUNT, entry), 0);
}

// Live keys have no row, so the test sets the network status instead of the database. The first
// block gives most fields a value with a form of its own, the second tries zero and unknown
// numbers.
TEST_F(ConfigurationRequests, LiveKeysAreShownFromTheNetworkStatus) {
    NetworkLinkData link{};
    link.connectivity = 3;
    link.wifi_security = 4;
    link.wifi_mode = 2;
    link.device_mode = 3;
    link.policy = 2;
    // Currents are held in tenths of an ampere: 165 is shown as 16.50. The grid maximum is shown
    // in whole amperes, so the 325 below becomes 32 and its last digit is dropped.
    link.fallback = 165;
    link.maxamp[0] = 325;
    link.use_external_gw = 1;
    link.llm_enable = 0;
    link.hide_ssid = 1;
    link.led_brightness = 4;
    link.chargernumber = 7;
    // With no terminator in the field, the reader has to stop at the field's size; reading on
    // would add bytes of the next one to the digits expected below.
    std::memset(link.iccid, '8', sizeof link.iccid);  // a full field without its terminator
    std::strcpy(link.wifi_ssid, "station-net");
    std::strcpy(link.master_sn, "GW-1");
    setNetworkLinkData(link);
    const struct {
        const char* key;
        const char* shown;
    } cases[] = {
        {"Connectivity", "Wi-Fi"},
        {"WiFiSecurity", "WPAPSKWPA2PSK"},
        {"WiFiMode", "station and ap intermittent"},
        {"OperationMode", "Client"},
        {"LlmChargingPolicy", "FIFS"},
        {"FallbackAmperage", "16.50"},
        {"LlmGridMaxAmperage", "32"},
        {"UseExternalGateway", "true"},
        {"LlmEnable", "false"},
        {"HideWiFiAPSSID", "1"},
        {"LEDBrightness", "4"},
        {"LlmNumberOfChargers", "7"},
        {"ICCID", "888888888888888888888"},
        {"SSID", "station-net"},
        {"GatewaySerialNumber", "GW-1"},
        {"PowerPhaseConnected", "1"},
        {"PWMAmperage", "0.00"},
        {"RealAmperage", "0.00"},
    };
    // The last three rows do not come from link. Without a device side they show one phase and no
    // current; with one, the last test of the file gets 3, 5.30 and 16.50.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        KeyValueStruct_v16 entry{};
        service->fillOCPPConfigurationData(static_cast<OCPPProperty_v16>(getPropertyIDbyKey(c.key)),
                                           entry);
        EXPECT_STREQ(entry.value, c.shown);
    }
    // Starts again from an empty record, so that nothing of the first block remains.
    link = NetworkLinkData{};
    link.connectivity = 9;
    link.wifi_security = 9;
    link.device_mode = 1;
    link.policy = 0;
    setNetworkLinkData(link);
    // 9 is no known number: the connectivity falls back to Auto and the security to NONE. The
    // first pair is written with its type so that the list has an element type, which the bare
    // pairs after it take on.
    for (const auto& c : {std::pair<const char*, const char*>{"Connectivity", "Auto"},
                          {"WiFiSecurity", "NONE"},
                          {"OperationMode", "Direct"},
                          {"LlmChargingPolicy", "N/A"}}) {
        KeyValueStruct_v16 entry{};
        service->fillOCPPConfigurationData(
            static_cast<OCPPProperty_v16>(getPropertyIDbyKey(c.first)), entry);
        EXPECT_STREQ(entry.value, c.second) << c.first;
    }
}

TEST_F(ConfigurationRequests, LongValuesAreCutToWholeCharacters) {
    // "a" and 300 two-byte characters: byte 500 falls inside a character.
    store(kConfigurationTable, "FTPUserName", ("a" + repeat("\xC3\xA9", 300)).c_str());
    KeyValueStruct_v16 entry{};
    service->fillOCPPConfigurationData(OCPP_PROPERTY_FTPUserName, entry);
    const std::string value = entry.value;
    // The text has 1 + 2 * 300 = 601 bytes and the limit is 500. After the "a", 249 characters end
    // at byte 499; the next one would need bytes 500 and 501, so it is left out whole.
    EXPECT_EQ(value.size(), 499u);
    EXPECT_TRUE(wholeUtf8(value));
}

TEST_F(ConfigurationRequests, GetConfigurationListsEveryKeyOrTheAskedOnes) {
    // Kept on the heap, since the structure holds complete lists of entries with their texts. The
    // second call below uses it again, so it also shows that the counts of the first are replaced.
    auto out = std::make_unique<GetConfigurationConfStruct_v16>();
    std::memset(out.get(), 0x5A, sizeof *out);  // whatever the caller left there
    // A count of 0 with no list asks for every key.
    EXPECT_EQ(service->setGetConfiguration(0, nullptr, out.get()), E::NONE);
    // Has to hold before the loop uses the ids as indexes into the answer.
    ASSERT_EQ(out->configurationKeyCount, OCPP_PROPERTY_COUNT);
    EXPECT_EQ(out->unknownKeyCount, 0);
    for (int id = 0; id < OCPP_PROPERTY_COUNT; ++id) {
        // The heartbeat key is the one name that is answered differently from the catalogue; the
        // others come out as the list has them, in the order of their ids.
        const char* expected = id == OCPP_PROPERTY_HeartBeatInterval
                                   ? "HeartbeatInterval"
                                   : ocppPropertyList_v16[id].name;
        EXPECT_STREQ(out->configurationKey[id].key, expected) << id;
    }
    EXPECT_STREQ(out->configurationKey[OCPP_PROPERTY_RemoteControlType].value, "OCPP");

    // Asked keys in order, twice when asked twice; 20 unknown keys at most, each cut.
    std::vector<std::string> asked = {"HeartBeatInterval", "HeartbeatInterval", "RemoteControlType",
                                      "RemoteControlType", std::string(60, 'k')};
    // Together with the name of 60 letters this makes 26 unknown keys, more than the 20 that the
    // answer takes.
    for (int i = 0; i < 25; ++i)
        asked.push_back("Unknown" + std::to_string(i));
    std::vector<char*> keys;
    // The pointers lead into the strings of asked, so nothing may be added to asked from here on:
    // a growing vector moves its strings.
    for (std::string& k : asked)
        keys.push_back(k.data());
    EXPECT_EQ(service->setGetConfiguration(static_cast<int>(keys.size()), keys.data(), out.get()),
              E::NONE);
    ASSERT_EQ(out->configurationKeyCount, 4);
    // The two spellings lead to the same property, and each is answered as it was asked.
    EXPECT_STREQ(out->configurationKey[0].key, "HeartBeatInterval");
    EXPECT_STREQ(out->configurationKey[1].key, "HeartbeatInterval");
    EXPECT_STREQ(out->configurationKey[1].value, "43200");
    EXPECT_STREQ(out->configurationKey[3].key, "RemoteControlType");
    EXPECT_EQ(out->configurationKey[3].readonly, 1);
    ASSERT_EQ(out->unknownKeyCount, 20);
    EXPECT_EQ(std::string(out->unknownKey[0]), std::string(50, 'k'));
    // The long name takes place 0, so Unknown0 is at place 1 and Unknown18 at place 19, the last
    // one. The remaining six, Unknown19 to Unknown24, are dropped without an error.
    EXPECT_STREQ(out->unknownKey[19], "Unknown18");
}

// A null pointer in vendorId, messageId or data stands for a part that the request leaves out.
struct TransferCase {
    const char* vendorId;
    const char* messageId;
    const char* data;
    E expected;
};

TEST_F(ConfigurationRequests, DataTransferTakesOnlyThePriceMessagesOfItsVendor) {
    const char* vendor = OCPPServiceV16::kDataTransferVendorId;
    const std::string tooLong(501, 'd');
    // The answers tell the causes apart: a missing or foreign vendor, a message that is no price
    // message, and bad data. HeartBeatInterval is a known key but still a wrong message, while the
    // read-only NumberOfConnectors gets INVALIDDATA, the code checkConfigData gives it too.
    // tooLong is one byte over 500. The SetUserPrice text is well formed and is refused because of
    // the state, not the text.
    const TransferCase cases[] = {
        {vendor, nullptr, "x", E::INVALIDDATA},
        {vendor, "RunningCost", nullptr, E::INVALIDDATA},
        {vendor, "RunningCost", "", E::INVALIDDATA},
        {nullptr, "RunningCost", "x", E::INVALIDVENDORID},
        {"com.example", "RunningCost", "x", E::INVALIDVENDORID},
        {vendor, "NoSuchKey", "x", E::INVALIDMESSAGEID},
        {vendor, "HeartBeatInterval", "60", E::INVALIDMESSAGEID},
        {vendor, "NumberOfConnectors", "2", E::INVALIDDATA},
        {vendor, "FinalCost", tooLong.c_str(), E::INVALIDDATA},
        {vendor, "RunningCost", "a$1,Charging$1,ParkingFee$1,ActivationFee$1,COST$3", E::NONE},
        {vendor, "FinalCost", "a$1,Charging$1,ParkingFee$1,COST$3", E::INVALIDDATA},
        {vendor, "FinalCost", "a$1,Charging$1,ParkingFee$1,ActivationFee$1,Total$3",
         E::INVALIDDATA},
        {vendor, "SetUserPrice", "x,UnitPrice$1,ParkingFee$1,ActivationFee$1",
         E::INVALIDDATA},  // not waiting for the board
    };
    for (const TransferCase& c : cases) {
        SCOPED_TRACE(std::string(c.messageId ? c.messageId : "(null)") + " " +
                     (c.vendorId ? c.vendorId : "(null)"));
        // setDataTransfer takes writable texts, so each case is copied into strings of its own.
        // The second test for null, in the call, keeps a missing part from turning into an empty
        // one.
        std::string vendorId = c.vendorId ? c.vendorId : "";
        std::string messageId = c.messageId ? c.messageId : "";
        std::string data = c.data ? c.data : "";
        char answer[501] = {};
        EXPECT_EQ(service->setDataTransfer(c.vendorId ? vendorId.data() : nullptr,
                                           c.messageId ? messageId.data() : nullptr,
                                           c.data ? data.data() : nullptr, answer),
                  c.expected);
        // Holds for the accepted message as well: the result is in the return value, and the
        // answer text stays empty.
        EXPECT_STREQ(answer, "");
    }
    // The one SetUserPrice message was refused, so no user price may have been taken from it.
    EXPECT_FALSE(service->userPrice().set);
    // The accepted cost text is stored as it came; the refused ones store nothing.
    EXPECT_EQ(stored(kConfigurationTable, "RunningCost"),
              "a$1,Charging$1,ParkingFee$1,ActivationFee$1,COST$3");
    EXPECT_EQ(stored(kConfigurationTable, "FinalCost"), "NULL");
}

// The web interface's request: one report on its queue, with the three keys the device
// side gives, formatted as GetConfiguration formats them, in their fields.
TEST_F(ConfigurationRequests, LocalRequestReportsTheDeviceKeys) {
    // SetUp has made a service without a device side; it has to be gone before another one is made
    // in its place.
    service.reset();
    makeService(true);
    WebUIQueue webUI;
    // Opened before the request, so the queue is there when the report is sent.
    ASSERT_TRUE(webUI.open());
    service->recvGetConfiguration();
    const std::vector<std::string> reports = webUI.drain();
    // Exactly one report, and a condition for reading reports[0] below.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0][0], '\0');
    // The fields are read by their offset in the report and are 129 bytes long. PWMAmperage starts
    // three fields further on (2194 + 3 * 129 = 2581), and RealAmperage follows directly at 2710.
    // A change of the report's layout moves these numbers.
    EXPECT_EQ(WebUIQueue::field(reports[0], 2194, 129), "3");      // PowerPhaseConnected
    EXPECT_EQ(WebUIQueue::field(reports[0], 2581, 129), "5.30");   // PWMAmperage
    EXPECT_EQ(WebUIQueue::field(reports[0], 2710, 129), "16.50");  // RealAmperage
}

}  // namespace
