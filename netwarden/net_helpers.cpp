// Interface, route, name-server and DHCP helpers. Each ioctl opens its own UDP socket and
// closes it before returning; programs run through qv_run by argument vector.
#include "net_helpers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nw_run.h"
#include "qv_file.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_string.h"

namespace {

constexpr size_t kAddressText = 16;  // "255.255.255.255" and its NUL
constexpr const char kRouteTable[] = "/proc/net/route";
constexpr const char kDhcpLeases[] = "/tmp/dhcp.leases";
constexpr const char kDhcpLog[] = "/tmp/udhcpc.log";
constexpr const char kUdhcpc[] = "/sbin/udhcpc";
constexpr const char kKillall[] = "/usr/bin/killall";
constexpr const char kDnsmasqInit[] = "/etc/init.d/dnsmasq";
constexpr int kReasonNoLease = 11;
constexpr int kReasonNoLog = 9;

// Bounds of the programs run here: one past its bound is killed and counted as failed.
// A sandbox scales them, but never below a floor that leaves a real program its time
// (udhcpc's own three tries 3 s apart, for the DHCP client).
constexpr int kDhcpClientBoundMs = 60000;
constexpr int kDhcpClientFloorMs = 12000;
constexpr int kToolBoundMs = 30000;
constexpr int kToolFloorMs = 5000;

class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

ifreq request(const char* name) {
    ifreq ifr{};
    qv_strlcpy(ifr.ifr_name, name, sizeof ifr.ifr_name);
    return ifr;
}

bool parseAddress(const char* text, sockaddr* out) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    if (!text || ::inet_pton(AF_INET, text, &in.sin_addr) != 1)
        return false;
    std::memcpy(out, &in, sizeof in);
    return true;
}

bool setAddress(int fd, const char* name, unsigned long op, const char* text) {
    ifreq ifr = request(name);
    if (!parseAddress(text, &ifr.ifr_addr))
        return false;
    return ::ioctl(fd, op, &ifr) == 0;
}

// One of the address reads: nothing written while the interface is down.
int getAddress(const char* name, unsigned long op, char* text) {
    short flags = 0;
    if (if_get_flags(name, &flags) != 0)
        return -1;
    if (!(flags & IFF_UP))
        return 0;
    Socket s;
    if (s.fd() < 0)
        return -1;
    ifreq ifr = request(name);
    if (::ioctl(s.fd(), op, &ifr) != 0)
        return -1;
    sockaddr_in in{};
    std::memcpy(&in, &ifr.ifr_addr, sizeof in);
    char buffer[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &in.sin_addr, buffer, sizeof buffer))
        return -1;
    qv_strlcpy(text, buffer, kAddressText);
    return 0;
}

// A /proc/net/route address field: eight hexadecimal digits, the first byte in memory
// first, printed last byte first.
bool routeAddress(const std::string& hex, std::string& text) {
    if (hex.size() != 8)
        return false;
    unsigned bytes[4];
    for (int i = 0; i < 4; ++i) {
        const std::string pair = hex.substr(static_cast<size_t>(i) * 2, 2);
        char* end = nullptr;
        bytes[i] = static_cast<unsigned>(std::strtoul(pair.c_str(), &end, 16));
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0])))
            return false;
    }
    char buffer[kAddressText];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", bytes[3], bytes[2], bytes[1], bytes[0]);
    text = buffer;
    return true;
}

bool beginsWith(const std::string& text, const char* prefix) {
    return prefix && text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A value fit for a dnsmasq line: printable, no blanks, so it cannot add lines or options.
bool plainValue(const char* value) {
    for (const char* p = value; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 0x7f)
            return false;
    }
    return true;
}

bool given(const char* value) {
    return value && *value;
}

// The first word of a line, "" for a blank line.
std::string firstWord(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    return word;
}

