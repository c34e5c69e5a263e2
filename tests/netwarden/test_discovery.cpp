// The master discovery broadcast over real sockets: stations whose "apcli0" veths meet on a
// bridge in a network namespace of its own, which also captures what goes over the wire.
// The listener runs in the test process (in the client's namespace, over the segment of
// the test's IPC namespace); the master is the test process itself, or the discovery_master
// helper with a segment of its own when both sides run at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "background_process.h"
#include "discovery.h"
#include "network_configuration.h"
#include "network_namespace.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "wait_until.h"

namespace {

constexpr uint16_t kPort = 55688;
constexpr const char* kMasterAddress = "10.88.0.2";
constexpr const char* kClientAddress = "10.88.0.3";
constexpr const char* kBroadcast = "10.88.0.255";
constexpr int kWaitMs = 20000;

// A UDP socket made in a given network namespace; it stays there whichever thread uses it.
class UdpSocket {
public:
    // Bound to port on any address (0: not bound); non-blocking, broadcasts allowed.
    UdpSocket(const std::string& ns, uint16_t port) {
        ThreadInNetwork in(ns);
        if (!in.entered())
            return;
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        if (port != 0) {
            sockaddr_in any = {};
            any.sin_family = AF_INET;
            any.sin_port = htons(port);
            if (::bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    ~UdpSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool ok() const { return fd_ >= 0; }

    bool sendTo(const std::string& address, uint16_t port, const std::string& data) const {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(data.size());
    }

    // The next datagram and its source address, waiting up to timeout_ms.
    bool receive(std::string& data, std::string& from, int timeout_ms) const {
        return waitUntil(
            [&] {
                char buffer[2048];
                sockaddr_in source = {};
                socklen_t length = sizeof source;
                const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                             reinterpret_cast<sockaddr*>(&source), &length);
                if (n < 0)
                    return false;
                data.assign(buffer, static_cast<size_t>(n));
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &source.sin_addr, text, sizeof text);
                from = text;
                return true;
            },
            timeout_ms, 5);
    }

private:
    int fd_ = -1;
};

// A bridge "br0" (10.88.0.1/24) in a namespace of its own, and stations whose interfaces
// are veths into it.
class StationBridge {
public:
    StationBridge() {
        bridge_ = namespaces_.add("br");
        ready_ = !bridge_.empty() && ip({"-n", bridge_, "link", "add", "br0", "type", "bridge"}) &&
                 ip({"-n", bridge_, "addr", "add", "10.88.0.1/24", "brd", "+", "dev", "br0"}) &&
                 ip({"-n", bridge_, "link", "set", "br0", "up"});
    }

    bool ready() const { return ready_; }
    const std::string& bridge() const { return bridge_; }

    // A station namespace; "" after a failure.
    std::string addStation(const std::string& suffix) { return namespaces_.add(suffix); }

    // An interface of the station on the bridge, with the address (a.b.c.d/24, broadcast
    // set) unless it is empty.
    bool addInterface(const std::string& station, const std::string& name,
                      const std::string& address) {
        const std::string port = "p" + std::to_string(++ports_);
        bool ok = ip({"-n", bridge_, "link", "add", port, "type", "veth", "peer", "name", name,
                      "netns", station}) &&
                  ip({"-n", bridge_, "link", "set", port, "master", "br0"}) &&
                  ip({"-n", bridge_, "link", "set", port, "up"});
        if (ok && !address.empty())
            ok = addAddress(station, name, address);
        return ok && ip({"-n", station, "link", "set", name, "up"});
    }

