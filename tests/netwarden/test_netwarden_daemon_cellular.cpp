// The built netwarden as a daemon in a station's network namespace with connectivity
// Cellular, on the peers of each cellular modem: the EG91 (pty modem, pppd's stand-in
// bringing up ppp0 in the station) and the ELS31-V (pty modem, usb0 leased from the far
// end's dnsmasq). Observed from outside only: the status segment, the log, the
// namespace's links and routes, and what the peers recorded.
#include <mqueue.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "background_process.h"
#include "eg91_peers.h"
#include "els_modem.h"
#include "netwarden_daemon.h"
#include "network_namespace.h"
#include "ppp_peers.h"
#include "pty_modem.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "shm_netwarden_data.h"
#include "text_lines.h"
#include "wait_until.h"
#include "wan_far_end.h"

namespace {

// From the daemon's start until LTE carries the WAN, and from a loss until it is back:
// a modem start, power cycles and a dial or a lease, all scaled.
constexpr int kActivationMs = 60000;
// Each turn with LTE active checks the link once (a one-second wait, scaled here): a loss
// shows in the segment within about a second.
constexpr int kLossMs = 2500;
// SIGTERM ends the daemon soon: the quit wakes it at once and its threads get 800 ms.
constexpr int kQuitMs = 1500;

// The position of the first occurrence of part in text at or after from; npos when none.
size_t after(const std::string& text, const std::string& part, size_t from) {
    return from == std::string::npos ? std::string::npos : text.find(part, from);
}

// The station with netwarden started in its namespace; each modem's fixture lays its peers.
class CellularDaemonTest : public SandboxTest {
protected:
    void TearDown() override {
        if (daemon.running())
            daemon.stop();
        endStandIns();
        if (far)
            expectNothingLeftInNetwork(far->stationNamespace());
        removeRootSegments();
        ::mq_unlink("/netwarden-msq");
    }

    // Settings of an LTE-only station: the unit has a modem, connectivity Cellular.
    void writeSettings(const std::string& cellular) {
        root.writeFile("/mnt/config/qv/etc/unit.conf", "[unit]\ncellular_modem = 1\n");
        root.writeFile("/mnt/config/qv/etc/Netwarden.conf",
                       "[connection]\nconnectivity = \"4\"\n[cellular]\n"
                       "cellular_apn = \"internet\"\ncellular_timeout_receive = \"0\"\n"
                       "reconnect = \"1\"\n" +
                           cellular);
    }

    bool startDaemon() { return daemon.start(far->stationNamespace()); }

    // LTE carries the WAN and the device has logged that many successful activations.
    bool waitActive(const std::string& result, int successes) {
        return ::waitActive(daemon, segment, NW_ACTIVE_LTE, result, successes, kActivationMs);
    }

    // Cuts the link with cut() and waits until the segment shows no active medium; the
    // milliseconds that took, or -1.
    int64_t lose(const std::function<void()>& cut) {
        const auto start = std::chrono::steady_clock::now();
        cut();
        if (!waitUntil([&] { return segment.copy().nw_state.active_device == 0; }, 10000, 5))
            return -1;
        return msSince(start);
    }

    // Ends what the medium's board programs keep running after netwarden.
    virtual void endStandIns() {}

    std::string log() const { return daemon.log(); }
    std::string diagnostics() const { return "log:\n" + log() + "\noutput:\n" + daemon.output(); }

