#include "wifi_peers.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "shell_quote.h"

namespace {

constexpr const char* kCalls = "/tmp/test-wifi.calls";
constexpr const char* kUciStore = "/tmp/test-uci";
constexpr const char* kAir = "/tmp/test-wifi-air";
constexpr const char* kSurvey = "/tmp/test-wifi-survey";
constexpr const char* kAssociation = "/tmp/test-wifi-assoc";
constexpr char kSeparator = '\037';

std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

WifiPeers::WifiPeers(const SandboxRoot& root, std::string interface)
    : root_(root), interface_(std::move(interface)) {
    const std::string prelude = "#!/bin/sh\nroot=" + shellQuoted(root_.path()) +
                                "\niface=" + shellQuoted(interface_) + "\n";
    // One line per call: the board path and the arguments, each after a unit separator.
    const auto logged = [&](const char* boardPath) {
        return prelude + "{ printf '%s' " + shellQuoted(boardPath) +
               "; for a in \"$@\"; do printf '\\037%s' \"$a\"; done; echo; } >> \"$root" + kCalls +
               "\"\n";
    };
    const auto place = [&](const char* boardPath, const std::string& body) {
        root_.writeProgram(boardPath, logged(boardPath) + body);
    };
    place("/sbin/uci",
          "if [ \"$1\" = set ]; then\n"
          "    name=${2%%=*}\n"
          "    value=${2#*=}\n"
          "    mkdir -p \"$root/tmp/test-uci\"\n"
          "    printf '%s' \"$value\" > \"$root/tmp/test-uci/$name\"\n"
          "fi\n"
          "exit 0\n");
    place("/sbin/wifi",
          "assoc=\"$root/tmp/test-wifi-assoc\"\n"
          "if [ \"$1\" = down ]; then\n"
          "    rm -f \"$assoc\"\n"
          "    /usr/sbin/ip -4 addr flush dev \"$iface\" 2>/dev/null\n"
          "    exit 0\n"
          "fi\n"
          "rm -f \"$assoc\"\n"
          "ssid=$(cat \"$root/tmp/test-uci/wireless.sta.ssid\" 2>/dev/null)\n"
          "key=$(cat \"$root/tmp/test-uci/wireless.sta.key\" 2>/dev/null)\n"
          "for n in \"$root/tmp/test-wifi-air\"/*; do\n"
          "    [ -d \"$n\" ] || continue\n"
          "    if [ \"$(cat \"$n/ssid\")\" = \"$ssid\" ] && [ \"$(cat \"$n/key\")\" = \"$key\" ]; "
          "then\n"
          "        printf '%s' \"$ssid\" > \"$assoc\"\n"
          "        /usr/sbin/ip link set dev \"$iface\" up\n"
          "        \"$root/sbin/udhcpc\" -f -n -q -i \"$iface\" > /dev/null 2>&1\n"
          "        exit 0\n"
          "    fi\n"
          "done\n"
          "exit 0\n");
    place("/usr/sbin/iwconfig",
          "assoc=\"$root/tmp/test-wifi-assoc\"\n"
          "if [ -f \"$assoc\" ]; then\n"
          "    printf '%s     IEEE 802.11bgn  ESSID:\"%s\"  \\n' \"$1\" \"$(cat \"$assoc\")\"\n"
          "    printf '          Mode:Managed  Frequency:2.412 GHz  Access Point: "
          "02:00:00:00:00:01   \\n'\n"
          "else\n"
          "    printf '%s     IEEE 802.11bgn  ESSID:\"\"  \\n' \"$1\"\n"
          "    printf '          Mode:Managed  Access Point: Not-Associated   \\n'\n"
          "fi\n"
          "exit 0\n");
    place("/usr/sbin/iwpriv",
          "[ \"$2\" = get_site_survey ] && cat \"$root/tmp/test-wifi-survey\" 2>/dev/null\n"
          "exit 0\n");
    for (const char* logOnly : {"/usr/bin/wifi_mode", "/usr/sbin/SetWifiAP.sh"})
        place(logOnly, "exit 0\n");
    // The modem is off.
    place("/usr/bin/radiopwr", "exit 0\n");
    root_.linkProgram("/sbin/ifconfig", "/bin/busybox");
    root_.linkProgram("/usr/bin/sqlite3", "/usr/bin/sqlite3");
    std::filesystem::create_directories(root_.real(kAir));
}

void WifiPeers::setVisible(const std::vector<Network>& networks) const {
    std::error_code ec;
    std::filesystem::remove_all(root_.real(kAir), ec);
    std::filesystem::create_directories(root_.real(kAir));
    std::string survey = surveyHeading();
    for (size_t i = 0; i < networks.size(); ++i) {
        const std::string dir = std::string(kAir) + "/" + std::to_string(i);
        root_.writeFile(dir + "/ssid", networks[i].ssid);
        root_.writeFile(dir + "/key", networks[i].key);
        survey += surveyLine(networks[i].ssid, networks[i].bssid, networks[i].signal);
    }
    setSurveyText(survey);
}

void WifiPeers::setSurveyText(const std::string& text) const {
    root_.writeFile(kSurvey, text);
}

std::string WifiPeers::surveyHeading() {
    return "ra0       get_site_survey:\n" + padded("Ch", 3) + padded("SSID", 33) +
           padded("BSSID", 20) + padded("Security", 23) + padded("Siganl(%)", 9) +
           "W-Mode  ExtCH  NT WPS DPID\n";
}

std::string WifiPeers::surveyLine(const std::string& ssid, const std::string& bssid, int signal) {
    return padded("1", 3) + padded(ssid, 33) + padded(bssid, 20) + padded("WPA2PSK/AES", 23) +
           padded(std::to_string(signal), 9) + "11b/g/n NONE   In  NO\n";
}

std::vector<std::vector<std::string>> WifiPeers::calls() const {
    std::vector<std::vector<std::string>> result;
    std::istringstream lines(root_.readFile(kCalls));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> call;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, kSeparator);)
            call.push_back(field);
        if (!line.empty() && line.back() == kSeparator)
            call.push_back("");
        result.push_back(std::move(call));
    }
    return result;
}

std::vector<std::vector<std::string>> WifiPeers::calls(const std::string& program) const {
    std::vector<std::vector<std::string>> result;
    for (const std::vector<std::string>& call : calls())
        if (!call.empty() && call[0] == program)
            result.emplace_back(call.begin() + 1, call.end());
    return result;
}

std::string WifiPeers::uciValue(const std::string& key) const {
    return root_.readFile(std::string(kUciStore) + "/" + key);
}

void WifiPeers::leave() const {
    std::error_code ec;
    std::filesystem::remove(root_.real(kAssociation), ec);
}

std::string WifiPeers::associated() const {
    return root_.readFile(kAssociation);
}
