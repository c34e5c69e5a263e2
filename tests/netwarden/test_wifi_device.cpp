// The Wi-Fi device against stand-ins of the board's Wi-Fi tools: the station interface
// apcli0 is one end of a veth pair whose far end serves DHCP with Debian's dnsmasq, and
// "/sbin/wifi" associates when the SSID and key uci holds match a visible network. The
// device runs on threads of the station namespace beside a stand-in network manager; the
// checks read the tools' call log, the segment, the log and what ip(8) shows.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "network_configuration.h"
#include "network_namespace.h"
#include "qv_process.h"
#include "qv_string.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "text_lines.h"
#include "wait_until.h"
#include "wan_far_end.h"
#include "wifi_device.h"
#include "wifi_peers.h"

namespace {

// A lease, thirty association checks and the loop's turns; far above what they take.
constexpr int kActivationMs = 60000;

using Call = std::vector<std::string>;

// Goes through unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "link/ether " is 11 characters long and a MAC address with its colons 17. Output without that
// text gives an empty string, which the caller's length check catches.
std::string macShown(const std::string& output) {
    const size_t ether = output.find("link/ether ");
    return ether == std::string::npos ? "" : output.substr(ether + 11, 17);
}

const std::string kThirtyOne = "ThirtyOneCharacterNetwork-Name1";
// The quote would end a single-quoted shell word and let the command run. A file named canary is
// then the trace, so the tests look for it both in the sandbox and in the working directory.
const std::string kInjection = "x'$(touch canary)'";

class WifiDeviceTest : public SandboxTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(farEnd.ready());
        ASSERT_EQ(kThirtyOne.size(), 31u);
        config = CNetworkConfiguration::get_instance();
        profile = config->get_profile();
        devmode = config->get_devmode_settings();
        ASSERT_NE(profile, nullptr);
        ASSERT_NE(devmode, nullptr);
        // The tests write their network into slot 1, so it has to be the slot of the station
        // interface.
        ASSERT_EQ(qv_field_text(profile->device[1].iface), "apcli0");
        profile->connectivity = NW_CONNECTIVITY_WIFI;
        setNetwork("home-net", "secret-key", NW_WIFI_SECURITY_WPA2PSK);
        // The default for these tests: in this mode failed activations do not count towards the
        // access point unless the remote control setting makes them count. Tests about counting
        // choose another mode.
        profile->device[1].wificlient.mode = NW_WIFI_STATION_ONLY_ON;
        controller.setPreferred(NW_ACTIVE_WIFI);
        // Entered before any device thread is started, because on Linux a new thread begins in the
        // network namespace of the thread that creates it.
        station = std::make_unique<ThreadInNetwork>(farEnd.stationNamespace());
        ASSERT_TRUE(station->entered());
    }

    // The order matters: the loop uses the device, the controller and the configuration, so it has
    // to end before the namespace is left and the configuration instance released.
    void TearDown() override {
        stopDevice();
        station.reset();
        CNetworkConfiguration::release_instance();
    }

    // Writes straight into the profile that the device reads, so the tests call it while no loop
    // is running.
    void setNetwork(const std::string& ssid, const std::string& key, int security,
                    const std::string& bssid = "") {
        qv_copy_field(profile->device[1].wificlient.ssid, ssid.c_str());
        qv_copy_field(profile->device[1].wificlient.password, key.c_str());
        qv_copy_field(profile->device[1].wificlient.bssid, bssid.c_str());
        profile->device[1].wificlient.security = security;
    }

    // A client with externalGateway 0 joins the network derived from masterSerial; with 1 it uses
    // the profile's own network, as the table of uci cases shows.
    void setRole(int deviceMode, int externalGateway, const std::string& masterSerial) {
        devmode->device_mode = deviceMode;
        devmode->use_external_gw = externalGateway;
        qv_copy_field(devmode->master_sn, masterSerial.c_str());
    }

    void startDevice() {
        loop = std::thread([this] { device.run(); });
    }

    // May be called twice and without a loop: tests that read the configuration stop the device
    // themselves, and TearDown calls it again. The joinable check covers both.
    void stopDevice() {
        device.stop();
        if (loop.joinable())
            loop.join();
    }

    // When the wait times out the result is false and the segment is not read at all.
    bool waitActive(int expected) {
        // The controller's copy first: then what the device thread wrote is visible here.
        return waitUntil([&] { return controller.activeDevice() == expected; }, kActivationMs,
                         10) &&
               controller.segmentActiveDevice() == expected;
    }

    // The value of RemoteControlType in a property database the storage code made.
    void setRemoteControlType(const std::string& value) {
        // The tool has to be in the sandbox before qv_run can start it there.
        root.linkProgram("/usr/bin/propset", testProgram("propset"));
        RunOptions options;
        options.capture_output = true;
        options.merge_stderr = true;
        options.timeout_ms = 30000;
        // The tool's error output is merged into r.output, so a failed run explains itself in the
        // assertion below.
        const RunResult r = qv_run({"/usr/bin/propset", "RemoteControlType=" + value}, options);
        ASSERT_TRUE(r.ok()) << r.output;
    }

    std::string log() const { return root.readFile("/mnt/config/qv/log/Netwarden.log"); }
    // Counts over the whole log, not since the last call, so tests wait for totals such as 5
    // failures and later 6.
    int logCount(const std::string& line) const { return occurrences(log(), line); }

    // Divides the device's long waits by 20, so 300 s take 15 s. It is the first member, so the
    // setting is in place before the device is constructed.
    ScopedEnv scale{"QV_TIME_SCALE", "20"};
    WanFarEnd farEnd{root, "apcli0"};
    WifiPeers peers{root};
    TestNetworkController controller;
    // Takes the controller's address, so the controller is declared before it and destroyed after
    // it.
    CWIFIDevice device{&controller};
    CNetworkConfiguration* config = nullptr;
    // This pointer and the next come from the configuration instance; the fixture sets them in
    // SetUp and does not free them.
    nw_profile* profile = nullptr;
    nw_devmode_settings_info* devmode = nullptr;
    std::unique_ptr<ThreadInNetwork> station;
    std::thread loop;
};

