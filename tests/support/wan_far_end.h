// The far end of a station's wired WAN on a real network: two network namespaces,
// "station" and "far", joined by a veth pair eth0 (or the station interface given) <->
// uplink0 (10.77.0.1/24), Debian's dnsmasq serving DHCP and names on the far side, and the
// board programs the Ethernet device runs (udhcpc through busybox, swconfig, killall, the
// dnsmasq init script) placed in the sandbox root. Beside it, a controller that stands in
// for the network manager.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "background_process.h"
#include "network_controller.h"
#include "network_namespace.h"
#include "sandbox.h"

class WanFarEnd {
public:
    static constexpr const char* kFarAddress = "10.77.0.1";

    // Builds the namespaces, the link and the board programs under root; ready() tells
    // whether all of it worked. The far end starts up; no DHCP server runs yet. The
    // station's end of the link is named stationInterface.
    explicit WanFarEnd(const SandboxRoot& root, std::string stationInterface = "eth0");
    ~WanFarEnd();
    WanFarEnd(const WanFarEnd&) = delete;
    WanFarEnd& operator=(const WanFarEnd&) = delete;

    bool ready() const { return ready_; }
    const std::string& stationNamespace() const { return station_; }
    const std::string& farNamespace() const { return far_; }

    // Starts dnsmasq on uplink0: leases from 10.77.0.100..150 with router 10.77.0.1 and the
    // given name servers (10.77.0.1 when none), DNS answers on 10.77.0.1 from the records
    // given as dnsmasq options ("--address=/name/1.2.3.4", "--host-record=..."). True once
    // it serves.
    bool startDhcpServer(const std::vector<std::string>& nameServers = {},
                         const std::vector<std::string>& records = {});
    void stopDhcpServer();

    // Takes the far side of the link down or up: the station's end loses or gets carrier.
    bool setFarEnd(bool up);

    // Lines the dnsmasq init-script stand-in logged (its arguments), and those of killall.
    std::vector<std::string> initScriptCalls() const;
    std::vector<std::string> killallCalls() const;

    // One lease with busybox's udhcpc alone on the station's end, as the board's DHCP client
    // runs it; true when it got one. Must run in the station namespace.
    bool bareLease() const;

    // Output of "ip <args>" run in the station namespace ("" on failure).
    std::string stationIp(const std::vector<std::string>& args) const;

    // The board programs a station's network devices run, placed under root without a far
    // end: ip(8), the routes of the reading thread's namespace, busybox's udhcpc with a
    // lease script that writes the sandbox's files only, swconfig showing the carrier of
    // interface in stationNamespace, and killall and the dnsmasq init script logging only.
    static void placeStationPrograms(const SandboxRoot& root, const std::string& stationNamespace,
                                     const std::string& interface);

private:
    const SandboxRoot& root_;
    const std::string interface_;
    NetworkNamespaces namespaces_{"qvwan"};
    std::string station_;
    std::string far_;
    std::unique_ptr<BackgroundProcess> dnsmasq_;
    bool ready_ = false;
};

// Stands in for the network manager beside one device: records every call, keeps
// active_device and master_wanip in the segment as the manager does, and lets the test set
// the preferred medium and the pause and profile-update flags. Thread-safe. Every call is
// recorded after its segment writes.
class TestNetworkController : public CNetworkController {
public:
    int setDeviceReady(int type) override;
    int isDeviceReady(int type) override;
    int onDeviceActivated(int type) override;
    int onDeviceDisconnected(int type) override;
    int onActivateFailed(int type) override;
    int onDeviceInfoUpdated(int type) override;
    int startWaitingUpdateProfile(int type) override;
    int onActivateStart(int type, void* data) override;

    bool isPaused() const override { return paused_; }
    bool isUpdatingProfile() const override { return updatingProfile_; }
    int preferredDevice() const override {
        ++preferredQueries_;
        return preferred_;
    }

    void setPreferred(int medium) { preferred_ = medium; }
    void setPaused(bool paused) { paused_ = paused; }
    void setUpdatingProfile(bool updating) { updatingProfile_ = updating; }

    // The calls so far, as "onDeviceActivated(0)" and the like, in order.
    std::vector<std::string> calls() const;
    int count(const std::string& call) const;
    // active_device as this controller last set it. The segment has no lock: a test waits
    // on this (or on calls()) before it reads what the device wrote there.
    int activeDevice() const;
    // active_device as the segment holds it, read under the lock this controller writes it in.
    int segmentActiveDevice() const;
    // How often a device asked for the preferred medium (once per turn that acts on it).
    int preferredQueries() const { return preferredQueries_; }

private:
    // activeDevice >= 0: the value just written to the segment.
    void record(const std::string& call, int activeDevice = -1);
    void recordLocked(const std::string& call, int activeDevice);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    int activeDevice_ = 0;
    std::atomic<int> preferred_{0};
    std::atomic<bool> paused_{false};
    std::atomic<bool> updatingProfile_{false};
    std::atomic<bool> ready_[3]{};
    mutable std::atomic<int> preferredQueries_{0};
};
