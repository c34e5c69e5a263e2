// netwarden's command queue end to end: the manager runs in the test process (in a network
// namespace of its own), the test sends records to "/netwarden-msq" and owns the reply
// queues "/cgi-msq" and "/app-server-msq", as the web interface and the application server do.
#include <fcntl.h>
#include <mqueue.h>
#include <sched.h>
#include <sys/shm.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_server_message.h"
#include "inifile.h"
#include "ip_setting_id.h"
#include "ipc.h"
#include "netwarden.h"
#include "netwarden_command.h"
#include "netwarden_replies.h"
#include "network_namespace.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "shm_netwarden_data.h"
#include "text_lines.h"
#include "wait_until.h"
#include "wan_far_end.h"
#include "web_ui_response.h"
#include "wifi_peers.h"

namespace {

constexpr int kReplyWaitMs = 30000;
const char* const kLogFile = "/mnt/config/qv/log/Netwarden.log";

// A segment of the table mapped a second time, as another process sees it.
class SegmentView {
public:
    explicit SegmentView(int row) : size_(get_shm_size(row)) {
        const key_t key = ::ftok(qv_path(qv_shm_mapping[row].keyFile).c_str(), 0);
        int id = -1;
        address_ = static_cast<uint8_t*>(shmattach(key, size_, &id));
    }
    ~SegmentView() {
        if (address_)
            shmdetach(address_);
    }
    SegmentView(const SegmentView&) = delete;
    SegmentView& operator=(const SegmentView&) = delete;

    uint8_t* bytes() const { return address_; }

private:
    int size_;
    uint8_t* address_ = nullptr;
};

// A copy of the network status record, taken through a mapping of the test's own.
shm_netwarden_data snapshot(const SegmentView& view) {
    shm_netwarden_data copy;
    std::memcpy(&copy, view.bytes(), sizeof(copy));
    return copy;
}

// The settings part of the record: what commands may change.
bool sameSettings(const shm_netwarden_data& a, const shm_netwarden_data& b) {
    return std::memcmp(&a.profile, &b.profile, sizeof(a.profile)) == 0 &&
           std::memcmp(&a.nw_devmode_settings, &b.nw_devmode_settings,
                       offsetof(shm_netwarden_data, master_llmip) -
                           offsetof(shm_netwarden_data, nw_devmode_settings)) == 0;
}

std::string joined(const std::vector<std::string>& names, size_t count) {
    std::string result;
    for (size_t i = 0; i < count && i < names.size(); ++i)
        result += (i ? "," : "") + names[i];
    return result;
}

// The Wi-Fi tool's survey output listing the names.
std::string survey(const std::vector<std::string>& names) {
    std::string result = WifiPeers::surveyHeading();
    for (const std::string& name : names)
        result += WifiPeers::surveyLine(name, "02:00:00:00:00:01", 50);
    return result;
}

// The manager and its devices in this process, in a network namespace of its own, with
// the long waits scaled down.
class NetwardenCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        root.linkProgram("/usr/bin/segview", testProgram("segview"));
        ASSERT_TRUE(cgi.open());
        ASSERT_TRUE(appServer.open());
    }

    void TearDown() override {
        if (runner_.joinable()) {
            netwarden_request_quit();
            runner_.join();
        }
        // A device loop that has not ended would call into a destroyed manager: the
        // process ends it, with the manager kept.
        if (manager_ && !manager_->devicesEnded())
            kept_ = manager_.release();
        manager_.reset();
    }

    void construct() {
        manager_ = std::make_unique<CNetwarden>();
        nw_ = std::make_unique<SegmentView>(QV_SHM_NETWARDEN);
        ASSERT_NE(nw_->bytes(), nullptr);
    }
    // The manager running: commands reach it once its run() has begun, which the devices'
    // readiness shows; the cellular device of a unit without a modem never gets ready and
    // says so in the log instead. With a network namespace named, the manager and its
    // device threads run in it.
    void start(const std::string& network = "") {
        construct();
        runner_ = std::thread([this, network] {
            if (!network.empty() && !enterNetwork(network)) {
                ADD_FAILURE() << "cannot enter " << network;
                return;
            }
            manager_->run();
        });
        ASSERT_TRUE(waitUntil(
            [&] {
                return manager_->isDeviceReady(0) && manager_->isDeviceReady(1) &&
                       root.exists(kLogFile) &&
                       root.readFile(kLogFile).find("LTE modem not support") != std::string::npos;
            },
            kReplyWaitMs));
    }

    void send(const void* record, size_t length) {
        ASSERT_EQ(ipc_send_message(NETWARDEN_MSQ_NAME, record, static_cast<int>(length)), 0);
    }
    void send(const netwarden_command& command) { send(&command, sizeof(command)); }

    shm_netwarden_data segment() const { return snapshot(*nw_); }
    shm_netwarden_data& newProfileArea() const {
        return *reinterpret_cast<shm_netwarden_data*>(nw_->bytes());
    }

    void settle() { settleCommands([this] { return segment(); }, &marks_); }
    std::string scanAnswer() { return ::scanAnswer(cgi); }

    ScopedEnv scale{"QV_TIME_SCALE", "40"};
    SandboxRoot root;
    // The board's Wi-Fi tools; the survey answers with what the test sets.
    WifiPeers peers{root};
    ReplyQueue cgi{CGI_MSQ_NAME, sizeof(WebUIResponse), 4};
    ReplyQueue appServer{APP_SERVER_MSQ_NAME, sizeof(AppServerMessage), 10};
    std::unique_ptr<CNetwarden> manager_;
    std::unique_ptr<SegmentView> nw_;