// The six calls in their exact order, with the commit last so that it covers all five values. The
// encryption is psk2 for an open network too; there only the empty key differs.
std::vector<Call> uciSequence(const std::string& ssid, const std::string& bssid,
                              const std::string& key) {
    return {{"set", "wireless.sta.ssid=" + ssid}, {"set", "wireless.sta.bssid=" + bssid},
            {"set", "wireless.sta.key=" + key},   {"set", "wireless.sta.encryption=psk2"},
            {"set", "wireless.sta.disabled=0"},   {"commit"}};
}

// What configureStation hands to uci: each value one argument, byte for byte.
struct UciCase {
    const char* name;
    std::string ssid, bssid, key;
    int security;
    int deviceMode, externalGateway;
    std::string masterSerial;
    // Expected values for uci; a key of "<master>" is the master's key.
    std::string uciSsid, uciBssid, uciKey;
    // The device's failure count right after configureStation, before any attempt to join.
    int failCount;
};

// "ab" is too short for an SSID here, so the fallback name is set and the count jumps to 6, above
// the five failures that lead to an access point. For the client, "AB-CDE-12345678" loses its
// dashes and its first five characters, which leaves 12345678 and the name QV3-12345678. The
// profile's BSSID must not be carried over to the master's network, so an empty one is expected.
const UciCase kUciCases[] = {
    {"Secured", "home-net", "02:11:22:33:44:55", "secret-key", NW_WIFI_SECURITY_WPA2PSK, 1, 0, "",
     "home-net", "02:11:22:33:44:55", "secret-key", 0},
    {"OpenNetworkSetsNoKey", "cafe", "", "unused", NW_WIFI_SECURITY_NONE, 1, 0, "", "cafe", "", "",
     0},
    {"ShellTextIsOneArgument", kInjection, "", "k'ey;$(reboot) \"x\"", NW_WIFI_SECURITY_WPAPSK, 1,
     0, "", kInjection, "", "k'ey;$(reboot) \"x\"", 0},
    {"ShortSsidTakesTheFallback", "ab", "", "secret-key", NW_WIFI_SECURITY_WPA2PSK, 1, 0, "",
     "SQVO4804", "", "secret-key", 6},
    {"ClientJoinsItsMaster", "home-net", "02:11:22:33:44:55", "secret-key", NW_WIFI_SECURITY_NONE,
     NW_DEVMODE_CLIENT, 0, "AB-CDE-12345678", "QV3-12345678", "", "<master>", 0},
    {"ClientWithExternalGatewayUsesTheProfile", "home-net", "", "secret-key",
     NW_WIFI_SECURITY_WPA2PSK, NW_DEVMODE_CLIENT, 1, "AB-CDE-12345678", "home-net", "",
     "secret-key", 0},
};

// GoogleTest finds this by its name and prints the case's name in place of the raw bytes of the
// struct.
void PrintTo(const UciCase& c, std::ostream* os) {
    *os << c.name;
}

