// Real stations sharing a site's current: corvexd processes, each with its own root, IPC
// namespace and network namespace, joined by veth pairs on a bridge the test makes in a
// namespace of its own. The network status stand-in makes one the master and the others
// its clients; or each station runs the real netwarden, whose Wi-Fi joins the site's
// network (the board's Wi-Fi tools as stand-ins, apcli0 on the bridge, a lease from the
// site's router there) and whose discovery tells the client where its master is. Each
// station's vehicle is plugged in and charges at once (plug and charge with the workshop
// card, no central system needed), so that each asks for its rating of 16 A; the current
// each station then offers is read from its standard error, where the service writes every
// change of its limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "background_process.h"
#include "bos_request.h"
#include "ini_entries.h"
#include "llm_records.h"
#include "network_namespace.h"
#include "sized_queue.h"
#include "qv_process.h"
#include "qv_string.h"
#include "sandbox.h"
#include "shm_netwarden_data.h"
#include "station_processes.h"
#include "wait_until.h"
#include "wan_far_end.h"
#include "wifi_peers.h"

extern char** environ;

namespace {

const char* const kPrefix = "qvllm-";
const char* const kRouterAddress = "10.213.0.254";

// A bridge namespace and one namespace per station with an interface on the bridge.
class StationNetwork {
public:
    StationNetwork() : namespaces_(kPrefix) {
        bridge_ = namespaces_.add("br");
        if (!bridge_.empty()) {
            ip({"-n", bridge_, "link", "add", "br0", "type", "bridge"});
            ip({"-n", bridge_, "link", "set", "br0", "up"});
        }
    }

    // A namespace with the interface on the bridge, at address/24 unless address is empty;
    // its name.
    std::string addStation(const std::string& address, const std::string& interface = "eth0") {
        const std::string veth = "veth" + std::to_string(stations_);
        const std::string ns = namespaces_.add(std::to_string(stations_++));
        if (ns.empty())
            return ns;
        ip({"-n", bridge_, "link", "add", veth, "type", "veth", "peer", "name", interface, "netns",
            ns});
        ip({"-n", bridge_, "link", "set", veth, "master", "br0"});
        ip({"-n", bridge_, "link", "set", veth, "up"});
        if (!address.empty())
            ip({"-n", ns, "addr", "add", address + "/24", "dev", interface});
        ip({"-n", ns, "link", "set", interface, "up"});
        return ns;
    }

    // The site's router on the bridge: Debian's dnsmasq leasing 10.213.0.100..150 with
    // itself as the router, no name service. output and files are real paths (files: a
    // folder for its lease and pid files). True once it serves.
    bool serveLeases(const std::string& output, const std::string& files) {
        if (!ip({"-n", bridge_, "addr", "add", std::string(kRouterAddress) + "/24", "dev", "br0"}))
            return false;
        router_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"/usr/sbin/ip",
                                     "netns",
                                     "exec",
                                     bridge_,
                                     "/usr/sbin/dnsmasq",
                                     "--no-daemon",
                                     "--conf-file=/dev/null",
                                     "--no-hosts",
                                     "--no-resolv",
                                     "--port=0",
                                     "--interface=br0",
                                     "--bind-interfaces",
                                     "--user=root",
                                     "--group=root",
                                     "--log-facility=-",
                                     "--dhcp-authoritative",
                                     "--no-ping",
                                     "--dhcp-range=10.213.0.100,10.213.0.150,255.255.255.0,1h",
                                     std::string("--dhcp-option=option:router,") + kRouterAddress,
                                     "--dhcp-leasefile=" + files + "/router.leases",
                                     "--pid-file=" + files + "/router.pid"},
            output, BackgroundProcess::Program::Host);
        if (!router_->started())
            return false;
        return waitUntil(
                   [&] {
                       std::ifstream file(output);
                       std::stringstream text;
                       text << file.rdbuf();
                       return text.str().find("DHCP, IP range") != std::string::npos ||
                              !router_->running();
                   },
                   10000) &&
               router_->running();
    }

    // The first IPv4 address of the station's interface, without the prefix length.
    static std::string addressOf(const std::string& ns, const std::string& interface) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 10000;
        const RunResult r =
            qv_run({"/sbin/ip", "-n", ns, "-o", "-4", "addr", "show", "dev", interface}, options);
        const std::string shown = addressShown(r.output);
        return shown.substr(0, shown.find('/'));
    }