    ScopedEnv scale{"QV_TIME_SCALE", "20"};
    std::unique_ptr<WanFarEnd> far;
    NetwardenSegment segment;
    NetwardenDaemon daemon{root};
};

// ---- EG91: pppd over /dev/ttyUSB3, ppp0 in the station ----

// The AT port's vocabulary: the device's queries, simunlock's, and the wake-up of the
// command interpreter.
const std::set<std::string> kEg91AtCommands = {
    "AT",         "AT+CPIN?",        "AT+CCID", "AT+CIMI",   "AT+CGSN",
    "AT+QNWINFO", "AT+CSQ",          "ATI1",    "AT+CFUN=1", "AT+CGDCONT=1,\"IP\",\"internet\"",
    "AT+CEREG?",  "AT+CPIN=\"1234\""};

class Eg91DaemonTest : public CellularDaemonTest {
protected:
    void SetUp() override {
        far = std::make_unique<WanFarEnd>(root);
        ASSERT_TRUE(far->ready());
        sysfs = std::make_unique<NamespaceSysfs>(root, far->stationNamespace());
        ASSERT_TRUE(sysfs->ready());
        // The EG91 board's programs and strap, after the far end's (its init script too).
        layEg91Programs(root);
        root.writeFile(kPppdMakeLink, "");
        for (const char* dir : {"/usr/local/qv/etc", "/etc/ppp/peers"})
            std::filesystem::create_directories(root.real(dir));
        // What the board's ppp-up script writes from the peer's name servers.
        root.writeFile("/tmp/resolv.conf.auto", "nameserver 10.64.0.53\nnameserver 10.64.0.54\n");
        writeSettings("cellular_phone_number = \"*99#\"\ncellular_pin_code = \"1234\"\n");

        modem = std::make_unique<Eg91Modem>("/dev/ttyUSB2");
        dataPort = std::make_unique<Eg91Modem>("/dev/ttyUSB3");
        ASSERT_TRUE(modem->isOpen() && dataPort->isOpen());
        modem->setPin("1234");
        // Whether the first pppd still ran when the next one's chat dialled.
        dataPort->onCommand([this](const std::string& command) {
            const pid_t first = firstPppd.load();
            if (command.rfind("ATDT", 0) == 0 && first > 0)
                firstAliveAtRedial = processAlive(first) ? 1 : 0;
        });
    }

    // pppd outlives netwarden, as on the board; the stand-in goes with the test.
    void endStandIns() override {
        if (far) {
            EXPECT_TRUE(endPppdStandIns(root, far->stationNamespace()));
        }
    }

    std::string stationRoutes() const { return far->stationIp({"-4", "route", "show"}); }