class WifiUciTest : public WifiDeviceTest, public ::testing::WithParamInterface<UciCase> {};

TEST_P(WifiUciTest, ConfigureStationSetsTheNetworkExactly) {
    const UciCase& c = GetParam();
    setNetwork(c.ssid, c.key, c.security, c.bssid);
    setRole(c.deviceMode, c.externalGateway, c.masterSerial);
    device.configureStation();

    // The key is asked from the device because its ending is not spelled out in this test;
    // WifiMasterNetworkTest checks how it is built.
    const std::string key =
        c.uciKey == "<master>" ? CWIFIDevice::masterKey(c.masterSerial) : c.uciKey;
    // Compares the complete list, so a missing, extra or reordered call fails as well as a wrong
    // value.
    EXPECT_EQ(peers.calls("/sbin/uci"), uciSequence(c.uciSsid, c.uciBssid, key));
    EXPECT_EQ(peers.uciValue("wireless.sta.ssid"), c.uciSsid);
    EXPECT_EQ(peers.uciValue("wireless.sta.key"), key);
    EXPECT_EQ(device.failCount(), c.failCount);
    // Station mode first, once.
    EXPECT_EQ(peers.calls("/usr/bin/wifi_mode"), std::vector<Call>{{"sta"}});
    EXPECT_EQ(peers.calls().front(), (Call{"/usr/bin/wifi_mode", "sta"}));
    // 2 is the station mode and 1 the access point, which FiveCountedFailuresLeaveAnAccessPoint
    // expects.
    EXPECT_EQ(device.radioMode(), 2);
    EXPECT_EQ(config->get_active_wifi()->is_ap_mode, 0);
    EXPECT_FALSE(root.exists("/canary"));
    EXPECT_FALSE(std::filesystem::exists("canary"));

    // A second call finds the radio already in station mode and does not switch it again, but it
    // sets the network anew: 6 more uci calls make 12.
    device.configureStation();
    EXPECT_EQ(peers.calls("/usr/bin/wifi_mode").size(), 1u);
    EXPECT_EQ(peers.calls("/sbin/uci").size(), 12u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, WifiUciTest, ::testing::ValuesIn(kUciCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The master's network name and key from its serial number.
TEST(WifiMasterNetworkTest, NameAndKeyFollowTheSerial) {
    const std::string thirty = "ABCDEFGHIJ0123456789abcdefghij";
    const std::string thirtyOne = thirty + "Z";
    // The part is the serial without dashes, less its first five characters, and at most the last
    // 23 of what remains. 28 characters lose 5 and leave 23; 30 lose 7 and 31 lose 8 to end at 23
    // as well. "ABC" has nothing left after the cut, while a serial that is empty once the dashes
    // are gone gives NO_GWY_SN.
    const struct Row {
        const char* name;
        std::string serial;
        std::string part;
    } rows[] = {
        {"DashesDropped", "AB-CDE-12345678", "12345678"},
        {"Empty", "", "NO_GWY_SN"},
        {"OnlyDashes", "---", "NO_GWY_SN"},
        {"ThirtyCharacters", thirty, thirty.substr(7)},
        {"ThirtyOneCharacters", thirtyOne, thirtyOne.substr(8)},
        {"TwentyEightCharacters", thirty.substr(0, 28), thirty.substr(5, 23)},
        {"ShorterThanTheCut", "ABC", ""},
    };
    std::string suffix;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CWIFIDevice::masterPart(row.serial), row.part);
        EXPECT_EQ(CWIFIDevice::masterNetworkName(row.serial), "QV3-" + row.part);
        const std::string key = CWIFIDevice::masterKey(row.serial);
        // The key is the part and four more characters. A wrong length has to stop the test here,
        // because substr below throws when its start lies past the end.
        ASSERT_EQ(key.size(), row.part.size() + 4);
        EXPECT_EQ(key.substr(0, row.part.size()), row.part);
        const std::string tail = key.substr(row.part.size());
        EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](char c) { return std::isprint(c); }));
        // The first row supplies the suffix and the other rows are compared with it.
        if (suffix.empty())
            suffix = tail;
        EXPECT_EQ(tail, suffix);  // one suffix for every master
    }
    EXPECT_EQ(CWIFIDevice::masterPart(thirty).size(), 23u);
}

