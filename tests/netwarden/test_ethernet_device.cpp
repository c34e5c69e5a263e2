// The Ethernet device on a real link: a veth pair between a station and a far namespace,
// Debian's dnsmasq on the far side, busybox's udhcpc as the DHCP client. The device runs
// its loop on a thread of the station namespace beside a stand-in network manager; the
// checks read the segment, the log and what ip(8) shows.
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ethernet_device.h"
#include "network_configuration.h"
#include "network_namespace.h"
#include "qv_string.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "text_lines.h"
#include "wait_until.h"
#include "wan_far_end.h"

namespace {

// A lease, link detection and the loop's turns; far above what any of them takes.
constexpr int kActivationMs = 30000;
// Bounds the waits where the device only has to notice a change, so no lease has to be obtained
// within it.
constexpr int kReactionMs = 5000;

// Holds a running device and what it needs. The tests write profile fields before startDevice
// only; while the loop runs they steer the device through the controller and the far end.
class EthernetDeviceTest : public SandboxTest {
protected:
    // Sets the common start: Ethernet connectivity, DHCP, Ethernet preferred. A failed assertion
    // here skips the test body, but TearDown still runs, so it has to cope with a half-built
    // fixture.
    void SetUp() override {
        ASSERT_TRUE(farEnd.ready());
        config = CNetworkConfiguration::get_instance();
        profile = config->get_profile();
        ASSERT_NE(profile, nullptr);
        ASSERT_EQ(qv_field_text(profile->device[0].iface), "eth0");
        profile->connectivity = NW_CONNECTIVITY_ETH;
        profile->device[0].link_mode = NW_LINK_DHCP;
        controller.setPreferred(NW_ACTIVE_ETHERNET);
        // A new thread begins in the network namespace of the thread that creates it, so the
        // station has to be entered before startDevice creates the loop thread.
        station = std::make_unique<ThreadInNetwork>(farEnd.stationNamespace());
        ASSERT_TRUE(station->entered());
    }

    // The order matters: the loop is joined first, so no device code runs any more when the
    // station and the configuration instance go.
    void TearDown() override {
        stopDevice();
        station.reset();
        CNetworkConfiguration::release_instance();
    }

    void startDevice() {
        // run() occupies its thread until stop() is called, which leaves the test thread free to
        // change conditions and poll.
        loop = std::thread([this] { device.run(); });
    }

    // Also works when startDevice was never called, as in the failure tests: the
    // default-constructed thread is not joinable and the join is skipped. A thread still joinable
    // at destruction would terminate the whole test program.
    void stopDevice() {
        device.stop();
        if (loop.joinable())
            loop.join();
    }

    // Writes both fields, so an empty string clears a name server instead of keeping an earlier
    // one.
    void setDns(const char* primary, const char* secondary) {
        qv_copy_field(profile->device[0].dns.primary, primary);
        qv_copy_field(profile->device[0].dns.secondary, secondary);
    }

    // Polls the controller's value every 10 ms, then reads the segment just once. A segment that
    // disagrees at that moment gives false, as a timeout does.
    bool waitActive(int expected, int timeout_ms = kActivationMs) {
        // The controller's copy first: then what the device thread wrote is visible here.
        return waitUntil([&] { return controller.activeDevice() == expected; }, timeout_ms, 10) &&
               controller.segmentActiveDevice() == expected;
    }

    std::string log() const { return root.readFile("/mnt/config/qv/log/Netwarden.log"); }
    // Counts over the whole log of the test, so after a second activation its line is expected
    // twice, not once.
    int logCount(const std::string& line) const { return occurrences(log(), line); }