private:
    NetworkNamespaces namespaces_;
    std::string bridge_;
    int stations_ = 0;
    std::unique_ptr<BackgroundProcess> router_;  // ends before the namespaces go
};

// Written once a station has taken its load-management role, which it does once ready.
const char* const kReady = "start CLoadManagerServer";
// Written by a client that cannot reach its master.
const char* const kNoMaster = "CLoadManagerClient connection failed/timeout";

struct Station {
    std::string name;     // also its ChargePointId
    std::string address;  // on the bridge; "" until a station with netwarden has its lease
    std::string netns;
    std::string root;                 // its QV_ROOT
    std::string output;               // its standard output and error
    std::vector<std::string> status;  // nwstatus_sim settings
    pid_t pid = 0;
    // A station with the real netwarden: its root and its Wi-Fi tools.
    std::unique_ptr<SandboxRoot> sandbox;
    std::unique_ptr<WifiPeers> radio;
    bool netwarden() const { return sandbox != nullptr; }
};

const char* const kSiteNetwork = "site-net";
const char* const kSiteKey = "site-key";

class StationsTest : public SandboxTest {
protected:
    void SetUp() override {
        root.linkProgram("/sbin/ip", "/usr/sbin/ip");
        network = std::make_unique<StationNetwork>();
    }
    void TearDown() override {
        for (Station& s : stations)
            stop(s);
        network.reset();
    }

    // Settings shared by the group; policy 2 is first in, first served.
    std::vector<std::string> groupSettings(int policy, int chargers) {
        return {"ready=1",
                "active_device=1",
                "llm_enable=1",
                "policy=" + std::to_string(policy),
                "maxamp=320",
                "chargernumber=" + std::to_string(chargers),
                "groupidentity=site-e2e"};
    }

    Station& addStation(const std::string& name, int index, std::vector<std::string> status) {
        Station s;
        s.name = name;
        s.address = "10.213.0." + std::to_string(index);
        s.netns = network->addStation(s.address);
        s.root = root.real("/stations/" + name);
        for (const char* dir : {"var/run", "var/lock", "dev/shm", "tmp", "etc", "mnt/config", "sys",
                                "proc", "usr/bin", "usr/sbin"})
            std::filesystem::create_directories(s.root + "/" + dir);
        layShmKeyFiles(s.root);
        std::filesystem::create_symlink(testProgram("corvexd"), s.root + "/usr/bin/corvexd");
        // The OCPP service takes a load-management role only once the board says the
        // charger is ready.
        std::filesystem::create_symlink(testProgram("boardlinkd"), s.root + "/usr/sbin/boardlinkd");
        std::filesystem::create_symlink(testProgram("nwstatus_sim"),
                                        s.root + "/usr/bin/nwstatus_sim");
        std::filesystem::create_symlink(testProgram("evplayer"), s.root + "/usr/bin/evplayer");
        s.output = root.real("/stations/" + name + ".log");
        status.push_back("wanip=" + s.address);
        s.status = status;
        stations.push_back(std::move(s));
        return stations.back();
    }