// A full join: association, lease, the active items and the manager's view.
class WifiJoinTest : public WifiDeviceTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(WifiJoinTest, JoinsAndLeasesAnAddress) {
    const std::string ssid = GetParam();
    ASSERT_TRUE(farEnd.startDhcpServer());
    // The network that is not wanted has the stronger signal, 95 against 87. The 87 expected
    // further down therefore shows that the device goes by the name and not by the strength.
    peers.setVisible({{"other-net", "other-key", "02:00:00:00:00:09", 95},
                      {ssid, "secret-key", "02:00:00:00:00:01", 87}});
    setNetwork(ssid, "secret-key", NW_WIFI_SECURITY_WPA2PSK);
    startDevice();
    ASSERT_TRUE(waitActive(NW_ACTIVE_WIFI)) << log();

    EXPECT_EQ(peers.associated(), ssid);
    const nw_ip_info* ip = config->get_active_ip_wan();
    const std::string address = qv_field_text(ip->ipaddr);
    EXPECT_EQ(address.rfind("10.77.0.1", 0), 0u) << address;  // 10.77.0.100..150
    EXPECT_NE(address, "10.77.0.1");
    EXPECT_EQ(addressShown(farEnd.stationIp({"-o", "-4", "addr", "show", "dev", "apcli0"})),
              address + "/24");
    EXPECT_EQ(qv_field_text(ip->netmask), "255.255.255.0");
    EXPECT_EQ(qv_field_text(ip->gateway), "10.77.0.1");
    EXPECT_EQ(std::string(config->get_master_wanip()), address);

    const nw_wifi_info* wifi = config->get_active_wifi();
    const std::string mac = macShown(farEnd.stationIp({"link", "show", "dev", "apcli0"}));
    ASSERT_EQ(mac.size(), 17u);
    // The device may write the address in capitals, while ip(8) prints small letters.
    EXPECT_EQ(lower(qv_field_text(wifi->macaddr)), mac);
    EXPECT_EQ(qv_field_text(wifi->signal), "87");
    EXPECT_EQ(wifi->is_ap_mode, 0);
    EXPECT_EQ(device.failCount(), 0);

    EXPECT_EQ(peers.uciValue("wireless.sta.ssid"), ssid);
    // The join is the call of /sbin/wifi without arguments, and nothing may call the tool again
    // after it.
    EXPECT_EQ(peers.calls("/sbin/wifi").back(), Call{});
    EXPECT_EQ(farEnd.killallCalls(), std::vector<std::string>{"ap_client"});
    EXPECT_EQ(controller.count("onDeviceActivated(1)"), 1);
    EXPECT_EQ(controller.count("onActivateFailed(1)"), 0);
    EXPECT_NE(log().find("WIFI Activate result: SUCCESS, reason=0 count=0"), std::string::npos)
        << log();
    EXPECT_FALSE(root.exists("/canary"));
    EXPECT_FALSE(std::filesystem::exists("canary"));

    // Still associated: the loop keeps the WAN.
    const int queries = controller.preferredQueries();
    // Two more questions for the preferred device show that the loop kept turning after the join,
    // so the check below sees its later decision and not just the first one.
    ASSERT_TRUE(waitUntilCount([&] { return controller.preferredQueries(); }, queries + 2,
                               kActivationMs));
    EXPECT_EQ(controller.activeDevice(), NW_ACTIVE_WIFI);

    stopDevice();
}

INSTANTIATE_TEST_SUITE_P(Names, WifiJoinTest, ::testing::Values("home-net", kThirtyOne, kInjection),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the SSIDs cannot serve as names themselves.
                             return info.index == 0   ? std::string("Plain")
                                    : info.index == 1 ? std::string("ThirtyOneCharacters")
                                                      : std::string("ShellText");
                         });

// The network goes away: the loop gives the WAN up. The segment is read only after the
// loop has ended: it has no lock.
TEST_F(WifiDeviceTest, LostAssociationGivesTheWanUp) {
    ASSERT_TRUE(farEnd.startDhcpServer());
    peers.setVisible({{"home-net", "secret-key", "02:00:00:00:00:01", 87}});
    startDevice();
    ASSERT_TRUE(
        waitUntil([&] { return controller.activeDevice() == NW_ACTIVE_WIFI; }, kActivationMs))
        << log();
    // The network disappears before the association is dropped; the other way round, the loop
    // could join it again in between and the loss might go unnoticed.
    peers.setVisible({});
    peers.leave();
    ASSERT_TRUE(
        waitUntil([&] { return controller.count("onDeviceDisconnected(1)") >= 1; }, kActivationMs));
    stopDevice();
    EXPECT_EQ(logCount("WIFI connection broken."), 1) << log();
    EXPECT_EQ(config->get_active_device(), NW_ACTIVE_NONE);
    EXPECT_EQ(std::string(config->get_master_wanip()), "0.0.0.0");
    EXPECT_EQ(config->get_active_wifi()->is_ap_mode, 0);
    EXPECT_GE(peers.calls("/sbin/wifi").size(), 3u);  // down at init, join, down at the loss
    // Without the default route gone, traffic would still be sent towards the lost network.
    EXPECT_EQ(farEnd.stationIp({"-4", "route", "show", "default"}), "");
}

