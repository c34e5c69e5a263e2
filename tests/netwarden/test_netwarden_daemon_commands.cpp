// The built netwarden daemon takes the commands of "/netwarden-msq" in a station network
// namespace whose Wi-Fi interface reaches a far end; the test owns the reply queues
// "/cgi-msq" and "/app-server-msq", as the web interface and the application server do,
// and writes the new profile into the status segment as the web interface does.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_server_message.h"
#include "inifile.h"
#include "ip_setting_id.h"
#include "ipc.h"
#include "netwarden_command.h"
#include "netwarden_daemon.h"
#include "netwarden_replies.h"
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

using Clock = std::chrono::steady_clock;

constexpr int kReplyWaitMs = 30000;
// A profile wait, the modem check, a join with its lease: far above what they take.
constexpr int kJoinWaitMs = 60000;
// The daemon's long waits are divided by this.
constexpr int kScale = 10;
// Room for a loaded machine beyond a bound the daemon keeps.
constexpr int64_t kToleranceMs = 2500;
// The profile wait of 80 pauses of 500 ms, and the survey wait of 30 s, as scaled; a sandbox
// never shortens either below 15 s.
constexpr int64_t kWaitFloorMs = 15000;
constexpr int64_t kProfileWaitMs = std::max<int64_t>(80 * 500 / kScale, kWaitFloorMs);
constexpr int64_t kSurveyWaitMs = std::max<int64_t>(30000 / kScale, kWaitFloorMs);
// SIGTERM until the exit: the quit wakes the daemon at once and its threads get 800 ms;
// with room to spare.
constexpr int kQuitMs = 1000 + kToleranceMs;

const char* const kFarSsid = "far-ap";
const char* const kFarKey = "far-ap-key";

// A type 4 answer's value (0 up, 1 down), -1 when it is no such record.
int wifiState(const std::optional<std::string>& message) {
    if (!message || message->size() != sizeof(AppServerMessage))
        return -1;
    AppServerMessage record;
    std::memcpy(&record, message->data(), sizeof(record));
    if (record.type != WIFI_CONNECT_RESULT)
        return -1;
    // Nothing but the type and the value.
    if (message->substr(4, 4) != std::string(4, '\0') ||
        message->find_first_not_of('\0', 12) != std::string::npos)
        return -1;
    return record.connectResult.result;
}

// The netwarden binary in the station namespace of a far end reached over "apcli0", with
// the board's Wi-Fi tools as stand-ins and the daemon's long waits scaled down.
class NetwardenDaemonCommandsTest : public SandboxTest {
protected:
    void SetUp() override {
        root.linkProgram("/usr/bin/segview", testProgram("segview"));
        ASSERT_TRUE(cgi.open());
        ASSERT_TRUE(appServer.open());
        ASSERT_TRUE(farEnd.ready());
        ASSERT_TRUE(farEnd.startDhcpServer());
    }

    void TearDown() override {
        if (daemon.pid() > 0)
            daemon.expectCleanEnd(SIGTERM, kQuitMs);
        removeRootSegments();
    }

    // Starts the daemon with the given settings file and waits until its Wi-Fi device has
    // left its start-up and idles as an access point (no medium for it, or it gave up).
    void start(const std::string& conf) {
        root.writeFile(kNetwardenConf, conf);
        ASSERT_TRUE(daemon.start(farEnd.stationNamespace()));
        ASSERT_TRUE(daemon.waitForLog("WIFI AP Mode activated", kJoinWaitMs)) << daemon.log();
        ASSERT_EQ(segment().ready, 1);
    }

    void send(const netwarden_command& command) {
        ASSERT_EQ(ipc_send_message(NETWARDEN_MSQ_NAME, &command, sizeof(command)), 0);
    }

    shm_netwarden_data segment() const { return segment_.copy(); }
    void writeNewProfile(const nw_profile& profile) {
        ASSERT_TRUE(segment_.writeNewProfile(profile));
    }

    // When a command was sent, and when the worker had taken it from the queue: a wait
    // within the command is at least as long as from the one and at most as from the other
    // (what came before it, such as a settings file's sync, is not counted).
    struct Sent {
        Clock::time_point at;
        Clock::time_point taken;
    };
    Sent sendTaken(const netwarden_command& command) {
        Sent sent{Clock::now(), {}};
        send(command);
        EXPECT_TRUE(waitUntil([] { return queuedCommands() == 0; }, kReplyWaitMs, 1));
        sent.taken = Clock::now();
        return sent;
    }