private:
    std::thread runner_;
    int marks_ = 0;
    static inline CNetwarden* kept_ = nullptr;
};

// One setting per row: the segment must hold the row's change and nothing else, the file
// the row's keys.
TEST_F(NetwardenCommandsTest, SettingsChangeTheSegmentAndTheFile) {
    start();
    const SegmentView board(QV_SHM_CB_SND);  // made by segview at the start
    struct Key {
        const char* section;
        const char* key;
        std::string value;
    };
    const std::string longSsid(120, 'w');  // fills the value field: no terminator
    const struct Row {
        const char* name;
        int id;
        std::string text;
        std::function<void(shm_netwarden_data&)> change;
        std::vector<Key> keys;
    } rows[] = {
        {"ConnectivityByName",
         IP_CONNECTIVITY,
         "Cellular",
         [](shm_netwarden_data& s) { s.profile.connectivity = 4; },
         {{"connection", "connectivity", "4"}}},
        {"ConnectivityWrongCase",
         IP_CONNECTIVITY,
         "wi-fi",
         [](shm_netwarden_data&) {},
         {{"connection", "connectivity", "4"}}},
        {"ConnectivityWifi",
         IP_CONNECTIVITY,
         "Wi-Fi",
         [](shm_netwarden_data& s) { s.profile.connectivity = 3; },
         {{"connection", "connectivity", "3"}}},
        {"SecurityWep",
         IP_WIFI_SECURITY,
         "WEP",
         [](shm_netwarden_data& s) { s.profile.device[1].wificlient.security = 1; },
         {{"wifi", "wifi_security", "1"}}},
        {"SecurityAuto",
         IP_WIFI_SECURITY,
         "AUTO",
         [](shm_netwarden_data& s) { s.profile.device[1].wificlient.security = 5; },
         {{"wifi", "wifi_security", "5"}}},
        {"ModeOff",
         IP_WIFI_MODE,
         "station only off",
         [](shm_netwarden_data& s) { s.profile.device[1].wificlient.mode = 0; },
         {{"wifi", "wifi_mode", "0"}}},
        {"ModeAnyCase",
         IP_WIFI_MODE,
         "STATION ONLY ON",
         [](shm_netwarden_data& s) { s.profile.device[1].wificlient.mode = 1; },
         {{"wifi", "wifi_mode", "1"}}},
        {"GatewayMeansCellular",
         IP_DEV_MODE,
         "2",
         [](shm_netwarden_data& s) {
             s.nw_devmode_settings.device_mode = 2;
             s.profile.connectivity = 4;
         },
         {{"devicemode", "dev_mode", "2"}, {"connection", "connectivity", "4"}}},
        {"NoModeKeepsConnectivity",
         IP_DEV_MODE,
         "0",
         [](shm_netwarden_data& s) { s.nw_devmode_settings.device_mode = 0; },
         {{"devicemode", "dev_mode", "0"}, {"connection", "connectivity", "4"}}},
        {"MaxAmpsInTenths",
         IP_LLM_MAXAMPL,
         "160",
         [](shm_netwarden_data& s) {
             for (int phase = 0; phase < 3; ++phase)
                 s.nw_llmmode_settings.maxamp[phase] = 160;
         },
         {{"llmmode", "llm_maxampl1", "16"},
          {"llmmode", "llm_maxampl2", "16"},
          {"llmmode", "llm_maxampl3", "16"}}},
        {"FallbackInTenths",
         IP_LLM_FALLBACK,
         "65",
         [](shm_netwarden_data& s) { s.nw_llmmode_settings.fallback = 65; },
         {{"llmmode", "llm_fallback", "6.5"}}},
        {"LedBrightness",
         IP_LED_BRIGHTNESS,
         "3",
         [](shm_netwarden_data& s) { s.nw_devmode_settings.ledbrightness = 3; },
         {{"connection", "led_brightness", "3"}}},
        {"IdPastTheTable", IP_SETTING_COUNT, "Cellular", [](shm_netwarden_data&) {}, {}},
        {"NegativeId", -1, "Cellular", [](shm_netwarden_data&) {}, {}},
        {"OverlongText",
         IP_WIFI_SSID,
         longSsid,
         [](shm_netwarden_data& s) {
             std::memset(s.profile.device[1].wificlient.ssid, 'w', 31);
             s.profile.device[1].wificlient.ssid[31] = '\0';
         },
         {{"wifi", "wifi_ssid", std::string(31, 'w')}}},
        {"CellularPassword",
         IP_CELLULAR_PASSWORD,
         "cellpw-9137",
         [](shm_netwarden_data& s) {
             std::strcpy(s.profile.device[2].dialup.password, "cellpw-9137");
         },
         {{"cellular", "cellular_password", "cellpw-9137"}}},
        {"PinCode",
         IP_CELLULAR_PIN_CODE,
         "pin-5521",
         [](shm_netwarden_data& s) {
             std::strcpy(s.profile.device[2].dialup.pin_code, "pin-5521");
         },
         {{"cellular", "cellular_pin_code", "pin-5521"}}},
        {"WifiPassword",
         IP_WIFI_PASSWORD,
         "wifipw-7730",
         [](shm_netwarden_data& s) {
             std::strcpy(s.profile.device[1].wificlient.password, "wifipw-7730");
         },
         {{"wifi", "wifi_password", "wifipw-7730"}}},
    };
    settle();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        shm_netwarden_data expected = segment();
        row.change(expected);
        send(ipSetting(row.id, row.text));
        settle();
        shm_netwarden_data after = segment();
        std::memcpy(expected.nw_llmmode_settings.groupidentity,
                    after.nw_llmmode_settings.groupidentity,
                    sizeof(expected.nw_llmmode_settings.groupidentity));
        EXPECT_TRUE(sameSettings(after, expected));
        for (const Key& key : row.keys)
            EXPECT_EQ(confValue(key.section, key.key), key.value) << key.key;
        if (row.id == IP_LED_BRIGHTNESS) {
            // segview hands the brightness to the control board's send segment.
            ASSERT_NE(board.bytes(), nullptr);
            EXPECT_EQ(board.bytes()[6], 3);
        }
    }
    // None of the records is answered.
    EXPECT_TRUE(cgi.drain().empty());
    EXPECT_TRUE(appServer.drain().empty());

    const std::string log = root.readFile(kLogFile);
    for (int id : {IP_CELLULAR_PASSWORD, IP_CELLULAR_PIN_CODE, IP_WIFI_PASSWORD})
        EXPECT_NE(log.find("Received changeing ip_setting: " + std::to_string(id) + ", ***\n"),
                  std::string::npos)
            << id;
    for (const char* secret : {"cellpw-9137", "pin-5521", "wifipw-7730"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_NE(log.find("Received changeing ip_setting: 26, 3\n"), std::string::npos);
    EXPECT_NE(log.find("Received changeing ip_setting: 11, " + std::string(120, 'w') + "\n"),
              std::string::npos);
}

// Records that ask for nothing known, or are cut short or malformed: no answer, no change,
// and the queue keeps serving.
TEST_F(NetwardenCommandsTest, RecordsThatAskNothingChangeNothing) {
    // No medium preferred: the Wi-Fi loop idles between its turns and takes the survey at
    // the end within the request's wait.
    root.writeFile(kNetwardenConf, "[connection]\nconnectivity = \"0\"\n");
    start();
    settle();
    const shm_netwarden_data before = segment();

    std::vector<std::pair<const char*, std::string>> records;
    auto add = [&](const char* name, const netwarden_command& command, size_t length) {
        records.emplace_back(name, std::string(reinterpret_cast<const char*>(&command), length));
    };
    add("CommandSeven", plain(7), sizeof(netwarden_command));
    add("Notify", plain(NOTIFY), sizeof(netwarden_command));
    add("CommandByteSix", plain(0x106), sizeof(netwarden_command));
    add("CommandByteMax", plain(0x7fffffff), sizeof(netwarden_command));
    add("SurveyOfNoKind", appServerRequest(9), sizeof(netwarden_command));
    add("NegativeSubcommand", appServerRequest(-1), sizeof(netwarden_command));
    add("WifiConnectResultAsRequest", appServerRequest(WIFI_CONNECT_RESULT),
        sizeof(netwarden_command));
    add("IdFarOff", ipSetting(1000, "Cellular"), sizeof(netwarden_command));
    add("IdLowest", ipSetting(INT_MIN, "Cellular"), sizeof(netwarden_command));
    add("OneByte", ipSetting(IP_CONNECTIVITY, "Cellular"), 1);
    add("CommandWordOnly", ipSetting(IP_CONNECTIVITY, "Cellular"), 4);
    add("IdCutInHalf", ipSetting(IP_CONNECTIVITY, "Cellular"), 6);
    add("TextCutShort", ipSetting(IP_CONNECTIVITY, "Cellular"), 11);  // "Cel"
    std::string allOnes(sizeof(netwarden_command), '\xff');
    records.emplace_back("AllOnes", allOnes);

    for (const auto& [name, bytes] : records) {
        SCOPED_TRACE(name);
        // More records than the queue holds: each waits for room.
        ASSERT_TRUE(waitUntil(
            [] {
                const long queued = queuedCommands();
                return queued >= 0 && queued < NETWARDEN_MSQ_DEPTH;
            },
            kReplyWaitMs));
        send(bytes.data(), bytes.size());
    }
    settle();
    shm_netwarden_data after = segment();
    std::memcpy(after.nw_llmmode_settings.groupidentity, before.nw_llmmode_settings.groupidentity,
                sizeof(after.nw_llmmode_settings.groupidentity));
    EXPECT_TRUE(sameSettings(after, before));
    EXPECT_TRUE(appServer.drain().empty());
    // The first answer on the web queue is the one asked for now.
    peers.setSurveyText(survey({"alive"}));
    EXPECT_EQ(scanAnswer(), "alive");
    EXPECT_TRUE(cgi.drain().empty());
    EXPECT_EQ(manager_->preferredDevice(), 0);
    EXPECT_FALSE(manager_->isPaused());
}

// The command word's high bytes are not part of the command.
TEST_F(NetwardenCommandsTest, OnlyTheCommandWordsLowByteCounts) {
    start();
    netwarden_command command = ipSetting(IP_LLM_GROUPID, "low-byte");
    command.command = 0x7a00 | SET_IP_SETTING;
    send(command);
    EXPECT_TRUE(
        waitUntil([&] { return text(segment().nw_llmmode_settings.groupidentity) == "low-byte"; },
                  kReplyWaitMs));
}

TEST_F(NetwardenCommandsTest, BeforeRunOnlyTheProfileRequestIsAnsweredNotApplied) {
    construct();
    const shm_netwarden_data before = segment();
    send(ipSetting(IP_LLM_GROUPID, "too-early"));
    send(plain(PAUSE_DEVICES));
    send(plain(GET_WIFI_SCAN_LIST));
    send(plain(APPLY_NEW_PROFILE));
    EXPECT_EQ(commandStatus(cgi.next()), "1/0");
    EXPECT_TRUE(cgi.drain().empty());
    EXPECT_TRUE(sameSettings(segment(), before));
    EXPECT_FALSE(manager_->isPaused());
}

// A profile prepared in the segment by the web interface, with texts that fill their
// fields to the last byte.
TEST_F(NetwardenCommandsTest, NewProfileIsAppliedAndAnswered) {
    start();
    root.writeFile("/tmp/dnsmasq.d/dns.conf", "server=192.0.2.53\n");
    nw_profile& next = newProfileArea().new_profile;
    std::memset(&next, 0, sizeof(next));
    next.connectivity = 2;  // ETH
    std::strcpy(next.device[0].iface, "bogus0");
    next.device[0].link_mode = 2;
    std::strcpy(next.device[0].ip.ipaddr, "192.0.2.10");
    std::strcpy(next.device[0].ip.netmask, "255.255.255.0");
    std::strcpy(next.device[0].ip.gateway, "192.0.2.1");
    std::strcpy(next.device[0].dns.primary, "192.0.2.53");
    std::strcpy(next.device[1].iface, "bogus1");
    std::memset(next.device[1].wificlient.ssid, 'S', sizeof(next.device[1].wificlient.ssid));
    std::memset(next.device[1].wificlient.bssid, 'B', sizeof(next.device[1].wificlient.bssid));
    std::memset(next.device[1].wificlient.password, 'P',
                sizeof(next.device[1].wificlient.password));
    next.device[1].wificlient.security = 3;
    // The longest APN the settings keep (a longer one is refused).
    std::memset(next.device[2].dialup.apn, 'a', sizeof(next.device[2].dialup.apn) - 1);

    send(plain(APPLY_NEW_PROFILE));
    EXPECT_EQ(commandStatus(cgi.next()), "1/1");

    const shm_netwarden_data s = segment();
    const nw_profile& p = s.profile;
    EXPECT_EQ(p.connectivity, 2);
    EXPECT_EQ(text(p.device[0].iface), "eth0");
    EXPECT_EQ(text(p.device[1].iface), "apcli0");
    EXPECT_EQ(p.device[0].link_mode, 2);
    EXPECT_EQ(text(p.device[0].ip.ipaddr), "192.0.2.10");
    EXPECT_EQ(text(p.device[0].ip.gateway), "192.0.2.1");
    EXPECT_EQ(p.device[1].wificlient.security, 3);
    EXPECT_EQ(std::string(p.device[1].wificlient.ssid, sizeof(p.device[1].wificlient.ssid)),
              std::string(31, 'S') + '\0');
    EXPECT_EQ(text(p.device[1].wificlient.bssid), std::string(19, 'B'));
    EXPECT_EQ(text(p.device[1].wificlient.password), std::string(63, 'P'));
    EXPECT_EQ(text(p.device[2].dialup.apn), std::string(63, 'a'));
    EXPECT_EQ(confValue("wifi", "wifi_ssid"), std::string(31, 'S'));
    EXPECT_EQ(confValue("wan", "iface"), "eth0");
    EXPECT_EQ(confValue("wan", "ipaddress"), "192.0.2.10");
    EXPECT_FALSE(root.exists("/tmp/dnsmasq.d/dns.conf"));
    EXPECT_EQ(manager_->preferredDevice(), 1);  // ETHERNET
    EXPECT_FALSE(manager_->isUpdatingProfile());
    EXPECT_TRUE(cgi.drain().empty());
}

// Paused devices never wait for a profile update: the request fails after its wait, the
// profile stays, and the record queued behind it is still handled.
TEST_F(NetwardenCommandsTest, AfterPauseTheProfileRequestFailsAndLaterRecordsApply) {
    start();
    settle();
    const shm_netwarden_data before = segment();
    std::memset(&newProfileArea().new_profile, 0, sizeof(nw_profile));  // connectivity None

    send(plain(PAUSE_DEVICES));
    send(plain(APPLY_NEW_PROFILE));
    send(ipSetting(IP_LLM_GROUPID, "behind"));
    EXPECT_EQ(commandStatus(cgi.next()), "1/0");
    EXPECT_TRUE(
        waitUntil([&] { return text(segment().nw_llmmode_settings.groupidentity) == "behind"; },
                  kReplyWaitMs));

    const shm_netwarden_data after = segment();
    EXPECT_EQ(after.profile.connectivity, before.profile.connectivity);
    EXPECT_EQ(std::memcmp(&after.profile, &before.profile, sizeof(nw_profile)), 0);
    EXPECT_TRUE(manager_->isPaused());
    EXPECT_FALSE(manager_->isUpdatingProfile());
    EXPECT_EQ(manager_->preferredDevice(), 2);

    // A Wi-Fi profile update fails the same way, yet still asks for the state report.
    send(profileUpdate({"pausednet", 1, "paused-pw", 1, 0}));
    settle();
    const shm_netwarden_data unchanged = segment();
    EXPECT_EQ(std::memcmp(&unchanged.profile, &before.profile, sizeof(nw_profile)), 0);
    EXPECT_FALSE(manager_->isUpdatingProfile());
    EXPECT_TRUE(appServer.drain().empty());
    manager_->onDeviceDisconnected(1);
    const std::vector<std::string> messages = appServer.drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].substr(0, 12), std::string("\x04\0\0\0\0\0\0\0\x01\0\0\0", 12));
}