// Why an activation fails: nothing to join (33), no address (34), a profile update (30).
TEST_F(WifiDeviceTest, FailedActivationsGiveTheirReasons) {
    // No DHCP server is started in this test, so a visible network lets the device associate but
    // leaves it without an address, which is the second row.
    const struct Row {
        const char* name;
        bool visible;
        bool profileUpdate;
        int reason;
    } rows[] = {
        {"NotAssociated", false, false, CWIFIDevice::kReasonNotAssociated},
        {"NoAddress", true, false, CWIFIDevice::kReasonNoAddress},
        {"ProfileUpdate", false, true, CWIFIDevice::kReasonProfileUpdate},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Undone at the start of each row, so that an update set by one row cannot reach another.
        controller.setUpdatingProfile(false);
        if (row.visible)
            peers.setVisible({{"home-net", "secret-key", "02:00:00:00:00:01", 60}});
        else
            peers.setVisible({});
        // Put back for every row, since each attempt is expected to remove it.
        root.writeFile("/tmp/dnsmasq.d/dns.conf", "no-resolv\nserver=10.77.0.1\n");
        // The call logs keep growing over the rows, so the checks work with the difference from
        // these two counts.
        const size_t before = peers.calls("/sbin/uci").size();
        const size_t checks = peers.calls("/usr/sbin/iwconfig").size();
        int reason = 0;
        int result = -1;
        // Runs on its own thread so that the profile update can arrive in the middle of the
        // attempt. Reason and result are plain integers and are read only after the join.
        std::thread attempt([&] { result = device.activateStation(&reason); });
        if (row.profileUpdate) {
            // Inside the association checks.
            ASSERT_TRUE(waitUntil([&] { return peers.calls("/usr/sbin/iwconfig").size() > checks; },
                                  kActivationMs));
            controller.setUpdatingProfile(true);
        }
        attempt.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(reason, row.reason);
        EXPECT_EQ(peers.calls("/sbin/uci").size(), before + 6);
        // The name-server file goes whatever the outcome.
        EXPECT_FALSE(root.exists("/tmp/dnsmasq.d/dns.conf"));
        ASSERT_FALSE(farEnd.initScriptCalls().empty());
        EXPECT_EQ(farEnd.initScriptCalls().back(), "restart");
        EXPECT_EQ(controller.activeDevice(), NW_ACTIVE_NONE);
        // Takes away the network and the link, so that the next row does not start out associated.
        peers.setVisible({});
        device.wifiDown();
    }
    EXPECT_GE(controller.count("startWaitingUpdateProfile(1)"), 1);
}

