// The network status segment as the daemon reads it, written by another process.
#include <QSignalSpy>
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "chargepointcontrol.h"
#include "chargepointmanager.h"
#include "networkstatus.h"
#include "protocolservice.h"
#include "qt_test_app.h"
#include "qv_process.h"
#include "qv_shm.h"
#include "recording_protocol.h"
#include "sandbox.h"

namespace {

// Gives the tests a simulator, linked into the sandbox, that writes the segment from a process of
// its own, while the test process reads it through the shm_nw accessors.
class NetworkStatusTest : public SandboxTest {
protected:
    void SetUp() override {
        root.linkProgram("/usr/bin/nwstatus_sim", testProgram("nwstatus_sim"));
    }
    // The attachment belongs to the process and not to the fixture, so without this the next test
    // would not start from the defaults.
    void TearDown() override { shm_nw_detach(); }

    // Runs the simulator to its end, so the values are in the segment when this returns. Settings
    // not named keep what an earlier call wrote, and several tests build on that. A failed
    // assertion here only leaves this helper; the test itself goes on.
    void set(std::vector<std::string> settings) {
        settings.insert(settings.begin(), "/usr/bin/nwstatus_sim");
        RunOptions options;
        options.timeout_ms = 10000;
        ASSERT_TRUE(qv_run(settings, options).ok());
    }
    // The buffer is filled with X first, so 63 of them coming back means that the accessor wrote
    // nothing, which an empty string could not show.
    std::string info(NetworkRequestInfo item) {
        char text[64];
        std::memset(text, 'X', sizeof text);
        text[63] = '\0';
        shm_nw_get_info(item, text, sizeof text);
        return text;
    }
};

TEST_F(NetworkStatusTest, DefaultsWithoutSegment) {
    EXPECT_EQ(shm_nw_is_linkup(), 0);
    EXPECT_EQ(shm_nw_is_masterup(), 0);
    EXPECT_EQ(shm_nw_master_wanport(), 13000);
    EXPECT_EQ(shm_nw_is_hide_AP_ssid(), 1);
    EXPECT_EQ(shm_nw_cellular_reconnect_interval(), 5);
    EXPECT_EQ(shm_nw_device_mode(), 0);
    EXPECT_EQ(info(NW_INFO_WAN_IP), std::string(63, 'X'));
    // Attached and detached again: the defaults return.
    ASSERT_EQ(shm_nw_attach(), 0);
    set({"device_mode=2", "master_wanport=2000"});
    EXPECT_EQ(shm_nw_master_wanport(), 2000);
    EXPECT_EQ(shm_nw_is_masterup(), 1) << "a gateway is its own master, ready or not";
    shm_nw_detach();
    EXPECT_EQ(shm_nw_master_wanport(), 13000);
    EXPECT_EQ(shm_nw_is_masterup(), 0);
}

// The link is up when the segment is ready and a device is active; in device mode 3 the master's
// address must also differ from 0.0.0.0. The master is up in mode 2 regardless, and in mode 3 only
// with the link up and active device 2 here.
TEST_F(NetworkStatusTest, LinkAndMasterRules) {
    ASSERT_EQ(shm_nw_attach(), 0);
    struct Case {
        std::vector<std::string> settings;
        int linkup;
        int masterup;
    } cases[] = {
        {{"ready=0", "active_device=1", "device_mode=1", "master_wanip=0.0.0.0"}, 0, 0},
        {{"ready=1", "active_device=0"}, 0, 0},
        {{"ready=1", "active_device=1", "device_mode=1"}, 1, 0},
        {{"ready=1", "active_device=1", "device_mode=3", "master_wanip=0.0.0.0"}, 0, 0},
        {{"ready=1", "active_device=1", "device_mode=3", "master_wanip=192.0.2.7"}, 1, 0},
        {{"ready=1", "active_device=2", "device_mode=3", "master_wanip=192.0.2.7"}, 1, 1},
        {{"ready=0", "active_device=2", "device_mode=3"}, 0, 0},
        {{"ready=0", "active_device=0", "device_mode=2"}, 0, 1},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& s : c.settings)
            trace += s + " ";
        SCOPED_TRACE(trace);
        set(c.settings);
        EXPECT_EQ(shm_nw_is_linkup(), c.linkup);
        EXPECT_EQ(shm_nw_is_masterup(), c.masterup);
    }
}