    // Before the modems: the data port's thread reads them until the modem ends.
    std::atomic<pid_t> firstPppd{0};
    std::atomic<int> firstAliveAtRedial{-1};
    std::unique_ptr<NamespaceSysfs> sysfs;
    std::unique_ptr<Eg91Modem> modem;
    std::unique_ptr<Eg91Modem> dataPort;
};

// The strap selects the EG91: the daemon powers it, unlocks the SIM with the PIN, defines the
// context with the configured APN, dials through pppd and carries the WAN over ppp0. When ppp0
// loses its carrier, it gives the WAN up, ends pppd and dials again.
TEST_F(Eg91DaemonTest, CarriesTheWanOverPppAndDialsAgainAfterTheLinkBreaks) {
    constexpr size_t npos = std::string::npos;
    const char* const kUp = "LTE Activate result: SUCCESS, reason=0";
    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(daemon.waitForLog("Network Manager Started (gpio2=1)")) << diagnostics();
    ASSERT_TRUE(waitActive(kUp, 1)) << diagnostics();

    // Init powers the modem off and on, the attempt once more, then pppd is called.
    EXPECT_EQ(eg91Calls(root),
              (std::vector<std::string>{"radiopwr off", "radiopwr on", "radiopwr off",
                                        "radiopwr on", "pppd call lte"}));
    EXPECT_EQ(root.readFile("/sys/class/gpio/gpio37/value").substr(0, 1), "1");
    std::string text = log();
    EXPECT_NE(text.find("handle_pin_required, response=0"), npos) << text;
    EXPECT_NE(text.find("WAN (GSM/CDMA) Activated"), npos) << text;
    // The AT port saw the context with the configured APN and nothing outside its
    // vocabulary; chat on the data port set the same APN and dialled the number.
    const std::vector<std::string> commands = modem->commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "AT+CGDCONT=1,\"IP\",\"internet\""),
              commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "AT+CPIN=\"1234\""), commands.end());
    for (const std::string& command : commands)
        EXPECT_EQ(kEg91AtCommands.count(command), 1u) << command;
    EXPECT_EQ(
        dataPort->commands(),
        (std::vector<std::string>{"AT", "ATZ", "AT+CGDCONT=1,\"IP\",\"internet\"", "ATDT*99#"}));

    shm_netwarden_data data = segment.copy();
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_iface), "ppp0");
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_tty), "/dev/ttyUSB3");
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_local), "10.64.64.2");
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_remote), "10.64.64.1");
    EXPECT_EQ(qv_field_text(data.nw_state.active_ip_wan.netmask), "255.255.255.255");
    EXPECT_EQ(qv_field_text(data.nw_state.active_dns_wan.primary), "10.64.0.53");
    EXPECT_EQ(qv_field_text(data.nw_state.active_dns_wan.secondary), "10.64.0.54");
    EXPECT_EQ(qv_field_text(data.master_wanip), "10.64.64.2");
    EXPECT_EQ(qv_field_text(data.nw_state.active_modem.imei), "861234567890123");
    EXPECT_EQ(qv_field_text(data.nw_state.active_modem.mnc), "460");
    const pid_t first = data.nw_state.active_ppp.ppp_pid;
    ASSERT_GT(first, 1);
    EXPECT_TRUE(processAlive(first));
    EXPECT_NE(commandLineOf(first).find(root.real("/usr/sbin/pppd") + " call lte"), npos);
    firstPppd = first;
    EXPECT_NE(stationRoutes().find("default dev ppp0"), npos) << stationRoutes();

    // The far side of ppp0 goes down: ppp0 loses its carrier.
    const int64_t lost = lose([&] {
        ip({"-n", far->stationNamespace(), "link", "set", "pppfar0", "down"});
    });
    ASSERT_GE(lost, 0) << diagnostics();
    EXPECT_LT(lost, kLossMs);
    EXPECT_EQ(qv_field_text(segment.copy().master_wanip), "0.0.0.0");

    ASSERT_TRUE(waitActive(kUp, 2)) << diagnostics();
    EXPECT_EQ(firstAliveAtRedial.load(), 0) << "the first pppd still ran when chat dialled again";
    EXPECT_FALSE(processAlive(first));
    text = log();
    const size_t broken = text.find("LTE Modem connection broken.");
    const size_t down = after(text, "LTE disconnected", broken);
    // Ended by SIGTERM or, when the stand-in is slower than the scaled pauses, killed.
    const size_t stopped = after(text, "pppd_stop: pid=", down);
    const size_t again = after(text, "LTE modem start Activating", broken);
    EXPECT_NE(broken, npos) << text;
    EXPECT_NE(down, npos) << text;
    EXPECT_NE(stopped, npos) << text;
    EXPECT_LT(stopped, again) << "pppd is stopped before the next attempt\n" << text;
    // The next attempt power-cycles the modem again and calls pppd a second time.
    EXPECT_EQ(occurrences(text, "Activate result: FAILURE"), 0) << text;
    const std::vector<std::string> calls = eg91Calls(root);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "pppd call lte"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "radiopwr off"), 3);

    data = segment.copy();
    const pid_t second = data.nw_state.active_ppp.ppp_pid;
    EXPECT_GT(second, 1);
    EXPECT_NE(second, first);
    EXPECT_TRUE(processAlive(second));
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_local), "10.64.64.2");
    EXPECT_EQ(qv_field_text(data.master_wanip), "10.64.64.2");
    EXPECT_NE(stationRoutes().find("default dev ppp0"), npos) << stationRoutes();

    daemon.expectCleanEnd(SIGTERM, kQuitMs);
    // Only pppd (the stand-in and its pause) outlives netwarden.
    const std::string pppd = root.real("/usr/sbin/pppd");
    for (const std::string& line : leftRunningInNetwork(far->stationNamespace()))
        EXPECT_TRUE(line.find(pppd) != npos || line.rfind("sleep ", 0) == 0) << line;
    EXPECT_TRUE(processAlive(second));
}