// The first two values of the lines accepted by take, each cut to 15 characters; an
// output without a value stays as it was. -1 when the file cannot be opened.
template <typename Take>
int readServers(const char* boardPath, char* primary, char* secondary, Take take) {
    std::ifstream in(qv_path(boardPath));
    if (!in)
        return -1;
    char* outputs[] = {primary, secondary};
    size_t count = 0;
    std::string line;
    while (count < 2 && std::getline(in, line)) {
        std::string value;
        if (take(line, value) && !value.empty())
            qv_strlcpy(outputs[count++], value.c_str(), kAddressText);
    }
    return 0;
}

// "server=<value>": the first word begins with "server"; the value is the word after the
// line's first "=".
bool serverLine(const std::string& line, std::string& value) {
    if (!beginsWith(firstWord(line), "server"))
        return false;
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    value = firstWord(line.substr(eq + 1));
    return true;
}

// "nameserver<blanks><value>".
bool nameserverLine(const std::string& line, std::string& value) {
    if (firstWord(line) != "nameserver")
        return false;
    const size_t at = line.find("nameserver");
    const size_t blanks = at + std::strlen("nameserver");
    const size_t start = line.find_first_not_of(" \t", blanks);
    if (start == blanks || start == std::string::npos)
        return false;
    value = firstWord(line.substr(start));
    return true;
}

}  // namespace

bool if_name_valid(const char* name) {
    if (!name || !*name || std::strlen(name) >= IFNAMSIZ)
        return false;
    if (!std::strcmp(name, ".") || !std::strcmp(name, ".."))
        return false;
    return plainValue(name) && !std::strchr(name, '/');
}

int if_get_flags(const char* name, short* flags) {
    Socket s;
    if (s.fd() < 0)
        return -1;
    ifreq ifr = request(name);
    if (::ioctl(s.fd(), SIOCGIFFLAGS, &ifr) != 0)
        return -1;
    *flags = ifr.ifr_flags;
    return 0;
}

int if_set_flags(const char* name, short flags) {
    Socket s;
    if (s.fd() < 0)
        return -1;
    ifreq ifr = request(name);
    if (::ioctl(s.fd(), SIOCGIFFLAGS, &ifr) != 0)
        return -1;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | flags);
    return ::ioctl(s.fd(), SIOCSIFFLAGS, &ifr) == 0 ? 0 : -1;
}

int if_set_address(const char* name, const char* address, const char* netmask) {
    if_set_flags(name, IFF_UP | IFF_RUNNING);
    Socket s;
    if (s.fd() < 0)
        return -1;
    if (!setAddress(s.fd(), name, SIOCSIFADDR, address))
        return -1;
    return setAddress(s.fd(), name, SIOCSIFNETMASK, netmask) ? 0 : -1;
}

int if_get_address(const char* name, char* text) {
    return getAddress(name, SIOCGIFADDR, text);
}

int if_get_peer_address(const char* name, char* text) {
    return getAddress(name, SIOCGIFDSTADDR, text);
}

int if_get_netmask(const char* name, char* text) {
    return getAddress(name, SIOCGIFNETMASK, text);
}

int route_change(bool add, const char* name, const char* destination, const char* gateway,
                 const char* netmask) {
    const int invalid = add ? -EINVAL : -1;
    rtentry route{};
    if (!parseAddress(destination, &route.rt_dst) || !parseAddress(gateway, &route.rt_gateway) ||
        !parseAddress(netmask, &route.rt_genmask))
        return invalid;
    char device[IFNAMSIZ];
    qv_strlcpy(device, name, sizeof device);
    route.rt_dev = device;
    if (std::strcmp(destination, gateway) != 0) {
        route.rt_flags = RTF_UP | RTF_GATEWAY;
        if (std::strcmp(netmask, "255.255.255.255") == 0)
            route.rt_flags |= RTF_HOST;
    } else {
        route.rt_flags = RTF_UP | RTF_HOST;
    }
    Socket s;
    if (s.fd() < 0)
        return add ? -errno : -1;
    if (!add)
        return ::ioctl(s.fd(), SIOCDELRT, &route) == 0 ? 0 : -1;
    if (::ioctl(s.fd(), SIOCADDRT, &route) == 0 || errno == EEXIST)
        return 0;
    return -errno;
}

