#include "wifi_peers.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "qv_process.h"

namespace {

// These paths must agree with those used by the scripts that wifi-tools.sh lays.
constexpr const char* kCalls = "/tmp/wifi.calls";
constexpr const char* kUciStore = "/tmp/wifi-uci";
constexpr const char* kAir = "/tmp/wifi-air";
constexpr const char* kSurvey = "/tmp/wifi-survey";
constexpr const char* kAssociation = "/tmp/wifi-assoc";
// The ASCII unit separator, so arguments with spaces, such as an SSID, stay whole.
constexpr char kSeparator = '\037';

// A text as wide as the column or wider is neither cut nor followed by a space, and a wider one
// shifts the columns after it.
std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

WifiPeers::WifiPeers(const SandboxRoot& root, std::string interface)
    : root_(root), interface_(std::move(interface)) {
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = true;
    // The paths go in as positional parameters, with "bash" as $0, so they need no quoting in the
    // command text.
    const RunResult r = qv_run({"bash", "-c", "source \"$1\" && lay_wifi_tools \"$2\" \"$3\"",
                                "bash", QV_SCRIPTS_DIR "/wifi-tools.sh", root_.path(), interface_},
                               options);
    // A failed expectation does not stop the test; the constructor still completes.
    EXPECT_TRUE(r.ok()) << "lay_wifi_tools failed: " << r.output;
}

// The networks as wifi_access_point lays them; the survey lists them unless a text is set.
void WifiPeers::setVisible(const std::vector<Network>& networks) const {
    std::error_code ec;
    // The whole folder goes, so a shorter list leaves no networks of a longer one behind.
    std::filesystem::remove_all(root_.real(kAir), ec);
    std::filesystem::remove(root_.real(kSurvey), ec);
    std::filesystem::create_directories(root_.real(kAir));
    for (size_t i = 0; i < networks.size(); ++i) {
        char folder[24];
        // Zero-padded numbers make the order by name that of the list: "/002" sorts before "/010".
        std::snprintf(folder, sizeof folder, "/%03zu", i);
        const std::string dir = kAir + std::string(folder);
        root_.writeFile(dir + "/ssid", networks[i].ssid);
        root_.writeFile(dir + "/key", networks[i].key);
        root_.writeFile(dir + "/bssid", networks[i].bssid);
        root_.writeFile(dir + "/signal", std::to_string(networks[i].signal));
    }
}

void WifiPeers::setSurveyText(const std::string& text) const {
    root_.writeFile(kSurvey, text);
}

// The widths must stay those of surveyLine, or the heading no longer stands over its columns.
std::string WifiPeers::surveyHeading() {
    return "ra0       get_site_survey:\n" + padded("Ch", 3) + padded("SSID", 33) +
           padded("BSSID", 20) + padded("Security", 23) + padded("Siganl(%)", 9) +
           "W-Mode  ExtCH  NT WPS DPID\n";
}

// The columns before the signal take 3 + 33 + 20 + 23 = 79 characters, which puts it at character
// 80. An SSID of 32 characters still leaves one space before the BSSID.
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
        // getline yields no field after a final separator, so an empty last argument would be
        // lost: a program followed by one empty argument must give two entries.
        if (!line.empty() && line.back() == kSeparator)
            call.push_back("");
        result.push_back(std::move(call));
    }
    return result;
}

std::vector<std::vector<std::string>> WifiPeers::calls(const std::string& program) const {
    std::vector<std::vector<std::string>> result;
    // An empty log line gives a call without entries, so the size is checked before call[0].
    for (const std::vector<std::string>& call : calls())
        if (!call.empty() && call[0] == program)
            result.emplace_back(call.begin() + 1, call.end());
    return result;
}

std::string WifiPeers::uciValue(const std::string& key) const {
    return root_.readFile(std::string(kUciStore) + "/" + key);
}

// Only the association goes; the visible networks and stored keys stay. A missing file is no
// error, so it can be called when nothing is joined.
void WifiPeers::leave() const {
    std::error_code ec;
    std::filesystem::remove(root_.real(kAssociation), ec);
}

std::string WifiPeers::associated() const {
    return root_.readFile(kAssociation);
}
