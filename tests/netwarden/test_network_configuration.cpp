// The network status segment and the configuration file together: a real segment in the
// test's IPC namespace, read at its byte offsets, real files, the real segview.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <iniparser/iniparser.h>

#include "ini_entries.h"
#include "netwarden_conf.h"
#include "network_configuration.h"
#include "qv_process.h"
#include "sandbox.h"

namespace {

// Paths as the code under test names them; root.real() maps them into the sandbox, so code outside
// the sandbox, such as ftok() or a shell script, needs the mapped form.
const char* const kConf = "/mnt/config/qv/etc/Netwarden.conf";
const char* const kUnitConf = "/mnt/config/qv/etc/unit.conf";
// These files carry no data here. They exist so that ftok() can derive the segment keys from them.
const char* const kNetKeyFile = "/dev/shm/qv-shm-netwarden";
const char* const kSndKeyFile = "/dev/shm/if_cb_shm_snd_proc";
// Ends right after the last field: kMasterWanPort at 4232 plus its 4 bytes.
constexpr size_t kNetSize = 4236;
constexpr size_t kSndSize = 79;

// Offsets in the segment.
constexpr size_t kReady = 0;
constexpr size_t kConnectivity = 4;
// Each record takes 592 bytes, so 8 + 3 * 592 = 1784 is where kState begins. Connectivity and the
// three records make up a profile of 1780 bytes.
constexpr size_t kWan = 8, kWifi = 600, kLte = 1192;  // device records
constexpr size_t kState = 1784, kStateSize = 444;
// The outside profile has the layout of the one at kConnectivity: 4 bytes of connectivity, then
// the records in the same order. 2228 + 1780 = 4008, the offset of kDevMode.
constexpr size_t kNewProfile = 2228;
// The port and the device limit are 16-bit values two bytes apart, hence u16() for them and i32()
// for the other numbers.
constexpr size_t kDevMode = 4008, kLanIp = 4012, kLanPort = 4028, kMaxDev = 4030, kMasterSn = 4032,
                 kExternalGw = 4064, kLed = 4068;
// kMaxAmp is the first of three 32-bit values at 4080, 4084 and 4088. Currents in the segment are
// in tenths, so 160 means 16.
constexpr size_t kLlmEnable = 4072, kPolicy = 4076, kMaxAmp = 4080, kFallback = 4092,
                 kChargers = 4096, kGroupId = 4100;
constexpr size_t kHideSsid = 4164, kApIface = 4168, kApLanIp = 4184;
constexpr size_t kMasterLlmIp = 4200, kMasterWanIp = 4216, kMasterWanPort = 4232;
// Offsets in a device record.
constexpr size_t kIface = 0, kLinkMode = 16, kIpAddr = 24, kNetmask = 40, kGateway = 56, kDns1 = 72,
                 kDns2 = 88, kPin = 104, kApn = 117, kApnType = 181, kPhone = 245, kUser = 261,
                 kPassword = 325, kPortFwd = 392, kTimeout = 396, kPortRange = 400,
                 kReconnect = 464, kSecurity = 468, kSsid = 472, kBssid = 504, kWifiPassword = 524,
                 kWifiMode = 588;
// In nw_state.
constexpr size_t kActiveIp = 1788, kPppLocal = 1908;

// A segment of this test's IPC namespace, attached by its key file.
uint8_t* attachRaw(const SandboxRoot& root, const char* keyFile, size_t size, bool create) {
    // ftok() works on the file's inode, so the key matches only if this is the same real file the
    // other side uses. Replacing the key file while a segment is in use would give a different
    // key.
    const std::string path = root.real(keyFile);
    // ftok() fails on a missing file, so an empty one is created first.
    if (!root.exists(keyFile))
        root.writeFile(keyFile, "");
    const key_t key = ::ftok(path.c_str(), 0);
    // Without IPC_CREAT this only finds an existing segment. It also fails when that segment is
    // smaller than the size asked for, which WithoutSegmentGettersAreEmpty uses to keep the real
    // one from being made.
    const int id = ::shmget(key, size, create ? (IPC_CREAT | 0666) : 0);
    if (id < 0)
        return nullptr;
    // shmat() reports failure as (void*)-1, not as null; the return line turns that into null so
    // that callers have one value to test.
    void* address = ::shmat(id, nullptr, 0);
    return address == reinterpret_cast<void*>(-1) ? nullptr : static_cast<uint8_t*>(address);
}

// Segments outlive the processes that use them, so each one has to be removed explicitly or it
// would stay in the namespace for a later test.
void removeRaw(const SandboxRoot& root, const char* keyFile) {
    if (!root.exists(keyFile))
        return;
    // Size 0 matches an existing segment of whatever size, including the 16-byte one of
    // WithoutSegmentGettersAreEmpty; asking for kNetSize would miss that one.
    const int id = ::shmget(::ftok(root.real(keyFile).c_str(), 0), 0, 0);
    if (id >= 0)
        ::shmctl(id, IPC_RMID, nullptr);
}

// Each test starts the configuration object in a sandbox and checks its effects from outside: raw
// bytes of the segment, entries of the saved file, and the brightness in the board's send record.
// The tests attach the segments themselves, so an error in the class's own getters cannot hide a
// wrong layout.
class NetworkConfigurationTest : public SandboxTest {
protected:
    void SetUp() override {
        // The modem entry decides the default connectivity: 1 with it, 3 without the file. It has
        // to be written before start().
        root.writeFile(kUnitConf, "[unit]\ncellular_modem = 1\n");
        root.linkProgram("/usr/bin/segview", testProgram("segview"));
    }

