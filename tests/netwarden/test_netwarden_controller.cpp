// The network manager in-process: a real CNetwarden over the real segment of the test's
// IPC namespace, in a sandbox root; devices are played by the test.
#include <fcntl.h>
#include <mqueue.h>
#include <sched.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_server_message.h"
#include "netwarden.h"
#include "network_configuration.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "text_lines.h"
#include "wait_until.h"
#include "wifi_device.h"
#include "wifi_peers.h"

namespace {

// A device that keeps the loop contract and nothing else: it sleeps while the manager is
// paused and reports waiting while a profile update runs.
class LoopDevice : public CNetworkDevice {
public:
    // The controller goes to the base class, which run() reaches through controller(). The type is
    // the device's index in the manager: 0, 1 or 2.
    LoopDevice(CNetworkController* controller, int type)
        : CNetworkDevice(controller), type_(type) {}
    // Marks the type as ready in the manager, which is what startLoopDevices waits for.
    int init() override { return controller()->setDeviceReady(type_); }
    // The inner loop tests stopRequested() too, because nothing ends a pause: without that test a
    // paused device would never leave run() and TearDown would wait in vain. While paused, the
    // loop does not reach checkUpdateProfile, so the device cannot report itself as waiting.
    int run() override {
        init();
        while (!stopRequested()) {
            while (controller()->isPaused() && !stopRequested())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The short sleep, taken when there was no update to wait for, keeps the loop from
            // spinning.
            if (!checkUpdateProfile(type_))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return 0;
    }

private:
    int type_;
};

class NetwardenTest : public ::testing::Test {
protected:
    // The sandbox root and the time scale are members, so they are in place before the manager is
    // created here. The tests write through the profile and device mode pointers without checking
    // them again, which is why both are asserted.
    void SetUp() override {
        nw = std::make_unique<CNetwarden>();
        config = CNetworkConfiguration::get_instance();
        ASSERT_NE(config->get_profile(), nullptr);
        ASSERT_NE(config->get_devmode_settings(), nullptr);
    }
    // All devices are told to stop before any is waited for, so that they wind down together.
    // Their threads call into the manager, so they must have ended and been destroyed before nw is
    // reset.
    void TearDown() override {
        for (auto& device : devices)
            device->stop();
        for (auto& device : devices)
            EXPECT_TRUE(waitUntil([&] { return device->threadEnded(); }, 10000));
        devices.clear();
        nw.reset();
    }

    // Writing the field alone does not move the preferred medium; selectPreferredDevice() derives
    // it from the new connectivity.
    void setConnectivity(int connectivity) {
        config->get_profile()->connectivity = connectivity;
        nw->selectPreferredDevice();
    }
    // Only stores the values; they show their effect at the next activation. The case names below
    // give the modes: 1 direct, 2 gateway, 3 client.
    void setRole(int deviceMode, int externalGw) {
        config->get_devmode_settings()->device_mode = deviceMode;
        config->get_devmode_settings()->use_external_gw = externalGw;
    }
    // Returns once every listed device has reported ready. A failing ASSERT leaves only this
    // helper, not the test that called it.
    void startLoopDevices(const std::vector<int>& types) {
        for (int type : types) {
            devices.push_back(std::make_unique<LoopDevice>(nw.get(), type));
            ASSERT_EQ(devices.back()->startThread(), 0);
        }
        ASSERT_TRUE(waitUntil(
            [&] {
                for (int type : types)
                    if (!nw->isDeviceReady(type))
                        return false;
                return true;
            },
            10000));
    }
    // Board program that logs its arguments, one call per line.
    void placeLoggingProgram(const std::string& boardPath, const std::string& logBoardPath,
                             const std::string& extra = "") {
        // The log's real path is written into the script because the shell opens it directly. The
        // arguments are logged before the extra part runs, so a call is recorded even when that
        // part exits with a status of its own. Otherwise the program answers 0.
        root.writeProgram(boardPath, "#!/bin/sh\necho \"$*\" >> '" + root.real(logBoardPath) +
                                         "'\n" + extra + "exit 0\n");
    }

