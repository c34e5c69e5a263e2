// The built netwarden as a daemon in a station's network namespace, carrying the WAN over
// its wired link (a DHCP lease, then a fixed address) and failing over in Auto mode between
// Wi-Fi and LTE. Everything is seen from outside the process: its status segment attached
// read-only, its log, the namespace's addresses and routes, and the peers' records.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "background_process.h"
#include "els_modem.h"
#include "netwarden_daemon.h"
#include "network_namespace.h"
#include "ppp_peers.h"
#include "pty_modem.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "shm_netwarden_data.h"
#include "text_lines.h"
#include "wait_until.h"
#include "wan_far_end.h"
#include "wifi_peers.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t npos = std::string::npos;

constexpr const char* kConf = "/mnt/config/qv/etc/Netwarden.conf";
// From the start (or a change of medium) until a medium carries the WAN: a modem start, a
// lease, thirty association checks. These take over 40 s on two loaded cores: the ceiling
// is far above that.
constexpr int kSwitchMs = 90000;
// A loss the Ethernet device promises to see within about a second, with room for a
// loaded machine.
constexpr int kBrokenToleranceMs = 2500;
// SIGTERM until the exit: the quit wakes the daemon at once and the device loops get 800 ms
// to end; with the same room.
constexpr int kQuitToleranceMs = 1000 + 2500;

// The default routes of the station, one line each.
std::string defaultRoutes(const WanFarEnd& far) {
    return far.stationIp({"-4", "route", "show", "default"});
}

}  // namespace

// netwarden started in the station namespace of a far end, as the board starts it; the
// end of each scenario is its SIGTERM: exit status 0 in time, output free of sanitizer
// reports, and nothing of its left running in the namespace.
class NetwardenInStation : public SandboxTest {
protected:
    void TearDown() override {
        stopNetwarden();
        endPeers();
        if (far)
            expectNothingLeftInNetwork(far->stationNamespace());
        removeRootSegments();
    }

    // The far end's link is named stationInterface in the station namespace.
    void layFarEnd(const std::string& stationInterface) {
        far = std::make_unique<WanFarEnd>(root, stationInterface);
        ASSERT_TRUE(far->ready());
    }

    void startNetwarden(const std::string& conf) {
        root.writeFile(kConf, conf);
        daemon = std::make_unique<NetwardenDaemon>(root);
        ASSERT_TRUE(daemon->start(far->stationNamespace()));
        ASSERT_TRUE(waitUntil([&] { return segment.copy().ready == 1; }, 10000)) << output();
    }

    // SIGTERM; once only.
    void stopNetwarden() {
        if (daemon && !stopped) {
            stopped = true;
            daemon->expectCleanEnd(SIGTERM, kQuitToleranceMs);
        }
    }

    // Ends what the peers keep running in the station after netwarden.
    virtual void endPeers() {}

    bool waitActive(int device, const std::string& result, int successes, int timeout_ms) {
        return ::waitActive(*daemon, segment, device, result, successes, timeout_ms);
    }

    std::string log() const { return root.readFile("/mnt/config/qv/log/Netwarden.log"); }
    std::string output() const {
        return (daemon ? daemon->output() : std::string()) + "\nNetwarden.log:\n" + log();
    }

    std::unique_ptr<WanFarEnd> far;
    std::unique_ptr<NetwardenDaemon> daemon;
    NetwardenSegment segment;
    bool stopped = false;
};

// The wired WAN: eth0 to the far end.
class DaemonEthernet : public NetwardenInStation {
protected:
    void SetUp() override { layFarEnd("eth0"); }

    // A busybox applet run in the station namespace.
    RunResult inStation(const std::vector<std::string>& applet) const {
        std::vector<std::string> argv = {"/sbin/ip", "netns", "exec", far->stationNamespace(),
                                         "/bin/busybox"};
        argv.insert(argv.end(), applet.begin(), applet.end());
        RunOptions options;
        options.capture_output = true;
        options.merge_stderr = true;
        options.timeout_ms = 15000;
        return qv_run(argv, options);
    }

    // The line of the far end's lease file that leases address, "" when none does.
    std::string leaseOf(const std::string& address) const {
        std::istringstream lines(root.readFile("/tmp/test-dnsmasq.leases"));
        for (std::string line; std::getline(lines, line);)
            if (line.find(" " + address + " ") != npos)
                return line;
        return "";
    }