// Which failures count: RemoteControlType 2 or Wi-Fi mode "station only off".
TEST_F(WifiDeviceTest, FailuresCountByModeAndRemoteControlType) {
    // A failure counts if the mode is "station only off", if the type is 2, or if the sqlite3 tool
    // is missing. A missing database does not count as long as the tool is there.
    const struct Row {
        const char* name;
        int mode;
        const char* remoteControlType;  // null: no database
        bool sqliteMissing;
        bool counts;
    } rows[] = {
        {"StationOnlyOffCounts", NW_WIFI_STATION_ONLY_OFF, "3", false, true},
        {"StationOnlyOnDoesNot", NW_WIFI_STATION_ONLY_ON, "3", false, false},
        {"StationOnlyOnType1DoesNot", NW_WIFI_STATION_ONLY_ON, "1", false, false},
        {"AppServerControlCounts", NW_WIFI_STATION_ONLY_ON, "2", false, true},
        {"IntermittentWithType2Counts", NW_WIFI_STATION_AND_AP_INTERMITTENT, "2", false, true},
        {"NoDatabaseDoesNot", NW_WIFI_STATION_ONLY_ON, nullptr, false, false},
        {"NoSqliteToolCounts", NW_WIFI_STATION_ONLY_ON, nullptr, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new device per row starts with a failure count of 0. The controller is shared, which
        // is why it has seen one failure for each of the 7 rows at the end.
        CWIFIDevice fresh{&controller};
        std::error_code ec;
        // Removes the database of the row before, so that a row with a null type really has none.
        std::filesystem::remove_all(root.real("/mnt/config/ocpp"), ec);
        if (row.remoteControlType)
            setRemoteControlType(row.remoteControlType);
        if (row.sqliteMissing)
            std::filesystem::remove(root.real("/usr/bin/sqlite3"), ec);
        else
            root.linkProgram("/usr/bin/sqlite3", "/usr/bin/sqlite3");
        profile->device[1].wificlient.mode = row.mode;
        fresh.init();
        // In mode 0 the failure counts because of the mode, so the remote control answer is
        // expected to be false although the row counts.
        EXPECT_EQ(fresh.remoteControlCounts(), row.counts && row.mode != 0);
        fresh.activationAttempt();
        EXPECT_EQ(fresh.failCount(), row.counts ? 1 : 0);
        EXPECT_NE(log().find("WIFI Activate result: FAILURE, reason=33 count=" +
                             std::to_string(row.counts ? 1 : 0)),
                  std::string::npos);
    }
    EXPECT_EQ(controller.count("onActivateFailed(1)"), 7);
}

// Five counted failures leave an access point, except on a client that joins its master;
// a profile update starts the count again.
TEST_F(WifiDeviceTest, FiveCountedFailuresLeaveAnAccessPoint) {
    // In this mode failures count without a property database.
    profile->device[1].wificlient.mode = NW_WIFI_STATION_ONLY_OFF;
    startDevice();
    ASSERT_TRUE(waitUntilCount([&] { return logCount("WIFI Activate result: FAILURE"); }, 5,
                               kActivationMs))
        << log();
    ASSERT_TRUE(waitUntil([&] { return logCount("WIFI AP Mode activated") >= 1; }, kActivationMs))
        << log();
    // Three more turns of the loop give it the chance for a sixth attempt; the totals of 5 below
    // show that it makes none while the access point runs.
    const int queries = controller.preferredQueries();
    ASSERT_TRUE(waitUntilCount([&] { return controller.preferredQueries(); }, queries + 3,
                               kActivationMs));
    EXPECT_EQ(logCount("WIFI Activate result: FAILURE"), 5) << log();
    EXPECT_EQ(logCount("WIFI start Activating"), 5);
    EXPECT_NE(log().find("FAILURE, reason=33 count=5"), std::string::npos);
    EXPECT_EQ(device.failCount(), 5);
    EXPECT_EQ(device.radioMode(), 1);
    EXPECT_EQ(peers.calls("/usr/bin/wifi_mode").back(), Call{"ap"});
    EXPECT_EQ(peers.calls("/usr/sbin/SetWifiAP.sh").size(), 1u);
    // The inner search gives the place of the access point line and the outer one starts there, so
    // an activation result logged after the switch would be found.
    EXPECT_EQ(log().find("WIFI Activate result", log().find("WIFI AP Mode activated")),
              std::string::npos);

    // The loop has to notice the update before it is withdrawn, hence the wait for
    // startWaitingUpdateProfile between the two calls. Only then does the count begin again and a
    // sixth attempt follow.
    controller.setUpdatingProfile(true);
    ASSERT_TRUE(waitUntil([&] { return controller.count("startWaitingUpdateProfile(1)") >= 1; },
                          kActivationMs));
    controller.setUpdatingProfile(false);
    ASSERT_TRUE(
        waitUntil([&] { return logCount("WIFI Activate result: FAILURE") >= 6; }, kActivationMs))
        << log();
    stopDevice();
    EXPECT_NE(log().find("FAILURE, reason=33 count=1"), std::string::npos) << log();
    EXPECT_EQ(device.radioMode(), 2);
    EXPECT_EQ(config->get_active_wifi()->is_ap_mode, 0);
}

TEST_F(WifiDeviceTest, ClientJoiningItsMasterKeepsTrying) {
    profile->device[1].wificlient.mode = NW_WIFI_STATION_ONLY_OFF;
    setRole(NW_DEVMODE_CLIENT, 0, "AB-CDE-12345678");
    startDevice();
    // Six is one more than the number that turns other devices into an access point.
    ASSERT_TRUE(waitUntilCount([&] { return logCount("WIFI Activate result: FAILURE"); }, 6,
                               kActivationMs))
        << log();
    stopDevice();
    EXPECT_GE(device.failCount(), 6);
    EXPECT_EQ(logCount("reason=36"), 0);
    EXPECT_EQ(logCount("WIFI AP Mode activated"), 0);
    EXPECT_EQ(peers.uciValue("wireless.sta.ssid"), "QV3-12345678");
}

// The master's access point carries the name and key derived from its serial number.
TEST_F(WifiDeviceTest, ClientJoinsItsMastersAccessPoint) {
    ASSERT_TRUE(farEnd.startDhcpServer());
    setRole(NW_DEVMODE_CLIENT, 0, "AB-CDE-12345678");
    // The profile's own network is visible too, with the right key and a stronger signal. Joining
    // the other one shows that the client's role decides.
    peers.setVisible(
        {{"home-net", "secret-key", "02:00:00:00:00:01", 80},
         {"QV3-12345678", CWIFIDevice::masterKey("AB-CDE-12345678"), "02:00:00:00:00:02", 60}});
    startDevice();
    ASSERT_TRUE(waitActive(NW_ACTIVE_WIFI)) << log();
    // Looked at while joined: the device's stop takes the link down.
    EXPECT_EQ(peers.associated(), "QV3-12345678");
    EXPECT_EQ(peers.uciValue("wireless.sta.bssid"), "");
    EXPECT_EQ(qv_field_text(config->get_active_ip_wan()->gateway), "10.77.0.1");
    stopDevice();
}

// "station and ap intermittent" without a reachable network: station attempts, then the
// access point, then attempts again.
TEST_F(WifiDeviceTest, IntermittentModeAlternatesPhases) {
    // 300 s of station and 900 s of access point become 1 s and 3 s.
    ScopedEnv fast{"QV_TIME_SCALE", "300"};
    profile->device[1].wificlient.mode = NW_WIFI_STATION_AND_AP_INTERMITTENT;
    root.writeFile("/tmp/enable_wifi_mode_debug", "");
    startDevice();
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string text = log();
            // This line is logged when the access point phase ends. An activation found after it
            // completes the cycle of station, access point and station.
            const size_t back = text.find("Wi-Fi Mode: Intermittent: AP(");
            return back != std::string::npos &&
                   text.find("WIFI start Activating", back) != std::string::npos;
        },
        kActivationMs))
        << log();
    // The loop has ended before the log is read again, so all the positions below refer to one
    // finished text.
    stopDevice();
    const std::string text = log();
    const size_t first = text.find("Wi-Fi Mode: Intermittent: Station start at");
    // "Station(" reports the end of a station phase, unlike "Station start at", which opens one;
    // the two searches therefore find different lines.
    const size_t toAp = text.find("Wi-Fi Mode: Intermittent: Station(");
    // Searched from the end of the station phase, so an access point line from before the switch
    // would not be taken for it.
    const size_t apMode = text.find("WIFI AP Mode activated", toAp);
    const size_t toStation = text.find("Wi-Fi Mode: Intermittent: AP(");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(toAp, std::string::npos) << text;
    EXPECT_NE(text.find("), AP start at", toAp), std::string::npos);
    EXPECT_NE(text.find("), Station start at", toStation), std::string::npos);
    EXPECT_LT(first, text.find("WIFI start Activating"));
    EXPECT_LT(text.find("WIFI start Activating"), toAp);
    ASSERT_NE(apMode, std::string::npos);
    EXPECT_LT(apMode, toStation);
    // No attempt while the access point runs.
    EXPECT_EQ(text.find("WIFI start Activating", toAp),
              text.find("WIFI start Activating", toStation));
    EXPECT_NE(text.find("Wi-Fi Mode: Intermittent(AP): now("), std::string::npos);
    EXPECT_NE(text.find("Wi-Fi Mode: Intermittent(Station): now("), std::string::npos);
    // Intermittent failures do not count.
    EXPECT_EQ(device.failCount(), 0);
    EXPECT_EQ(logCount("reason=36"), 0);
}