    void settle() { settleCommands([this] { return segment(); }, &marks_); }
    std::string scanAnswer() { return ::scanAnswer(cgi); }

    // The profile in force with the far end's network as the Wi-Fi medium.
    nw_profile farProfile() const {
        nw_profile profile = segment().profile;
        profile.connectivity = NW_CONNECTIVITY_WIFI;
        nw_wificlient_info& wifi = profile.device[NW_DEVICE_WIFI].wificlient;
        std::memset(&wifi, 0, sizeof wifi);
        std::strcpy(wifi.ssid, kFarSsid);
        std::strcpy(wifi.password, kFarKey);
        wifi.security = 3;  // WPA2PSK
        wifi.mode = 1;      // station only on
        // Interface names are not part of a new profile.
        std::strcpy(profile.device[NW_DEVICE_WIFI].iface, "bogus1");
        return profile;
    }

    int successfulJoins() const {
        return occurrences(daemon.log(), "WIFI Activate result: SUCCESS");
    }

    ScopedEnv scale{"QV_TIME_SCALE", std::to_string(kScale).c_str()};
    WifiPeers peers{root};
    WanFarEnd farEnd{root, "apcli0"};
    ReplyQueue cgi{CGI_MSQ_NAME, sizeof(WebUIResponse), 4};
    ReplyQueue appServer{APP_SERVER_MSQ_NAME, sizeof(AppServerMessage), 10};
    NetwardenDaemon daemon{root};

private:
    NetwardenSegment segment_;
    int marks_ = 0;
};

// A connectivity change alone leaves the preferred medium; the new profile the web
// interface prepared comes into force with the answer and makes the Wi-Fi join.
TEST_F(NetwardenDaemonCommandsTest, NewProfileIsAppliedAndTheWifiJoins) {
    peers.setVisible({{kFarSsid, kFarKey, "02:00:00:00:00:01", 70}});
    ASSERT_NO_FATAL_FAILURE(start("[connection]\nconnectivity = \"0\"\n"));
    EXPECT_EQ(segment().nw_state.active_device, 0);

    send(ipSetting(IP_CONNECTIVITY, "Wi-Fi"));
    settle();
    EXPECT_EQ(segment().profile.connectivity, NW_CONNECTIVITY_WIFI);
    EXPECT_EQ(confValue("connection", "connectivity"), "3");
    // A survey is taken at the start of a Wi-Fi turn, which goes on to the medium: after
    // the second answer a whole turn has passed with the setting in place.
    EXPECT_EQ(scanAnswer(), kFarSsid);
    EXPECT_EQ(scanAnswer(), kFarSsid);
    EXPECT_EQ(daemon.log().find("WIFI start Activating"), std::string::npos) << daemon.log();
    EXPECT_EQ(segment().nw_state.active_device, 0);

    writeNewProfile(farProfile());
    send(plain(APPLY_NEW_PROFILE));
    EXPECT_EQ(commandStatus(cgi.next()), "1/1");
    const shm_netwarden_data applied = segment();
    const nw_device_profile& wifi = applied.profile.device[NW_DEVICE_WIFI];
    EXPECT_EQ(applied.profile.connectivity, NW_CONNECTIVITY_WIFI);
    EXPECT_EQ(text(wifi.wificlient.ssid), kFarSsid);
    EXPECT_EQ(text(wifi.wificlient.password), kFarKey);
    EXPECT_EQ(wifi.wificlient.security, 3);
    EXPECT_EQ(text(wifi.iface), "apcli0");
    EXPECT_EQ(confValue("wifi", "wifi_ssid"), kFarSsid);
    EXPECT_EQ(confValue("wifi", "wifi_password"), kFarKey);
    EXPECT_EQ(confValue("wifi", "wifi_security"), "3");
    EXPECT_EQ(confValue("wifi", "iface"), "apcli0");

    ASSERT_TRUE(
        waitUntil([&] { return segment().nw_state.active_device == NW_ACTIVE_WIFI; }, kJoinWaitMs))
        << daemon.log();
    const shm_netwarden_data joined = segment();
    EXPECT_EQ(text(joined.nw_state.active_ip_wan.gateway), WanFarEnd::kFarAddress);
    EXPECT_EQ(text(joined.nw_state.active_ip_wan.ipaddr).rfind("10.77.0.", 0), 0u);
    EXPECT_EQ(peers.associated(), kFarSsid);
    EXPECT_EQ(peers.uciValue("wireless.sta.ssid"), kFarSsid);
    EXPECT_EQ(peers.uciValue("wireless.sta.key"), kFarKey);
    // Nothing asked for a state report.
    ASSERT_TRUE(waitUntil([&] { return successfulJoins() == 1; }, kJoinWaitMs));
    EXPECT_TRUE(appServer.drain().empty());
    EXPECT_TRUE(cgi.drain().empty());
}