    // The order of these members matters: they are destroyed from the last to the first, so
    // devices go before the manager they point to, and the sandbox root goes last.
    SandboxRoot root;
    ScopedEnv scale{"QV_TIME_SCALE", "50"};
    std::unique_ptr<CNetwarden> nw;
    CNetworkConfiguration* config = nullptr;
    std::vector<std::unique_ptr<LoopDevice>> devices;
};

// The queue the application server owns; the manager only opens it.
class AppServerQueue {
public:
    // An old queue is unlinked first because mq_open ignores the attributes when the name already
    // exists, and stale messages would be read as new ones. O_NONBLOCK lets takeWifiStates() stop
    // at an empty queue instead of waiting.
    AppServerQueue() {
        mq_unlink(APP_SERVER_MSQ_NAME);
        mq_attr attr = {};
        attr.mq_maxmsg = 10;
        attr.mq_msgsize = sizeof(AppServerMessage);
        queue_ = mq_open(APP_SERVER_MSQ_NAME, O_RDONLY | O_CREAT | O_NONBLOCK, 0600, &attr);
        EXPECT_NE(queue_, static_cast<mqd_t>(-1)) << std::strerror(errno);
    }
    // Closing frees only the descriptor. The name must be unlinked too, or the queue would outlive
    // the test and break one that relies on there being none.
    ~AppServerQueue() {
        if (queue_ != static_cast<mqd_t>(-1))
            mq_close(queue_);
        mq_unlink(APP_SERVER_MSQ_NAME);
    }
    // The values of the queued Wi-Fi state messages, in order; other messages fail the test.
    std::vector<int> takeWifiStates() {
        std::vector<int> states;
        AppServerMessage message;
        // An empty queue makes mq_receive return -1, which ends the loop. The buffer must be at
        // least as large as the queue's message size, and both are sizeof(AppServerMessage).
        while (mq_receive(queue_, reinterpret_cast<char*>(&message), sizeof message, nullptr) ==
               static_cast<ssize_t>(sizeof message)) {
            // The message is read as raw bytes at fixed offsets, type at 0 and value at 8, so the
            // test pins the layout the receiver sees and would notice a member that moved.
            const auto* bytes = reinterpret_cast<const unsigned char*>(&message);
            int32_t type, value;
            std::memcpy(&type, bytes, 4);
            std::memcpy(&value, bytes + 8, 4);
            EXPECT_EQ(type, 4);
            bool restZero = true;
            // Bytes 4 to 7 and everything from 12 on must be zero, padding included; bytes 8 to 11
            // hold the value and are exempt.
            for (size_t i = 4; i < sizeof message; ++i)
                restZero = restZero && (bytes[i] == 0 || (i >= 8 && i < 12));
            EXPECT_TRUE(restZero) << "the message is all zero but its type and value";
            states.push_back(value);
        }
        return states;
    }

private:
    mqd_t queue_ = static_cast<mqd_t>(-1);
};

using States = std::vector<int>;

// Each connectivity's preferred medium at start, then after each failed activation.
struct FailoverCase {
    const char* name;
    int connectivity;
    int preferredAtStart;
    std::vector<std::pair<int, int>> failures;  // failing device type, preferred afterwards
};

// Devices count from 0 (Ethernet, Wi-Fi, LTE) and media from 1, with 0 for none. Under Auto the
// preference starts at Wi-Fi (2); a failure of device 1 moves it to cellular (3), a failure of
// device 0 or 2 moves it to Wi-Fi, and unknown device 7 leaves it alone. The other settings never
// move. The unknown value 9 acts as Wi-Fi, not as Auto: a failure of device 1 leaves it at 2.
TEST_F(NetwardenTest, PreferredMediumFollowsConnectivityAndFailures) {
    const FailoverCase cases[] = {
        {"Auto", 1, 2, {{1, 3}, {2, 2}, {1, 3}, {0, 2}, {1, 3}, {7, 3}}},
        {"ETH", 2, 1, {{0, 1}, {1, 1}, {2, 1}}},
        {"WiFi", 3, 2, {{1, 2}, {0, 2}, {2, 2}}},
        {"Cellular", 4, 3, {{2, 3}, {1, 3}}},
        {"None", 0, 0, {{0, 0}, {1, 0}, {2, 0}}},
        {"UnknownValue", 9, 2, {{1, 2}, {2, 2}}},
    };
    for (const FailoverCase& c : cases) {
        SCOPED_TRACE(c.name);
        setConnectivity(c.connectivity);
        EXPECT_EQ(nw->preferredDevice(), c.preferredAtStart);
        // The failures build on each other: each starts from the preference the one before it
        // left. Only a new case resets it.
        for (const auto& [failing, preferred] : c.failures) {
            SCOPED_TRACE("failing device " + std::to_string(failing));
            EXPECT_EQ(nw->onActivateFailed(failing), 0);
            EXPECT_EQ(nw->preferredDevice(), preferred);
        }
    }
}

struct ActivationCase {
    const char* name;
    int type;
    int deviceMode;
    int activeDevice;         // afterwards
    const char* masterWanip;  // afterwards
    int iptablesCalls;        // the stand-in answers every rule check with "present"
    const char* logLine;
};

// Ethernet and Wi-Fi take the master address from the active WAN settings, LTE from the PPP link.
// Both sources are filled with different addresses, so using the wrong one shows. Only LTE in the
// gateway role touches iptables, and just once: the check is answered with success, so no rule is
// appended.
TEST_F(NetwardenTest, ActivationSetsActiveMediumAddressAndGatewayRule) {
    placeLoggingProgram("/usr/sbin/iptables", "/tmp/iptables.log");
    const ActivationCase cases[] = {
        {"EthernetGateway", 0, 2, 1, "10.0.0.5", 0, "WAN (Ethernet) Activated"},
        {"WifiGateway", 1, 2, 2, "10.0.0.5", 0, "WAN (WIFI) Activated"},
        {"WifiClient", 1, 3, 2, "10.0.0.5", 0, "WAN (WIFI) Activated"},
        {"LteGateway", 2, 2, 3, "100.64.1.2", 1, "WAN (GSM/CDMA) Activated"},
        {"LteDirect", 2, 1, 3, "100.64.1.2", 0, "WAN (GSM/CDMA) Activated"},
        {"LteClient", 2, 3, 3, "100.64.1.2", 0, "WAN (GSM/CDMA) Activated"},
        {"UnknownDevice", 5, 2, 0, "0.0.0.0", 0, nullptr},
    };
    for (const ActivationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both logs are emptied for each case; otherwise calls and lines from earlier cases would
        // be counted or found here.
        root.writeFile("/tmp/iptables.log", "");
        root.writeFile("/mnt/config/qv/log/Netwarden.log", "");
        setRole(c.deviceMode, 0);
        config->set_active_device(0);
        config->reset_master_wanip();
        qv_copy_field(config->get_active_ip_wan()->ipaddr, "10.0.0.5");
        qv_copy_field(config->get_active_ppp()->ppp_local, "100.64.1.2");

        testing::internal::CaptureStderr();
        EXPECT_EQ(nw->onDeviceActivated(c.type), 0);
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(config->get_active_device(), c.activeDevice);
        EXPECT_STREQ(config->get_master_wanip(), c.masterWanip);
        EXPECT_EQ(splitLines(root.readFile("/tmp/iptables.log")).size(),
                  static_cast<size_t>(c.iptablesCalls));
        // A null logLine marks the unknown device, which is reported on stderr and not looked for
        // in the log.
        if (c.logLine) {
            EXPECT_NE(root.readFile("/mnt/config/qv/log/Netwarden.log").find(c.logLine),
                      std::string::npos);
        } else {
            EXPECT_NE(err.find("Unknown device connected !?"), std::string::npos) << err;
        }
    }
}

TEST_F(NetwardenTest, GatewayRuleIsAppendedOnlyWhenMissing) {
    // The stand-in keeps the rule table in a file: -C succeeds once -A has run.
    const std::string rule = root.real("/tmp/iptables.rule");
    // The manager's arguments begin "-t nat -C", so the operation is "$3". The check exits with
    // the result of the file test, which is 1 until an append has created the file.
    placeLoggingProgram("/usr/sbin/iptables", "/tmp/iptables.log",
                        "case \"$3\" in\n"
                        "  -C) [ -e '" +
                            rule +
                            "' ]; exit $? ;;\n"
                            "  -A) touch '" +
                            rule +
                            "' ;;\n"
                            "esac\n");
    setRole(2, 0);
    // The first activation checks, fails and appends. The disconnect makes no call, so the rule
    // stays, and the second activation finds it. That gives three logged lines, not four.
    nw->onDeviceActivated(2);
    nw->onDeviceDisconnected(2);
    nw->onDeviceActivated(2);

    const Lines expected = {
        "-t nat -C delegate_postrouting -j zone_wan_postrouting",
        "-t nat -A delegate_postrouting -j zone_wan_postrouting",
        "-t nat -C delegate_postrouting -j zone_wan_postrouting",
    };
    EXPECT_EQ(splitLines(root.readFile("/tmp/iptables.log")), expected);
}

// Arming allows one message. The next Wi-Fi event uses it up, sending 0 for an activation or 1 for
// a disconnect, and later events are silent until armed again.
TEST_F(NetwardenTest, WifiStateIsSentOncePerArmingOnWifiEventsOnly) {
    AppServerQueue queue;
    nw->onDeviceActivated(1);
    nw->onDeviceDisconnected(1);
    EXPECT_EQ(queue.takeWifiStates(), States{}) << "not armed";

    nw->armAppServerNotify();
    nw->onDeviceActivated(0);
    nw->onDeviceDisconnected(0);
    nw->onDeviceActivated(2);
    EXPECT_EQ(queue.takeWifiStates(), States{}) << "other devices do not use it up";
    nw->onDeviceActivated(1);
    EXPECT_EQ(queue.takeWifiStates(), States{0});
    nw->onDeviceDisconnected(1);
    EXPECT_EQ(queue.takeWifiStates(), States{}) << "used up by the activation";

    nw->armAppServerNotify();
    nw->onDeviceDisconnected(1);
    EXPECT_EQ(queue.takeWifiStates(), States{1}) << "sent even when no medium was active";
    nw->onDeviceActivated(1);
    EXPECT_EQ(queue.takeWifiStates(), States{});
}

// The activation happens while no queue exists, so its message is lost. The queue created
// afterwards stays empty even after a disconnect, which shows that a failed delivery is not
// retried and does not leave the manager armed.
TEST_F(NetwardenTest, WifiStateThatCannotBeDeliveredIsUsedUpAnyway) {
    nw->armAppServerNotify();
    testing::internal::CaptureStderr();
    nw->onDeviceActivated(1);  // no queue yet
    // Ends the capture and drops the text, whose content does not matter to this test.
    testing::internal::GetCapturedStderr();
    AppServerQueue queue;
    nw->onDeviceDisconnected(1);
    EXPECT_EQ(queue.takeWifiStates(), States{});
}

TEST_F(NetwardenTest, DisconnectOfAnyKnownDeviceClearsActiveMediumUnknownOneDoesNot) {
    // The address must be in place before the activation, which copies it to the master WAN
    // address.
    qv_copy_field(config->get_active_ip_wan()->ipaddr, "10.0.0.5");
    nw->onDeviceActivated(0);
    ASSERT_EQ(config->get_active_device(), 1);

    testing::internal::CaptureStderr();
    EXPECT_EQ(nw->onDeviceDisconnected(3), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown device disconnected !?"),
              std::string::npos);
    // The unknown type 3 must leave both the medium and the address as the Ethernet activation set
    // them. Type 2 below clears both, although Ethernet and not LTE was active.
    EXPECT_EQ(config->get_active_device(), 1);
    EXPECT_STREQ(config->get_master_wanip(), "10.0.0.5");

    // The report of a device that did not carry the WAN clears it all the same.
    EXPECT_EQ(nw->onDeviceDisconnected(2), 0);
    EXPECT_EQ(config->get_active_device(), 0);
    EXPECT_STREQ(config->get_master_wanip(), "0.0.0.0");
    EXPECT_NE(root.readFile("/mnt/config/qv/log/Netwarden.log").find("LTE disconnected"),
              std::string::npos);
}

// setDeviceReady returns 1 for a refused type as well as for a good one, so its result does not
// tell them apart; isDeviceReady does.
TEST_F(NetwardenTest, DeviceTypesOutsideTheTableAreRefused) {
    for (int type : {-1, 3, 1000}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(nw->setDeviceReady(type), 1);
        EXPECT_EQ(nw->isDeviceReady(type), 0);
        EXPECT_EQ(nw->startWaitingUpdateProfile(type), 0);
        EXPECT_EQ(nw->device(type), nullptr);
    }
    // Type 0 must still be unready here: the refused calls may not have marked a neighbouring
    // entry.
    EXPECT_EQ(nw->isDeviceReady(0), 0);
    EXPECT_EQ(nw->setDeviceReady(0), 1);
    EXPECT_EQ(nw->isDeviceReady(0), 1);
}

// The new profile's connectivity is 4 (Cellular); it is applied only when every device
// reported waiting.
struct ProfileWaitCase {
    const char* name;
    std::vector<int> devices;
    bool paused;
    int result;
    int connectivity;  // afterwards
    int preferred;     // afterwards
};

// applyProfile returns 1 and switches connectivity from 1 to 4, and with it the preference from 2
// to 3, only in the first case. With device 2 absent, or with all of them asleep in a pause, it
// returns 0 and the old values 1 and 2 remain.
TEST_F(NetwardenTest, NewProfileIsAppliedOnlyWhenAllDevicesWait) {
    const ProfileWaitCase cases[] = {
        {"AllDevicesWait", {0, 1, 2}, false, 1, 4, 3},
        {"CellularSilent", {0, 1}, false, 0, 1, 2},
        {"Paused", {0, 1, 2}, true, 0, 1, 2},
    };
    for (const ProfileWaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a manager whose pause was never set: nothing clears it.
        TearDown();
        // This gives the round a fresh manager; the one from the last round is left to the
        // framework's own TearDown.
        SetUp();
        setConnectivity(1);
        // The new profile is written straight into the shared segment, where applyProfile picks it
        // up. The address is looked up in every round because the manager has just been created
        // anew.
        auto* segment = static_cast<unsigned char*>(qv_shm_mapping[QV_SHM_NETWARDEN].address);
        const int32_t cellular = 4;
        std::memcpy(segment + 2228, &cellular, 4);  // new_profile.connectivity
        startLoopDevices(c.devices);
        if (c.paused)
            nw->pause();

        EXPECT_EQ(nw->applyProfile(true, 0, nullptr), c.result);
        // The update must be over after a failure too.
        EXPECT_FALSE(nw->isUpdatingProfile());
        EXPECT_EQ(config->get_profile()->connectivity, c.connectivity);
        EXPECT_EQ(nw->preferredDevice(), c.preferred);
    }
}

TEST_F(NetwardenTest, ProfileWaitCountsEveryDeviceOnce) {
    startLoopDevices({0, 1, 2});
    EXPECT_EQ(nw->waitForProfileUpdate(), 1);
    // Unlike applyProfile, waitForProfileUpdate leaves the update open when it succeeds, so every
    // direct caller has to follow it with endProfileUpdate().
    EXPECT_TRUE(nw->isUpdatingProfile()) << "the caller ends the update";
    nw->endProfileUpdate();
    const std::string log = root.readFile("/mnt/config/qv/log/Netwarden.log");
    for (const char* name : {"WAN", "WIFI", "LTE"}) {
        const std::string line = std::string(name) + " start waiting update profile";
        // The second search starts one past the first hit, so it finds only a repeat. If the line
        // is missing altogether, npos + 1 wraps to 0 and the search still finds nothing, so only
        // the first check fails.
        const size_t first = log.find(line);
        EXPECT_NE(first, std::string::npos) << line;
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << line << " logged twice";
    }
    EXPECT_NE(log.find("isAllDevicesWaitingUpdateProfile wan=1 wifi=1 cellular=1"),
              std::string::npos);
}

// No device has been started, so a result of 1 shows that a single setting does not wait for any
// of them. "ETH" is stored as connectivity 2, yet the preference stays at Wi-Fi (2) and not
// Ethernet (1), because it is not selected anew.
TEST_F(NetwardenTest, SingleSettingIsAppliedAtOnceWithoutStoppingDevices) {
    setConnectivity(1);
    EXPECT_EQ(nw->applyProfile(false, 0, "ETH"), 1);
    EXPECT_EQ(config->get_profile()->connectivity, 2);
    EXPECT_FALSE(nw->isUpdatingProfile());
    EXPECT_EQ(nw->preferredDevice(), 2) << "the preferred medium changes at the next profile only";
}

// The Wi-Fi tool's survey output listing the names.
std::string survey(const std::vector<std::string>& names) {
    // With an empty list of names the result is the heading alone.
    std::string text = WifiPeers::surveyHeading();
    for (const std::string& name : names)
        text += WifiPeers::surveyLine(name, "02:00:00:00:00:01", 50);
    return text;
}

TEST_F(NetwardenTest, DevicesKeepTheLoopContractAndAnswerSurveys) {
    // The Wi-Fi device runs the board's network tools: never in the host's namespace.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    WifiPeers peers{root};
    // The link modes are zeroed so that the 1 found for Wi-Fi below must have been set by the
    // device itself.
    config->get_profile()->device[1].link_mode = 0;
    config->get_profile()->device[2].link_mode = 0;
    // Only Ethernet is played by a LoopDevice; Wi-Fi and cellular are the manager's own devices.
    startLoopDevices({0});
    ASSERT_EQ(nw->device(1)->startThread(), 0);
    ASSERT_EQ(nw->device(2)->startThread(), 0);
    ASSERT_TRUE(waitUntil([&] { return nw->isDeviceReady(1); }, 10000));
    EXPECT_EQ(config->get_profile()->device[1].link_mode, 1);
    // Without a cellular modem in the unit the cellular loop idles, never ready, but it
    // still answers profile updates.
    ASSERT_TRUE(waitUntil(
        [&] {
            // The file is tested for first because the log may not have been written yet when
            // polling starts.
            return root.exists("/mnt/config/qv/log/Netwarden.log") &&
                   root.readFile("/mnt/config/qv/log/Netwarden.log")
                           .find("LTE modem not support") != std::string::npos;
        },
        10000));
    EXPECT_FALSE(nw->isDeviceReady(2));

    // A result of 1 needs all three devices to wait, including the cellular one that never became
    // ready: readiness is no condition for taking part in an update.
    EXPECT_EQ(nw->waitForProfileUpdate(), 1);
    nw->endProfileUpdate();

    auto* wifi = static_cast<CWIFIDevice*>(nw->device(1));
    // Four networks are listed but the nameless one is left out, so the request returns 3. "home
    // net" shows that a space within a name survives.
    peers.setSurveyText(survey({"alpha", "", "beta", "home net"}));
    EXPECT_EQ(wifi->requestSiteSurvey(), 3);
    EXPECT_EQ(wifi->ssidList(), (std::vector<std::string>{"alpha", "beta", "home net"}));

    // A paused loop never runs the survey: the previous names stay, and the request stays
    // pending, so the next one is answered at once with none.
    nw->pause();
    peers.setSurveyText(survey({"gamma"}));
    EXPECT_EQ(wifi->requestSiteSurvey(), 3);
    // Returning 0 does not empty the list: the names from the last completed survey are still
    // there afterwards.
    EXPECT_EQ(wifi->requestSiteSurvey(), 0);
    EXPECT_EQ(wifi->ssidList(), (std::vector<std::string>{"alpha", "beta", "home net"}));
    EXPECT_EQ(config->get_active_device(), 0) << "no medium is preferred";
}

// The first survey fills the list with "alpha", so the final check shows that an empty result
// clears old names. Empty output and headings without networks are separate cases for the parser,
// and both must count as none.
TEST_F(NetwardenTest, EmptySurveyMeansNoNetworks) {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    WifiPeers peers{root};
    ASSERT_EQ(nw->device(1)->startThread(), 0);
    auto* wifi = static_cast<CWIFIDevice*>(nw->device(1));
    peers.setSurveyText(survey({"alpha"}));
    EXPECT_EQ(wifi->requestSiteSurvey(), 1);
    peers.setSurveyText("");
    EXPECT_EQ(wifi->requestSiteSurvey(), 0);
    peers.setVisible({});  // the headings only
    EXPECT_EQ(wifi->requestSiteSurvey(), 0);
    EXPECT_TRUE(wifi->ssidList().empty());
}

}  // namespace