    // A station with the real netwarden: Wi-Fi only, its apcli0 on the bridge, in range of
    // the site's network; the load-management settings as an installer writes them.
    // deviceMode 2 is the master, 3 a client; a site with an external gateway.
    Station& addNetwardenStation(const std::string& name, int deviceMode, int policy, int maxAmpere,
                                 const std::string& fallback, int chargers) {
        Station s;
        s.name = name;
        s.netns = network->addStation("", "apcli0");
        s.sandbox = std::make_unique<SandboxRoot>();
        // The test's own root stays the one its programs run from.
        ::setenv("QV_ROOT", root.path().c_str(), 1);
        const SandboxRoot& r = *s.sandbox;
        s.root = r.path();
        prepareStationRoot(r);
        r.linkProgram("/usr/bin/netwarden", testProgram("netwarden"));
        r.linkProgram("/usr/bin/evplayer", testProgram("evplayer"));
        WanFarEnd::placeStationPrograms(r, s.netns, "eth0");
        s.radio = std::make_unique<WifiPeers>(r);
        s.radio->setVisible({{kSiteNetwork, kSiteKey, "02:00:00:00:02:13", 80}});
        for (const char* script : {"/usr/sbin/BeMaster.sh", "/usr/sbin/BeNotMaster.sh"})
            r.writeProgram(script, "#!/bin/sh\nexit 0\n");
        const auto quoted = [](const auto& value) {
            std::ostringstream text;
            text << '"' << value << '"';
            return text.str();
        };
        r.writeFile("/mnt/config/qv/etc/Netwarden.conf",
                    "[connection]\nconnectivity = " + quoted(NW_CONNECTIVITY_WIFI) +
                        "\n[wifi]\nwifi_ssid = " + quoted(kSiteNetwork) + "\nwifi_password = " +
                        quoted(kSiteKey) + "\nwifi_security = " + quoted(NW_WIFI_SECURITY_WPA2PSK) +
                        "\nwifi_mode = " + quoted(NW_WIFI_STATION_ONLY_ON) +
                        "\n[devicemode]\ndev_mode = " + quoted(deviceMode) +
                        "\nuse_external_gw = \"1\"\n[llmmode]\nllm_mode = \"1\"\nllm_policy = " +
                        quoted(policy) + "\nllm_maxampl1 = " + quoted(maxAmpere) +
                        "\nllm_maxampl2 = " + quoted(maxAmpere) + "\nllm_maxampl3 = " +
                        quoted(maxAmpere) + "\nllm_fallback = " + quoted(fallback) +
                        "\nllm_groupid = \"site-e2e\"\nllm_chargers = " + quoted(chargers) + "\n");
        std::filesystem::create_directories(root.real("/stations"));
        s.output = root.real("/stations/" + name + ".log");
        stations.push_back(std::move(s));
        return stations.back();
    }

    Station& addMaster(int policy, int chargers) {
        auto status = groupSettings(policy, chargers);
        status.insert(status.end(), {"device_mode=2", "fallback=60"});
        return addStation("MASTER", 1, status);
    }

    Station& addClient(const std::string& name, int index, int policy, int chargers) {
        auto status = groupSettings(policy, chargers);
        status.insert(status.end(), {"device_mode=3", "fallback=50", "use_external_gw=1",
                                     "master_llmip=10.213.0.1", "master_wanip=10.213.0.1"});
        return addStation(name, index, status);
    }

    struct Group {
        Station& master;
        Station& c1;
        Station& c2;
    };
    // A master at 10.213.0.1 and clients at .2 and .3, started side by side.
    Group startGroup(int policy, int chargers) {
        stations.reserve(3);
        Group g{addMaster(policy, chargers), addClient("CLIENT1", 2, policy, chargers),
                addClient("CLIENT2", 3, policy, chargers)};
        int readyBefore[3] = {};
        Station* const all[3] = {&g.master, &g.c1, &g.c2};
        for (int i = 0; i < 3; ++i) {
            readyBefore[i] = occurrences(log(*all[i]), kReady);
            launch(*all[i]);
        }
        for (int i = 0; i < 3; ++i)
            plugInOnceReady(*all[i], readyBefore[i]);
        return g;
    }

    // Starts the station's corvexd in its namespaces, waits for the daemon's pid and, once the
    // station is ready, plugs in its vehicle.
    void start(Station& s) {
        const int readyBefore = occurrences(log(s), kReady);
        launch(s);
        plugInOnceReady(s, readyBefore);
    }