// The SIM refuses the configured PIN: with connectivity Cellular every failed attempt
// is followed by another on LTE after the reconnect interval, each power-cycling the
// modem and none reaching pppd, until the SIM takes the PIN.
TEST_F(Eg91DaemonTest, RefusedPinKeepsRetryingOnLteUntilTheSimTakesIt) {
    constexpr size_t npos = std::string::npos;
    const char* const kRefused = "LTE Activate result: FAILURE, reason=27";
    modem->setPin("4321");
    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(waitUntil([&] { return occurrences(log(), kRefused) >= 2; }, kActivationMs, 10))
        << diagnostics();
    std::string text = log();
    EXPECT_NE(text.find("PIN unlock failed"), npos) << text;
    EXPECT_NE(
        after(text, "LTE Reconnect Interval 1 is reached, reconnect now!", text.find(kRefused)),
        npos)
        << text;
    EXPECT_EQ(text.find("WAN (WIFI) Activated"), npos) << text;
    EXPECT_EQ(segment.copy().nw_state.active_device, 0);
    // Init and each attempt switch the modem off, then on; pppd is never called.
    const std::vector<std::string> calls = eg91Calls(root);
    ASSERT_GE(calls.size(), 6u);
    for (size_t i = 0; i + 1 < calls.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i], "radiopwr off");
        EXPECT_EQ(calls[i + 1], "radiopwr on");
    }
    EXPECT_TRUE(dataPort->commands().empty());

    // The SIM takes the configured PIN from the next attempt on.
    modem->setPin("1234");
    ASSERT_TRUE(waitActive("LTE Activate result: SUCCESS, reason=0", 1)) << diagnostics();
    const std::vector<std::string> commands = modem->commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "AT+CPIN=\"1234\""), commands.end());
    EXPECT_EQ(qv_field_text(segment.copy().nw_state.active_ppp.ppp_iface), "ppp0");
    EXPECT_NE(stationRoutes().find("default dev ppp0"), npos) << stationRoutes();
    daemon.expectCleanEnd(SIGTERM, kQuitMs);
}

// ---- ELS31-V: PDP context 3 and the usb0 lease ----

const char kPdpAddress[] = "10.166.20.7";

// The AT port's vocabulary besides the context's definition: the device's queries and
// data-path commands, simunlock's and modemprobe's.
// clang-format off
const std::set<std::string> kEls31Commands = {
    "AT+CCID", "AT+CIMI", "AT+CGSN", "AT^SMONI", "AT+CSQ", "ATI1", "AT+CGMR", "AT+CGMM",
    "AT+CPIN?", "AT+CFUN=1", "AT+CEREG?", "AT+CGATT=0", "AT+CGATT=1", "AT+CGACT=1,3",
    "AT+CGACT=0,3", "AT+CGCONTRDP=3", "AT+CGPADDR=3", "ati1", "AT^SRCFG=\"firewall/forward_0\"",
    "AT^SRCFG=\"firewall/forward_1\"", "AT^SRCFG=\"firewall/forward_2\"",
    "AT^SRCFG=\"firewall/forward_3\"", "AT^SRCFG=\"firewall/forward_4\"",
};
// clang-format on

class Els31DaemonTest : public CellularDaemonTest {
protected:
    void SetUp() override {
        far = std::make_unique<WanFarEnd>(root, "usb0");
        ASSERT_TRUE(far->ready());
        ASSERT_TRUE(far->startDhcpServer());
        layElsBoard(root);
        // The APN type is left at its default, "1": the context is IPV4V6.
        writeSettings("");

        els.set("AT+CGMM", PtyModem::ok("ELS31-V"));
        els.set("ATI1", PtyModem::ok("Cinterion\r\nELS31-V\r\nREVISION 04.000"));
        setPdpAddress(true);
        els.set("AT+CGCONTRDP=3",
                PtyModem::ok("+CGCONTRDP: 3,5,\"internet\",\"10.166.20.7.255.255.255.0\","
                             "\"10.166.20.1\",\"10.77.0.53\",\"10.77.0.54\""));
        const auto answer = [this](const std::string& c) { return els.answer(c); };
        modem = std::make_unique<PtyModem>("/dev/ttyACM0", answer);
        second = std::make_unique<PtyModem>("/dev/ttyACM1", answer);
        ASSERT_TRUE(modem->isOpen() && second->isOpen());
        ASSERT_TRUE(startDaemon());
    }

    // The modem gives context 3 an address, or none (the network detached it).
    void setPdpAddress(bool given) {
        els.set("AT+CGPADDR=3",
                PtyModem::ok(given ? "+CGPADDR: 3,\"" + std::string(kPdpAddress) + "\""
                                   : "+CGPADDR: 3"));
    }