    bool addAddress(const std::string& station, const std::string& name,
                    const std::string& address) {
        return ip({"-n", station, "addr", "add", address + "/24", "brd", "+", "dev", name});
    }

private:
    NetworkNamespaces namespaces_{"qvdisc"};
    std::string bridge_;
    int ports_ = 0;
    bool ready_ = false;
};

// A line of /proc/<this thread>/net/<file>, read in the calling thread's namespace.
std::vector<std::string> procNetLines(const std::string& file) {
    std::ifstream in("/proc/thread-self/net/" + file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// How many UDP sockets of the calling thread's namespace are bound to the port.
int boundSockets(uint16_t port) {
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", port);
    int count = 0;
    const std::vector<std::string> lines = procNetLines("udp");
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream fields(lines[i]);
        std::string slot, address;
        fields >> slot >> address;
        if ((address + " ").find(local) != std::string::npos)
            ++count;
    }
    return count;
}

// Datagrams taken by receiving sockets of the calling thread's namespace so far (the
// kernel counts a datagram when a program reads it).
long udpDatagramsRead() {
    const std::vector<std::string> lines = procNetLines("snmp");
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("Udp: ", 0) != 0 || lines[i + 1].rfind("Udp: ", 0) != 0)
            continue;
        std::istringstream names(lines[i]), values(lines[i + 1]);
        std::string name, value;
        while (names >> name && values >> value)
            if (name == "InDatagrams")
                return std::stol(value);
    }
    return -1;
}

struct MasterFields {
    std::string wanip;
    int wanport;
    std::string llmip;
};

bool operator==(const MasterFields& a, const MasterFields& b) {
    return a.wanip == b.wanip && a.wanport == b.wanport && a.llmip == b.llmip;
}

std::ostream& operator<<(std::ostream& out, const MasterFields& f) {
    return out << "{" << f.wanip << ", " << f.wanport << ", " << f.llmip << "}";
}

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = CNetworkConfiguration::get_instance();
        segment = static_cast<shm_netwarden_data*>(qv_shm_mapping[QV_SHM_NETWARDEN].address);
        ASSERT_NE(segment, nullptr);
        // ip(8) is run by board path.
        root.linkProgram("/sbin/ip", "/usr/sbin/ip");
        stationsOwner = std::make_unique<StationBridge>();
        ASSERT_TRUE(stations().ready());
        capture = std::make_unique<UdpSocket>(stations().bridge(), kPort);
        ASSERT_TRUE(capture->ok());
    }
    void TearDown() override {
        discovery_stop_sender();
        discovery_stop_listener();
        CNetworkConfiguration::release_instance();
    }

    // A station with "apcli0" on the bridge at address.
    std::string station(const std::string& suffix, const std::string& address) {
        const std::string ns = stations().addStation(suffix);
        EXPECT_FALSE(ns.empty());
        EXPECT_TRUE(stations().addInterface(ns, "apcli0", address));
        return ns;
    }

    // Only while no discovery thread runs (the segment has no lock).
    void setGroup(const std::string& group) {
        ASSERT_TRUE(qv_copy_field(segment->nw_llmmode_settings.groupidentity, group.c_str()));
    }
    void setMasterFields(const MasterFields& f) {
        config->set_master_wanip(f.wanip.c_str());
        config->set_master_wanport(f.wanport);
        config->set_master_llmip(f.llmip.c_str());
    }
    MasterFields masterFields() const {
        return {qv_field_text(segment->master_wanip), segment->master_wanport,
                qv_field_text(segment->master_llmip)};
    }

    SandboxRoot root;
    ScopedEnv scale{"QV_TIME_SCALE", "50"};
    CNetworkConfiguration* config = nullptr;
    shm_netwarden_data* segment = nullptr;
    StationBridge& stations() { return *stationsOwner; }

    std::unique_ptr<StationBridge> stationsOwner;
    std::unique_ptr<UdpSocket> capture;
};

// What a gateway sends, from its segment, on the broadcast address of its apcli0.
struct SenderCase {
    const char* name;
    const char* wanip;
    int wanport;
    int externalGw;
    std::string group;
    std::string text;
};

TEST_F(DiscoveryTest, SenderAnnouncesTheSegmentValuesOnTheBroadcastOfApcli0) {
    const std::string master = station("m", kMasterAddress);
    const std::string group63(63, 'g');
    const SenderCase cases[] = {
        {"fresh master", "10.0.0.5", 0, 1, "G1", "10.0.0.5:0,10.0.0.5,G1"},
        {"port and long group", "10.88.0.2", 13000, 1, group63,
         "10.88.0.2:13000,10.88.0.2," + group63},
        {"no external gateway: LAN address", "10.88.0.2", 7, 0, "G2",
         "10.88.0.2:7,192.168.100.1,G2"},
    };
    std::string previous;
    for (const SenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        segment->nw_devmode_settings.device_mode = NW_DEVMODE_GATEWAY;
        segment->nw_devmode_settings.use_external_gw = c.externalGw;
        qv_copy_field(segment->nw_devmode_settings.master_lanip, "192.168.100.1");
        config->set_master_wanip(c.wanip);
        config->set_master_wanport(c.wanport);
        setGroup(c.group);
        {
            ThreadInNetwork in(master);
            ASSERT_TRUE(in.entered());
            discovery_start_sender();
        }
        // Sent again each period. The previous case's last one may still be under way.
        std::string text, from;
        do
            ASSERT_TRUE(capture->receive(text, from, kWaitMs));
        while (text == previous);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(from, kMasterAddress);
        ASSERT_TRUE(capture->receive(text, from, kWaitMs));
        EXPECT_EQ(text, c.text);
        discovery_stop_sender();
        previous = c.text;
    }
}

