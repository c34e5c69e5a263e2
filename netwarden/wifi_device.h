// The Wi-Fi radio: a station joining the configured network (the WAN on
// profile.device[1].iface) or an access point on "ra0", driven through the board's OpenWrt
// tools. Its loop and every operation below run on the device thread, except
// requestSiteSurvey() and ssidList(), which the command worker calls.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "network_device.h"

class CWIFIDevice : public CNetworkDevice {
public:
    // Reasons of a failed station activation.
    static constexpr int kReasonProfileUpdate = 30;
    static constexpr int kReasonNotAssociated = 33;
    static constexpr int kReasonNoAddress = 34;
    static constexpr int kReasonTooManyFailures = 36;
    // At this many counted failures the radio stays an access point.
    static constexpr int kMaxFailures = 5;

    explicit CWIFIDevice(CNetworkController* controller) : CNetworkDevice(controller) {}
    int init() override;
    // The device loop; returns only after stop().
    int run() override;
    // One turn of the loop after init(), without its pause and update checks and its sleep.
    void step();

    // Asks the loop for a site survey and waits for it (30 s at most); the number of names
    // in the list, 0 at once when a survey is already pending. names, when given, gets that
    // list, taken together with its count.
    int requestSiteSurvey(std::vector<std::string>* names = nullptr);
    // A copy of the names of the last survey, in the tool's order.
    std::vector<std::string> ssidList() const;

    // One attempt to carry the WAN, reported to the manager and counted as the mode says.
    void activationAttempt();
    // 1 when the station joined and got an address; else 0 with the reason.
    int activateStation(int* reason);
    // Station mode and the network's settings through uci.
    void configureStation();
    // 1 when iwconfig shows the expected network on the Wi-Fi interface.
    int checkAccessPointConnection();
    // Up to about 11 s for the association; the last check.
    int waitForAssociation();
    void wifiDown();
    void enterApMode();
    // The interface's address, netmask and gateway and dnsmasq's name servers into the
    // active items.
    void fillIpState();
    // MAC address and signal into the active Wi-Fi items.
    void refreshStatus();
    // Runs the survey and replaces the list.
    void siteSurvey();
    // One turn of "station and ap intermittent".
    void intermittentStep();
    // The best signal of the profile's network in the survey; -999 when none.
    int get_signal_strength();
    // The interface's MAC address, "" when it cannot be read.
    std::string get_hardware_address();

    // The master station's network name and key part from its serial number.
    static std::string masterPart(const std::string& masterSerial);
    static std::string masterNetworkName(const std::string& masterSerial);
    static std::string masterKey(const std::string& masterSerial);

    // State for the tests; the device thread writes it.
    int radioMode() const { return radioMode_; }
    int failCount() const { return failCount_; }
    bool remoteControlCounts() const { return remoteControlCounts_; }
    int intermittentPhase() const { return intermittentPhase_; }

private:
    // The network name the station must see: the master's for a client without external
    // gateway, else the profile's SSID.
    std::string expectedNetwork() const;
    bool readRemoteControlCounts() const;

    std::atomic<int> radioMode_{0};  // 0 unknown, 1 access point, 2 station
    std::atomic<int> failCount_{0};
    std::atomic<bool> remoteControlCounts_{false};
    std::atomic<bool> profileUpdateSeen_{false};
    std::atomic<int> intermittentPhase_{0};  // 0 station, 1 access point
    // Start of the current intermittent phase on the monotonic clock; none while unset.
    bool intermittentStarted_ = false;
    std::chrono::steady_clock::time_point intermittentStart_{};
    int associatedTurns_ = 0;

    std::atomic<bool> surveyRequested_{false};
    mutable std::mutex listMutex_;
    std::vector<std::string> ssidList_;
};