    // The address dnsmasq's --dhcp-host gives eth0 on its second start.
    static constexpr const char* kSecondLease = "10.77.0.140";
};

// By DHCP with connectivity ETH: the lease carries the WAN; the cable pulled, the device
// sees it within about a second; a failed attempt meanwhile changes nothing (the radio
// never tries); the cable returned, the next lease (another address and name server from
// a restarted server) carries the WAN again and the segment and the routes follow.
TEST_F(DaemonEthernet, DhcpLeaseFollowsTheCable) {
    // The device loop's own pauses (its 200 ms turn, 500 ms after each link read) are what
    // "within about a second" rests on: they run unscaled here.
    ScopedEnv unscaled{"QV_TIME_SCALE", nullptr};
    ASSERT_TRUE(far->startDhcpServer());
    ASSERT_NO_FATAL_FAILURE(
        startNetwarden("[connection]\nconnectivity = \"2\"\n"
                       "[wan]\nlink_mode = \"1\"\niface = \"eth0\"\n"));
    ASSERT_TRUE(waitActive(NW_ACTIVE_ETHERNET, "Ethernet Activate result: SUCCESS", 1, kSwitchMs))
        << output();

    shm_netwarden_data data = segment.copy();
    const std::string lease = qv_field_text(data.nw_state.active_ip_wan.ipaddr);
    EXPECT_EQ(lease.rfind("10.77.0.1", 0), 0u) << lease;
    EXPECT_NE(leaseOf(lease), "") << "not the far end's lease: " << lease;
    EXPECT_EQ(qv_field_text(data.nw_state.active_ip_wan.netmask), "255.255.255.0");
    EXPECT_EQ(qv_field_text(data.nw_state.active_ip_wan.gateway), WanFarEnd::kFarAddress);
    EXPECT_EQ(qv_field_text(data.nw_state.active_dns_wan.primary), WanFarEnd::kFarAddress);
    EXPECT_EQ(qv_field_text(data.master_wanip), lease);
    EXPECT_EQ(addressShown(far->stationIp({"-o", "-4", "addr", "show", "dev", "eth0"})),
              lease + "/24");
    EXPECT_NE(defaultRoutes(*far).find("default via 10.77.0.1 dev eth0"), npos)
        << defaultRoutes(*far);

    // The cable pulled.
    const size_t beforePull = log().size();
    ASSERT_TRUE(far->setFarEnd(false));
    const Clock::time_point pulled = Clock::now();
    ASSERT_TRUE(waitUntil(
        [&] {
            return segment.copy().nw_state.active_device == NW_ACTIVE_NONE &&
                   log().find("Ethernet connection broken.", beforePull) != npos;
        },
        10000, 5))
        << output();
    EXPECT_LE(msSince(pulled), kBrokenToleranceMs) << "the pulled cable seen too late";
    data = segment.copy();
    EXPECT_EQ(qv_field_text(data.master_wanip), "0.0.0.0");
    // Giving the WAN up leaves the interface's address alone.
    EXPECT_EQ(addressShown(far->stationIp({"-o", "-4", "addr", "show", "dev", "eth0"})),
              lease + "/24");
    std::string text = log();
    const size_t broken = text.find("Ethernet connection broken.", beforePull);
    EXPECT_NE(text.find("WAN disconnected", broken), npos) << text;

    // Another lease waits behind the cable: the same server restarted with a fixed address
    // for eth0 and a second name server.
    // The lease file's line: expiry, the client's MAC address, its address, ...
    std::istringstream leaseLine(leaseOf(lease));
    std::string expiry, mac;
    ASSERT_TRUE(leaseLine >> expiry >> mac) << root.readFile("/tmp/test-dnsmasq.leases");
    ASSERT_TRUE(far->startDhcpServer({WanFarEnd::kFarAddress, "10.77.0.9"},
                                     {"--dhcp-host=" + mac + "," + kSecondLease}));
    // Attempts without link fail; with connectivity ETH Ethernet stays the preferred medium.
    ASSERT_TRUE(waitUntil(
        [&] { return log().find("Ethernet Activate result: FAILURE", broken) != npos; }, 10000))
        << output();

    ASSERT_TRUE(far->setFarEnd(true));
    ASSERT_TRUE(waitActive(NW_ACTIVE_ETHERNET, "Ethernet Activate result: SUCCESS", 2, kSwitchMs))
        << output();
    data = segment.copy();
    EXPECT_EQ(qv_field_text(data.nw_state.active_ip_wan.ipaddr), kSecondLease);
    EXPECT_EQ(qv_field_text(data.nw_state.active_ip_wan.gateway), WanFarEnd::kFarAddress);
    EXPECT_EQ(qv_field_text(data.nw_state.active_dns_wan.primary), WanFarEnd::kFarAddress);
    EXPECT_EQ(qv_field_text(data.nw_state.active_dns_wan.secondary), "10.77.0.9");
    EXPECT_EQ(qv_field_text(data.master_wanip), kSecondLease);
    EXPECT_EQ(addressShown(far->stationIp({"-o", "-4", "addr", "show", "dev", "eth0"})),
              std::string(kSecondLease) + "/24");
    const std::string routes = defaultRoutes(*far);
    EXPECT_NE(routes.find("default via 10.77.0.1 dev eth0"), npos) << routes;
    EXPECT_EQ(routes.find("linkdown"), npos) << routes;

    text = log();
    EXPECT_EQ(occurrences(text, "WAN (Ethernet) Activated"), 2) << text;
    EXPECT_EQ(text.find("WIFI start Activating"), npos) << text;
    EXPECT_EQ(text.find("LTE Modem start Activating"), npos) << text;
}

