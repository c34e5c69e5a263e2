#include "ppp_peers.h"

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "background_process.h"
#include "wait_until.h"

PppFarEnd::PppFarEnd(const SandboxRoot& root) : root_(root) {
    // ip(8) as the namespace helpers run it.
    root_.linkProgram("/sbin/ip", "/usr/sbin/ip");
    station_ = namespaces_.add("station");
    far_ = namespaces_.add("far");
    build();
}

PppFarEnd::PppFarEnd(const SandboxRoot& root, std::string stationNamespace,
                     std::string farNamespace)
    : root_(root), station_(std::move(stationNamespace)), far_(std::move(farNamespace)) {
    root_.linkProgram("/sbin/ip", "/usr/sbin/ip");
    build();
}

void PppFarEnd::build() {
    if (station_.empty() || far_.empty())
        return;
    const std::string r = root_.path();
    root_.linkProgram("/usr/sbin/chat", "/usr/sbin/chat");
    root_.writeProgram(
        "/usr/sbin/pppd",
        "#!/bin/sh\n"
        "root='" +
            r +
            "'\n"
            "far='" +
            far_ +
            "'\n"
            "peer=\"$root/etc/ppp/peers/$2\"\n"
            "echo \"$*\" >> \"$root/tmp/test-pppd.calls\"\n"
            "[ \"$1\" = call ] && [ -f \"$peer\" ] || exit 2\n"
            "tty=$(grep '^/' \"$peer\" | head -n 1)\n"
            "log=$(sed -n 's/^logfile //p' \"$peer\")\n"
            "connect=$(sed -n 's/^connect \"\\(.*\\)\"$/\\1/p' \"$peer\")\n"
            // The "lock" option's lock file, as pppd names it.
            "lock=\"$root/var/lock/LCK..${tty##*/}\"\n"
            // pppd writes a line's text and its line end apart. The pause ends at a signal
            // (wait does, a foreground sleep would hold the trap back): pppd takes a SIGTERM
            // at once.
            "say() {\n"
            "  part=1; printf '%s' \"$1\" >> \"$log\"; sleep 0.2 & wait $!\n"
            "  printf '\\n' >> \"$log\"; part=\n"
            "}\n"
            // pppd opens its log file and writes to it before it detaches.
            "say 'pppd 2.4.9 started by root, uid 0'\n"
            "(\n"
            "  trap '' HUP\n"
            // The traps come first: a SIGTERM may arrive while the log is still written.
            // pppd logs the signal first, on a line of its own, then takes the link down.
            "  down() {\n"
            "    [ -z \"$part\" ] || printf '\\n' >> \"$log\"\n"
            "    printf 'Terminating on signal 15' >> \"$log\"; printf '\\n' >> \"$log\"\n"
            "    /usr/sbin/ip link del ppp0 2>/dev/null; rm -f \"$lock\"; exit 0\n"
            "  }\n"
            "  if [ -f \"$root/tmp/test-pppd.stubborn\" ]; then trap '' TERM; else trap down TERM; "
            "fi\n"
            "  if [ -s \"$root/tmp/test-pppd.line\" ]; then\n"
            "    while IFS= read -r line; do say \"$line\"; done < \"$root/tmp/test-pppd.line\"\n"
            "    exit 0\n"
            "  fi\n"
            // The connect script's output goes into the log, as pppd hands it on.
            "  if ! $connect < \"$tty\" > \"$tty\" 2>> \"$log\"; then\n"
            "    say 'Connect script failed'; exit 0\n"
            "  fi\n"
            "  say 'Serial connection established.'\n"
            "  /usr/sbin/ip link add ppp0 type veth peer name pppfar0 netns \"$far\" || exit 0\n"
            "  /usr/sbin/ip -n \"$far\" addr add 10.64.0.1 peer 10.64.0.2/32 dev pppfar0\n"
            "  /usr/sbin/ip -n \"$far\" link set pppfar0 up\n"
            "  /usr/sbin/ip addr add 10.64.0.2 peer 10.64.0.1/32 dev ppp0\n"
            "  /usr/sbin/ip link set ppp0 up\n"
            "  /usr/sbin/ip route replace default dev ppp0\n"
            "  say 'Using interface ppp0'\n"
            "  say 'local  IP address 10.64.0.2'\n"
            "  say 'remote IP address 10.64.0.1'\n"
            "  while :; do sleep 1 & wait $!; done\n"
            ") < /dev/null > /dev/null 2>&1 &\n"
            "printf '%10d\\n' $! > \"$lock\"\n"
            "exit 0\n");
    root_.writeProgram("/bin/ps",
                       "#!/bin/sh\n"
                       "exec 2> /dev/null\n"
                       "echo '  PID USER       VSZ STAT COMMAND'\n"
                       "for d in /proc/[0-9]*; do\n"
                       "  cmd=$(tr '\\0' ' ' < \"$d/cmdline\" 2>/dev/null) || continue\n"
                       "  case \"$cmd\" in *'" +
                           r +
                           "/'*) echo \"${d#/proc/} root 0 S $cmd\";; esac\n"
                           "done\n");

    sysfs_ = std::make_unique<NamespaceSysfs>(root_, station_);
    ready_ = sysfs_->ready();
}