// The sender looks at apcli0 only: without an address there it sends nothing, even when
// another interface could broadcast.
TEST_F(DiscoveryTest, SenderWithoutBroadcastAddressSendsNothing) {
    const std::string lonely = stations().addStation("n");
    ASSERT_TRUE(stations().addInterface(lonely, "eth0", "10.88.0.4"));
    ASSERT_TRUE(stations().addInterface(lonely, "apcli0", ""));
    const std::string output = root.real("/tmp/master.out");
    const std::vector<std::string> argv = {testProgram("discovery_master"), lonely, "10.88.0.5",
                                           "0", "G1"};
    {
        BackgroundProcess master(argv, output, BackgroundProcess::Program::Host);
        ASSERT_TRUE(master.started());
        ASSERT_TRUE(waitUntil(
            [&] {
                return root.readFile("/tmp/master.out").find("Broadcast: Start sending") !=
                       std::string::npos;
            },
            kWaitMs));
        // About ten send periods (5 s divided by the time scale of 50).
        std::string text, from;
        EXPECT_FALSE(capture->receive(text, from, 1000)) << text;
        EXPECT_EQ(master.stop(), 0) << root.readFile("/tmp/master.out");
    }
    // The same station once apcli0 has an address: the wire carries it (from whichever
    // interface the route to the subnet takes).
    ASSERT_TRUE(stations().addAddress(lonely, "apcli0", "10.88.0.5"));
    BackgroundProcess master(argv, output, BackgroundProcess::Program::Host);
    std::string text, from;
    ASSERT_TRUE(capture->receive(text, from, kWaitMs));
    EXPECT_EQ(text, "10.88.0.5:0,10.88.0.5,G1");
    EXPECT_EQ(master.stop(), 0) << root.readFile("/tmp/master.out");
}

// Two stations at once, each with its segment: the client finds the master.
TEST_F(DiscoveryTest, ClientTakesTheMasterOfItsGroupAndStopsAfterFour) {
    const std::string master = station("m", kMasterAddress);
    const std::string client = station("c", kClientAddress);
    setGroup("G1");
    setMasterFields({"0.0.0.0", 0, ""});
    const std::string output = root.real("/tmp/master.out");
    BackgroundProcess sender(
        {testProgram("discovery_master"), master, kMasterAddress, "13000", "G1"}, output,
        BackgroundProcess::Program::Host);
    ASSERT_TRUE(sender.started());

    std::string text, from;
    ASSERT_TRUE(capture->receive(text, from, kWaitMs));
    EXPECT_EQ(text, "10.88.0.2:13000,10.88.0.2,G1");
    EXPECT_EQ(from, kMasterAddress);

    ThreadInNetwork in(client);
    ASSERT_TRUE(in.entered());
    const long before = udpDatagramsRead();
    discovery_start_listener();
    ASSERT_TRUE(waitUntil([] { return boundSockets(kPort) == 1; }, kWaitMs));
    // The listener closes its socket once it has four.
    ASSERT_TRUE(waitUntil([] { return boundSockets(kPort) == 0; }, kWaitMs));
    EXPECT_EQ(udpDatagramsRead() - before, 4);
    discovery_stop_listener();
    EXPECT_EQ(masterFields(), (MasterFields{kMasterAddress, 13000, kMasterAddress}));

    EXPECT_EQ(sender.stop(), 0) << root.readFile("/tmp/master.out");
    const std::string log = root.readFile("/tmp/master.out");
    EXPECT_NE(log.find("Broadcast: Start sending\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Broadcast: Stop sending\n"), std::string::npos) << log;
}

// One datagram sent to a fresh listener each; the master fields start from a marker.
struct DatagramCase {
    const char* name;
    std::string group;
    std::string datagram;
    bool stored;
    MasterFields fields;
};

std::string junk() {
    std::string bytes;
    for (int i = 0; i < 200; ++i)
        bytes.push_back(static_cast<char>((i * 37 + 11) & 0xff));
    return bytes;
}

