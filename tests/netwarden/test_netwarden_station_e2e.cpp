// The whole station with the real netwarden on a real network: the station's namespace
// holds eth0, netwarden, corvexd and the station's dnsmasq on 127.0.0.1; the far end holds
// the DHCP and DNS server and the strict central system, known only by a name that the far
// end's DNS gives. boardlinkd plays the board. A second station reaches the same far end
// over LTE alone: ppp0 to the far namespace, eth0 left without an address.
#include <signal.h>

#include <QJsonArray>
#include <QJsonObject>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "central_system.h"
#include "els_modem.h"
#include "inifile.h"
#include "network_namespace.h"
#include "ppp_peers.h"
#include "pty_modem.h"
#include "qv_process.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "shm_netwarden_data.h"
#include "station_processes.h"
#include "station_resolver.h"
#include "text_lines.h"
#include "wait_until.h"
#include "wan_far_end.h"

namespace {

constexpr const char* kCentralName = "cs.far.test";
constexpr int kWaitMs = 30000;
// From netwarden's start until a medium carries the WAN; the modem's start is the longest.
constexpr int kActivationMs = 60000;

// The process in the namespace that runs the program (a real path), or 0.
pid_t processOf(const std::string& ns, const std::string& program) {
    std::error_code error;
    const auto wanted = std::filesystem::canonical(program, error);
    for (pid_t pid : processesInNetwork(ns)) {
        std::error_code e;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", e);
        if (!e && !error && exe == wanted)
            return pid;
    }
    return 0;
}

}  // namespace

class NetwardenStation : public SandboxTest {
protected:
    void SetUp() override {
        prepareStationRoot(root);
        root.linkProgram("/usr/bin/netwarden", testProgram("netwarden"));
        root.linkProgram("/usr/bin/propset", testProgram("propset"));

        far = std::make_unique<WanFarEnd>(root);
        ASSERT_TRUE(far->ready());
        ASSERT_TRUE(far->startDhcpServer(
            {}, {"--address=/" + std::string(kCentralName) + "/" + WanFarEnd::kFarAddress}));
        // After the far end: its own dnsmasq stand-in is replaced by the station's.
        resolver = std::make_unique<StationResolver>(root, far->stationNamespace());
        ASSERT_TRUE(resolver->start());

        central = std::make_unique<CentralSystem>(root);
        central->listenIn(far->farNamespace(), WanFarEnd::kFarAddress);
        central->setControl(QJsonObject{
            {"mode", "answer"},
            {"answers", QJsonObject{{"BootNotification", QJsonObject{{"status", "Accepted"},
                                                                     {"currentTime", "now"},
                                                                     {"interval", 300}}}}}});
        ASSERT_TRUE(central->start()) << central->failures();

        // The board first: segview, run by the others, would otherwise make its segments.
        board = startSimulatedBoard(root);
        ASSERT_NE(board, nullptr);

        layWan();
        if (HasFatalFailure())
            return;
        startInStation({"/usr/bin/netwarden", "-V"});
        // The starter returns once the daemon has forked away from it.
        ASSERT_EQ(starter->wait(10000), 0) << root.readFile("/tmp/netwarden.out");
        ASSERT_TRUE(waitUntil(
            [&] {
                netwarden = processOf(far->stationNamespace(), testProgram("netwarden"));
                return netwarden > 0;
            },
            10000))
            << root.readFile("/tmp/netwarden.out");
        ASSERT_TRUE(waitUntil([&] { return segment().nw_state.active_device == wanDevice(); },
                              kActivationMs))
            << "the WAN is not active\n"
            << root.readFile("/tmp/netwarden.out")
            << root.readFile("/mnt/config/qv/log/Netwarden.log");

        run("/usr/bin/propset", {"CentralSystemURL=ws://" + std::string(kCentralName) + ":" +
                                     std::to_string(central->port()) + "/ocpp",
                                 "ChargePointId=NW-STATION"});
        ThreadInNetwork inside(far->stationNamespace());
        ASSERT_TRUE(inside.entered());
        corvexd = startDaemon(root, {"/usr/bin/private_bind", "/usr/bin/corvexd"},
                              "/var/run/corvexd.pid");
        ASSERT_GT(corvexd, 0);
    }