    // Starts the station's corvexd in its namespaces and waits for the daemon's pid.
    void launch(Station& s) {
        std::vector<std::string> args = {testProgram("station_exec"), s.netns};
        args.insert(args.end(), s.status.begin(), s.status.end());
        if (s.netwarden())
            args.insert(args.end(), {"+", "/usr/bin/netwarden", "-V"});
        args.insert(args.end(), {"--", "/usr/bin/corvexd", "-V"});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QV_ROOT=", 8) != 0 && std::strncmp(*e, "QV_TIME_SCALE=", 14) != 0)
                env.push_back(*e);
        env.push_back("QV_ROOT=" + s.root);
        // The station's long fixed waits (netwarden's Wi-Fi phases, the load manager's request
        // period and its wait for the protocol service), ten times faster.
        env.push_back("QV_TIME_SCALE=10");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        // Its identity, a rating of 16 A and charging on plug-in without a central system,
        // configured as an operator would before the daemon starts.
        std::string propset = testProgram("propset");
        std::string identity = "ChargePointId=" + s.name;
        std::string rating = "MaxAmperageFWSetting=16.0";
        std::string plugAndCharge = "PlugAndChargeId=Workshop.Outlet.Chip";
        char* const setArgs[] = {propset.data(), identity.data(), rating.data(),
                                 plugAndCharge.data(), nullptr};
        pid_t setter = 0;
        int rc = posix_spawn(&setter, setArgs[0], nullptr, nullptr, setArgs, envp.data());
        ASSERT_EQ(rc, 0) << std::strerror(rc);
        int setStatus = 0;
        ASSERT_EQ(::waitpid(setter, &setStatus, 0), setter);
        ASSERT_TRUE(WIFEXITED(setStatus) && WEXITSTATUS(setStatus) == 0);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, s.output.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t helper = 0;
        rc = posix_spawn(&helper, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0) << std::strerror(rc);
        int status = 0;
        ASSERT_EQ(::waitpid(helper, &status, 0), helper);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log(s);
        ASSERT_TRUE(waitUntil(
            [&] {
                std::ifstream file(s.root + "/var/run/corvexd.pid");
                pid_t pid = 0;
                if (!(file >> pid) || pid == helper || !processAlive(pid))
                    return false;
                s.pid = pid;
                return true;
            },
            10000))
            << log(s);
    }

    // Once the station has taken its role (more often than readyBefore), plugs in its vehicle.
    void plugInOnceReady(Station& s, int readyBefore) {
        ASSERT_GT(s.pid, 0) << log(s);
        ASSERT_TRUE(waitUntil([&] { return occurrences(log(s), kReady) > readyBefore; }, 30000))
            << log(s);
        vehicle(s, "plug");
    }

    // A command line to the station's vehicle player; returns once it is answered.
    void vehicle(const Station& s, const std::string& command) {
        const std::string answers = s.root + "/tmp/evplayer.log";
        const int before = occurrences(readText(answers), "ok " + command);
        {
            std::ofstream fifo(s.root + "/tmp/evplayer.in");
            fifo << command << "\n";
        }
        ASSERT_TRUE(waitUntil(
            [&] { return occurrences(readText(answers), "ok " + command) > before; }, 10000))
            << readText(answers);
    }

    void stop(Station& s) {
        if (s.pid > 0) {
            ::kill(s.pid, SIGKILL);
            EXPECT_TRUE(waitUntil([&] { return !processAlive(s.pid); }, 10000));
            s.pid = 0;
        }
        const std::string boardPid = s.root + "/var/run/boardlinkd-sim.pid";
        pid_t board = 0;
        if (std::ifstream(boardPid) >> board && board > 0) {
            ::kill(board, SIGTERM);
            EXPECT_TRUE(waitUntil([&] { return !processAlive(board); }, 10000));
            std::filesystem::remove(boardPid);
        }
        const std::string playerPid = s.root + "/var/run/evplayer.pid";
        pid_t player = 0;
        if (std::ifstream(playerPid) >> player && player > 0) {
            ::kill(player, SIGTERM);
            EXPECT_TRUE(waitUntil([&] { return !processAlive(player); }, 10000));
            std::filesystem::remove(playerPid);
        }
        // netwarden, and whatever else it left in the station.
        if (s.netwarden())
            for (pid_t pid : processesInNetwork(s.netns))
                stopDaemon(pid);
    }

    // A value ("section:key") of the station's Netwarden.conf as netwarden writes it.
    static std::string netwardenSetting(const Station& s, const char* entry) {
        return iniEntry(s.sandbox->real("/mnt/config/qv/etc/Netwarden.conf"), entry);
    }