int get_default_gateway(const char* name, const char* destination, const char* netmask,
                        char* text) {
    text[0] = '\0';
    std::ifstream in(qv_path(kRouteTable));
    if (!in)
        return -1;
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT; the flags
        // are hexadecimal.
        std::istringstream fields(line);
        std::string iface, dest, gate, flagText, refs, use, metric, mask;
        if (!(fields >> iface >> dest >> gate >> flagText >> refs >> use >> metric >> mask))
            continue;
        char* end = nullptr;
        const unsigned long flags = std::strtoul(flagText.c_str(), &end, 16);
        if (*end != '\0' || (flags & (RTF_UP | RTF_GATEWAY)) != (RTF_UP | RTF_GATEWAY))
            continue;
        std::string destText, gateText, maskText;
        if (!routeAddress(dest, destText) || !routeAddress(gate, gateText) ||
            !routeAddress(mask, maskText))
            continue;
        if (beginsWith(iface, name) && beginsWith(destText, destination) &&
            beginsWith(maskText, netmask))
            qv_strlcpy(text, gateText.c_str(), kAddressText);
    }
    return 0;
}

int write_dns_conf(const char* primary, const char* secondary) {
    int result = -1;
    if ((given(primary) || given(secondary)) && plainValue(given(primary) ? primary : "") &&
        plainValue(given(secondary) ? secondary : "")) {
        std::string content = "no-resolv\n";
        for (const char* value : {primary, secondary})
            if (given(value))
                content += "server=" + std::string(value) + "\n";
        result = qv_replace_file(kDnsmasqDnsConf, content) == 0 ? 0 : -1;
    }
    restart_dnsmasq();
    return result;
}

int read_dns_conf(char* primary, char* secondary) {
    return readServers(kDnsmasqDnsConf, primary, secondary, serverLine);
}

int read_name_servers(bool fromDnsConf, char* primary, char* secondary) {
    if (fromDnsConf)
        return read_dns_conf(primary, secondary);
    return readServers(kResolvConfAuto, primary, secondary, nameserverLine);
}

int run_dhcp_client(const char* name, int* reason) {
    *reason = kReasonNoLease;
    if (!if_name_valid(name))
        return 0;
    stop_dhcp_client();
    std::error_code ec;
    std::filesystem::remove_all(qv_path(kDhcpLeases), ec);

    // The log is opened before the client starts: without it the client is not run.
    const std::string logPath = qv_path(kDhcpLog);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) {
        *reason = kReasonNoLog;
        return 0;
    }
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = true;
    options.timeout_ms = nw_bound_ms(kDhcpClientBoundMs, kDhcpClientFloorMs);
    const std::string pidFile = qv_path(std::string("/var/run/udhcpc-") + name + ".pid");
    const RunResult run =
        nw_run({kUdhcpc, "-p", pidFile, "-f", "-n", "-q", "-i", name, "-C"}, options);
    size_t done = 0;
    while (done < run.output.size()) {
        const ssize_t n = ::write(log, run.output.data() + done, run.output.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(log);
    // A client killed at its bound has no lease, whatever it wrote.
    if (run.timed_out || run.stopped)
        return 0;

    std::ifstream in(logPath);
    if (!in) {
        *reason = kReasonNoLog;
        return 0;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("obtained") != std::string::npos) {
            *reason = 0;
            return 1;
        }
    }
    return 0;
}

void stop_dhcp_client() {
    RunOptions quiet;
    quiet.capture_output = true;
    quiet.merge_stderr = true;
    quiet.timeout_ms = nw_bound_ms(kToolBoundMs, kToolFloorMs);
    nw_run({kKillall, "udhcpc"}, quiet);
}

// Not ended at quit: an init script cut between its stop and its start would leave the
// name server stopped. Its own time-out bounds it.
int restart_dnsmasq() {
    RunOptions options;
    options.timeout_ms = nw_bound_ms(kToolBoundMs, kToolFloorMs);
    return qv_run({kDnsmasqInit, "restart"}, options).ok() ? 0 : -1;
}
