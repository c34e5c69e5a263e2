// Real stations sharing a site's current: corvexd processes, each with its own root, IPC
// namespace and network namespace, joined by veth pairs on a bridge the test makes in a
// namespace of its own. The network status stand-in makes one the master and the others
// its clients; what each station applies is read from its standard error, where the
// protocol stand-in writes it.
#include <arpa/inet.h>
#include <fcntl.h>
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

#include "llm_records.h"
#include "background_process.h"
#include "qv_process.h"
#include "qv_string.h"
#include "sandbox.h"
#include "wait_until.h"

extern char** environ;

namespace {

const char* const kPrefix = "qvllm-";

bool ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = true;
    options.timeout_ms = 10000;
    const RunResult r = qv_run(argv, options);
    if (!r.ok())
        ADD_FAILURE() << "ip failed: " << r.output;
    return r.ok();
}

// Namespaces of this run, named uniquely for it; removed on destruction.
class StationNetwork {
public:
    StationNetwork() : base_(kPrefix + runToken() + "-") {
        bridge_ = base_ + "br";
        if (add(bridge_)) {
            ip({"-n", bridge_, "link", "set", "lo", "up"});
            ip({"-n", bridge_, "link", "add", "br0", "type", "bridge"});
            ip({"-n", bridge_, "link", "set", "br0", "up"});
        }
    }
    ~StationNetwork() {
        for (const std::string& ns : names_)
            ip({"netns", "del", ns});
    }

    // A namespace with an eth0 on the bridge at address/24; its name.
    std::string addStation(const std::string& address) {
        const std::string ns = base_ + std::to_string(names_.size());
        const std::string veth = "veth" + std::to_string(names_.size());
        if (!add(ns))
            return ns;
        ip({"-n", bridge_, "link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns",
            ns});
        ip({"-n", bridge_, "link", "set", veth, "master", "br0"});
        ip({"-n", bridge_, "link", "set", veth, "up"});
        ip({"-n", ns, "link", "set", "lo", "up"});
        ip({"-n", ns, "addr", "add", address + "/24", "dev", "eth0"});
        ip({"-n", ns, "link", "set", "eth0", "up"});
        return ns;
    }

private:
    bool add(const std::string& ns) {
        if (!ip({"netns", "add", ns}))
            return false;
        names_.push_back(ns);
        return true;
    }

    // The test's pid and a random part: unique even beside runs in other pid namespaces.
    static std::string runToken() {
        std::ifstream uuid("/proc/sys/kernel/random/uuid");
        std::string text;
        uuid >> text;
        return std::to_string(::getpid()) + "-" + text.substr(0, 8);
    }

    std::string base_;
    std::string bridge_;
    std::vector<std::string> names_;
};