    // The queues by which the web interface asks the station's corvexd for its
    // load-management report, in the station's IPC namespace (where they stay until the
    // station's processes are gone). Made before the stations that follow take their share
    // of the user's queue bytes.
    class ReportQueues {
    public:
        explicit ReportQueues(const Station& s) {
            std::thread opener([&] {
                const int ns = ::open(("/proc/" + std::to_string(s.pid) + "/ns/ipc").c_str(),
                                      O_RDONLY | O_CLOEXEC);
                if (ns < 0 || ::setns(ns, CLONE_NEWIPC) != 0) {
                    ADD_FAILURE() << "cannot enter the IPC namespace of " << s.name;
                    if (ns >= 0)
                        ::close(ns);
                    return;
                }
                ::close(ns);
                answers_ = openSizedQueue(IPC_CGI_LLM_MSQ, O_RDONLY | O_CLOEXEC, 0600, 1,
                                             sizeof(LLMStatusReport));
                if (answers_ == kNone)
                    ADD_FAILURE() << IPC_CGI_LLM_MSQ << ": " << std::strerror(errno);
                requests_ = mq_open(BOS_MSQ_NAME, O_WRONLY | O_CLOEXEC);
                if (requests_ == kNone)
                    ADD_FAILURE() << BOS_MSQ_NAME << ": " << std::strerror(errno);
            });
            opener.join();
        }
        ~ReportQueues() {
            for (mqd_t q : {answers_, requests_})
                if (q != kNone)
                    mq_close(q);
        }
        ReportQueues(const ReportQueues&) = delete;
        ReportQueues& operator=(const ReportQueues&) = delete;

        bool ask(LLMStatusReport& report) const {
            if (answers_ == kNone || requests_ == kNone)
                return false;
            BosRequest request;
            std::memset(&request, 0, sizeof request);
            request.type = BOS_REPORT_LLM_STATUS;
            timespec deadline{};
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_sec += 15;
            return mq_timedsend(requests_, reinterpret_cast<const char*>(&request), sizeof request,
                                0, &deadline) == 0 &&
                   mq_timedreceive(answers_, reinterpret_cast<char*>(&report), sizeof report,
                                   nullptr, &deadline) == static_cast<ssize_t>(sizeof report);
        }

    private:
        static constexpr mqd_t kNone = static_cast<mqd_t>(-1);
        mqd_t answers_ = kNone;
        mqd_t requests_ = kNone;
    };