TEST_F(DiscoveryTest, ListenerTakesOnlyWellFormedAnnouncementsOfItsGroup) {
    const std::string master = station("m", kMasterAddress);
    const std::string client = station("c", kClientAddress);
    UdpSocket out(master, 0);
    ASSERT_TRUE(out.ok());
    const std::string group63(63, 'q');
    const MasterFields marker{"1.1.1.1", 1, "2.2.2.2"};
    const DatagramCase cases[] = {
        {"own group", "G1", "10.0.0.5:13000,10.0.0.5,G1", true, {"10.0.0.5", 13000, "10.0.0.5"}},
        {"other group", "G1", "10.0.0.5:13000,10.0.0.5,G2", false, {}},
        {"group prefix", "G1", "10.0.0.5:13000,10.0.0.5,G", false, {}},
        {"group with more", "G1", "10.0.0.5:13000,10.0.0.5,G1x", false, {}},
        {"no separators", "G1", "10.0.0.5 13000 10.0.0.5 G1", false, {}},
        {"one comma", "G1", "10.0.0.5:13000,G1", false, {}},
        {"colon after a comma", "G1", "10.0.0.5,13000:10.0.0.5,G1", false, {}},
        {"colon after both commas", "G1", "10.0.0.5,10.0.0.5,1:G1", false, {}},
        {"no WAN address: stored",
         "G1",
         "0.0.0.0:13000,10.0.0.9,G1",
         true,
         {"0.0.0.0", 13000, "10.0.0.9"}},
        {"group of 63 characters",
         group63,
         "10.0.0.6:13001,10.0.0.7," + group63,
         true,
         {"10.0.0.6", 13001, "10.0.0.7"}},
        {"parts cut to 15 characters",
         "G1",
         "10.0.0.5.extra.text:1300012345678901,fd00:1:2:3:4:5:6:7,G1",
         true,
         {"10.0.0.5.extra.", 2147483647, "fd00:1:2:3:4:5:"}},
        {"not a number", "G1", "10.0.0.5:x,10.0.0.5,G1", true, {"10.0.0.5", 0, "10.0.0.5"}},
        {"a NUL inside", "G1", std::string("10.0.0.5\0:1,10.0.0.5,G1", 23), false, {}},
        {"200 bytes of junk", "G1", junk(), false, {}},
        {"longer than any announcement",
         "G1",
         "10.0.0.5:1," + std::string(600, 'x') + ",G1",
         false,
         {}},
    };
    ThreadInNetwork in(client);
    ASSERT_TRUE(in.entered());
    for (const DatagramCase& c : cases) {
        SCOPED_TRACE(c.name);
        setGroup(c.group);
        setMasterFields(marker);
        discovery_start_listener();
        ASSERT_TRUE(waitUntil([] { return boundSockets(kPort) == 1; }, kWaitMs));
        const long before = udpDatagramsRead();
        ASSERT_TRUE(out.sendTo(kBroadcast, kPort, c.datagram));
        // Read by the listener; stopping then waits until it has dealt with it.
        ASSERT_TRUE(waitUntil([&] { return udpDatagramsRead() > before; }, kWaitMs));
        discovery_stop_listener();
        EXPECT_EQ(masterFields(), c.stored ? c.fields : marker);
    }
}

// Only a real WAN address counts; the fourth ends the listener. A start while it runs
// keeps it; a start after it ended begins a new one.
TEST_F(DiscoveryTest, ListenerEndsAfterFourAnnouncementsWithWanAddress) {
    const std::string master = station("m", kMasterAddress);
    const std::string client = station("c", kClientAddress);
    UdpSocket out(master, 0);
    ASSERT_TRUE(out.ok());
    setGroup("G1");
    ThreadInNetwork in(client);
    ASSERT_TRUE(in.entered());
    discovery_start_listener();
    ASSERT_TRUE(waitUntil([] { return boundSockets(kPort) == 1; }, kWaitMs));
    discovery_start_listener();

    auto sendAndWait = [&](const std::string& datagram, int times) {
        const long before = udpDatagramsRead();
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(out.sendTo(kBroadcast, kPort, datagram));
        ASSERT_TRUE(waitUntil([&] { return udpDatagramsRead() >= before + times; }, kWaitMs));
    };
    sendAndWait("0.0.0.0:13000,10.0.0.9,G1", 4);
    sendAndWait("10.0.0.5:13000,10.0.0.5,G2", 4);
    sendAndWait("10.0.0.5:13000,10.0.0.5,G1", 3);
    EXPECT_EQ(boundSockets(kPort), 1);
    sendAndWait("10.0.0.5:13000,10.0.0.5,G1", 1);
    EXPECT_TRUE(waitUntil([] { return boundSockets(kPort) == 0; }, kWaitMs));

    discovery_start_listener();
    ASSERT_TRUE(waitUntil([] { return boundSockets(kPort) == 1; }, kWaitMs));
    sendAndWait("10.0.0.7:1,10.0.0.7,G1", 1);
    discovery_stop_listener();
    EXPECT_EQ(boundSockets(kPort), 0);
    EXPECT_EQ(masterFields(), (MasterFields{"10.0.0.7", 1, "10.0.0.7"}));
}

}  // namespace