    void TearDown() override {
        // The instance goes first, while its segments still exist; then this fixture's own
        // mappings are detached, and last the segments are removed.
        CNetworkConfiguration::release_instance();
        for (uint8_t* address : {seg_, snd_})
            if (address)
                ::shmdt(address);
        // Starting the instance can create more segments than the tests attach, so the receive and
        // bridge keys are cleaned up too. A key file that was never made is skipped.
        for (const char* keyFile : {kNetKeyFile, kSndKeyFile, "/dev/shm/if_cb_shm_rcv_proc",
                                    "/dev/shm/if_bridge_nb_proc"})
            removeRaw(root, keyFile);
    }

    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
    // returning void.
    CNetworkConfiguration* start() {
        CNetworkConfiguration* nc = CNetworkConfiguration::get_instance();
        EXPECT_NE(nc, nullptr);
        return nc;
    }

    // Attaches on first use and without creating, so a test that gets here proves the instance
    // made the segment. The mapping is kept when a test releases and restarts the instance, which
    // relies on the restart using the same segment.
    uint8_t* seg() {
        if (!seg_)
            seg_ = attachRaw(root, kNetKeyFile, kNetSize, false);
        EXPECT_NE(seg_, nullptr);
        return seg_;
    }

    // Builds the value from single bytes, low byte first, so it needs no alignment and no
    // knowledge of the program's structs. The default current reads as 0xE8 | 0x03 << 8 = 1000.
    int32_t i32(size_t offset) {
        const uint8_t* b = seg() + offset;
        return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                    uint32_t(b[3]) << 24);
    }
    // Low byte first as well: 8080 is stored as 0x90, 0x1F.
    int u16(size_t offset) { return seg()[offset] | seg()[offset + 1] << 8; }
    // Converting to unsigned before the shift makes negative values come out as their two's
    // complement bytes.
    void putI32(size_t offset, int32_t value) {
        for (int i = 0; i < 4; ++i)
            seg()[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    }
    // A text field, read with its bound; "<unterminated>" when it has no NUL.
    std::string text(size_t offset, size_t width) {
        // memchr() stops at the field's width. Without that bound, a field lacking its NUL would
        // read on into its neighbour and the test might not notice.
        const char* p = reinterpret_cast<const char*>(seg() + offset);
        const void* nul = std::memchr(p, 0, width);
        return nul ? std::string(p) : "<unterminated>";
    }
    // Copies no terminator. This lets a test fill a field to its last byte, but for shorter values
    // the bytes behind them must already be zero.
    void putText(size_t offset, const std::string& value) {
        std::memcpy(seg() + offset, value.data(), value.size());
    }

    // The LED brightness the board was given (byte 6 of the send record).
    int boardBrightness() {
        // Not attached until a test asks; -1 stands for a missing segment, so a comparison with a
        // real brightness fails instead of crashing.
        if (!snd_)
            snd_ = attachRaw(root, kSndKeyFile, kSndSize, false);
        return snd_ ? snd_[6] : -1;
    }

    std::string fileValue(const char* entry) { return iniEntry(root.real(kConf), entry); }

    // A copy of every byte, so a comparison also catches changes in fields no test names.
    std::vector<uint8_t> snapshot() { return std::vector<uint8_t>(seg(), seg() + kNetSize); }

private:
    // Null until seg() or boardBrightness() first attaches; TearDown() detaches the ones that are
    // set.
    uint8_t* seg_ = nullptr;
    uint8_t* snd_ = nullptr;
};

TEST_F(NetworkConfigurationTest, FreshStartFillsTheSegmentWithDefaults) {
    // Left over from an earlier run: live state and an outside program's profile.
    uint8_t* before = attachRaw(root, kNetKeyFile, kNetSize, true);
    ASSERT_NE(before, nullptr);
    // A non-zero pattern, so the later check for zeros shows that the start cleared the state. A
    // newly created segment would be zero anyway and prove nothing.
    std::memset(before + kState, 0xAA, kStateSize);
    // Five bytes include the terminator, so text() can read the marker back after the start.
    std::memcpy(before + kNewProfile + 8, "eth7", 5);
    ::shmdt(before);

    // Finds the segment prepared above instead of creating one. The start must tell apart what it
    // clears, what it fills with defaults and what it leaves alone.
    CNetworkConfiguration* nc = start();
    EXPECT_EQ(nc->is_ready(), 1);
    EXPECT_EQ(seg()[kReady], 1);
    // 1 because SetUp() declares a cellular modem.
    EXPECT_EQ(i32(kConnectivity), 1);
    EXPECT_EQ(text(kWan + kIface, 16), "eth0");
    EXPECT_EQ(i32(kWan + kLinkMode), 1);
    EXPECT_EQ(text(kWan + kIpAddr, 16), "");
    EXPECT_EQ(text(kWifi + kIface, 16), "apcli0");
    EXPECT_EQ(i32(kWifi + kSecurity), 5);
    EXPECT_EQ(i32(kWifi + kWifiMode), 1);
    EXPECT_EQ(text(kLte + kIface, 16), "");  // the cellular device names it
    EXPECT_EQ(i32(kLte + kLinkMode), 0);
    EXPECT_EQ(text(kLte + kApnType, 64), "1");
    EXPECT_EQ(text(kLte + kPhone, 16), "*99#");
    EXPECT_EQ(i32(kLte + kTimeout), 3600);
    EXPECT_EQ(i32(kLte + kReconnect), 5);
    EXPECT_EQ(i32(kDevMode), 1);
    EXPECT_EQ(text(kLanIp, 16), "192.168.199.1");
    EXPECT_EQ(u16(kLanPort), 8080);
    EXPECT_EQ(u16(kMaxDev), 20);
    EXPECT_EQ(i32(kLed), 1);
    EXPECT_EQ(i32(kLlmEnable), 0);
    EXPECT_EQ(i32(kPolicy), 1);
    // One limit for each phase, 1000 tenths being a current of 100.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(i32(kMaxAmp + 4 * i), 1000);
    // 60 tenths, a fallback current of 6.0.
    EXPECT_EQ(i32(kFallback), 60);
    EXPECT_EQ(i32(kChargers), 1);
    EXPECT_EQ(text(kApIface, 16), "ra0");
    EXPECT_EQ(text(kApLanIp, 16), "192.168.100.1");
    EXPECT_EQ(text(kMasterWanIp, 16), "0.0.0.0");
    EXPECT_STREQ(nc->get_master_wanip(), "0.0.0.0");

    // The whole state block is compared, padding included, so no byte of the 0xAA fill may remain.
    const std::vector<uint8_t> state(seg() + kState, seg() + kState + kStateSize);
    EXPECT_EQ(state, std::vector<uint8_t>(kStateSize, 0));
    // The outside program owns this area, so a restart must not wipe a profile it has left there.
    EXPECT_EQ(text(kNewProfile + 8, 16), "eth7");
    // The start also hands the configured brightness on to the board, without waiting for a
    // setting to change.
    EXPECT_EQ(boardBrightness(), 1);
    // No configuration file was there before, so this value shows that the start also wrote the
    // defaults out.
    EXPECT_EQ(fileValue("wan:iface"), "eth0");
}

// segview runs as a separate process and reads the segment on its own. This catches a layout on
// which the instance and the tool disagree.
TEST_F(NetworkConfigurationTest, SegviewShowsTheDefaults) {
    start();
    RunOptions options;
    options.capture_output = true;
    // A tool that hangs fails this test after ten seconds instead of blocking the run.
    options.timeout_ms = 10000;
    const RunResult r = qv_run({"/usr/bin/segview", "SHOW", "NET"}, options);
    // Fatal, since the output of a failed run would only add a misleading text difference.
    ASSERT_TRUE(r.ok());
    // Compared byte for byte, so blanks at line ends and double line feeds count. Empty fields
    // print as nothing after their colon, and currents appear in tenths, as stored.
    EXPECT_EQ(r.output,
              "netwarden Sharmed Memory:\n"
              "ready: 1\n"
              "\nnw_state:\n"
              "\tactive_device: None(0)\n"
              "\tactive_ip_wan.ipaddr:  active_ip_wan.netmask:  active_ip_wan.gateway:\n"
              "\tactive_dns_wan.primary:  active_dns_wan.secondary:\n"
              "\tactive_ppp.ppp_iface:  active_ppp.ppp_tty:  active_ppp.ppp_pid:0  \n"
              "\tactive_ppp.ppp_local:  active_ppp.ppp_remote:\n"
              "\tactive_modem.iccid:  active_modem.imsi:  active_modem.imei:  active_modem.mnc:  \n"
              "\tactive_modem.cellid:  active_modem.meid:  active_modem.signal:  "
              "active_modem.datamode:\n"
              "\tactive_wifi.is_ap_mode:0  active_wifi.signal:  active_wifi.macaddr:\n"
              "\nnw_devmode_settings:\n"
              "\tdevice_mode: Direct(1)  master_lanip:192.168.199.1  master_lanport:8080  "
              "master_sn:  maxdev_number:20  use_external_gw:0 ledbrightness:1\n"
              "\nnw_llmmode_settings:\n"
              "\tenable:0  policy:UD(1)  maxamp:1000,1000,1000 fallback:60 groupidentity: "
              "chargernumber:1\n"
              "\nnw_wifiap_settings:\n"
              "\tiface=ra0 hide_ssid=0 wifiap_lanip=192.168.100.1\n"
              "\nmaster_wanip:0.0.0.0  master_wanport:0  master_llmip:\n\n");
}

TEST_F(NetworkConfigurationTest, WithoutCellularModemConnectivityIsWifi) {
    // Removed before start(), because the default connectivity is chosen while the instance
    // starts.
    std::remove(root.real(kUnitConf).c_str());
    start();
    EXPECT_EQ(i32(kConnectivity), 3);
    EXPECT_EQ(fileValue("connection:connectivity"), "3");
}

// The file holds currents in whole units or with one decimal, the segment in tenths. Each case
// loads a file, checks the tenths and saves, so both directions of the conversion are covered.
TEST_F(NetworkConfigurationTest, CurrentsConvertBetweenFileAndTenths) {
    struct Case {
        const char* fallbackText;
        int maxampl;
        int fallback;  // tenths
        const char* savedFallback;
    };
    // The second row needs rounding: cutting 62.999... would give 62. The last row shows that a
    // second decimal is lost, as 6.55 gives 65 and goes back to the file as 6.5.
    const Case cases[] = {
        {"6.5", 32, 65, "6.5"},
        {"6.3", 16, 63, "6.3"},  // 6.3 * 10 is 62.999... in binary
        {"10", 6, 100, "10.0"},
        {"6.55", 100, 65, "6.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fallbackText);
        // The file is read when an instance starts, so the previous one has to go before the new
        // file is written. On the first pass there is none yet.
        CNetworkConfiguration::release_instance();
        // Only two entries are given. The others must come from the defaults, which the check of
        // the second phase's 1000 confirms.
        root.writeFile(kConf, std::string("[llmmode]\nllm_fallback = ") + c.fallbackText +
                                  "\nllm_maxampl1 = " + std::to_string(c.maxampl) + "\n");
        CNetworkConfiguration* nc = start();
        EXPECT_EQ(i32(kFallback), c.fallback);
        // The file value is a whole number: 32 becomes 320 here and has to return as 32 after the
        // save, not as 32.0.
        EXPECT_EQ(i32(kMaxAmp), c.maxampl * 10);
        EXPECT_EQ(i32(kMaxAmp + 4), 1000);
        ASSERT_EQ(nc->save_settings(), 1);
        EXPECT_EQ(fileValue("llmmode:llm_fallback"), c.savedFallback);
        EXPECT_EQ(fileValue("llmmode:llm_maxampl1"), std::to_string(c.maxampl));
    }
}

// Runs each setting id from 0 to 26 through set_ipsettings() and checks the segment and the file
// after every call, so a setting stored in only one of the two fails.
TEST_F(NetworkConfigurationTest, SetIpSettingsChangesSegmentAndFile) {
    // Numbers are written as decimal text too, so that one table can hold both kinds of field.
    struct Field {
        size_t offset;
        size_t width;  // 0: i32
        std::string value;
    };
    struct Entry {
        const char* entry;
        std::string value;
    };
    struct Case {
        const char* name;
        int id;
        std::string text;
        std::vector<Field> fields;
        std::vector<Entry> entries;
    };
    // Longer than the 32-byte SSID field: 31 characters must remain, leaving room for the
    // terminator, and the file must get the same cut text.
    const std::string longSsid(40, 's');
    // Run in order on one instance: later rows start from the earlier rows' results.
    const Case cases[] = {
        {"connectivity wrong case",
         0,
         "wi-fi",
         {{kConnectivity, 0, "1"}},
         {{"connection:connectivity", "1"}}},
        {"connectivity", 0, "Wi-Fi", {{kConnectivity, 0, "3"}}, {{"connection:connectivity", "3"}}},
        {"phone number",
         1,
         "*99***1#",
         {{kLte + kPhone, 16, "*99***1#"}},
         {{"cellular:cellular_phone_number", "*99***1#"}}},
        {"apn",
         2,
         "internet.example",
         {{kLte + kApn, 64, "internet.example"}},
         {{"cellular:cellular_apn", "internet.example"}}},
        {"apn type", 3, "0", {{kLte + kApnType, 64, "0"}}, {{"cellular:cellular_apntype", "0"}}},
        {"user", 4, "me", {{kLte + kUser, 64, "me"}}, {{"cellular:cellular_username", "me"}}},
        {"cellular password",
         5,
         "cellpass",
         {{kLte + kPassword, 64, "cellpass"}},
         {{"cellular:cellular_password", "cellpass"}}},
        {"pin cut",
         6,
         "12345678901234567890",
         {{kLte + kPin, 13, "123456789012"}},
         {{"cellular:cellular_pin_code", "123456789012"}}},
        {"port forwarding",
         7,
         "1",
         {{kLte + kPortFwd, 0, "1"}},
         {{"cellular:cellular_port_forwarding", "1"}}},
        {"port range",
         8,
         "8000-8010",
         {{kLte + kPortRange, 64, "8000-8010"}},
         {{"cellular:cellular_port_range", "8000-8010"}}},
        {"timeout not a number",
         9,
         "soon",
         {{kLte + kTimeout, 0, "0"}},
         {{"cellular:cellular_timeout_receive", "0"}}},
        {"reconnect", 10, "30", {{kLte + kReconnect, 0, "30"}}, {{"cellular:reconnect", "30"}}},
        {"ssid cut",
         11,
         longSsid,
         {{kWifi + kSsid, 32, longSsid.substr(0, 31)}},
         {{"wifi:wifi_ssid", longSsid.substr(0, 31)}}},
        {"bssid",
         12,
         "00:11:22:33:44:55",
         {{kWifi + kBssid, 20, "00:11:22:33:44:55"}},
         {{"wifi:wifi_bssid", "00:11:22:33:44:55"}}},
        {"wifi password",
         13,
         "wifipass",
         {{kWifi + kWifiPassword, 64, "wifipass"}},
         {{"wifi:wifi_password", "wifipass"}}},
        {"security", 14, "WEP", {{kWifi + kSecurity, 0, "1"}}, {{"wifi:wifi_security", "1"}}},
        {"security wrong case",
         14,
         "auto",
         {{kWifi + kSecurity, 0, "1"}},
         {{"wifi:wifi_security", "1"}}},
        {"security auto", 14, "AUTO", {{kWifi + kSecurity, 0, "5"}}, {{"wifi:wifi_security", "5"}}},
        {"wifi mode",
         15,
         "station only off",
         {{kWifi + kWifiMode, 0, "0"}},
         {{"wifi:wifi_mode", "0"}}},
        {"wifi mode any case",
         15,
         "STATION ONLY ON",
         {{kWifi + kWifiMode, 0, "1"}},
         {{"wifi:wifi_mode", "1"}}},
        {"wifi mode unknown",
         15,
         "station",
         {{kWifi + kWifiMode, 0, "1"}},
         {{"wifi:wifi_mode", "1"}}},
        {"hide ssid", 16, "1", {{kHideSsid, 0, "1"}}, {{"wifiap:wifiap_hidessid", "1"}}},
        {"gateway mode",
         17,
         "2",
         {{kDevMode, 0, "2"}, {kConnectivity, 0, "4"}},
         {{"devicemode:dev_mode", "2"}, {"connection:connectivity", "4"}}},
        {"no mode",
         17,
         "0",
         {{kDevMode, 0, "0"}, {kConnectivity, 0, "4"}},
         {{"devicemode:dev_mode", "0"}, {"connection:connectivity", "4"}}},
        {"client mode",
         17,
         "3",
         {{kDevMode, 0, "3"}, {kConnectivity, 0, "3"}},
         {{"devicemode:dev_mode", "3"}, {"connection:connectivity", "3"}}},
        {"direct mode",
         17,
         "1",
         {{kDevMode, 0, "1"}, {kConnectivity, 0, "1"}},
         {{"devicemode:dev_mode", "1"}, {"connection:connectivity", "1"}}},
        {"master serial",
         18,
         "SN-0001",
         {{kMasterSn, 32, "SN-0001"}},
         {{"devicemode:master_serial", "SN-0001"}}},
        {"external gateway",
         19,
         "1",
         {{kExternalGw, 0, "1"}},
         {{"devicemode:use_external_gw", "1"}}},
        {"load management", 20, "1", {{kLlmEnable, 0, "1"}}, {{"llmmode:llm_mode", "1"}}},
        {"max current",
         21,
         "160",
         {{kMaxAmp, 0, "160"}, {kMaxAmp + 4, 0, "160"}, {kMaxAmp + 8, 0, "160"}},
         {{"llmmode:llm_maxampl1", "16"},
          {"llmmode:llm_maxampl2", "16"},
          {"llmmode:llm_maxampl3", "16"}}},
        {"fallback", 22, "65", {{kFallback, 0, "65"}}, {{"llmmode:llm_fallback", "6.5"}}},
        {"group with double quotes",
         23,
         "say \"hi\"",
         {{kGroupId, 64, "say \"hi\""}},
         {{"llmmode:llm_groupid", "say \"hi\""}}},
        {"chargers", 24, "4", {{kChargers, 0, "4"}}, {{"llmmode:llm_chargers", "4"}}},
        {"policy", 25, "2", {{kPolicy, 0, "2"}}, {{"llmmode:llm_policy", "2"}}},
        {"led brightness", 26, "3", {{kLed, 0, "3"}}, {{"connection:led_brightness", "3"}}},
    };
    // A single instance for the whole table, since several rows depend on it. The wrong-case
    // "auto" must leave the 1 set by "WEP", and mode 0 must leave the connectivity of 4 that
    // gateway mode set. A row moved or inserted can change what later rows should expect.
    CNetworkConfiguration* nc = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nc->set_ipsettings(c.id, c.text.c_str());
        for (const Field& f : c.fields) {
            SCOPED_TRACE(f.offset);
            // The width picks the reading: a text field with its bound, or a 32-bit number turned
            // into decimal text.
            EXPECT_EQ(f.width ? text(f.offset, f.width) : std::to_string(i32(f.offset)), f.value);
        }
        for (const Entry& e : c.entries)
            EXPECT_EQ(fileValue(e.entry), e.value) << e.entry;
    }
    // The last row set 3, which must have reached the board as well as the segment and the file.
    EXPECT_EQ(boardBrightness(), 3);

    // The next start loads what was saved.
    CNetworkConfiguration::release_instance();
    // The segment still holds the values from before, but FreshStartFillsTheSegmentWithDefaults
    // shows that a start fills these fields anew. The checks below therefore cover the way back
    // from the file, such as 16 to 160 and 6.5 to 65.
    start();
    EXPECT_EQ(text(kLte + kPin, 13), "123456789012");
    EXPECT_EQ(text(kGroupId, 64), "say \"hi\"");
    EXPECT_EQ(i32(kFallback), 65);
    EXPECT_EQ(i32(kMaxAmp + 8), 160);
}

TEST_F(NetworkConfigurationTest, UnknownIdsAndRefusedValuesChangeNothing) {
    CNetworkConfiguration* nc = start();
    // Gives the group a value of its own, so a refused group must leave "group-a" in place and not
    // merely an empty field.
    ASSERT_EQ(nc->set_ipsettings(IP_LLM_GROUPID, "group-a"), 1);
    // Taken after the last accepted change; the loop compares every case with this same pair of
    // segment and file.
    const std::vector<uint8_t> segmentBefore = snapshot();
    const std::string fileBefore = root.readFile(kConf);
    struct Case {
        const char* name;
        int id;
        const char* text;
    };
    // These strings must outlive the table, which keeps only pointers to their text. 64 bytes is
    // the shortest APN that is too long, as the 64-byte field needs one byte for its terminator.
    const std::string a64(64, 'a'), a120(120, 'a');
    const char* k64 = a64.c_str();
    const char* k120 = a120.c_str();
    // The first two rows are ids just outside the valid range of 0 to 26; the others are valid ids
    // with values that must be refused. An overlong APN is refused as a whole, unlike the PIN and
    // the SSID, which are cut to fit.
    const Case cases[] = {
        {"id 27", IP_SETTING_COUNT, "1"},
        {"id -1", -1, "1"},
        {"double quote and line feed", IP_LLM_GROUPID, "a\"b\nc"},
        {"line feed in an SSID", IP_WIFI_SSID, "home\n[wan]"},
        {"both quotes and a blank at the end", IP_WIFI_PASSWORD, "it's \"x\" "},
        // An APN goes between the double quotes of AT commands.
        {"APN with a quote and a command of its own", IP_CELLULAR_APN, "x\"\rAT+CFUN=0"},
        {"APN with a backslash", IP_CELLULAR_APN, "apn\\x"},
        // What every modem family takes, as long as the settings keep it.
        {"APN with a carriage return", IP_CELLULAR_APN, "apn\rx"},
        {"APN with a line feed", IP_CELLULAR_APN, "apn\nx"},
        {"APN with a delete", IP_CELLULAR_APN, "apn\x7fx"},
        {"APN with a byte of 0x80 or more", IP_CELLULAR_APN, "apn\xC3\xA9"},
        {"APN with a blank", IP_CELLULAR_APN, "inter net"},
        {"APN with a single quote", IP_CELLULAR_APN, "apn'x"},
        {"APN with a caret", IP_CELLULAR_APN, "apn^x"},
        {"APN of 64 bytes", IP_CELLULAR_APN, k64},
        {"APN of 120 bytes", IP_CELLULAR_APN, k120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checked after every call, so a failure points at the row that caused it and not at a
        // later one.
        EXPECT_EQ(nc->set_ipsettings(c.id, c.text), 0);
        EXPECT_EQ(snapshot(), segmentBefore);
        EXPECT_EQ(root.readFile(kConf), fileBefore);
    }
    // One line for each refused value, without the value.
    const std::string log = root.readFile("/mnt/config/qv/log/Netwarden.log");
    // Continuing one character past each hit counts every occurrence of the word in the log.
    size_t refusals = 0;
    for (size_t at = log.find("refused"); at != std::string::npos; at = log.find("refused", at + 1))
        ++refusals;
    // The two unknown ids are left out, since they return 0 without a refusal line: 16 rows give
    // 14 lines.
    EXPECT_EQ(refusals, std::size(cases) - 2);
    // Pieces of two refused values, a password and an APN, searched for in the whole log.
    EXPECT_EQ(log.find("it's"), std::string::npos);
    EXPECT_EQ(log.find("AT+CFUN=0"), std::string::npos);
}

#if defined(__SANITIZE_THREAD__)
// GCC defines the macro when it builds with -fsanitize=thread. The test below can only see races
// in such a build.
constexpr bool kThreadChecker = true;
#else
constexpr bool kThreadChecker = false;
#endif

// The thread checker leaves out only the stores of a setting into the segment's fields:
// a device thread that reads a field while the command worker applies a setting is no
// report, but a race on anything else the appliers touch is (here the configuration
// values, from two appliers at once).
TEST_F(NetworkConfigurationTest, ThreadCheckerLeavesOutOnlyTheSegmentStores) {
    // An ordinary build detects no race, so the second child would not end with the code 66
    // expected of it.
    if (!kThreadChecker)
        GTEST_SKIP() << "shown by a thread-checker build";
    // Makes gtest run the test binary afresh for each child instead of only forking. The children
    // start threads, which is unreliable in a fork of a process that may already have some.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CNetworkConfiguration* nc = start();
    // Points into the segment, so the reader thread below touches the very field that
    // set_ipsettings() writes.
    const nw_profile* profile = nc->get_profile();
    ASSERT_NE(profile, nullptr);
    // The permitted race. The child must end with 0, although one thread keeps reading a field
    // while the other stores 20 values into it and then applies a profile. ThreadSanitizer would
    // replace the exit code if it had reported something.
    EXPECT_EXIT(
        {
            std::atomic<bool> done{false};
            std::thread reader([&] {
                // Summing gives the reads a use. The stop flag is atomic, so it cannot cause a
                // report of its own.
                long sum = 0;
                while (!done)
                    sum += profile->device[NW_DEVICE_LTE].dialup.reconnect;
                (void)sum;
            });
            for (int i = 0; i < 20; ++i)
                nc->set_ipsettings(IP_RECONNECT, std::to_string(i).c_str());
            nc->apply_new_profile();
            done = true;
            reader.join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The counterpart: two threads apply the same setting at once and the checker must object. 66
    // is ThreadSanitizer's default exit code after a report. Without this half, a suppression that
    // hid too much would go unnoticed.
    EXPECT_EXIT(
        {
            std::thread other([&] { nc->set_ipsettings(IP_LLM_GROUPID, "group-b"); });
            nc->set_ipsettings(IP_LLM_GROUPID, "group-a");
            other.join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(66), "ThreadSanitizer: data race");
}

TEST_F(NetworkConfigurationTest, SecretsAreMaskedOnStandardError) {
    CNetworkConfiguration* nc = start();
    // Started after start(), so only the output of the four calls below is captured.
    testing::internal::CaptureStderr();
    nc->set_ipsettings(IP_CELLULAR_PASSWORD, "cellsecret");
    nc->set_ipsettings(IP_CELLULAR_PIN_CODE, "4321");
    nc->set_ipsettings(IP_WIFI_PASSWORD, "wifisecret");
    nc->set_ipsettings(IP_WIFI_SSID, "home");
    const std::string err = testing::internal::GetCapturedStderr();
    // The id stays readable and only the value is masked. The line feed in the pattern makes sure
    // nothing follows the closing bracket.
    EXPECT_NE(err.find("CNetworkConfiguration::set_ipsettings(5, ***)\n"), std::string::npos);
    EXPECT_NE(err.find("CNetworkConfiguration::set_ipsettings(6, ***)\n"), std::string::npos);
    EXPECT_NE(err.find("CNetworkConfiguration::set_ipsettings(13, ***)\n"), std::string::npos);
    // An SSID is no secret and appears in full, so masking everything would fail here.
    EXPECT_NE(err.find("CNetworkConfiguration::set_ipsettings(11, home)\n"), std::string::npos);
    // Searches the whole captured text, in case a value leaks through some line other than the
    // trace of the call.
    for (const char* secret : {"cellsecret", "4321", "wifisecret"})
        EXPECT_EQ(err.find(secret), std::string::npos) << secret;
    // The values themselves are applied.
    EXPECT_EQ(text(kLte + kPassword, 64), "cellsecret");
    EXPECT_EQ(text(kLte + kPin, 13), "4321");
    EXPECT_EQ(text(kWifi + kWifiPassword, 64), "wifisecret");
}

// Fills the outside profile byte by byte, as another program would, and checks what
// apply_new_profile() takes over, what it leaves alone, and what it does to the name server.
TEST_F(NetworkConfigurationTest, ApplyNewProfileCopiesTheOutsideProfile) {
    const std::string dnsLog = root.real("/tmp/dnsmasq-args");
    root.writeProgram("/etc/init.d/dnsmasq", "#!/bin/sh\necho \"$@\" >> '" + dnsLog + "'\n");
    struct Case {
        const char* name;
        const char* lteDns;  // primary name server of the new cellular profile
        bool dnsConfLeft;
        std::string restarts;
    };
    // With a cellular name server the existing dns.conf stays and nothing restarts. Without one
    // the file must go, followed by exactly one restart.
    const Case cases[] = {
        {"cellular name servers", "9.9.9.9", true, ""},
        {"no cellular name servers", "", false, "restart\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNetworkConfiguration::release_instance();
        // Otherwise a restart logged by one case would count for the next.
        std::remove(dnsLog.c_str());
        root.writeFile("/tmp/dnsmasq.d/dns.conf", "server=1.1.1.1\n");
        CNetworkConfiguration* nc = start();

        // The 4 skips the profile's connectivity; the records then start at 2232, 2824 and 3416.
        const size_t wan = kNewProfile + 4, wifi = kNewProfile + 4 + 592,
                     lte = kNewProfile + 4 + 2 * 592;
        // 1780 bytes, the whole profile. putText() adds no terminators, so leftovers from the
        // previous case would otherwise stick to shorter values.
        std::memset(seg() + kNewProfile, 0, 1780);
        putI32(kNewProfile, 2);
        putText(wan + kIface, "eth9");
        putI32(wan + kLinkMode, 2);
        putText(wan + kIpAddr, std::string(16, '1'));  // no terminator
        putText(wan + kNetmask, "255.255.255.0");
        putText(wan + kGateway, "10.0.0.1");
        putText(wan + kDns1, "10.0.0.2");
        putText(lte + kDns1, c.lteDns);
        putText(lte + kApn, std::string(63, 'a'));
        putText(lte + kPin, "0000");
        putI32(lte + kReconnect, 9);
        // Like "eth9" above, a name that must not be taken over: the interfaces stay those of the
        // running configuration.
        putText(wifi + kIface, "wlan9");
        putText(wifi + kSsid, std::string(32, 'S'));  // no terminator
        putI32(wifi + kSecurity, 3);
        putI32(wifi + kWifiMode, 2);

        EXPECT_EQ(nc->apply_new_profile(), 1);
        EXPECT_EQ(i32(kConnectivity), 2);
        EXPECT_EQ(text(kWan + kIface, 16), "eth0");
        EXPECT_EQ(text(kWifi + kIface, 16), "apcli0");
        EXPECT_EQ(i32(kWan + kLinkMode), 2);
        // The source has 16 digits and no terminator. The copy must keep 15 and end there, not run
        // on into the netmask.
        EXPECT_EQ(text(kWan + kIpAddr, 16), std::string(15, '1'));
        EXPECT_EQ(text(kWan + kGateway, 16), "10.0.0.1");
        EXPECT_EQ(text(kLte + kDns1, 16), c.lteDns);
        // 63 characters are the longest APN that fits with its terminator, so this one is taken
        // whole.
        EXPECT_EQ(text(kLte + kApn, 64), std::string(63, 'a'));
        EXPECT_EQ(text(kLte + kPin, 13), "0000");
        EXPECT_EQ(i32(kLte + kReconnect), 9);
        EXPECT_EQ(text(kWifi + kSsid, 32), std::string(31, 'S'));
        EXPECT_EQ(i32(kWifi + kSecurity), 3);
        EXPECT_EQ(i32(kWifi + kWifiMode), 2);

        EXPECT_EQ(root.exists("/tmp/dnsmasq.d/dns.conf"), c.dnsConfLeft);
        // In the first case the script must not run, so its log was never created and has to read
        // as empty.
        EXPECT_EQ(root.readFile("/tmp/dnsmasq-args"), c.restarts);

        // The applied profile is saved as well, with the kept interface name and the cut texts, so
        // file and segment agree.
        EXPECT_EQ(fileValue("connection:connectivity"), "2");
        EXPECT_EQ(fileValue("wan:iface"), "eth0");
        EXPECT_EQ(fileValue("wan:ipaddress"), std::string(15, '1'));
        EXPECT_EQ(fileValue("cellular:cellular_primary_dns"), c.lteDns);
        EXPECT_EQ(fileValue("wifi:wifi_ssid"), std::string(31, 'S'));
        EXPECT_EQ(fileValue("wifi:wifi_mode"), "2");
    }
}

// A new profile whose APN some modem would refuse, or longer than the settings keep: the
// APN in force stays, the rest of the profile applies.
TEST_F(NetworkConfigurationTest, ApplyNewProfileKeepsTheApnInForceForAnUnusableOne) {
    CNetworkConfiguration* nc = start();
    // An APN that can be told apart from both the default and an empty field, to show that it is
    // kept.
    ASSERT_EQ(nc->set_ipsettings(IP_CELLULAR_APN, "internet"), 1);
    const size_t lte = kNewProfile + 4 + 2 * 592;
    // The last APN fills its field completely. It must be rejected, not cut to 63 characters: a
    // shortened APN would look valid but name another network.
    for (const std::string& apn :
         {std::string("inter net"), std::string("apn'x"), std::string("apn^x"),
          std::string("apn\rx"), std::string(64, 'a')}) {
        SCOPED_TRACE(apn);
        std::memset(seg() + kNewProfile, 0, 1780);
        putI32(kNewProfile, 4);
        putText(lte + kApn, apn);  // 64 bytes: no terminator
        putText(lte + kPin, "4321");
        // Still 1, because the rest of the profile was applied; set_ipsettings() returns 0 for the
        // same values.
        EXPECT_EQ(nc->apply_new_profile(), 1);
        EXPECT_EQ(text(kLte + kApn, 64), "internet");
        EXPECT_EQ(fileValue("cellular:cellular_apn"), "internet");
        // The PIN and the connectivity come from the same profile and show that only the APN was
        // left out.
        EXPECT_EQ(text(kLte + kPin, 13), "4321");
        EXPECT_EQ(i32(kConnectivity), 4);
    }
}

TEST_F(NetworkConfigurationTest, MasterWanIpFollowsTheActiveDevice) {
    CNetworkConfiguration* nc = start();
    // Both source addresses are planted in the state block after start(), which clears that block.
    // They differ, so the result shows which one was used.
    putText(kActiveIp, std::string(16, '7'));  // no terminator
    putText(kPppLocal, "10.64.0.5");
    struct Case {
        int type;
        int result;
        std::string wanIp;
    };
    // The wired and Wi-Fi types take the active address, the cellular type the local PPP address.
    // Type 3 is unknown and must keep the previous result. Wi-Fi comes last so that its value
    // differs from the one before it.
    const Case cases[] = {
        {NW_DEVICE_WAN, 1, std::string(15, '7')},
        {NW_DEVICE_LTE, 1, "10.64.0.5"},
        {3, 0, "10.64.0.5"},
        {NW_DEVICE_WIFI, 1, std::string(15, '7')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(nc->set_master_wanip_from(c.type), c.result);
        EXPECT_EQ(text(kMasterWanIp, 16), c.wanIp);
        // Comparing with a std::string compares the text, not the pointer.
        EXPECT_EQ(nc->get_master_wanip(), c.wanIp);
    }
    EXPECT_EQ(nc->set_master_wanip("192.168.1.20.and.more"), 1);
    // Cut to 15 characters plus the terminator; the text is not checked for being an address.
    EXPECT_EQ(text(kMasterWanIp, 16), "192.168.1.20.an");
    EXPECT_EQ(nc->set_master_llmip("192.168.199.7"), 1);
    EXPECT_EQ(text(kMasterLlmIp, 16), "192.168.199.7");
    EXPECT_EQ(nc->set_master_wanport(8443), 1);
    EXPECT_EQ(i32(kMasterWanPort), 8443);
    EXPECT_EQ(nc->get_master_wanport(), 8443);
    EXPECT_EQ(nc->reset_master_wanip(), 1);
    EXPECT_EQ(text(kMasterWanIp, 16), "0.0.0.0");
    EXPECT_EQ(nc->set_active_device(NW_ACTIVE_LTE), 1);
    // The active device is the first number of the state block. It has its own numbering:
    // NW_ACTIVE_LTE is 3, while 3 was refused as a device type above.
    EXPECT_EQ(i32(kState), 3);
    EXPECT_EQ(nc->get_active_device(), 3);
}

TEST_F(NetworkConfigurationTest, WithoutSegmentGettersAreEmpty) {
    // A smaller segment under the same key: it can be neither attached nor created.
    uint8_t* blocker = attachRaw(root, kNetKeyFile, 16, true);
    // Fatal, since without the small segment the start would simply succeed and every check below
    // would fail for the wrong reason.
    ASSERT_NE(blocker, nullptr);
    ::shmdt(blocker);

    // An instance must come back even so. Callers get an object whose methods report failure, not
    // a null pointer. seg() cannot be used in this test, as attaching the full size would fail.
    CNetworkConfiguration* nc = start();
    EXPECT_EQ(nc->is_ready(), 0);
    EXPECT_EQ(nc->get_profile(), nullptr);
    EXPECT_EQ(nc->get_devmode_settings(), nullptr);
    EXPECT_EQ(nc->get_llmmode_settings(), nullptr);
    EXPECT_EQ(nc->get_wifiap_settings(), nullptr);
    EXPECT_EQ(nc->get_active_ip_wan(), nullptr);
    EXPECT_EQ(nc->get_active_dns_wan(), nullptr);
    EXPECT_EQ(nc->get_active_ppp(), nullptr);
    EXPECT_EQ(nc->get_active_wifi(), nullptr);
    EXPECT_EQ(nc->get_active_modem(), nullptr);
    EXPECT_EQ(nc->get_active_device(), 0);
    // The same text as after a reset, so callers can use the result without a null check.
    EXPECT_STREQ(nc->get_master_wanip(), "0.0.0.0");
    EXPECT_EQ(nc->get_master_wanport(), 0);
    // The setters have nowhere to store their value and report that with 0.
    EXPECT_EQ(nc->set_active_device(1), 0);
    EXPECT_EQ(nc->set_master_wanip("1.2.3.4"), 0);
    EXPECT_EQ(nc->set_master_llmip("1.2.3.4"), 0);
    EXPECT_EQ(nc->set_master_wanport(1), 0);
    EXPECT_EQ(nc->set_master_wanip_from(NW_DEVICE_WAN), 0);

    // The file holds the defaults, and nothing touches it any more.
    EXPECT_EQ(fileValue("wan:iface"), "eth0");
    // Taken once the start has written its defaults. Loading, saving, applying a profile and
    // changing a setting must then all return 0 and leave the file byte for byte the same.
    const std::string before = root.readFile(kConf);
    EXPECT_EQ(nc->load_settings(), 0);
    EXPECT_EQ(nc->save_settings(), 0);
    EXPECT_EQ(nc->apply_new_profile(), 0);
    EXPECT_EQ(nc->set_ipsettings(IP_WIFI_SSID, "home"), 0);
    EXPECT_EQ(root.readFile(kConf), before);
}

}  // namespace