// A fixed address with no DHCP server on the link: the address, netmask, default route and
// name servers of Netwarden.conf are in force (the board's dnsmasq restarted on them), the
// segment reads them back, and the station reaches a host and the name server in force
// beyond the gateway.
TEST_F(DaemonEthernet, FixedAddressReachesBeyondTheGateway) {
    ScopedEnv scale{"QV_TIME_SCALE", "10"};
    // Beyond the gateway: a host on the far end's loopback, reached only by the default route.
    constexpr const char* kBeyond = "10.88.0.53";
    ASSERT_TRUE(
        ip({"-n", far->farNamespace(), "addr", "add", std::string(kBeyond) + "/32", "dev", "lo"}));
    BackgroundProcess farDns(
        {"/usr/sbin/ip", "netns", "exec", far->farNamespace(), "/usr/sbin/dnsmasq", "--no-daemon",
         "--conf-file=/dev/null", "--no-hosts", "--no-resolv",
         "--listen-address=" + std::string(kBeyond), "--bind-interfaces", "--user=root",
         "--group=root", "--log-facility=-", "--address=/wan.far.test/10.88.0.80"},
        root.real("/tmp/far-dns.out"), BackgroundProcess::Program::Host);
    ASSERT_TRUE(farDns.started());
    ASSERT_NO_FATAL_FAILURE(
        startNetwarden("[connection]\nconnectivity = \"2\"\n"
                       "[wan]\nlink_mode = \"2\"\niface = \"eth0\"\nipaddress = \"10.77.0.20\"\n"
                       "subnet_mask = \"255.255.254.0\"\ngateway = \"10.77.0.1\"\n"
                       "primary_dns = \"10.88.0.53\"\nsecondary_dns = \"10.88.0.54\"\n"));
    ASSERT_TRUE(waitActive(NW_ACTIVE_ETHERNET, "Ethernet Activate result: SUCCESS", 1, kSwitchMs))
        << output();

    const shm_netwarden_data data = segment.copy();
    EXPECT_EQ(qv_field_text(data.nw_state.active_ip_wan.ipaddr), "10.77.0.20");
    EXPECT_EQ(qv_field_text(data.nw_state.active_ip_wan.netmask), "255.255.254.0");
    EXPECT_EQ(qv_field_text(data.nw_state.active_ip_wan.gateway), "10.77.0.1");
    EXPECT_EQ(qv_field_text(data.nw_state.active_dns_wan.primary), "10.88.0.53");
    EXPECT_EQ(qv_field_text(data.nw_state.active_dns_wan.secondary), "10.88.0.54");
    EXPECT_EQ(qv_field_text(data.master_wanip), "10.77.0.20");

    EXPECT_EQ(addressShown(far->stationIp({"-o", "-4", "addr", "show", "dev", "eth0"})),
              "10.77.0.20/23");
    EXPECT_NE(defaultRoutes(*far).find("default via 10.77.0.1 dev eth0"), npos)
        << defaultRoutes(*far);
    EXPECT_EQ(root.readFile("/tmp/dnsmasq.d/dns.conf"),
              "no-resolv\nserver=10.88.0.53\nserver=10.88.0.54\n");
    EXPECT_FALSE(root.exists("/tmp/udhcpc.log")) << "the DHCP client ran";

    // The host beyond the gateway answers, and so does the name server in force there.
    EXPECT_TRUE(inStation({"ping", "-c", "1", "-W", "5", kBeyond}).ok()) << defaultRoutes(*far);
    const RunResult lookup = inStation(
        {"nslookup", "wan.far.test", qv_field_text(data.nw_state.active_dns_wan.primary)});
    EXPECT_NE(lookup.output.find("10.88.0.80"), npos)
        << lookup.output << root.readFile("/tmp/far-dns.out");
    const std::vector<std::string> calls = far->initScriptCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "restart"), calls.end());
}