PppFarEnd::~PppFarEnd() = default;

NamespaceSysfs::NamespaceSysfs(const SandboxRoot& root, const std::string& ns)
    : mountPoint_(root.real("/tmp/test-namespace-sysfs")) {
    std::filesystem::create_directories(mountPoint_);
    static const bool ownMounts = ::unshare(CLONE_NEWNS) == 0 &&
                                  ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!ownMounts)
        return;
    inNetwork(ns, [&] {
        mounted_ = ::mount("sysfs", mountPoint_.c_str(), "sysfs", MS_RDONLY, nullptr) == 0;
    });
    std::error_code ec;
    std::filesystem::create_directories(root.real("/sys/class"), ec);
    std::filesystem::create_directory_symlink(mountPoint_ + "/class/net", root.real("/sys/class/net"),
                                              ec);
    linked_ = mounted_ && !ec;
}

NamespaceSysfs::~NamespaceSysfs() {
    if (mounted_)
        ::umount2(mountPoint_.c_str(), MNT_DETACH);
}

std::vector<pid_t> pppdStandIns(const SandboxRoot& root, const std::string& ns, bool withPauses) {
    const std::string pppd = root.real("/usr/sbin/pppd");
    std::vector<pid_t> pids;
    for (pid_t pid : processesInNetwork(ns)) {
        const std::string line = commandLineOf(pid);
        if (line.find(pppd) != std::string::npos || (withPauses && line.rfind("sleep ", 0) == 0))
            pids.push_back(pid);
    }
    if (withPauses)
        return pids;
    // A stand-in's shell forks for each pause and command; until the fork runs it, it
    // carries the stand-in's command line. It is the same pppd, not another one.
    const std::set<pid_t> all(pids.begin(), pids.end());
    pids.erase(std::remove_if(pids.begin(), pids.end(),
                              [&](pid_t pid) { return all.count(parentOf(pid)) > 0; }),
               pids.end());
    return pids;
}

bool endPppdStandIns(const SandboxRoot& root, const std::string& ns) {
    for (pid_t pid : pppdStandIns(root, ns, true))
        ::kill(pid, SIGTERM);
    return waitUntil([&] { return pppdStandIns(root, ns, true).empty(); }, 10000);
}

void PppFarEnd::setFailureLine(const std::string& line) const {
    root_.writeFile("/tmp/test-pppd.line", line.empty() ? "" : line + "\n");
}

void PppFarEnd::setStubborn(bool stubborn) const {
    if (stubborn)
        root_.writeFile("/tmp/test-pppd.stubborn", "");
    else
        std::filesystem::remove(root_.real("/tmp/test-pppd.stubborn"));
}

bool PppFarEnd::setFarEnd(bool up) const {
    const std::vector<std::string> set = {"-n", far_, "link", "set", "pppfar0", up ? "up" : "down"};
    if (!up)
        return ip(set);
    if (ipRun(set).ok())
        return true;
    // The station may have ended the pppd meanwhile, and with it the link, before or while
    // ip looked it up: nothing is held down then, and the next pppd's link comes up on its
    // own.
    if (!ipRun({"-n", far_, "link", "show", "pppfar0"}).ok())
        return true;
    return ip(set);
}

std::string PppFarEnd::pppdCalls() const {
    return root_.exists("/tmp/test-pppd.calls") ? root_.readFile("/tmp/test-pppd.calls") : "";
}

std::string PppFarEnd::chatOutput() const {
    return root_.exists("/tmp/ppp-lte.log") ? root_.readFile("/tmp/ppp-lte.log") : "";
}