// A profile update from the application server: no answer of its own, the password only
// when given, a security index only when known; the Wi-Fi state is reported once at its
// next change.
TEST_F(NetwardenCommandsTest, WifiProfileUpdateKeepsWhatItDoesNotCarry) {
    start();
    manager_->onDeviceDisconnected(1);  // nothing armed yet
    EXPECT_TRUE(appServer.drain().empty());
    send(ipSetting(IP_WIFI_PASSWORD, "stored-pw"));
    send(ipSetting(IP_WIFI_SECURITY, "WEP"));
    settle();

    send(profileUpdate({"homenet", 0, "ignored-pw", 1, 3}));
    settle();
    shm_netwarden_data s = segment();
    EXPECT_EQ(text(s.profile.device[1].wificlient.ssid), "homenet");
    EXPECT_EQ(text(s.profile.device[1].wificlient.password), "stored-pw");
    EXPECT_EQ(s.profile.device[1].wificlient.security, 3);  // WPA2PSK
    EXPECT_EQ(confValue("wifi", "wifi_password"), "stored-pw");
    EXPECT_FALSE(manager_->isUpdatingProfile());

    send(profileUpdate({"othernet", 1, "new-pw", 1, 5}));
    settle();
    s = segment();
    EXPECT_EQ(text(s.profile.device[1].wificlient.ssid), "othernet");
    EXPECT_EQ(text(s.profile.device[1].wificlient.password), "new-pw");
    EXPECT_EQ(s.profile.device[1].wificlient.security, 3);
    EXPECT_NE(root.readFile(kLogFile).find("Unknown Wi-Fi security 5"), std::string::npos);

    send(profileUpdate({"thirdnet", 0, "", 0, 0}));
    settle();
    s = segment();
    EXPECT_EQ(text(s.profile.device[1].wificlient.ssid), "thirdnet");
    EXPECT_EQ(s.profile.device[1].wificlient.security, 3);
    EXPECT_TRUE(cgi.drain().empty());

    EXPECT_TRUE(appServer.drain().empty());
    // The Wi-Fi device's next report tells the state once.
    manager_->onDeviceDisconnected(1);
    manager_->onDeviceDisconnected(1);
    const std::vector<std::string> messages = appServer.drain();
    ASSERT_EQ(messages.size(), 1u);
    AppServerMessage state;
    ASSERT_EQ(messages[0].size(), sizeof(state));
    std::memcpy(&state, messages[0].data(), sizeof(state));
    EXPECT_EQ(state.type, WIFI_CONNECT_RESULT);
    EXPECT_EQ(state.connectResult.result, 1);
}