TEST_F(NetworkStatusTest, TextItemsNeedAReadySegmentAndStayBounded) {
    ASSERT_EQ(shm_nw_attach(), 0);
    set({"ready=0", "active_device=3", "ppp_local=10.64.0.9", "wanip=192.0.2.10", "maxamp=320"});
    EXPECT_EQ(info(NW_INFO_WAN_IP), std::string(63, 'X')) << "not ready: nothing copied";
    EXPECT_EQ(shm_nw_llm_maxamp(5), 320) << "other accessors ignore the ready byte";
    set({"ready=1"});
    // Active device 3 selects the ppp_local address and device 1, below, the wanip one, although
    // both were written by the first call.
    EXPECT_EQ(info(NW_INFO_WAN_IP), "10.64.0.9");
    set({"active_device=1"});
    EXPECT_EQ(info(NW_INFO_WAN_IP), "192.0.2.10");
    // An item number the accessor does not know leaves the buffer untouched.
    EXPECT_EQ(info(static_cast<NetworkRequestInfo>(29)), std::string(63, 'X'));
    set({"groupidentity=" + std::string(63, 'g')});
    char small[8];
    // Of the 63 characters stored, seven fit in front of the terminator.
    shm_nw_get_info(NW_INFO_GROUP_IDENTITY, small, sizeof small);
    EXPECT_STREQ(small, "ggggggg");
}

// Runs a whole manager against the simulated segment, with the recorder in place of the OCPP
// implementation.
class MirrorTest : public NetworkStatusTest {
protected:
    void SetUp() override {
        NetworkStatusTest::SetUp();
        // The factory and the start delay are static, so they are set before a manager is built
        // and put back afterwards for the tests that follow.
        ProtocolService::setImplementationFactory(RecordingProtocol::factory);
        ChargePointControl::setStartDelayMs(0);
    }
    void TearDown() override {
        delete manager;
        ProtocolService::setImplementationFactory(nullptr);
        ChargePointControl::setStartDelayMs(1000);
    }
    ChargePointManager* manager = nullptr;
};

TEST_F(MirrorTest, ChangesReachTheMirrorWithinASecondOrSo) {
    set({"ready=1", "active_device=1", "wanip=192.0.2.10", "modem_signal=-71", "llm_enable=1"});
    // A link that is up at start is announced once, during construction.
    manager = new ChargePointManager;
    // The spy is created after the manager, so the announcement made during construction is not
    // among its counts.
    QSignalSpy spy(manager, &ChargePointManager::networkStateChanged);
    EXPECT_EQ(networkLinkData().linkup, 1);
    EXPECT_STREQ(networkLinkData().wanip, "192.0.2.10");
    EXPECT_STREQ(networkLinkData().modem_signal, "-71");
    EXPECT_EQ(networkLinkData().llm_enable, 1);

    // A new modem signal without a change of the link is not taken over.
    set({"modem_signal=-60", "maxamp=160"});
    // The new limit arriving proves that the mirror has read the segment again; only then does the
    // old modem signal below mean anything.
    ASSERT_TRUE(processEventsUntil([] { return networkLinkData().maxamp[2] == 160; }, 3000));
    EXPECT_STREQ(networkLinkData().modem_signal, "-71");
    EXPECT_EQ(spy.count(), 0);

    // The link goes down: the signal carries it, and the modem items are refreshed.
    set({"active_device=0"});
    ASSERT_TRUE(processEventsUntil([&] { return spy.count() == 1; }, 3000));
    // Taking the entry out empties the spy, so the next wait for a count of 1 needs a new signal.
    EXPECT_EQ(spy.takeFirst().at(0).value<NetworkConnectionStatus>(), NETWORK_DOWN);
    // The -60 has been in the segment since the earlier call and comes over only now, with the
    // change of the link.
    EXPECT_STREQ(networkLinkData().modem_signal, "-60");

    // Access-point mode alone: the unchanged link state is announced again.
    set({"is_ap_mode=1", "wifi_signal=-55"});
    ASSERT_TRUE(processEventsUntil([&] { return spy.count() == 1; }, 3000));
    EXPECT_EQ(spy.takeFirst().at(0).value<NetworkConnectionStatus>(), NETWORK_DOWN);
    EXPECT_STREQ(networkLinkData().wifi_signal, "-55");
    EXPECT_EQ(networkLinkData().is_ap_mode, 1);
    // And the OCPP side heard it through the seam.
    ASSERT_TRUE(processEventsUntil(
        [] {
            // The two calls are the link going down and the access-point change, both passed on as
            // 0. They are polled for because they may arrive after the manager's own signal.
            const auto calls = RecordingProtocol::last->calls();
            return std::count(calls.begin(), calls.end(), "networkStateChanged(0)") == 2;
        },
        3000));
}

}  // namespace
