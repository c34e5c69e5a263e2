/*
 * Builds a wired link between two network namespaces and writes shell scripts into the sandbox
 * root that act as the board programs on the station's side. The constructor makes the namespaces
 * first, because the scripts and the link need their names; the DHCP server then starts in the far
 * namespace on request. The scripts append their arguments to log files under the root, and the
 * accessors read those files back, so the files are the only channel between the scripts and a
 * test. The controller at the end is separate: it logs callbacks in memory and, under one mutex,
 * writes the active device into the shared configuration.
 */
#include "wan_far_end.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "network_configuration.h"
#include "qv_process.h"
#include "qv_root.h"
#include "shell_quote.h"
#include "wait_until.h"

namespace {

// A path on the host, used as it stands. The constants below are paths on the board, which need
// root_.real() or the root's path in front before the host can open them.
constexpr const char* kHostIp = "/usr/sbin/ip";
constexpr const char* kLeaseScript = "/usr/share/udhcpc/test.script";
constexpr const char* kInitScriptLog = "/tmp/test-initd-dnsmasq.calls";
constexpr const char* kKillallLog = "/tmp/test-killall.calls";
constexpr const char* kDnsmasqOutput = "/tmp/test-dnsmasq.out";

// A file that does not exist gives an empty list, so a program that was never called reads as no
// calls, not as an error.
std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

// Keeps a reference to root, so the sandbox must outlive this object.
WanFarEnd::WanFarEnd(const SandboxRoot& root, std::string stationInterface)
    : root_(root), interface_(std::move(stationInterface)) {
    // ip(8) as the namespace helpers run it.
    root_.linkProgram("/sbin/ip", kHostIp);
    station_ = namespaces_.add("station");
    far_ = namespaces_.add("far");
    // With a namespace missing, ready_ stays false and neither scripts nor link are made.
    if (station_.empty() || far_.empty())
        return;
    placeStationPrograms(root_, station_, interface_);
    // The chain stops at the first ip(8) command that fails. The peer is created directly in the
    // far namespace, so uplink0 never shows up in the station's. Only the far end is set up here;
    // the station's end is brought up by the deconfig step of the lease script.
    ready_ = ip({"-n", station_, "link", "add", interface_, "type", "veth", "peer", "name",
                 "uplink0", "netns", far_}) &&
             ip({"-n", far_, "addr", "add", std::string(kFarAddress) + "/24", "dev", "uplink0"}) &&
             ip({"-n", far_, "link", "set", "uplink0", "up"});
}

// The server runs inside the far namespace, so it is stopped here while namespaces_ still exists.
WanFarEnd::~WanFarEnd() {
    stopDhcpServer();
}

// Static and free of namespace set-up: station only has to name a namespace that exists by the
// time swconfig is called, since its carrier is read on each call. Shell variables such as $ip and
// $router stay unexpanded in the text; udhcpc sets them in the environment of the lease script.
void WanFarEnd::placeStationPrograms(const SandboxRoot& sandbox, const std::string& station,
                                     const std::string& interface) {
    // ip(8) as the scripts run it.
    sandbox.linkProgram("/sbin/ip", kHostIp);
    // The routes of the reading thread's namespace: the station's, for the device.
    sandbox.linkProgram("/proc/net/route", "/proc/thread-self/net/route");
    // The board's dnsmasq keeps this folder for the name-server file.
    std::filesystem::create_directories(sandbox.real("/tmp/dnsmasq.d"));
    // The scripts carry the root's full path, fixed when they are written, so each sandbox gets
    // its own logs and resolv.conf.auto.
    const std::string root = sandbox.path();
    const auto place = [&](const char* board_path, const std::string& text) {
        sandbox.writeProgram(board_path, text);
    };
    // The lease goes onto the interface with ip(8) and the name servers into the sandbox's
    // resolv.conf.auto; never the host's files.
    place(kLeaseScript,
          "#!/bin/sh\n"
          "resolv=" +
              shellQuoted(root + "/tmp/resolv.conf.auto") +
              "\n"
              "case \"$1\" in\n"
              "deconfig)\n"
              "    /usr/sbin/ip -4 addr flush dev \"$interface\"\n"
              "    /usr/sbin/ip link set dev \"$interface\" up\n"
              "    ;;\n"
              "bound|renew)\n"
              "    /usr/sbin/ip -4 addr flush dev \"$interface\"\n"
              "    /usr/sbin/ip addr add \"$ip/${mask:-24}\" broadcast + dev \"$interface\"\n"
              "    if [ -n \"$router\" ]; then\n"
              "        while /usr/sbin/ip route del default dev \"$interface\" 2>/dev/null; do :; "
              "done\n"
              "        for r in $router; do /usr/sbin/ip route add default via \"$r\" dev "
              "\"$interface\"; done\n"
              "    fi\n"
              "    : > \"$resolv.new\"\n"
              "    for d in $dns; do echo \"nameserver $d\" >> \"$resolv.new\"; done\n"
              "    mv -f \"$resolv.new\" \"$resolv\"\n"
              "    ;;\n"
              "esac\n"
              "exit 0\n");
    // busybox's client with the lease script above; one second between discovers keeps a
    // failing run short.
    place("/sbin/udhcpc", "#!/bin/sh\nexec /bin/busybox udhcpc \"$@\" -T 1 -s " +
                              shellQuoted(root + kLeaseScript) + "\n");
    // Port 0 of the switch is the station's end of the link: its carrier is the link.
    place("/sbin/swconfig",
          "#!/bin/sh\n"
          "carrier=$(/usr/sbin/ip netns exec " +
              shellQuoted(station) + " cat " +
              shellQuoted("/sys/class/net/" + interface + "/carrier") +
              " 2>/dev/null)\n"
              "if [ \"$carrier\" = 1 ]; then\n"
              "    echo 'port:0 link:up speed:1000baseT full-duplex'\n"
              "else\n"
              "    echo 'port:0 link:down'\n"
              "fi\n");
    // Nothing on the host is ever killed or restarted: both only log their arguments.
    place("/usr/bin/killall",
          "#!/bin/sh\necho \"$*\" >> " + shellQuoted(root + kKillallLog) + "\nexit 1\n");
    // Exits 0 like a restart that worked, whereas killall above exits 1, its status when no
    // process matched.
    place("/etc/init.d/dnsmasq",
          "#!/bin/sh\necho \"$*\" >> " + shellQuoted(root + kInitScriptLog) + "\nexit 0\n");
}

// Can be called again to change name servers or records: the running server is replaced. The
// records go to dnsmasq unchecked, so a bad option makes it exit and the call return false.
bool WanFarEnd::startDhcpServer(const std::vector<std::string>& nameServers,
                                const std::vector<std::string>& records) {
    // The old server has to go first, because the new one uses the same interface, lease file and
    // pid file.
    stopDhcpServer();
    std::string servers;
    for (const std::string& s : nameServers)
        servers += "," + s;
    if (servers.empty())
        servers = std::string(",") + kFarAddress;
    // The empty configuration, --no-hosts and --no-resolv keep the host's own settings out of the
    // answers. With --no-daemon the server stays in the foreground, so running() and stop() act on
    // the server itself and not on a parent that has already left.
    std::vector<std::string> argv = {kHostIp,
                                     "netns",
                                     "exec",
                                     far_,
                                     "/usr/sbin/dnsmasq",
                                     "--no-daemon",
                                     "--conf-file=/dev/null",
                                     "--no-hosts",
                                     "--no-resolv",
                                     "--interface=uplink0",
                                     "--bind-interfaces",
                                     "--user=root",
                                     "--group=root",
                                     "--log-facility=-",
                                     "--dhcp-authoritative",
                                     "--no-ping",
                                     "--dhcp-range=10.77.0.100,10.77.0.150,255.255.255.0,1h",
                                     std::string("--dhcp-option=option:router,") + kFarAddress,
                                     "--dhcp-option=option:dns-server" + servers,
                                     "--dhcp-leasefile=" + root_.real("/tmp/test-dnsmasq.leases"),
                                     "--pid-file=" + root_.real("/tmp/test-dnsmasq.pid")};
    argv.insert(argv.end(), records.begin(), records.end());
    const std::string output = root_.real(kDnsmasqOutput);
    // Emptied before the start, because the wait below looks for a line in this file and would
    // take one left by an earlier server as its own.
    std::ofstream(output, std::ios::trunc).close();
    dnsmasq_ = std::make_unique<BackgroundProcess>(argv, output, BackgroundProcess::Program::Host);
    if (!dnsmasq_->started())
        return false;
    // The wait also ends when the process dies, so a refused option fails at once instead of after
    // 10 seconds. The second running() tells the two endings apart: a dead server gives true from
    // the wait but false here.
    return waitUntil(
               [&] {
                   return root_.readFile(kDnsmasqOutput).find("DHCP, IP range") !=
                              std::string::npos ||
                          !dnsmasq_->running();
               },
               10000) &&
           dnsmasq_->running();
}

// Does nothing when no server runs, so the destructor and startDhcpServer call it without asking.
void WanFarEnd::stopDhcpServer() {
    if (dnsmasq_)
        dnsmasq_->stop(5000);
    dnsmasq_.reset();
}

// Only uplink0 is touched. Its IPv4 address survives going down, so it need not be added again
// when the link comes back.
bool WanFarEnd::setFarEnd(bool up) {
    return ip({"-n", far_, "link", "set", "uplink0", up ? "up" : "down"});
}

// Nothing in this class clears the log: the lines add up over the life of the sandbox root, across
// server restarts too.
std::vector<std::string> WanFarEnd::initScriptCalls() const {
    return fileLines(root_.real(kInitScriptLog));
}

std::vector<std::string> WanFarEnd::killallCalls() const {
    return fileLines(root_.real(kKillallLog));
}

// The -n and -q flags make the client exit after a failure or after the first lease, so the run
// ends by itself; 30 seconds is the upper bound. Standard error is merged in because the client's
// messages, with the word searched for, may go there.
bool WanFarEnd::bareLease() const {
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = true;
    options.timeout_ms = 30000;
    const RunResult r = qv_run({"/sbin/udhcpc", "-f", "-n", "-q", "-i", interface_, "-C"}, options);
    return r.ok() && r.output.find("obtained") != std::string::npos;
}

// An empty result is also what a successful command with nothing to print gives, such as a listing
// of routes when there are none.
std::string WanFarEnd::stationIp(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/sbin/ip", "-n", station_};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = 10000;
    const RunResult r = qv_run(argv, options);
    return r.ok() ? r.output : "";
}

int TestNetworkController::setDeviceReady(int type) {
    record("setDeviceReady(" + std::to_string(type) + ")");
    // Types outside 0 to 2 are recorded but have no flag. Once set, a flag stays set, even after
    // onDeviceDisconnected.
    if (type >= 0 && type < 3)
        ready_[type] = true;
    return 1;
}

// The range test comes first, so an unknown type answers 0 without reading past the array. This
// query leaves no entry in calls().
int TestNetworkController::isDeviceReady(int type) {
    return type >= 0 && type < 3 && ready_[type] ? 1 : 0;
}

int TestNetworkController::onDeviceActivated(int type) {
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    // Indexed by type. The stored number is one higher, since 0 in active_device means that no
    // device is active: type 0 is stored as 1. set_master_wanip_from takes the plain type instead.
    static const int kActive[3] = {1, 2, 3};
    // Held over both the segment writes and the log entry, so whoever sees the call through
    // calls() also finds the segment written.
    std::lock_guard<std::mutex> lock(mutex_);
    // Stays -1 for an unknown type, which tells recordLocked to log the call and leave
    // activeDevice_ alone.
    int active = -1;
    if (type >= 0 && type < 3) {
        active = kActive[type];
        config->set_active_device(active);
        config->set_master_wanip_from(type);
    }
    recordLocked("onDeviceActivated(" + std::to_string(type) + ")", active);
    return 0;
}

int TestNetworkController::onDeviceDisconnected(int type) {
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    std::lock_guard<std::mutex> lock(mutex_);
    int active = -1;
    // When no device is active the segment is left untouched, master_wanip included, and only the
    // call is logged.
    if (type >= 0 && type < 3 && config->get_active_device() != 0) {
        active = 0;
        config->set_active_device(0);
        config->reset_master_wanip();
    }
    recordLocked("onDeviceDisconnected(" + std::to_string(type) + ")", active);
    return 0;
}

int TestNetworkController::onActivateFailed(int type) {
    record("onActivateFailed(" + std::to_string(type) + ")");
    const nw_profile* profile = CNetworkConfiguration::get_instance()->get_profile();
    // Auto: the next medium after a failed one, as the manager picks it.
    if (profile && profile->connectivity == 1 && type >= 0 && type < 3) {
        // Type 0 leads to medium 2, type 1 to 3 and type 2 back to 2, so repeated failures
        // alternate between 2 and 3 and never return to 1. This replaces a value given to
        // setPreferred.
        static const int kNext[3] = {2, 3, 2};
        preferred_ = kNext[type];
    }
    return 0;
}

int TestNetworkController::onDeviceInfoUpdated(int type) {
    record("onDeviceInfoUpdated(" + std::to_string(type) + ")");
    return 0;
}

int TestNetworkController::startWaitingUpdateProfile(int type) {
    record("startWaitingUpdateProfile(" + std::to_string(type) + ")");
    return 0;
}

int TestNetworkController::onActivateStart(int type, void*) {
    record("onActivateStart(" + std::to_string(type) + ")");
    return 0;
}

std::vector<std::string> TestNetworkController::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

// Compares the whole entry with its argument: "onDeviceActivated(0)" does not count
// "onDeviceActivated(1)".
int TestNetworkController::count(const std::string& call) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& c : calls_)
        n += c == call;
    return n;
}

int TestNetworkController::activeDevice() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return activeDevice_;
}

int TestNetworkController::segmentActiveDevice() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return CNetworkConfiguration::get_instance()->get_active_device();
}

// Takes mutex_ itself, so a method that already holds it must call recordLocked instead; the mutex
// is not recursive and would deadlock.
void TestNetworkController::record(const std::string& call, int activeDevice) {
    std::lock_guard<std::mutex> lock(mutex_);
    recordLocked(call, activeDevice);
}

// The caller must hold mutex_.
void TestNetworkController::recordLocked(const std::string& call, int activeDevice) {
    calls_.push_back(call);
    // Zero is a real value here, no active device, so only a negative number means that nothing
    // was written.
    if (activeDevice >= 0)
        activeDevice_ = activeDevice;
}