    void TearDown() override {
        stopDaemon(corvexd);
        stopDaemon(netwarden);
        endWan();
        if (board) {
            EXPECT_EQ(board->stop(), 0);
        }
        for (int row : {QV_SHM_NETWARDEN, QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
            qv_shm_delete(row);
        if (central) {
            EXPECT_EQ(central->failures(), "");
            central->stop();
        }
        resolver.reset();
        // Whatever the daemons left running in the station (a DHCP client) is a fault, and
        // ends here so that the namespaces go with the test.
        if (far)
            expectNothingLeftInNetwork(far->stationNamespace());
        far.reset();
    }

    // The station's WAN: Ethernet with DHCP, as an installer sets it up.
    virtual void layWan() {
        root.writeFile("/mnt/config/qv/etc/Netwarden.conf",
                       "[connection]\nconnectivity = \"2\"\n[wan]\nlink_mode = \"1\"\n"
                       "iface = \"eth0\"\n");
    }
    // active_device once it carries the WAN.
    virtual int wanDevice() const { return 1; }
    // Ends what the WAN's board programs keep running after netwarden (nothing for Ethernet).
    virtual void endWan() {}

    // A daemon started in the station's network namespace, its output in /tmp/netwarden.out.
    void startInStation(const std::vector<std::string>& argv) {
        ThreadInNetwork inside(far->stationNamespace());
        ASSERT_TRUE(inside.entered());
        starter = std::make_unique<BackgroundProcess>(argv, root.real("/tmp/netwarden.out"));
        ASSERT_TRUE(starter->started());
    }

    void run(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 10000;
        const RunResult r = qv_run(argv, options);
        ASSERT_TRUE(r.ok()) << program << ": " << r.output;
    }

    // A copy of netwarden's status segment; zeros while it is not there.
    shm_netwarden_data segment() {
        shm_netwarden_data copy;
        std::memset(&copy, 0, sizeof copy);
        if (qv_shm_mapping[QV_SHM_NETWARDEN].shmid == -1 && qv_shm_attach(QV_SHM_NETWARDEN) != 0)
            return copy;
        std::memcpy(&copy, qv_shm_mapping[QV_SHM_NETWARDEN].address, sizeof copy);
        return copy;
    }

    // A key of Netwarden.conf as netwarden wrote it, "" when missing.
    std::string confValue(const char* section, const char* key) {
        iniparser ini;
        if (inifile_new("/mnt/config/qv/etc/Netwarden.conf", &ini) != 0)
            return "";
        char* value = inifile_get_string(&ini, section, key, "");
        const std::string text = value ? value : "";
        std::free(value);
        inifile_free(&ini);
        return text;
    }

    std::string ocppLog() const { return root.readFile("/mnt/config/ocpp/log/ocppd.log"); }
    std::string logs() const {
        const std::string ocpp = ocppLog();
        return "netwarden:\n" + root.readFile("/tmp/netwarden.out") +
               root.readFile("/mnt/config/qv/log/Netwarden.log") + "\nocppd.log (end):\n" +
               ocpp.substr(ocpp.size() > 8000 ? ocpp.size() - 8000 : 0) + "\nstation dnsmasq:\n" +
               resolver->log();
    }
    std::string configured(const char* key) {
        const QJsonObject answer = central->waitForAnswer(
            central->call("GetConfiguration", {{"key", QJsonArray{key}}}), 15000);
        const QJsonArray keys =
            answer.value("result").toObject().value("configurationKey").toArray();
        return keys.isEmpty() ? "<none>"
                              : keys.first().toObject().value("value").toString().toStdString();
    }
    std::string change(const char* key, const char* value) {
        const QJsonObject answer = central->waitForAnswer(
            central->call("ChangeConfiguration", {{"key", key}, {"value", value}}), 15000);
        return answer.value("result").toObject().value("status").toString().toStdString();
    }

    ScopedEnv scale{"QV_TIME_SCALE", "10"};
    std::unique_ptr<WanFarEnd> far;
    std::unique_ptr<StationResolver> resolver;
    std::unique_ptr<CentralSystem> central;
    std::unique_ptr<BackgroundProcess> board;
    std::unique_ptr<BackgroundProcess> starter;
    pid_t netwarden = 0;
    pid_t corvexd = 0;
};

// The lease, the name and the registration all come over the far end; its link going away
// and back reaches corvexd as link down and up, and it connects again without registering
// again.
TEST_F(NetwardenStation, RegistersByTheFarEndsNameAndFollowsItsLink) {
    EXPECT_EQ(resolver->lookup(kCentralName), WanFarEnd::kFarAddress) << logs();
    ASSERT_TRUE(central->waitForCalls("BootNotification", 1, kWaitMs)) << logs();
    const std::string lease = qv_field_text(segment().nw_state.active_ip_wan.ipaddr);
    EXPECT_EQ(lease.rfind("10.77.0.", 0), 0u) << lease;
    EXPECT_NE(ocppLog().find("Link Up, IP Address:" + lease), std::string::npos) << logs();

    // corvexd starts with the link down: the loss of the far end is the next such line.
    const int downs = occurrences(ocppLog(), "Link Down");
    const size_t connections = central->events("connected").size();
    ASSERT_TRUE(far->setFarEnd(false));
    ASSERT_TRUE(waitUntil([&] { return occurrences(ocppLog(), "Link Down") > downs; }, kWaitMs))
        << logs();
    EXPECT_EQ(segment().nw_state.active_device, 0);

    ASSERT_TRUE(far->setFarEnd(true));
    ASSERT_TRUE(central->waitForEvents("connected", connections + 1, kWaitMs)) << logs();
    EXPECT_EQ(segment().nw_state.active_device, 1);
    EXPECT_EQ(central->calls("BootNotification").size(), 1u);
}

// Network settings from the central system land in netwarden: the brightness in its file,
// the connectivity in its file and its segment, where GetConfiguration reads it.
TEST_F(NetwardenStation, NetworkSettingsFromTheCentralSystemReachNetwarden) {
    ASSERT_TRUE(central->waitForCalls("BootNotification", 1, kWaitMs)) << logs();
    ASSERT_EQ(configured("Connectivity"), "ETH");

    EXPECT_EQ(change("LEDBrightness", "4"), "Accepted");
    EXPECT_TRUE(
        waitUntil([&] { return confValue("connection", "led_brightness") == "4"; }, kWaitMs))
        << root.readFile("/mnt/config/qv/etc/Netwarden.conf");

    EXPECT_EQ(change("Connectivity", "Wi-Fi"), "Accepted");
    EXPECT_TRUE(waitUntil([&] { return segment().profile.connectivity == 3; }, kWaitMs));
    EXPECT_TRUE(waitUntil([&] { return confValue("connection", "connectivity") == "3"; }, kWaitMs))
        << root.readFile("/mnt/config/qv/etc/Netwarden.conf");
    EXPECT_TRUE(waitUntil([&] { return configured("Connectivity") == "Wi-Fi"; }, kWaitMs))
        << logs();
}

// A station whose only WAN is LTE: an ELS61-US modem played on pseudo-terminals, the real
// simunlock, radiopwr and modemprobe, and pppd's stand-in, which runs the real chat on the
// modem and brings up ppp0 to the far end. eth0 stays as it is, without an address.
class LteOnlyStation : public NetwardenStation {
protected:
    void layWan() override {
        root.writeFile("/mnt/config/qv/etc/unit.conf",
                       "[unit]\ncard_reader = simulated\ncellular_modem = 1\n");
        layElsBoard(root);
        ppp = std::make_unique<PppFarEnd>(root, far->stationNamespace(), far->farNamespace());
        ASSERT_TRUE(ppp->ready());
        // The network's name server is the far end's, as on the wired side.
        els.set("AT+CGCONTRDP=1",
                PtyModem::ok("+CGCONTRDP: 1,5,\"internet\",\"10.64.0.2\",\"10.64.0.1\",\"" +
                             std::string(WanFarEnd::kFarAddress) + "\",\"0.0.0.0\""));
        const auto answer = [this](const std::string& c) { return els.answer(c); };
        modem = std::make_unique<PtyModem>("/dev/ttyACM0", answer);
        second = std::make_unique<PtyModem>("/dev/ttyACM1", answer);
        ASSERT_TRUE(modem->isOpen() && second->isOpen());
        root.writeFile("/mnt/config/qv/etc/Netwarden.conf",
                       "[connection]\nconnectivity = \"4\"\n[cellular]\n"
                       "cellular_apn = \"internet\"\ncellular_phone_number = \"*99#\"\n"
                       "cellular_timeout_receive = \"0\"\nreconnect = \"1\"\n");
    }
    int wanDevice() const override { return 3; }
    // pppd outlives netwarden, as on the board; the stand-in goes with the test.
    void endWan() override {
        if (far && ppp) {
            EXPECT_TRUE(endPppdStandIns(root, far->stationNamespace()));
        }
    }

    // The established TCP connections of the far end, as ss shows them.
    std::string farConnections() const {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 10000;
        return qv_run({"/sbin/ip", "netns", "exec", far->farNamespace(), "ss", "-Htn", "state",
                       "established"},
                      options)
            .output;
    }

    ElsModem els;
    std::unique_ptr<PtyModem> modem;
    std::unique_ptr<PtyModem> second;
    std::unique_ptr<PppFarEnd> ppp;
};

// The modem registers, chat dials it, ppp0 comes up with the far end's name server, and
// the station registers with the central system by the far end's name through ppp0.
TEST_F(LteOnlyStation, RegistersWithTheCentralSystemThroughPpp) {
    ASSERT_TRUE(central->waitForCalls("BootNotification", 1, kWaitMs)) << logs();
    const shm_netwarden_data data = segment();
    EXPECT_EQ(data.nw_state.active_device, 3);
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_iface), "ppp0");
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_local), PppFarEnd::kLocal);
    EXPECT_EQ(qv_field_text(data.nw_state.active_ppp.ppp_remote), PppFarEnd::kRemote);
    EXPECT_EQ(qv_field_text(data.master_wanip), PppFarEnd::kLocal);
    EXPECT_NE(ocppLog().find("Link Up, IP Address:" + std::string(PppFarEnd::kLocal)),
              std::string::npos)
        << logs();

    // chat dialled the modem, and ppp0 is the only way out.
    EXPECT_GE(modem->count("ATDT*99#"), 1) << ppp->chatOutput();
    EXPECT_EQ(addressShown(far->stationIp({"-o", "-4", "addr", "show", "dev", "eth0"})), "");
    EXPECT_NE(far->stationIp({"-4", "route", "show", "default"}).find("dev ppp0"),
              std::string::npos);
    EXPECT_EQ(root.readFile("/tmp/dnsmasq.d/dns.conf"),
              "no-resolv\nserver=" + std::string(WanFarEnd::kFarAddress) + "\n");
    EXPECT_EQ(resolver->lookup(kCentralName), WanFarEnd::kFarAddress) << logs();
    // The central system's end of the connection sees ppp0's address.
    const std::string connections = farConnections();
    EXPECT_NE(connections.find(std::string(PppFarEnd::kLocal) + ":"), std::string::npos)
        << connections;
}