// The survey: the name column of each line after the two headings, trimmed; a name that
// begins with a backslash or is shorter than 2 characters is left out.
TEST_F(WifiDeviceTest, SurveyListsTheNamesInOrder) {
    // Fills the name column exactly. Of the entry with "tail" added, only these 33 characters are
    // expected in the list.
    const std::string wide(33, 'w');
    peers.setSurveyText(WifiPeers::surveyHeading() +
                        WifiPeers::surveyLine("home-net", "02:00:00:00:00:01", 70) +
                        WifiPeers::surveyLine("\\x00hidden", "02:00:00:00:00:02", 10) +
                        WifiPeers::surveyLine("x", "02:00:00:00:00:03", 10) +
                        WifiPeers::surveyLine("", "02:00:00:00:00:04", 10) +
                        WifiPeers::surveyLine("my cafe", "02:00:00:00:00:05", 10) +
                        WifiPeers::surveyLine(wide + "tail", "02:00:00:00:00:06", 10) +
                        WifiPeers::surveyLine(kInjection, "02:00:00:00:00:07", 10) + "\n");
    // With no preferred device the loop does not try to join, so it does not disturb the counts of
    // iwpriv calls.
    controller.setPreferred(NW_ACTIVE_NONE);
    startDevice();
    // After the first status refresh, which reads the survey for the signal.
    ASSERT_TRUE(
        waitUntil([&] { return controller.count("onDeviceInfoUpdated(1)") == 1; }, kActivationMs));
    const size_t before = peers.calls("/usr/sbin/iwpriv").size();

    // Seven networks are surveyed and three drop out: the name with the backslash, "x" with one
    // character and the empty name. The space inside "my cafe" stays, as only the ends are
    // trimmed.
    const std::vector<std::string> expected = {"home-net", "my cafe", wide, kInjection};
    EXPECT_EQ(device.requestSiteSurvey(), 4);
    EXPECT_EQ(device.ssidList(), expected);
    const std::vector<Call> iwpriv = peers.calls("/usr/sbin/iwpriv");
    // One request takes two commands, first the one that starts the survey and then the one that
    // reads it.
    ASSERT_EQ(iwpriv.size(), before + 2);
    EXPECT_EQ(iwpriv[before], (Call{"ra0", "set", "SiteSurvey="}));
    EXPECT_EQ(iwpriv[before + 1], (Call{"ra0", "get_site_survey"}));

    // A new survey replaces the list.
    peers.setSurveyText(WifiPeers::surveyHeading() + WifiPeers::surveyLine("solo", "", 5));
    EXPECT_EQ(device.requestSiteSurvey(), 1);
    EXPECT_EQ(device.ssidList(), std::vector<std::string>{"solo"});
    EXPECT_FALSE(root.exists("/canary"));
}