    // Declared first so that the variable is set before the far end, the controller and the device
    // are constructed, and outlives them.
    ScopedEnv scale{"QV_TIME_SCALE", "5"};
    WanFarEnd farEnd{root};
    TestNetworkController controller;
    // Keeps a pointer to the controller, which is therefore declared before it and destroyed after
    // it.
    CEthernetDevice device{&controller};
    CNetworkConfiguration* config = nullptr;
    nw_profile* profile = nullptr;
    // Held by pointer because it must begin within SetUp and end within TearDown, not with the
    // fixture's lifetime.
    std::unique_ptr<ThreadInNetwork> station;
    std::thread loop;
};

// How the WAN gets its address and which name servers end up in use.
struct ActivationCase {
    // Becomes part of the test's name, so it may hold only letters and digits and must be unique
    // in its table.
    const char* name;
    int linkMode;
    const char* dnsPrimary;  // configured name servers
    const char* dnsSecondary;
    bool leased;  // the address comes from the DHCP server's range
    const char* activePrimary;
    const char* activeSecondary;
    const char* dnsConf;  // expected "/tmp/dnsmasq.d/dns.conf", null when none is written
};

const ActivationCase kActivationCases[] = {
    {"DhcpTakesTheServersNameServers", NW_LINK_DHCP, "", "", true, "10.77.0.1", "10.77.0.53",
     nullptr},
    {"DhcpWithConfiguredNameServers", NW_LINK_DHCP, "10.77.0.7", "10.77.0.8", true, "10.77.0.7",
     "10.77.0.8", "no-resolv\nserver=10.77.0.7\nserver=10.77.0.8\n"},
    {"FixIpWithOneNameServer", NW_LINK_FIXIP, "10.77.0.1", "", false, "10.77.0.1", "",
     "no-resolv\nserver=10.77.0.1\n"},
    {"FixIpWithoutNameServers", NW_LINK_FIXIP, "", "", false, "", "", nullptr},
};

// GoogleTest finds this by argument type and prints the case's name in failures instead of the
// bytes of the struct.
void PrintTo(const ActivationCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds the parameter through WithParamInterface, because TestWithParam would bring in a second
// Test base beside the fixture's own.
class EthernetActivationTest : public EthernetDeviceTest,
                               public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(EthernetActivationTest, ActiveItemsMatchTheInterface) {
    const ActivationCase& c = GetParam();
    // Runs in the fixed-address cases too, so there the missing DHCP run comes from the link mode
    // and not from a missing server.
    ASSERT_TRUE(farEnd.startDhcpServer({"10.77.0.1", "10.77.0.53"}));
    profile->device[0].link_mode = c.linkMode;
    qv_copy_field(profile->device[0].ip.ipaddr, "10.77.0.20");
    qv_copy_field(profile->device[0].ip.netmask, "255.255.255.0");
    qv_copy_field(profile->device[0].ip.gateway, "10.77.0.1");
    setDns(c.dnsPrimary, c.dnsSecondary);

    startDevice();
    ASSERT_TRUE(waitActive(1)) << log();

    const nw_ip_info* ip = config->get_active_ip_wan();
    const std::string address = qv_field_text(ip->ipaddr);
    if (c.leased) {
        EXPECT_EQ(address.rfind("10.77.0.1", 0), 0u) << address;  // 10.77.0.100..150
        EXPECT_NE(address, "10.77.0.1");
        // One killall of udhcpc is recorded for one DHCP run, so this also shows that the first
        // attempt got the lease.
        EXPECT_EQ(farEnd.killallCalls(), std::vector<std::string>{"udhcpc"});
    } else {
        EXPECT_EQ(address, "10.77.0.20");
        EXPECT_TRUE(farEnd.killallCalls().empty());
    }
    // Compares the recorded address with what the interface really carries; the /24 is the netmask
    // 255.255.255.0.
    EXPECT_EQ(addressShown(farEnd.stationIp({"-o", "-4", "addr", "show", "dev", "eth0"})),
              address + "/24");
    EXPECT_EQ(qv_field_text(ip->netmask), "255.255.255.0");
    EXPECT_EQ(qv_field_text(ip->gateway), "10.77.0.1");
    EXPECT_NE(farEnd.stationIp({"-4", "route", "show", "default"}).find("via 10.77.0.1 dev eth0"),
              std::string::npos);
    EXPECT_EQ(std::string(config->get_master_wanip()), address);

    const nw_dns_info* dns = config->get_active_dns_wan();
    EXPECT_EQ(qv_field_text(dns->primary), c.activePrimary);
    EXPECT_EQ(qv_field_text(dns->secondary), c.activeSecondary);
    if (c.dnsConf) {
        EXPECT_EQ(root.readFile("/tmp/dnsmasq.d/dns.conf"), c.dnsConf);
        // Writing the file has to go with exactly one restart of dnsmasq; without a file no
        // restart is expected.
        EXPECT_EQ(farEnd.initScriptCalls(), std::vector<std::string>{"restart"});
    } else {
        EXPECT_FALSE(root.exists("/tmp/dnsmasq.d/dns.conf"));
        EXPECT_TRUE(farEnd.initScriptCalls().empty());
    }

    const std::vector<std::string> calls = controller.calls();
    // Guards the two indexed reads below. Later calls may follow while the loop runs on, so only
    // the first two are compared.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "setDeviceReady(0)");
    EXPECT_EQ(calls[1], "onDeviceActivated(0)");
    const std::string text = log();
    const size_t init = text.find("Ethernet init");
    const size_t start = text.find("Ethernet start Activating");
    const size_t result = text.find("Ethernet Activate result: SUCCESS");
    // Only this position needs its own check. npos is the largest size_t, so a missing "Ethernet
    // init" or "Ethernet start Activating" fails one of the two order checks below.
    ASSERT_NE(result, std::string::npos) << text;
    EXPECT_LT(init, start);
    EXPECT_LT(start, result);
    EXPECT_EQ(occurrences(text, "Ethernet start Activating"), 1) << text;
}

INSTANTIATE_TEST_SUITE_P(Modes, EthernetActivationTest, ::testing::ValuesIn(kActivationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No DHCP server is started here. The link is there, so the attempts get as far as the DHCP client
// and fail for want of a lease.
TEST_F(EthernetDeviceTest, NoDhcpServerFailsAndTriesAgain) {
    startDevice();
    // A second failure proves that the loop tries again by itself after the first.
    ASSERT_TRUE(
        waitUntil([&] { return controller.count("onActivateFailed(0)") >= 2; }, kActivationMs));
    EXPECT_EQ(controller.segmentActiveDevice(), 0);
    EXPECT_EQ(controller.count("onDeviceActivated(0)"), 0);
    // Connectivity ETH: the failure leaves Ethernet the preferred medium.
    EXPECT_EQ(controller.preferredDevice(), NW_ACTIVE_ETHERNET);
    // At least one, not an exact number: the loop is still running and may add further failures
    // while the log is read.
    EXPECT_GE(logCount("Ethernet Activate result: FAILURE"), 1) << log();
    EXPECT_GE(logCount("Ethernet DHCP failed"), 1) << log();
    EXPECT_EQ(logCount("Ethernet Activate result: SUCCESS"), 0);
}

TEST_F(EthernetDeviceTest, AutoNeverStartsWithEthernet) {
    ASSERT_TRUE(farEnd.startDhcpServer());
    profile->connectivity = NW_CONNECTIVITY_AUTO;
    controller.setPreferred(NW_ACTIVE_WIFI);  // the manager's choice for Auto
    startDevice();
    // Nothing is supposed to happen, so there is no event to wait for. Four queries of the
    // preferred medium show that the loop has taken several turns before the absence of an
    // activation is checked.
    ASSERT_TRUE(waitUntil([&] { return controller.preferredQueries() >= 4; }, kActivationMs));
    EXPECT_EQ(controller.segmentActiveDevice(), 0);
    EXPECT_EQ(logCount("Ethernet start Activating"), 0) << log();
    EXPECT_TRUE(farEnd.killallCalls().empty());
    // The exact list also excludes a failed attempt, which would show as onActivateFailed(0).
    EXPECT_EQ(controller.calls(), std::vector<std::string>{"setDeviceReady(0)"});
}

TEST_F(EthernetDeviceTest, FarEndDownBreaksTheWanAndUpBringsItBack) {
    ASSERT_TRUE(farEnd.startDhcpServer());
    startDevice();
    ASSERT_TRUE(waitActive(1)) << log();

    ASSERT_TRUE(farEnd.setFarEnd(false));
    ASSERT_TRUE(waitActive(0, kReactionMs)) << log();
    EXPECT_EQ(logCount("Ethernet connection broken."), 1) << log();
    EXPECT_EQ(controller.count("onDeviceDisconnected(0)"), 1);
    // Losing the link resets this address, so it no longer shows the old lease.
    EXPECT_EQ(std::string(config->get_master_wanip()), "0.0.0.0");
    // Without link every attempt fails at once, without a DHCP run.
    ASSERT_TRUE(
        waitUntil([&] { return controller.count("onActivateFailed(0)") >= 2; }, kActivationMs));
    // Still the one run from the first activation.
    EXPECT_EQ(farEnd.killallCalls().size(), 1u);

    ASSERT_TRUE(farEnd.setFarEnd(true));
    ASSERT_TRUE(waitActive(1)) << log();
    // The count covers the whole test: the first activation and the one after the link's return.
    EXPECT_EQ(controller.count("onDeviceActivated(0)"), 2);
    // The result line follows the activation's report.
    EXPECT_TRUE(waitUntil([&] { return logCount("Ethernet Activate result: SUCCESS") == 2; },
                          kReactionMs))
        << log();
    // Compared with the active address instead of a fixed value, as the DHCP server picks the
    // address from a range.
    EXPECT_EQ(std::string(config->get_master_wanip()),
              qv_field_text(config->get_active_ip_wan()->ipaddr));
}

TEST_F(EthernetDeviceTest, AnotherPreferredMediumTakesTheWanAway) {
    ASSERT_TRUE(farEnd.startDhcpServer());
    startDevice();
    ASSERT_TRUE(waitActive(1)) << log();
    controller.setPreferred(NW_ACTIVE_WIFI);
    ASSERT_TRUE(waitActive(0, kReactionMs));
    EXPECT_EQ(controller.count("onDeviceDisconnected(0)"), 1);
    // Taken after the WAN was given up, so the three further queries are turns in which the device
    // could have wrongly started again.
    const int queries = controller.preferredQueries();
    ASSERT_TRUE(waitUntilCount([&] { return controller.preferredQueries(); }, queries + 3,
                               kActivationMs));
    EXPECT_EQ(logCount("Ethernet start Activating"), 1);
    // Giving way to another medium is reported as a disconnect, but must not be logged as a lost
    // link.
    EXPECT_EQ(logCount("Ethernet connection broken."), 0);
    // Giving the WAN up leaves the interface's address.
    EXPECT_EQ(addressShown(farEnd.stationIp({"-o", "-4", "addr", "show", "dev", "eth0"})),
              qv_field_text(config->get_active_ip_wan()->ipaddr) + "/24");
}

TEST_F(EthernetDeviceTest, ProfileUpdateGivesTheWanUpAndWaits) {
    ASSERT_TRUE(farEnd.startDhcpServer());
    startDevice();
    ASSERT_TRUE(waitActive(1)) << log();

    controller.setUpdatingProfile(true);
    ASSERT_TRUE(waitActive(0, kReactionMs));
    // The device reports its waiting repeatedly while the update lasts, yet the disconnect is
    // reported just once.
    ASSERT_TRUE(waitUntilCount([&] { return controller.count("startWaitingUpdateProfile(0)"); },
                               3, kReactionMs));
    EXPECT_EQ(controller.count("onDeviceDisconnected(0)"), 1);
    EXPECT_EQ(logCount("Ethernet start Activating"), 1);

    // Ethernet stayed the preferred medium throughout, so ending the update is enough to bring a
    // new activation.
    controller.setUpdatingProfile(false);
    ASSERT_TRUE(waitActive(1)) << log();
    EXPECT_EQ(controller.count("onDeviceActivated(0)"), 2);
}

// Activations that must fail, each with its reason in the log; the link is up.
struct FailureCase {
    const char* name;
    int linkMode;
    const char* ipaddr;
    const char* gateway;
    const char* logged;
};

const FailureCase kFailureCases[] = {
    {"Pppoe", NW_LINK_PPPOE, "10.77.0.20", "10.77.0.1", "Ethernet PPPoE is not supported"},
    {"NoLinkMode", NW_LINK_NONE, "10.77.0.20", "10.77.0.1",
     "Ethernet link mode 0 is not supported"},
    {"FixIpBadAddress", NW_LINK_FIXIP, "10.77.0.300", "10.77.0.1", "Ethernet cannot set address"},
    {"FixIpNoGateway", NW_LINK_FIXIP, "10.77.0.20", "", "Ethernet cannot add default route"},
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class EthernetFailureTest : public EthernetDeviceTest,
                            public ::testing::WithParamInterface<FailureCase> {};

// Drives the device directly, without the loop thread, so that exactly one activation runs and its
// reason is logged exactly once.
TEST_P(EthernetFailureTest, ActivationFailsWithItsReason) {
    const FailureCase& c = GetParam();
    profile->device[0].link_mode = c.linkMode;
    qv_copy_field(profile->device[0].ip.ipaddr, c.ipaddr);
    qv_copy_field(profile->device[0].ip.netmask, "255.255.255.0");
    qv_copy_field(profile->device[0].ip.gateway, c.gateway);
    device.init();
    // Link detection takes a moment. Activating earlier could fail for the missing link and hide
    // the reason under test.
    ASSERT_TRUE(waitUntil([&] { return device.checkConnection(); }, kReactionMs));
    EXPECT_FALSE(device.activate());
    EXPECT_EQ(logCount(c.logged), 1) << log();
    EXPECT_TRUE(farEnd.killallCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, EthernetFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// checkConnection against switch tools that answer, fail or hang.
struct SwitchCase {
    const char* name;
    const char* script;  // body of the "/sbin/swconfig" stand-in; null: no tool at all
    bool link;
};

// The second field of a line has to be exactly "link:up", on whichever line it stands:
// "link:upper" and a "link:up" in the first field do not count. A tool that prints "link:up" but
// exits with 1, or never ends, gives no link either.
const SwitchCase kSwitchCases[] = {
    {"Up", "echo 'port:0 link:up speed:1000baseT full-duplex'", true},
    {"UpWithoutSpeed", "echo 'port:0 link:up'", true},
    {"UpOnALaterLine", "echo 'Port 0:'; echo 'port:0 link:up speed:100baseT'", true},
    {"Down", "echo 'port:0 link:down'", false},
    {"UpButMore", "echo 'port:0 link:upper'", false},
    {"UpInTheFirstField", "echo 'link:up port:0'", false},
    {"NoSecondField", "echo 'port:0'", false},
    {"Empty", "true", false},
    {"ToolFails", "echo 'port:0 link:up'; exit 1", false},
    {"ToolHangs", "echo 'port:0 link:up'; exec sleep 60", false},
    {"NoTool", nullptr, false},
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

// Needs no far end, profile or loop: checkConnection is called on a device that was neither
// initialised nor started.
class SwitchLinkTest : public SandboxTest, public ::testing::WithParamInterface<SwitchCase> {
protected:
    ScopedEnv scale{"QV_TIME_SCALE", "5"};
    TestNetworkController controller;
    CEthernetDevice device{&controller};
};

TEST_P(SwitchLinkTest, LinkOnlyWhenTheToolSaysUp) {
    const SwitchCase& c = GetParam();
    if (c.script) {
        root.writeProgram("/sbin/swconfig", std::string("#!/bin/sh\n") + c.script + "\n");
    }
    EXPECT_EQ(device.checkConnection(), c.link);
    // A tool that ran to its end and reported no link logs nothing. Failures are the null script
    // and the names beginning with "Tool", so a new case's name decides which log count is
    // expected.
    const bool failed = c.script == nullptr || std::string(c.name).rfind("Tool", 0) == 0;
    EXPECT_EQ(occurrences(root.readFile("/mnt/config/qv/log/Netwarden.log"),
                          "checkConnection: Fail to run command"),
              failed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, SwitchLinkTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