// Paused devices take no survey and never wait for a profile: a survey answers the last
// names after its whole wait, a survey asked meanwhile gets no names at once, a new profile
// fails after its whole wait and is not applied. The queue keeps serving.
TEST_F(NetwardenDaemonCommandsTest, PausedDevicesNeitherSurveyNorTakeTheNewProfile) {
    peers.setVisible({{"before", "", "02:00:00:00:00:01", 60}});
    ASSERT_NO_FATAL_FAILURE(start("[connection]\nconnectivity = \"0\"\n"));
    EXPECT_EQ(scanAnswer(), "before");

    send(plain(PAUSE_DEVICES));
    settle();
    peers.setVisible({{kFarSsid, kFarKey, "02:00:00:00:00:02", 70}});
    const size_t surveysBefore = peers.calls("/usr/sbin/iwpriv").size();

    Sent sent = sendTaken(plain(GET_WIFI_SCAN_LIST));
    std::optional<std::string> reply = cgi.next();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(scanList(*reply), "before");
    EXPECT_GE(msSince(sent.at), kSurveyWaitMs);

    // The request left unserved is still pending.
    sent = sendTaken(appServerRequest(WIFI_SITE_SURVEY));
    reply = appServer.next();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(surveyNames(*reply), std::vector<std::string>{});
    EXPECT_LT(msSince(sent.taken), kSurveyWaitMs / 2) << "not answered at once";
    EXPECT_EQ(peers.calls("/usr/sbin/iwpriv").size(), surveysBefore);

    const shm_netwarden_data before = segment();
    writeNewProfile(farProfile());
    sent = sendTaken(plain(APPLY_NEW_PROFILE));
    reply = cgi.next(kProfileWaitMs + kReplyWaitMs);
    EXPECT_EQ(commandStatus(reply), "1/0");
    EXPECT_GE(msSince(sent.at), kProfileWaitMs);
    // 80 checks, none of which saw a device waiting.
    const std::string log = daemon.log();
    EXPECT_EQ(occurrences(log, "isAllDevicesWaitingUpdateProfile"), 80);
    EXPECT_EQ(occurrences(log, "isAllDevicesWaitingUpdateProfile wan=0 wifi=0 cellular=0"), 80);

    settle();
    const shm_netwarden_data after = segment();
    EXPECT_EQ(std::memcmp(&after.profile, &before.profile, sizeof(nw_profile)), 0);
    EXPECT_EQ(confValue("connection", "connectivity"), "0");
    EXPECT_EQ(confValue("wifi", "wifi_ssid"), "<missing>");
    EXPECT_EQ(after.nw_state.active_device, 0);
    EXPECT_EQ(peers.associated(), "");
    EXPECT_EQ(daemon.log().find("WIFI start Activating"), std::string::npos);
    EXPECT_TRUE(cgi.drain().empty());
    EXPECT_TRUE(appServer.drain().empty());
}