    static std::string readText(const std::string& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static std::string log(const Station& s) { return readText(s.output); }
    static std::string moduleLog(const Station& s) {
        return readText(s.root + "/mnt/config/qv/log/corvexd.log");
    }
    static int occurrences(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // The changes of the current the station offers, in order.
    static std::vector<int> applied(const Station& s) {
        std::vector<int> out;
        std::istringstream lines(log(s));
        std::string line;
        const std::string key = "CalculateMaxAmpere(): maxAmpere=";
        while (std::getline(lines, line))
            if (line.rfind(key, 0) == 0)
                out.push_back(std::atoi(line.c_str() + key.size()));
        return out;
    }

    // The current offered now: nothing before the first change.
    static int last(const Station& s) {
        const auto a = applied(s);
        return a.empty() ? 0 : a.back();
    }

    // Waits until every station's last applied current is its expected one.
    bool settleAt(const std::vector<std::pair<Station*, int>>& expected, int timeout_ms) {
        return waitUntil(
            [&] {
                for (const auto& [s, current] : expected)
                    if (last(*s) != current)
                        return false;
                return true;
            },
            timeout_ms, 100);
    }

    std::string lasts() {
        std::string text;
        for (const Station& s : stations)
            text += s.name + "=" + std::to_string(last(s)) + " ";
        return text;
    }

    std::unique_ptr<StationNetwork> network;
    std::vector<Station> stations;
};

TEST_F(StationsTest, AverageShareAcrossStationsWithFallbackAndReturn) {
    Group g = startGroup(0, 3);
    Station &master = g.master, &c1 = g.c1, &c2 = g.c2;
    // Needs of 160 each: 320 shared by three, no reserve.
    ASSERT_TRUE(settleAt({{&master, 106}, {&c1, 106}, {&c2, 106}}, 30000)) << lasts();
    // The master's fallback differs from the client's own: the client hands it to netwarden
    // (which these stations do not run).
    EXPECT_NE(moduleLog(c1).find("sendIPSettingsNetwardenIpc(22)"), std::string::npos);
    EXPECT_NE(log(master).find("start CLoadManagerServer MASTER..."), std::string::npos);
    EXPECT_NE(log(c1).find("start CLoadManagerServer SLAVE..."), std::string::npos);

    // A client that goes away leaves the list after 7 s: 320 less one reserve of 60
    // between two; once back it is served again.
    stop(c2);
    ASSERT_TRUE(settleAt({{&master, 130}, {&c1, 130}}, 30000)) << lasts();
    start(c2);
    ASSERT_TRUE(settleAt({{&master, 106}, {&c1, 106}, {&c2, 106}}, 30000)) << lasts();

    // Without their master the clients apply their own fallback.
    const int failed = occurrences(log(c1), kNoMaster);
    stop(master);
    ASSERT_TRUE(settleAt({{&c1, 50}, {&c2, 50}}, 15000)) << lasts();
    // A request in flight when the master went applies the fallback at once; the next
    // attempt is the one that finds no master.
    EXPECT_TRUE(waitUntil([&] { return occurrences(log(c1), kNoMaster) > failed; }, 15000))
        << log(c1);
}

// Two whole stations, each with netwarden, the simulated board and corvexd: both join the
// site's network over Wi-Fi, the master announces itself, the client's netwarden finds it
// and the client's corvexd joins the master's load management by the address it found.
TEST_F(StationsTest, ClientFoundByDiscoveryJoinsTheMastersLoadManagement) {
    ASSERT_TRUE(network->serveLeases(root.real("/router.out"), root.path()));
    stations.reserve(2);
    // 200 per phase between two, a rating of 16 A each; the client's own fallback is 5 A.
    Station& master = addNetwardenStation("MASTER", NW_DEVMODE_GATEWAY, 0, 20, "6", 2);
    Station& client = addNetwardenStation("CLIENT", NW_DEVMODE_CLIENT, 0, 20, "5", 2);
    const auto leased = [](Station& s) {
        return waitUntil(
            [&] {
                s.address = StationNetwork::addressOf(s.netns, "apcli0");
                return !s.address.empty();
            },
            60000, 200);
    };

    start(master);
    const ReportQueues masterReports(master);
    ASSERT_TRUE(leased(master)) << log(master);
    ASSERT_TRUE(waitUntil(
        [&] { return log(master).find("Broadcast: Start sending") != std::string::npos; }, 60000))
        << log(master);
    // Alone, the master keeps one fallback of 6 A back for the station it lacks.
    ASSERT_TRUE(settleAt({{&master, 140}}, 30000)) << lasts() << log(master);

    start(client);
    ASSERT_TRUE(leased(client)) << log(client);
    EXPECT_EQ(master.radio->associated(), kSiteNetwork);
    EXPECT_EQ(client.radio->associated(), kSiteNetwork);
    // The client's listener takes four announcements of its group and ends.
    const std::string found = "Broadcast: listening got WAN IP: " + master.address +
                              ":0 Master Local IP: " + master.address + "\n";
    ASSERT_TRUE(waitUntil(
        [&] { return log(client).find("Broadcast: Stop listening") != std::string::npos; }, 60000))
        << log(client);
    EXPECT_EQ(occurrences(log(client), found), 4) << log(client);

    // Shared by need between the two, the master's allotment reaching the client.
    ASSERT_TRUE(settleAt({{&master, 100}, {&client, 100}}, 30000)) << lasts() << log(client);
    LLMStatusReport report;
    ASSERT_TRUE(masterReports.ask(report)) << log(master);
    EXPECT_EQ(report.devicemode, NW_DEVMODE_GATEWAY);
    EXPECT_EQ(report.activedevice, 2);  // Wi-Fi
    EXPECT_STREQ(report.groupidentity, "site-e2e");
    ASSERT_EQ(report.count, 2);
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < report.count; ++i)
        members.emplace_back(qv_field_text(report.entries[i].logicalid),
                             qv_field_text(report.entries[i].ipaddr));
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::pair<std::string, std::string>>{
                           {"CLIENT", client.address}, {"MASTER", master.address}}));
    // The master's fallback replaces the client's own, in its netwarden's settings.
    EXPECT_TRUE(
        waitUntil([&] { return netwardenSetting(client, "llmmode:llm_fallback") == "6.0"; }, 30000))
        << client.sandbox->readFile("/mnt/config/qv/etc/Netwarden.conf");

    // Without its master the client applies the fallback it was given.
    const int failed = occurrences(log(client), kNoMaster);
    stop(master);
    ASSERT_TRUE(settleAt({{&client, 60}}, 30000)) << lasts();
    EXPECT_TRUE(waitUntil([&] { return occurrences(log(client), kNoMaster) > failed; }, 15000))
        << log(client);
}

