// The board's Wi-Fi tools as stand-ins in a sandbox root, for a kernel without a wireless
// stack, laid by scripts/wifi-tools.sh as in the station run. Every stand-in logs its
// arguments. "/sbin/uci" keeps the keys it is given; "/sbin/wifi" associates when the
// stored SSID and key match one of the visible networks and then leases the station
// interface an address with busybox's udhcpc (the program WanFarEnd places);
// "/usr/sbin/iwconfig" shows the association and "/usr/sbin/iwpriv" the survey in the
// tool's columns; "/sbin/ifconfig" is busybox's and "/usr/bin/sqlite3" the host's. The
// scripts run in the network namespace of the thread that starts them.
#pragma once

#include <string>
#include <vector>

#include "sandbox.h"

class WifiPeers {
public:
    struct Network {
        std::string ssid;
        std::string key;  // "" for an open network
        std::string bssid;
        int signal = 0;
    };

    // Places the stand-ins under root; the station interface is named interface.
    explicit WifiPeers(const SandboxRoot& root, std::string interface = "apcli0");

    // The networks in range: the survey lists them in this order and "/sbin/wifi" joins
    // one whose SSID and key match. Drops a survey text set before.
    void setVisible(const std::vector<Network>& networks) const;
    // The survey output as given, for the parsing tests, until the next setVisible.
    void setSurveyText(const std::string& text) const;
    // One survey line in the tool's columns: the name in characters 4 to 36, the signal
    // in 80 to 83.
    static std::string surveyLine(const std::string& ssid, const std::string& bssid, int signal);
    static std::string surveyHeading();

    // Every stand-in call in order: the board path, then one entry per argument.
    std::vector<std::vector<std::string>> calls() const;
    // The calls of one program, without its path.
    std::vector<std::vector<std::string>> calls(const std::string& program) const;
    // A key uci holds ("" when unset).
    std::string uciValue(const std::string& key) const;
    // The radio loses its network: iwconfig shows no association from now on.
    void leave() const;
    // The SSID "/sbin/wifi" associated with, "" when none.
    std::string associated() const;

private:
    const SandboxRoot& root_;
    std::string interface_;
};