// Both askers get the names the radio's survey lists, in its order; each request runs one
// survey of the access-point radio.
TEST_F(NetwardenDaemonCommandsTest, SurveysAnswerTheVisibleNamesInOrder) {
    ASSERT_NO_FATAL_FAILURE(start("[connection]\nconnectivity = \"0\"\n"));
    const struct Row {
        const char* name;
        std::vector<std::string> names;
        std::string list;
    } rows[] = {
        {"ThreeNetworks", {"alpha", "beta", "gamma"}, "alpha,beta,gamma"},
        {"BlankInAName", {"home net", "z9"}, "home net,z9"},
        {"NoNetwork", {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<WifiPeers::Network> networks;
        for (size_t i = 0; i < row.names.size(); ++i)
            networks.push_back({row.names[i], "", "02:00:00:00:00:1" + std::to_string(i), 40});
        peers.setVisible(networks);
        const size_t surveys = peers.calls("/usr/sbin/iwpriv").size();

        EXPECT_EQ(scanAnswer(), row.list);
        send(appServerRequest(WIFI_SITE_SURVEY));
        const std::optional<std::string> reply = appServer.next();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(surveyNames(*reply), row.names);

        const auto calls = peers.calls("/usr/sbin/iwpriv");
        int started = 0;
        for (size_t i = surveys; i < calls.size(); ++i)
            started += calls[i] == std::vector<std::string>{"ra0", "set", "SiteSurvey="};
        EXPECT_EQ(started, 2);
    }
    EXPECT_TRUE(cgi.drain().empty());
    EXPECT_TRUE(appServer.drain().empty());
}

// A profile update from the application server is carried out by the Wi-Fi device: it joins
// the far end's network with the new name and key, and the application server hears once
// that the Wi-Fi came up; losing and regaining the network later tells it nothing.
TEST_F(NetwardenDaemonCommandsTest, WifiProfileUpdateJoinsAndReportsTheWifiUpOnce) {
    peers.setVisible({{kFarSsid, kFarKey, "02:00:00:00:00:01", 70}});
    // Wi-Fi is the medium and no network is set: the device gives up until an update.
    ASSERT_NO_FATAL_FAILURE(
        start("[connection]\nconnectivity = \"3\"\n[wifi]\nwifi_password = \"stale-key\"\n"));
    EXPECT_EQ(segment().nw_state.active_device, 0);

    send(profileUpdate({kFarSsid, 1, kFarKey, 1, 3}));
    EXPECT_EQ(wifiState(appServer.next(kJoinWaitMs)), 0) << daemon.log();
    // Sent once the Wi-Fi carries the WAN, on the far end's lease.
    const shm_netwarden_data s = segment();
    const nw_wificlient_info& wifi = s.profile.device[NW_DEVICE_WIFI].wificlient;
    EXPECT_EQ(s.nw_state.active_device, NW_ACTIVE_WIFI);
    EXPECT_EQ(text(s.nw_state.active_ip_wan.gateway), WanFarEnd::kFarAddress);
    EXPECT_EQ(text(wifi.ssid), kFarSsid);
    EXPECT_EQ(text(wifi.password), kFarKey);
    EXPECT_EQ(wifi.security, 3);
    EXPECT_EQ(confValue("wifi", "wifi_ssid"), kFarSsid);
    EXPECT_EQ(confValue("wifi", "wifi_password"), kFarKey);
    EXPECT_EQ(confValue("wifi", "wifi_security"), "3");
    EXPECT_EQ(peers.associated(), kFarSsid);
    EXPECT_EQ(peers.uciValue("wireless.sta.ssid"), kFarSsid);
    EXPECT_EQ(peers.uciValue("wireless.sta.key"), kFarKey);
    ASSERT_TRUE(waitUntil([&] { return successfulJoins() == 1; }, kJoinWaitMs));

    peers.leave();
    ASSERT_TRUE(waitUntil([&] { return successfulJoins() == 2; }, kJoinWaitMs)) << daemon.log();
    EXPECT_NE(daemon.log().find("WIFI connection broken."), std::string::npos);
    EXPECT_TRUE(appServer.drain().empty());
    EXPECT_TRUE(cgi.drain().empty());
}

// A device that carries the WAN tells the manager it waits before it releases the medium
// (a second's pause, then the radio's three seconds down), while the last device reports
// within its two-second turn: the update is applied and the report armed before the Wi-Fi
// goes down, so the application server hears that it went down, and nothing when it comes
// up again. At this scale the order has three quarters of a second to spare.
class NetwardenDaemonWifiDownTest : public NetwardenDaemonCommandsTest {
protected:
    ScopedEnv slower{"QV_TIME_SCALE", "2"};
};

TEST_F(NetwardenDaemonWifiDownTest, WifiProfileUpdateWhileUpReportsTheWifiDown) {
    peers.setVisible({{kFarSsid, kFarKey, "02:00:00:00:00:01", 70},
                      {"far-ap2", kFarKey, "02:00:00:00:00:02", 60}});
    root.writeFile(kNetwardenConf, "[connection]\nconnectivity = \"3\"\n[wifi]\nwifi_ssid = \"" +
                                  std::string(kFarSsid) + "\"\nwifi_password = \"" + kFarKey +
                                  "\"\nwifi_security = \"3\"\n");
    ASSERT_TRUE(daemon.start(farEnd.stationNamespace()));
    ASSERT_TRUE(daemon.waitForLog("WIFI Activate result: SUCCESS", kJoinWaitMs)) << daemon.log();
    EXPECT_EQ(segment().nw_state.active_device, NW_ACTIVE_WIFI);

    // Without a password: the stored key serves the next network.
    send(profileUpdate({"far-ap2", 0, "ignored-key", 0, 0}));
    EXPECT_EQ(wifiState(appServer.next(kJoinWaitMs)), 1) << daemon.log();
    ASSERT_TRUE(waitUntil([&] { return successfulJoins() == 2; }, kJoinWaitMs)) << daemon.log();
    const shm_netwarden_data s = segment();
    const nw_wificlient_info& wifi = s.profile.device[NW_DEVICE_WIFI].wificlient;
    EXPECT_EQ(s.nw_state.active_device, NW_ACTIVE_WIFI);
    EXPECT_EQ(text(wifi.ssid), "far-ap2");
    EXPECT_EQ(text(wifi.password), kFarKey);
    EXPECT_EQ(wifi.security, 3);
    EXPECT_EQ(peers.associated(), "far-ap2");
    EXPECT_EQ(peers.uciValue("wireless.sta.key"), kFarKey);
    EXPECT_TRUE(appServer.drain().empty());
    EXPECT_TRUE(cgi.drain().empty());
}

// The daemon in a network namespace of its own with its waits unscaled.
class NetwardenDaemonTerminateTest : public ::testing::Test {
protected:
    ScopedEnv unscaled{"QV_TIME_SCALE", nullptr};
    ReplyQueue cgi{CGI_MSQ_NAME, sizeof(WebUIResponse), 4};
    ReplyQueue appServer{APP_SERVER_MSQ_NAME, sizeof(AppServerMessage), 10};
};

// SIGTERM (and SIGINT) ends the daemon within about a second, the quit flag being polled
// once a second, also while the command worker waits for paused devices in a profile
// update or a survey: those waits end with the devices.
TEST_F(NetwardenDaemonTerminateTest, TerminateEndsTheDaemonWithinAboutASecond) {
    const struct Row {
        const char* name;
        int signal;
        std::vector<int> commands;  // sent after PAUSE_DEVICES when not empty
        const char* busy;           // in the log once the worker waits, or null
    } rows[] = {
        {"Idle", SIGTERM, {}, nullptr},
        {"IdleInterrupted", SIGINT, {}, nullptr},
        {"DuringProfileWait", SIGTERM, {APPLY_NEW_PROFILE}, "isAllDevicesWaitingUpdateProfile"},
        {"DuringSurveyWait", SIGTERM, {GET_WIFI_SCAN_LIST}, nullptr},
        {"DuringSiteSurveyWait", SIGTERM, {APP_SERVER_REQUEST}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SandboxRoot root;
        root.linkProgram("/usr/bin/segview", testProgram("segview"));
        WifiPeers peers{root};
        peers.setVisible({{"alpha", "", "02:00:00:00:00:01", 40}});
        root.writeFile(kNetwardenConf, "[connection]\nconnectivity = \"0\"\n");
        NetwardenDaemon daemon(root);
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(daemon.waitForLog("WIFI init", kReplyWaitMs)) << daemon.log();
        if (!row.commands.empty()) {
            const netwarden_command pause = plain(PAUSE_DEVICES);
            ASSERT_EQ(ipc_send_message(NETWARDEN_MSQ_NAME, &pause, sizeof pause), 0);
            for (int type : row.commands) {
                const netwarden_command command =
                    type == APP_SERVER_REQUEST ? appServerRequest(WIFI_SITE_SURVEY) : plain(type);
                ASSERT_EQ(ipc_send_message(NETWARDEN_MSQ_NAME, &command, sizeof command), 0);
            }
            // The worker has taken the last command and waits in it.
            ASSERT_TRUE(waitUntil([] { return queuedCommands() == 0; }, kReplyWaitMs));
            if (row.busy) {
                ASSERT_TRUE(daemon.waitForLog(row.busy, kReplyWaitMs)) << daemon.log();
            }
        }

        daemon.expectCleanEnd(row.signal, kQuitMs);
        cgi.drain();
        appServer.drain();
        removeRootSegments();
    }
}

}  // namespace
