// The peers of a station's LTE WAN over pppd, which cannot run here (the kernel has no
// PPP): a "/usr/sbin/pppd" stand-in that reads the peer file, runs Debian's real chat with
// the connect script on the data port, and then brings up a veth "ppp0" (10.64.0.2, peer
// 10.64.0.1, default route) to a far namespace and writes pppd's "Using interface" and
// "local  IP address" lines; while it runs it holds pppd's lock file of the data port
// ("/var/lock/LCK..ttyACM0"); it ends on SIGTERM. Its log is written as Debian's pppd
// writes it: created, with a first line, before the stand-in returns; chat's output in it;
// each line's text and its line end written apart, with a pause between. A "/bin/ps" that lists
// only this root's processes, and the root's "/sys/class/net" as a sysfs of the station namespace.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "network_namespace.h"
#include "sandbox.h"

// The root's "/sys/class/net" as the sysfs of a network namespace, where netwarden reads a
// link's carrier. sysfs shows the namespace of whoever mounts it; the mount is made in a
// mount namespace of this process alone (its children, the programs under test, see it too),
// so it never reaches the host's and goes with the process however it ends.
// unshare(CLONE_NEWNS) needs a process of one thread: the first of these in a process must
// come before any thread starts (a thread sanitizer's helper thread stays once one has).
class NamespaceSysfs {
public:
    NamespaceSysfs(const SandboxRoot& root, const std::string& ns);
    ~NamespaceSysfs();
    NamespaceSysfs(const NamespaceSysfs&) = delete;
    NamespaceSysfs& operator=(const NamespaceSysfs&) = delete;

    bool ready() const { return linked_; }

private:
    std::string mountPoint_;
    bool mounted_ = false;
    bool linked_ = false;
};

// The pppd stand-ins running in a network namespace, each once; every process of theirs,
// with their pauses ("sleep"), when withPauses.
std::vector<pid_t> pppdStandIns(const SandboxRoot& root, const std::string& ns,
                                bool withPauses = false);
// Ends the stand-ins and their pauses still running in a network namespace (the board's
// pppd outlives netwarden); true once none is left.
bool endPppdStandIns(const SandboxRoot& root, const std::string& ns);

class PppFarEnd {
public:
    static constexpr const char* kLocal = "10.64.0.2";
    static constexpr const char* kRemote = "10.64.0.1";

    explicit PppFarEnd(const SandboxRoot& root);
    // The same in namespaces made by someone else (a station's and its far end's): ppp0 joins
    // them; they outlive this object.
    PppFarEnd(const SandboxRoot& root, std::string stationNamespace, std::string farNamespace);
    ~PppFarEnd();
    PppFarEnd(const PppFarEnd&) = delete;
    PppFarEnd& operator=(const PppFarEnd&) = delete;

    bool ready() const { return ready_; }
    const std::string& stationNamespace() const { return station_; }
    const std::string& farNamespace() const { return far_; }

    // pppd writes this line into its log instead of connecting ("" restores connecting).
    void setFailureLine(const std::string& line) const;
    // pppd ignores SIGTERM.
    void setStubborn(bool stubborn) const;
    // The far side of ppp0 up or down: the station's ppp0 gets or loses carrier. Up is
    // also true when pppd has ended and taken the link with it.
    bool setFarEnd(bool up) const;
    // The argument lines pppd was started with, and pppd's log with chat's verbose output.
    std::string pppdCalls() const;
    std::string chatOutput() const;

private:
    void build();

    const SandboxRoot& root_;
    NetworkNamespaces namespaces_{"qvppp"};
    std::string station_;
    std::string far_;
    std::unique_ptr<NamespaceSysfs> sysfs_;
    bool ready_ = false;
};