// A survey the loop never runs (it does not run here): the request gives up after its
// wait, scaled like the other long waits but never below 15 s, with the names of the last
// survey (none).
TEST_F(WifiDeviceTest, UnansweredSurveyEndsAfterTheScaledWait) {
    ScopedEnv fast{"QV_TIME_SCALE", "300"};
    // Set after names has been written. The test polls this flag and reads names, a plain integer,
    // only after the join.
    std::atomic<bool> returned{false};
    int names = -1;
    std::thread request([&] {
        names = device.requestSiteSurvey();
        returned = true;
    });
    // Unscaled, the wait is 30 s: the request gives up before.
    const bool ended = waitUntil([&] { return returned.load(); }, 29000, 10);
    // Without this a request that is still waiting would hold up the join below; the failure is
    // reported after the thread has ended.
    if (!ended)
        device.stop();  // ends the wait
    request.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(names, 0);
}

// The signal: the best value of the profile's network, narrowed by its BSSID when set.
TEST_F(WifiDeviceTest, SignalIsTheBestMatchingSurveyValue) {
    peers.setSurveyText(WifiPeers::surveyHeading() +
                        WifiPeers::surveyLine("home-net", "02:00:00:00:00:01", 40) +
                        WifiPeers::surveyLine("home-net", "02:00:00:00:00:02", 90) +
                        WifiPeers::surveyLine("other", "02:00:00:00:00:03", 99));
    // A network that is not found gives -999 from the method but an empty text in the segment. The
    // first two rows differ only in the BSSID: without it the better of 40 and 90 wins, with it
    // the weaker access point is chosen. The 99 belongs to another name and must not show up.
    const struct Row {
        const char* name;
        std::string ssid, bssid;
        int signal;
        const char* segment;
    } rows[] = {
        {"BestOfTheName", "home-net", "", 90, "90"},
        {"NarrowedByBssid", "home-net", "02:00:00:00:00:01", 40, "40"},
        {"NotInRange", "away", "", -999, ""},
        {"NoSsid", "", "", -999, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setNetwork(row.ssid, "k", NW_WIFI_SECURITY_WPA2PSK, row.bssid);
        // Both calls below together cost one survey of two commands, not two surveys. Without an
        // SSID there is nothing to look for and no command is run.
        const size_t before = peers.calls("/usr/sbin/iwpriv").size();
        EXPECT_EQ(device.get_signal_strength(), row.signal);
        device.refreshStatus();
        EXPECT_EQ(qv_field_text(config->get_active_wifi()->signal), row.segment);
        EXPECT_EQ(peers.calls("/usr/sbin/iwpriv").size(), before + (row.ssid.empty() ? 0 : 2));
    }
}

}  // namespace