// Auto mode over the Wi-Fi radio (its tools' stand-ins, apcli0 to the far end) and an
// ELS61-US on pseudo-terminals with the real simunlock, radiopwr and modemprobe, and
// pppd's stand-in running the real chat and bringing up ppp0 to the same far end.
class DaemonAutoFailover : public NetwardenInStation {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(layFarEnd("apcli0"));
        ASSERT_TRUE(far->startDhcpServer());
        peers = std::make_unique<WifiPeers>(root);
        // Before any thread of this process: it unshares the mount namespace.
        ppp = std::make_unique<PppFarEnd>(root, far->stationNamespace(), far->farNamespace());
        ASSERT_TRUE(ppp->ready());
        // The modem's tools are the real ones (after the Wi-Fi stand-ins, whose radiopwr
        // only says the modem is off).
        layElsBoard(root);
        root.writeFile("/mnt/config/qv/etc/unit.conf", "[unit]\ncellular_modem = 1\n");
        const auto answer = [this](const std::string& c) { return els.answer(c); };
        modem = std::make_unique<PtyModem>("/dev/ttyACM0", answer);
        second = std::make_unique<PtyModem>("/dev/ttyACM1", answer);
        ASSERT_TRUE(modem->isOpen() && second->isOpen());
        peers->setVisible({kHome});
    }

    std::vector<pid_t> standIns() const { return pppdStandIns(root, far->stationNamespace()); }

    // pppd outlives netwarden, as on the board: its stand-in (and its pause) go here.
    void endPeers() override {
        if (far && ppp) {
            EXPECT_TRUE(endPppdStandIns(root, far->stationNamespace()));
        }
    }

    static inline const WifiPeers::Network kHome{"home-net", "secret-key", "02:00:00:00:00:01", 60};

    ScopedEnv scale{"QV_TIME_SCALE", "20"};
    std::unique_ptr<WifiPeers> peers;
    std::unique_ptr<PppFarEnd> ppp;
    ElsModem els;
    std::unique_ptr<PtyModem> modem;
    std::unique_ptr<PtyModem> second;
};