    // usb0's IPv4 address without its prefix length; "" when it has none.
    std::string usbAddress() const {
        const std::string shown =
            addressShown(far->stationIp({"-o", "-4", "addr", "show", "dev", "usb0"}));
        return shown.substr(0, shown.find('/'));
    }
    std::string defaultRoute() const { return far->stationIp({"-4", "route", "show", "default"}); }

    // Where the first of commands stands in what the modem received; npos when it is missing.
    size_t sentAt(const std::string& command) const {
        const std::vector<std::string> sent = modem->commands();
        const auto at = std::find(sent.begin(), sent.end(), command);
        return at == sent.end() ? std::string::npos : static_cast<size_t>(at - sent.begin());
    }

    ElsModem els;
    std::unique_ptr<PtyModem> modem;
    std::unique_ptr<PtyModem> second;
};

// The strap and the modem's answer select the ELS31-V: the daemon activates context 3 with
// the configured APN, takes usb0's lease from the far end and the context's name servers,
// and carries the WAN over usb0. When the network goes (no PDP address, no far end), it
// gives the WAN up; its attempts fail without a lease until the network returns.
TEST_F(Els31DaemonTest, CarriesTheWanOverUsbAndReturnsWithTheNetwork) {
    constexpr size_t npos = std::string::npos;
    const char* const kUp = "LTE Modem Activate result: SUCCESS, reason=0";
    const std::string context = "AT+CGDCONT=3,\"IPV4V6\",\"internet\"";
    ASSERT_TRUE(daemon.waitForLog("Network Manager Started (gpio2=0)")) << diagnostics();
    ASSERT_TRUE(waitActive(kUp, 1)) << diagnostics();

    // Detached, context 3 defined with the APN, attached, activated, then the address asked.
    EXPECT_LT(sentAt("AT+CGATT=0"), sentAt(context));
    EXPECT_LT(sentAt(context), sentAt("AT+CGATT=1"));
    EXPECT_LT(sentAt("AT+CGATT=1"), sentAt("AT+CGACT=1,3"));
    EXPECT_LT(sentAt("AT+CGACT=1,3"), sentAt("AT+CGPADDR=3"));
    EXPECT_NE(sentAt("AT+CGPADDR=3"), npos);
    // Nothing outside the vocabulary, context 3 defined only so; the second port unused.
    for (const std::string& command : modem->commands())
        EXPECT_TRUE(command == context || kEls31Commands.count(command) == 1) << command;
    EXPECT_EQ(second->commands(), std::vector<std::string>{});

    // The lease is the far end's, on usb0, with the default route through its router.
    const std::string lease = usbAddress();
    EXPECT_EQ(lease.rfind("10.77.0.1", 0), 0u) << lease;  // 10.77.0.100..150
    EXPECT_NE(root.readFile("/tmp/test-dnsmasq.leases").find(" " + lease + " "), npos);
    EXPECT_NE(defaultRoute().find("default via 10.77.0.1 dev usb0"), npos) << defaultRoute();
    EXPECT_EQ(root.readFile("/tmp/dnsmasq.d/dns.conf"),
              "no-resolv\nserver=10.77.0.53\nserver=10.77.0.54\n");
    const std::vector<std::string> restarts = far->initScriptCalls();
    EXPECT_NE(std::find(restarts.begin(), restarts.end(), "restart"), restarts.end());

    shm_netwarden_data data = segment.copy();
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_iface), "usb0");
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_tty), "/dev/ttyACM0");
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_local), lease);
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_remote), "10.77.0.1");
    EXPECT_EQ(qv_field_text(data.nw_state.active_ip_wan.netmask), "255.255.255.0");
    EXPECT_EQ(qv_field_text(data.nw_state.active_dns_wan.primary), "10.77.0.53");
    EXPECT_EQ(qv_field_text(data.nw_state.active_dns_wan.secondary), "10.77.0.54");
    EXPECT_EQ(qv_field_text(data.nw_state.active_modem.modem_ipaddr), kPdpAddress);
    EXPECT_EQ(qv_field_text(data.nw_state.active_modem.model), "ELS31-V");
    EXPECT_EQ(qv_field_text(data.master_wanip), lease);
    std::string text = log();
    EXPECT_NE(text.find("New PDP context id 3 was created"), npos) << text;
    EXPECT_NE(text.find("usb0:DNS Address primary:10.77.0.53 secondary:10.77.0.54"), npos);
    EXPECT_NE(text.find("usb0:IP Address " + lease), npos) << text;
    EXPECT_NE(text.find("usb0:WAN IP Address " + std::string(kPdpAddress)), npos) << text;
    EXPECT_NE(text.find("WAN (GSM/CDMA) Activated"), npos) << text;

    const std::vector<std::string> killedAtStart = far->killallCalls();
    const long killedBefore = std::count(killedAtStart.begin(), killedAtStart.end(), "udhcpc");

    // The network goes: the modem has no address for context 3, the far end is away.
    const int64_t lost = lose([&] {
        setPdpAddress(false);
        far->setFarEnd(false);
    });
    ASSERT_GE(lost, 0) << diagnostics();
    EXPECT_LT(lost, kLossMs);
    EXPECT_EQ(qv_field_text(segment.copy().master_wanip), "0.0.0.0");
    ASSERT_TRUE(waitUntil(
        [&] { return log().find("LTE Modem Activate result: FAILURE, reason=11") != npos; },
        kActivationMs, 10))
        << diagnostics();
    // The failed attempt deactivated the context and ended the DHCP client (besides the
    // end of any earlier client before each lease).
    EXPECT_GE(modem->count("AT+CGACT=0,3"), 1);
    const std::vector<std::string> killed = far->killallCalls();
    EXPECT_GE(std::count(killed.begin(), killed.end(), "udhcpc"), killedBefore + 2);
    EXPECT_EQ(segment.copy().nw_state.active_device, 0);

    // The network returns; a following attempt leases usb0 again.
    setPdpAddress(true);
    ASSERT_TRUE(far->setFarEnd(true));
    ASSERT_TRUE(waitActive(kUp, 2)) << diagnostics();
    text = log();
    const size_t broken = text.find("LTE Modem connection broken.");
    EXPECT_NE(broken, npos) << text;
    EXPECT_NE(after(text, "LTE disconnected", broken), npos) << text;
    EXPECT_NE(after(text, "LTE Reconnect Interval 1 is reached, reconnect now!", broken), npos)
        << text;
    const std::string again = usbAddress();
    EXPECT_EQ(again.rfind("10.77.0.1", 0), 0u) << again;
    EXPECT_NE(defaultRoute().find("default via 10.77.0.1 dev usb0"), npos) << defaultRoute();
    data = segment.copy();
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_iface), "usb0");
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_local), again);
    EXPECT_EQ(qv_field_text(data.master_wanip), again);

    daemon.expectCleanEnd(SIGTERM, kQuitMs);
    // Nothing of the device (no DHCP client) outlives netwarden.
    EXPECT_EQ(leftRunningInNetwork(far->stationNamespace()), std::vector<std::string>{});
}

// ---- The quit while the device thread waits on a silent modem ----

// The EG91 board with a modem that echoes every command and never answers: each capability
// query polls for its whole time (2 s at this scale), the queries take most of a minute.
class SilentModemQuitTest : public SandboxTest {
protected:
    void TearDown() override {
        if (daemon.running())
            daemon.stop();
        removeRootSegments();
        ::mq_unlink("/netwarden-msq");
    }

    ScopedEnv scale{"QV_TIME_SCALE", "5"};
    NetwardenDaemon daemon{root};
};

TEST_F(SilentModemQuitTest, TerminateEndsTheDaemonInsideAnExchange) {
    layEg91Programs(root);
    root.writeFile("/mnt/config/qv/etc/unit.conf", "[unit]\ncellular_modem = 1\n");
    PtyModem modem("/dev/ttyUSB2", [](const std::string&) { return std::nullopt; });
    ASSERT_TRUE(modem.isOpen());
    ASSERT_TRUE(daemon.start());
    // The first query after the wake-up: the device thread polls for its answer.
    ASSERT_TRUE(waitUntil([&] { return modem.count("AT+CCID") > 0; }, 120000)) << daemon.log();
    daemon.expectCleanEnd(SIGTERM, kQuitMs);
}

}  // namespace