// The survey's names answer both askers: joined for the web interface (whole names only,
// as many as fit), one per slot for the application server (the first 64).
TEST_F(NetwardenCommandsTest, SurveyAnswersCarryTheNamesInOrder) {
    // No medium preferred: the Wi-Fi loop idles between its turns and takes each survey
    // well within the request's wait, which the test's time scale shortens.
    root.writeFile(kNetwardenConf, "[connection]\nconnectivity = \"0\"\n");
    start();
    std::vector<std::string> seventy;
    for (int i = 0; i < 70; ++i)
        seventy.push_back("net" + std::to_string(100 + i));
    std::vector<std::string> wide;  // as wide as the survey's name column: 413 fit with commas
    for (int i = 0; i < 450; ++i)
        wide.push_back(std::string(30, 'n') + std::to_string(100 + i));
    const std::vector<std::string> first413(wide.begin(), wide.begin() + 413);
    const auto plus = [&](const std::string& last) {
        std::vector<std::string> names = first413;
        names.push_back(last);
        return names;
    };
    const std::vector<std::string> first64(wide.begin(), wide.begin() + 64);
    const std::string wider = std::string(33, 'x') + "tail";
    const struct Row {
        const char* name;
        std::vector<std::string> names;
        std::string list;                // the web interface's text
        std::vector<std::string> slots;  // the application server's names
    } rows[] = {
        {"TwoNames", {"alpha", "beta"}, "alpha,beta", {"alpha", "beta"}},
        {"NoNames", {}, "", {}},
        {"SeventyNames", seventy, joined(seventy, 70),
         std::vector<std::string>(seventy.begin(), seventy.begin() + 64)},
        {"ListOverflows", wide, joined(wide, 413), first64},
        // The body's last byte holds the terminator; one byte more and the name is left out.
        {"ListFillsTheBody", plus(std::string(10, 'a')),
         joined(first413, 413) + "," + std::string(10, 'a'), first64},
        {"ListOneByteTooLong", plus(std::string(11, 'b')), joined(first413, 413), first64},
        // The survey's name column holds 33 characters.
        {"NameWiderThanTheColumn",
         {wider, "b2"},
         std::string(33, 'x') + ",b2",
         {std::string(33, 'x'), "b2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        peers.setSurveyText(survey(row.names));
        EXPECT_EQ(scanAnswer(), row.list);

        send(appServerRequest(WIFI_SITE_SURVEY));
        const std::optional<std::string> reply = appServer.next();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(surveyNames(*reply), row.slots);
    }
    EXPECT_EQ(joined(wide, 413).size(), 14041u);
    EXPECT_EQ(joined(first413, 413).size() + 11,
              static_cast<size_t>(WEB_UI_RESPONSE_BODY_SIZE - 1));
    EXPECT_GT(joined(wide, 414).size(), static_cast<size_t>(WEB_UI_RESPONSE_BODY_SIZE - 1));
    EXPECT_TRUE(cgi.drain().empty());
    EXPECT_TRUE(appServer.drain().empty());
}

// A profile update from the application server carried out by the Wi-Fi device itself:
// its stand-in tools join the far end's access point on the new network and key, and the
// application server hears once that the Wi-Fi came up. Losing and regaining the network
// later tells it nothing more.
class NetwardenWifiStateTest : public NetwardenCommandsTest {
protected:
    // A profile wait, the modem check, a join with its lease; far above what they take.
    static constexpr int kJoinWaitMs = 60000;

    void SetUp() override {
        NetwardenCommandsTest::SetUp();
        ASSERT_TRUE(farEnd.ready());
        ASSERT_TRUE(farEnd.startDhcpServer());
        peers.setVisible({{"far-ap", "far-ap-key", "02:00:00:00:00:01", 70}});
        // Wi-Fi is the medium, and no network is set yet.
        root.writeFile(kNetwardenConf, "[connection]\nconnectivity = \"3\"\n");
    }

    // Joins the device has finished reporting: its result line follows the manager's
    // handling, a message included.
    int wifiActivations() const {
        return occurrences(root.readFile(kLogFile), "WIFI Activate result: SUCCESS");
    }

    WanFarEnd farEnd{root, "apcli0"};
};

TEST_F(NetwardenWifiStateTest, ProfileUpdateIsReportedOnceWhenTheWifiComesUp) {
    start(farEnd.stationNamespace());
    // The device has tried the empty profile and given up until the next update.
    ASSERT_TRUE(waitUntil(
        [&] { return root.readFile(kLogFile).find("WIFI AP Mode activated") != std::string::npos; },
        kReplyWaitMs))
        << root.readFile(kLogFile);
    EXPECT_EQ(segment().nw_state.active_device, 0);

    send(profileUpdate({"far-ap", 1, "far-ap-key", 1, 3}));
    const std::optional<std::string> reply = appServer.next(kJoinWaitMs);
    ASSERT_TRUE(reply.has_value()) << root.readFile(kLogFile);
    ASSERT_EQ(reply->size(), sizeof(AppServerMessage));
    AppServerMessage state;
    std::memcpy(&state, reply->data(), sizeof(state));
    EXPECT_EQ(state.type, WIFI_CONNECT_RESULT);
    EXPECT_EQ(state.connectResult.result, 0);  // came up
    EXPECT_EQ(reply->find_first_not_of('\0', 12), std::string::npos);
    // Sent once the Wi-Fi carries the WAN, on the far end's lease.
    const shm_netwarden_data s = segment();
    EXPECT_EQ(s.nw_state.active_device, 2);
    EXPECT_EQ(text(s.nw_state.active_ip_wan.gateway), WanFarEnd::kFarAddress);
    EXPECT_EQ(peers.associated(), "far-ap");
    EXPECT_EQ(peers.uciValue("wireless.sta.key"), "far-ap-key");
    EXPECT_EQ(confValue("wifi", "wifi_ssid"), "far-ap");
    ASSERT_TRUE(waitUntil([&] { return wifiActivations() == 1; }, kJoinWaitMs));

    // The access point goes away for a moment and the device joins again: nothing is sent.
    peers.leave();
    ASSERT_TRUE(waitUntil([&] { return wifiActivations() >= 2; }, kJoinWaitMs))
        << root.readFile(kLogFile);
    EXPECT_NE(root.readFile(kLogFile).find("WIFI connection broken."), std::string::npos);
    EXPECT_TRUE(appServer.drain().empty());
    EXPECT_TRUE(cgi.drain().empty());
}

}  // namespace