// Wi-Fi carries the WAN first. Its network goes: the next attempt fails and LTE takes
// over, with ppp0 the default route. The network's return changes nothing while LTE holds
// the WAN; the LTE link breaks and the next dial fails: Wi-Fi joins again and apcli0 is the
// default route. Ethernet never tries.
TEST_F(DaemonAutoFailover, WifiThenLteThenWifiAgain) {
    ASSERT_NO_FATAL_FAILURE(
        startNetwarden("[connection]\nconnectivity = \"1\"\n"
                       "[wifi]\nwifi_ssid = \"home-net\"\nwifi_password = \"secret-key\"\n"
                       "wifi_security = \"3\"\nwifi_mode = \"1\"\n"
                       "[cellular]\ncellular_apn = \"internet\"\ncellular_phone_number = \"*99#\"\n"
                       "cellular_timeout_receive = \"0\"\nreconnect = \"1\"\n"));
    ASSERT_TRUE(waitActive(NW_ACTIVE_WIFI, "WIFI Activate result: SUCCESS", 1, kSwitchMs))
        << output();
    shm_netwarden_data data = segment.copy();
    const std::string lease = qv_field_text(data.nw_state.active_ip_wan.ipaddr);
    EXPECT_EQ(lease.rfind("10.77.0.1", 0), 0u) << lease;
    EXPECT_EQ(qv_field_text(data.master_wanip), lease);
    EXPECT_EQ(peers->associated(), "home-net");
    EXPECT_NE(defaultRoutes(*far).find("default via 10.77.0.1 dev apcli0"), npos)
        << defaultRoutes(*far);
    EXPECT_EQ(modem->count("ATDT*99#"), 0);

    // The Wi-Fi network goes away.
    peers->setVisible({});
    peers->leave();
    ASSERT_TRUE(waitActive(NW_ACTIVE_LTE, "LTE Modem Activate result: SUCCESS", 1, kSwitchMs))
        << output();
    data = segment.copy();
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_iface), "ppp0");
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_local), PppFarEnd::kLocal);
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_remote), PppFarEnd::kRemote);
    EXPECT_EQ(qv_field_text(data.master_wanip), PppFarEnd::kLocal);
    EXPECT_GE(modem->count("ATDT*99#"), 1) << ppp->chatOutput();
    EXPECT_EQ(standIns().size(), 1u) << ppp->pppdCalls();
    std::string routes = defaultRoutes(*far);
    EXPECT_NE(routes.find("dev ppp0"), npos) << routes;
    EXPECT_EQ(routes.find("dev apcli0"), npos) << routes;
    std::string text = log();
    const size_t broken = text.find("WIFI connection broken.");
    const size_t failed = text.find("WIFI Activate result: FAILURE, reason=33", broken);
    const size_t lte = text.find("WAN (GSM/CDMA) Activated", failed);
    EXPECT_NE(broken, npos) << text;
    EXPECT_NE(failed, npos) << text;
    EXPECT_NE(lte, npos) << text;
    EXPECT_EQ(text.find("LTE Modem start Activating"),
              text.find("LTE Modem start Activating", failed))
        << "LTE tried before Wi-Fi failed\n"
        << text;

    // The network comes back while LTE holds the WAN: until LTE's next refresh of the modem
    // items on its second port (thirty turns) the radio stays an access point.
    const int refreshes = second->count("AT+CSQ");
    peers->setVisible({kHome});
    ASSERT_TRUE(waitUntil([&] { return second->count("AT+CSQ") > refreshes; }, kSwitchMs))
        << output();
    EXPECT_EQ(segment.copy().nw_state.active_device, NW_ACTIVE_LTE);
    text = log();
    EXPECT_EQ(text.find("WIFI start Activating", lte), npos) << text;
    EXPECT_NE(text.find("WIFI AP Mode activated", failed), npos) << text;

    // The mobile network goes: the link breaks and the modem answers the next dial with
    // NO CARRIER. That failed attempt makes Wi-Fi preferred, and it joins.
    els.set("ATDT*99#", std::string("\r\nNO CARRIER\r\n"));
    ASSERT_TRUE(ppp->setFarEnd(false));
    ASSERT_TRUE(waitActive(NW_ACTIVE_WIFI, "WIFI Activate result: SUCCESS", 2, kSwitchMs))
        << output();
    data = segment.copy();
    EXPECT_EQ(qv_field_text(data.nw_state.active_ip_wan.ipaddr).rfind("10.77.0.1", 0), 0u);
    EXPECT_EQ(qv_field_text(data.master_wanip), qv_field_text(data.nw_state.active_ip_wan.ipaddr));
    EXPECT_EQ(peers->associated(), "home-net");
    routes = defaultRoutes(*far);
    EXPECT_NE(routes.find("default via 10.77.0.1 dev apcli0"), npos) << routes;
    EXPECT_EQ(routes.find("ppp0"), npos) << routes;
    EXPECT_TRUE(standIns().empty()) << "pppd left running after the failed dial";
    text = log();
    const size_t lteBroken = text.find("LTE Modem connection broken.", lte);
    const size_t lteFailed = text.find("LTE Modem Activate result: FAILURE, reason=19", lteBroken);
    EXPECT_NE(lteBroken, npos) << text;
    EXPECT_NE(lteFailed, npos) << text;
    EXPECT_NE(text.find("WAN (WIFI) Activated", lteFailed), npos) << text;
    EXPECT_EQ(occurrences(text, "WAN (WIFI) Activated"), 2) << text;
    EXPECT_EQ(occurrences(text, "WAN (GSM/CDMA) Activated"), 1) << text;
    EXPECT_EQ(text.find("Ethernet start Activating"), npos) << text;
}