struct Station {
    std::string name;     // also its ChargePointId
    std::string address;  // on the bridge
    std::string netns;
    std::string root;                 // its QV_ROOT
    std::string output;               // its standard output and error
    std::vector<std::string> status;  // nwstatus_sim settings
    pid_t pid = 0;
};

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
        std::filesystem::create_symlink(testProgram("corvexd"), s.root + "/usr/bin/corvexd");
        // The OCPP service takes a load-management role only once the board says the
        // charger is ready.
        std::filesystem::create_symlink(testProgram("boardlinkd"), s.root + "/usr/sbin/boardlinkd");
        std::filesystem::create_symlink(testProgram("nwstatus_sim"),
                                        s.root + "/usr/bin/nwstatus_sim");
        s.output = root.real("/stations/" + name + ".log");
        status.push_back("wanip=" + s.address);
        s.status = status;
        stations.push_back(s);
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
    // A master at 10.213.0.1 and clients at .2 and .3, started.
    Group startGroup(int policy, int chargers) {
        stations.reserve(3);
        Group g{addMaster(policy, chargers), addClient("CLIENT1", 2, policy, chargers),
                addClient("CLIENT2", 3, policy, chargers)};
        for (Station* s : {&g.master, &g.c1, &g.c2})
            start(*s);
        return g;
    }

    // Starts the station's corvexd in its namespaces and waits for the daemon's pid.
    void start(Station& s) {
        std::vector<std::string> args = {testProgram("station_exec"), s.netns};
        args.insert(args.end(), s.status.begin(), s.status.end());
        args.insert(args.end(), {"--", "/usr/bin/corvexd", "-V"});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QV_ROOT=", 8) != 0)
                env.push_back(*e);
        env.push_back("QV_ROOT=" + s.root);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        // Its identity, configured as an operator would before the daemon starts.
        std::string propset = testProgram("propset");
        std::string identity = "ChargePointId=" + s.name;
        char* const setArgs[] = {propset.data(), identity.data(), nullptr};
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
    }

    static std::string log(const Station& s) {
        std::ifstream file(s.output);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The currents the station applied, in order.
    static std::vector<int> applied(const Station& s) {
        std::vector<int> out;
        std::istringstream lines(log(s));
        std::string line;
        const std::string key = "OCPPServiceImplV16: setLLMMaxAmp(";
        while (std::getline(lines, line))
            if (line.rfind(key, 0) == 0)
                out.push_back(std::atoi(line.c_str() + key.size()));
        return out;
    }

    static int last(const Station& s) {
        const auto a = applied(s);
        return a.empty() ? -1 : a.back();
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
    EXPECT_NE(log(c1).find("updateFallbackAmpfromMaster(60)"), std::string::npos);
    EXPECT_NE(log(master).find("start CLoadManagerServer MASTER..."), std::string::npos);
    EXPECT_NE(log(c1).find("start CLoadManagerServer SLAVE..."), std::string::npos);

    // A client that goes away leaves the list after 7 s: 320 less one reserve of 60
    // between two; once back it is served again.
    stop(c2);
    ASSERT_TRUE(settleAt({{&master, 130}, {&c1, 130}}, 30000)) << lasts();
    start(c2);
    ASSERT_TRUE(settleAt({{&master, 106}, {&c1, 106}, {&c2, 106}}, 30000)) << lasts();

    // Without their master the clients apply their own fallback.
    stop(master);
    ASSERT_TRUE(settleAt({{&c1, 50}, {&c2, 50}}, 15000)) << lasts();
    EXPECT_NE(log(c1).find("LLMConnectionStateChanged(0)"), std::string::npos);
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

// Runs fn on a thread of its own inside the network namespace ns.
void inNetwork(const std::string& ns, const std::function<void()>& fn) {
    std::thread t([&] {
        const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
        fn();
    });
    t.join();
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

        // A silent connection and a half request held open: the others are still served.
        const int silent = connectTo("10.213.0.1");
        const int half = connectTo("10.213.0.1");
        ASSERT_GE(silent, 0);
        ASSERT_GE(half, 0);
        ::send(half, good.data(), 100, MSG_NOSIGNAL);
        const size_t seen1 = applied(c1).size(), seen2 = applied(c2).size();
        EXPECT_TRUE(waitUntil(
            [&] { return applied(c1).size() >= seen1 + 2 && applied(c2).size() >= seen2 + 2; },
            15000, 100));
        for (const Station* s : {&c1, &c2}) {
            const auto a = applied(*s);
            for (size_t i = s == &c1 ? seen1 : seen2; i < a.size(); ++i)
                EXPECT_TRUE(a[i] == 80 || a[i] == 86) << s->name << " applied " << a[i];
        }
        ::close(silent);
        ::close(half);
    });
    EXPECT_TRUE(processAlive(master.pid));
    EXPECT_EQ(log(c1).find("LLMConnectionStateChanged(0)"), std::string::npos);
    EXPECT_NE(log(master).find("wrong magic number"), std::string::npos);
    EXPECT_NE(log(master).find("wrong size(504)"), std::string::npos);
}

}  // namespace