TEST_F(StationsTest, FirstInFirstServedAcrossStations) {
    Group g = startGroup(2, 3);
    Station &master = g.master, &c1 = g.c1, &c2 = g.c2;
    // 320 per phase: the first two to ask take their 160, the third gets nothing.
    ASSERT_TRUE(waitUntil(
        [&] {
            std::vector<int> l = {last(master), last(c1), last(c2)};
            std::sort(l.begin(), l.end());
            return l == std::vector<int>{0, 160, 160};
        },
        30000, 100))
        << lasts();
    EXPECT_NE(log(master).find("LocalLoadManagerPolicy=2"), std::string::npos);
}

int connectTo(const char* address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(LLM_TCP_PORT);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the pieces and reads until the master closes (or 10 s pass): what came back.
std::string exchange(const std::vector<std::string>& pieces, bool* closed) {
    *closed = false;
    const int fd = connectTo("10.213.0.1");
    if (fd < 0)
        return "(no connection)";
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // pacing only
        ::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
    }
    std::string reply;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            break;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            *closed = true;
            break;
        }
        reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
}

TEST_F(StationsTest, RawPeerCannotUpsetTheMaster) {
    Group g = startGroup(0, 4);
    Station &master = g.master, &c1 = g.c1, &c2 = g.c2;
    const std::string peerNs = network->addStation("10.213.0.9");
    // Three of four listed: 320 less one reserve of 60, by need.
    ASSERT_TRUE(settleAt({{&master, 86}, {&c1, 86}, {&c2, 86}}, 30000)) << lasts();
    const int failed = occurrences(log(c1), kNoMaster);

    ChargePointLLMRequest request;
    std::memset(&request, 0, sizeof request);
    request.magic = LLM_MAGIC;
    qv_copy_field(request.data.ipaddr, "10.213.0.9");
    qv_copy_field(request.data.groupidentity, "site-e2e");
    qv_copy_field(request.data.logicalid, "RAW");
    request.data.needamp = 160;
    const std::string good(reinterpret_cast<const char*>(&request), sizeof request);

    inNetwork(peerNs, [&] {
        bool closed = false;
        EXPECT_EQ(exchange({"\x01garbage\r\n\r\n"}, &closed), "");
        EXPECT_TRUE(closed);
        EXPECT_EQ(exchange({good + std::string(300, 'Z')}, &closed), "");
        EXPECT_TRUE(closed);
        // Split in pieces, it is read whole and answered: four of four listed.
        const std::string reply =
            exchange({good.substr(0, 7), good.substr(7, 90), good.substr(97)}, &closed);
        ASSERT_EQ(reply.size(), sizeof(ChargePointLLMReply));
        ChargePointLLMReply r;
        std::memcpy(&r, reply.data(), sizeof r);
        EXPECT_EQ(r.magic, LLM_MAGIC);
        EXPECT_EQ(r.maxamp, 80);
        EXPECT_EQ(r.fallback, 60);

        // The peer listed, the clients get their share of four.
        EXPECT_TRUE(settleAt({{&c1, 80}, {&c2, 80}}, 7000)) << lasts();

        // A silent connection and a half request held open: the others are still served,
        // and once the peer has left the list they get their share of three again.
        const int silent = connectTo("10.213.0.1");
        const int half = connectTo("10.213.0.1");
        ASSERT_GE(silent, 0);
        ASSERT_GE(half, 0);
        ::send(half, good.data(), 100, MSG_NOSIGNAL);
        EXPECT_TRUE(settleAt({{&c1, 86}, {&c2, 86}}, 15000)) << lasts();
        ::close(silent);
        ::close(half);
    });
    EXPECT_TRUE(processAlive(master.pid));
    EXPECT_EQ(occurrences(log(c1), kNoMaster), failed);
    EXPECT_NE(log(master).find("wrong magic number"), std::string::npos);
    EXPECT_NE(log(master).find("wrong size(504)"), std::string::npos);
}

}  // namespace
