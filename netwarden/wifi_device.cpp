// The Wi-Fi device: joins the configured network when Wi-Fi is preferred, falls back to
// access-point mode, alternates on a timer in intermittent mode and keeps the Wi-Fi items
// of the segment current. Every tool runs by argument vector; their output is read here.
#include "wifi_device.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

#include "net_helpers.h"
#include "network_configuration.h"
#include "nw_log.h"
#include "nw_run.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_string.h"
#include "qv_time_scale.h"

namespace {

constexpr int kType = NW_DEVICE_WIFI;
constexpr int kToolTimeoutMs = 10000;
// The station tool may run a DHCP client before it returns.
constexpr int kWifiToolTimeoutMs = 60000;
// Lies below any usable reading, so it serves both as the start of the maximum in
// get_signal_strength and as its failure result; refreshStatus blanks the stored signal for any
// value below 1.
constexpr int kNoSignal = -999;
constexpr int kSurveyWaitMs = 30000;
// The loop answers within a turn; a sandbox's scaled wait keeps room for a loaded machine.
constexpr int kSurveyWaitFloorMs = 15000;
constexpr int kSurveyPollMs = 100;
// Five minutes of station attempts, then fifteen of access point (the next constant). Both pass
// through qv_scaled_ms before intermittentStep compares them.
constexpr int kStationPhaseMs = 300 * 1000;
constexpr int kApPhaseMs = 900 * 1000;
constexpr const char kApInterface[] = "ra0";
constexpr const char kFallbackSsid[] = "SQVO4804";
constexpr const char kPropertyDatabase[] = "/mnt/config/ocpp/database/ocpp16-property.sqlite3";
// The last four characters of the master access point's key; the master's access point
// is configured with the same key.
constexpr const char kMasterKeySuffix[] = "k7#W";
static_assert(sizeof(kMasterKeySuffix) == 5, "the suffix has 4 characters");

// Process-wide: when the last intermittent trace line was written.
std::atomic<int64_t> lastIntermittentTrace{-1};

// started separates a tool that could not be run from one that ran and printed nothing;
// readRemoteControlCounts answers these two cases differently.
struct ToolOutput {
    bool started = false;
    int exitCode = -1;
    std::vector<std::string> lines;
};

// capture: the standard output is read back (as a pipe would read it).
ToolOutput runTool(const std::vector<std::string>& argv, bool capture = false,
                   int timeoutMs = kToolTimeoutMs) {
    RunOptions options;
    options.capture_output = capture;
    options.timeout_ms = timeoutMs;
    const RunResult r = nw_run(argv, options);
    ToolOutput out;
    out.started = r.started;
    out.exitCode = r.exit_code;
    std::istringstream text(r.output);
    // Splits at line feeds only, so a carriage return stays at the end of its line and the reader
    // has to strip it, as siteSurvey does. Empty output gives no lines at all.
    for (std::string line; std::getline(text, line);)
        out.lines.push_back(line);
    return out;
}

nw_profile* profile() {
    return CNetworkConfiguration::get_instance()->get_profile();
}

std::string wifiInterface() {
    const nw_profile* p = profile();
    // The default applies only when there is no profile; an interface name left empty in the
    // profile is returned empty.
    return p ? qv_field_text(p->device[kType].iface) : "apcli0";
}

std::string profileSsid() {
    const nw_profile* p = profile();
    return p ? qv_field_text(p->device[kType].wificlient.ssid) : "";
}

int wifiMode() {
    const nw_profile* p = profile();
    // Without a profile the mode is the one in which activationAttempt counts every failure.
    return p ? p->device[kType].wificlient.mode : NW_WIFI_STATION_ONLY_OFF;
}

int connectivity() {
    const nw_profile* p = profile();
    return p ? p->connectivity : NW_CONNECTIVITY_NONE;
}

int activeDevice() {
    return CNetworkConfiguration::get_instance()->get_active_device();
}

// A client station that reaches the WAN through its master's access point.
bool joinsMaster() {
    const nw_devmode_settings_info* mode =
        CNetworkConfiguration::get_instance()->get_devmode_settings();
    // When this holds, the network name and key come from the master's serial instead of the
    // profile, and step keeps trying past the failure limit. Missing settings count as not
    // joining.
    return mode && mode->device_mode == NW_DEVMODE_CLIENT && mode->use_external_gw == 0;
}

bool isClient() {
    const nw_devmode_settings_info* mode =
        CNetworkConfiguration::get_instance()->get_devmode_settings();
    return mode && mode->device_mode == NW_DEVMODE_CLIENT;
}

std::string masterSerial() {
    const nw_devmode_settings_info* mode =
        CNetworkConfiguration::get_instance()->get_devmode_settings();
    return mode ? qv_field_text(mode->master_sn) : "";
}

std::string timeText(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so it must
    // not be returned then.
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local) == 0)
        return "";
    return text;
}

// Without blanks and tabs at either end.
std::string trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    // For "  ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2. The
    // blank-only case must have returned before this, as there is no index to count from.
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A number at the start of text after blanks; false when there is none.
bool leadingNumber(const std::string& text, int* value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number. Text after the digits is accepted: "70 x" gives 70. On failure *value is left
    // as it was.
    errno = 0;
    const long n = std::strtol(begin, &end, 10);
    if (end == begin || errno != 0 || n < -100000 || n > 100000)
        return false;
    *value = static_cast<int>(n);
    return true;
}

const char* phaseName(int phase) {
    return phase == 0 ? "Station" : "AP";
}

}  // namespace

// Derives the part of the serial that both the network name and the key are built from, so a
// change here alters both and has to match what the master uses. Only a serial that is empty or
// all dashes gives the placeholder text.
std::string CWIFIDevice::masterPart(const std::string& masterSerial) {
    std::string serial;
    for (char c : masterSerial)
        if (c != '-')
            serial += c;
    if (serial.empty())
        return "NO_GWY_SN";
    // Caps the result at 23 characters. A serial of 12 loses its first 5 and leaves 7, one of 28
    // leaves 23, and from 29 on the last 23 are kept. With the 4-character prefix the network name
    // is then at most 27 long, within the 32 bytes an SSID may have.
    if (serial.size() >= 29)
        return serial.substr(serial.size() - 23);
    // A serial of five characters or fewer leaves nothing.
    return serial.size() > 5 ? serial.substr(5) : "";
}

std::string CWIFIDevice::masterNetworkName(const std::string& masterSerial) {
    return "QV3-" + masterPart(masterSerial);
}

std::string CWIFIDevice::masterKey(const std::string& masterSerial) {
    return masterPart(masterSerial) + kMasterKeySuffix;
}

// Decides whether failed activations count towards the limit in every Wi-Fi mode. If sqlite3
// cannot be started the answer is true; if it runs but no row names the key, it is false.
bool CWIFIDevice::readRemoteControlCounts() const {
    const ToolOutput out = runTool(
        {"/usr/bin/sqlite3", qv_path(kPropertyDatabase), "select * from configuration"}, true);
    if (!out.started)
        return true;
    // The value column of the first row that names the key; its first character.
    for (const std::string& line : out.lines) {
        if (line.find("RemoteControlType") == std::string::npos)
            continue;
        const size_t bar = line.find('|');
        if (bar == std::string::npos)
            return false;
        // sqlite3 separates columns with a bar by default, so "RemoteControlType|2" gives true and
        // "RemoteControlType|1" false. With nothing after the bar, the compared piece is empty and
        // the answer is false, without an exception.
        return line.compare(bar + 1, 1, "2") == 0;
    }
    return false;
}

// Runs once at the start of run. The radio is taken down before the controller is told that the
// device is ready, and the failure rule is read before the first attempt can need it.
int CWIFIDevice::init() {
    pause(300);
    pause(300);
    if (nw_profile* p = profile())
        p->device[kType].link_mode = NW_LINK_DHCP;
    wifiDown();
    controller()->setDeviceReady(kType);
    remoteControlCounts_ = readRemoteControlCounts();
    intermittentPhase_ = 0;
    intermittentStarted_ = false;
    nw_log(NWLOG_WIFI, NWLOG_INFO, "WIFI init (%d)", remoteControlCounts_ ? 1 : 0);
    return 0;
}

int CWIFIDevice::run() {
    init();
    refreshStatus();
    associatedTurns_ = 0;
    while (!stopRequested()) {
        if (!waitWhilePaused())
            break;
        // The flag carries over an update noticed inside an earlier step, in refreshStatus,
        // activateStation or waitForAssociation, which break off or go on without resetting
        // anything themselves.
        if (checkUpdateProfile(kType) == 1 || profileUpdateSeen_) {
            // Must come before wifiDown below, which switches to access-point mode instead of just
            // taking the radio down when the count has reached the limit.
            failCount_ = 0;
            profileUpdateSeen_ = false;
            intermittentPhase_ = 0;
            intermittentStarted_ = false;
            if (activeDevice() == NW_ACTIVE_WIFI) {
                wifiDown();
                controller()->onDeviceDisconnected(kType);
            }
            continue;
        }
        step();
        pause(200);
    }
    return 0;
}

void CWIFIDevice::step() {
    if (surveyRequested_) {
        siteSurvey();
        // Cleared only after siteSurvey has stored its list, because requestSiteSurvey takes the
        // cleared flag as the sign that the list is ready.
        surveyRequested_ = false;
    }
    const bool preferred = controller()->preferredDevice() == NW_ACTIVE_WIFI;
    switch (activeDevice()) {
        case NW_ACTIVE_ETHERNET:
        // Another device carries the WAN, so the radio serves as access point. radioMode_ is 1 in
        // that mode and 2 in station mode; testing it keeps the slow switch from running again on
        // every turn.
        case NW_ACTIVE_LTE:
            if (radioMode_ != 1)
                enterApMode();
            pause(2000);
            break;
        case NW_ACTIVE_NONE:
            // A client joining its master's access point keeps trying whatever the count.
            if (preferred && (failCount_ < kMaxFailures || joinsMaster())) {
                if (wifiMode() == NW_WIFI_STATION_AND_AP_INTERMITTENT)
                    intermittentStep();
                else
                    activationAttempt();
            } else {
                if (radioMode_ != 1)
                    enterApMode();
                // With automatic connectivity and the failures used up, the turn waits 4 s; in the
                // other cases, such as Wi-Fi not being preferred, it waits 2 s.
                pause(connectivity() == NW_CONNECTIVITY_AUTO && failCount_ >= kMaxFailures ? 4000
                                                                                           : 2000);
            }
            break;
        case NW_ACTIVE_WIFI:
            if (preferred) {
                // Blocks while the link is being looked for, so a short dropout does not end the
                // connection; only when all polls miss the network is it given up.
                if (!waitForAssociation()) {
                    wifiDown();
                    nw_log(NWLOG_WIFI, NWLOG_INFO, "WIFI connection broken.");
                    controller()->onDeviceDisconnected(kType);
                }
                // Acts on turns 33, 66 and so on, counted since run started and not since the last
                // association. A turn pauses at least 1000 + 500 + 200 ms, so this is about once a
                // minute or less often.
                if (++associatedTurns_ % 33 == 0)
                    get_signal_strength();
            } else {
                wifiDown();
                controller()->onDeviceDisconnected(kType);
            }
            break;
        default:
            break;
    }
}

// One full attempt to bring the WAN up over Wi-Fi, reported to the controller either way. It
// blocks for as long as activateStation needs, so step does nothing else meanwhile.
void CWIFIDevice::activationAttempt() {
    nw_log(NWLOG_WIFI, NWLOG_INFO, "WIFI start Activating");
    if (connectivity() == NW_CONNECTIVITY_WIFI) {
        // Wi-Fi only: the modem must not hold the WAN meanwhile.
        const ToolOutput status = runTool({"/usr/bin/radiopwr", "status"});
        // Exit code 1 is taken as the modem being powered. Switching it off adds 5 s to the 5 s
        // that every Wi-Fi-only attempt waits, 10 s together.
        if (status.started && status.exitCode == 1) {
            nw_log(NWLOG_WIFI, NWLOG_INFO, "Set LTE Power off");
            nw_log(NWLOG_WIFI, NWLOG_INFO, "LTE modem power off");
            runTool({"/usr/bin/radiopwr", "off"});
            pause(5000);
        }
        pause(5000);
    }
    int reason = 0;
    if (activateStation(&reason) == 1) {
        // The addresses go into the segment before the controller is told, so that it finds them
        // there when it handles the activation.
        fillIpState();
        controller()->onDeviceActivated(kType);
        failCount_ = 0;
        // The intermittent cycle is rewound as well: after the connection is lost, the next cycle
        // begins with a full station phase.
        intermittentPhase_ = 0;
        intermittentStarted_ = false;
        nw_log(NWLOG_WIFI, NWLOG_INFO, "WIFI Activate result: %s, reason=%d count=%d", "SUCCESS", 0,
               failCount_.load());
        return;
    }
    if (activeDevice() == NW_ACTIVE_WIFI)
        wifiDown();
    controller()->onActivateFailed(kType);
    // In the other modes a failure leaves the count alone, so step goes on trying instead of
    // settling in access-point mode.
    if (remoteControlCounts_ || wifiMode() == NW_WIFI_STATION_ONLY_OFF)
        ++failCount_;
    nw_log(NWLOG_WIFI, NWLOG_INFO, "WIFI Activate result: %s, reason=%d count=%d", "FAILURE",
           reason, failCount_.load());
}

// Returns 1 once the interface has an address, otherwise 0 with the cause in *reason, which stays
// untouched on success. The work sits in a lambda so that each of its returns still passes through
// the DNS clean-up at the end.
int CWIFIDevice::activateStation(int* reason) {
    const int result = [&] {
        // Any client is exempt, not only one joining its master; step lets a joining client
        // through past the limit, and this test must not stop it again.
        if (!isClient() && failCount_ >= kMaxFailures) {
            pause(3000);
            *reason = kReasonTooManyFailures;
            return 0;
        }
        refreshStatus();
        configureStation();
        // The settings are committed by now; /sbin/wifi below brings the radio up with them.
        runTool({"/usr/bin/killall", "ap_client"});
        pause(1000);
        runTool({"/sbin/wifi"}, false, kWifiToolTimeoutMs);
        const std::string iface = wifiInterface();
        // A second's pause; true with reason 30 when a profile update (or a stop) began.
        const auto interrupted = [this](int* why) {
            const bool stopped = !pause(1000);
            if (!stopped && checkUpdateProfile(kType) != 1)
                return false;
            // Set for an update only, not for a stop, although both end the attempt with the same
            // reason. run then resets the counters on its next turn.
            if (!stopped)
                profileUpdateSeen_ = true;
            *why = kReasonProfileUpdate;
            return true;
        };
        // Up to 30 association checks a second apart, then up to 30 address reads a second apart.
        // Once associated, the code stays with the address reads and does not check the
        // association again, so the pauses add up to about a minute at most.
        for (int tries = 0;;) {
            if (checkAccessPointConnection()) {
                get_signal_strength();
                for (int reads = 0;;) {
                    char address[16] = "";
                    if_get_address(iface.c_str(), address);
                    address[sizeof address - 1] = '\0';
                    if (std::string(address).size() >= 7 && std::string(address) != "0.0.0.0")
                        return 1;
                    if (interrupted(reason))
                        return 0;
                    if (++reads >= 30) {
                        *reason = kReasonNoAddress;
                        return 0;
                    }
                }
            }
            if (interrupted(reason))
                return 0;
            if (++tries >= 30) {
                *reason = kReasonNotAssociated;
                return 0;
            }
        }
    }();
    // Done after success and failure alike. Testing for the file first spares dnsmasq a restart on
    // attempts where there is nothing to remove, and a failed removal is ignored, not thrown.
    if (qv_exists(kDnsmasqDnsConf)) {
        std::error_code ec;
        std::filesystem::remove(qv_path(kDnsmasqDnsConf), ec);
        restart_dnsmasq();
    }
    return result;
}

void CWIFIDevice::configureStation() {
    std::string ssid;
    std::string bssid;
    std::string key;
    bool secured = false;
    if (joinsMaster()) {
        const std::string serial = masterSerial();
        ssid = masterNetworkName(serial);
        key = masterKey(serial);
        secured = true;
    } else {
        const nw_profile* p = profile();
        if (p) {
            const nw_wificlient_info& client = p->device[kType].wificlient;
            ssid = qv_field_text(client.ssid);
            bssid = qv_field_text(client.bssid);
            key = qv_field_text(client.password);
            secured = client.security != NW_WIFI_SECURITY_NONE;
        }
        // Also reached without a profile, as the name is then empty. Only the name is replaced;
        // the access point's address, the key and the security choice stay as read above.
        if (ssid.size() < 3) {
            ssid = kFallbackSsid;
            // Sets the count directly, apart from the counting in activationAttempt: if this
            // attempt fails in a mode that counts, the total becomes 7.
            failCount_ = 6;
        }
    }
    // wifi_mode runs only on a change of mode; a repeated attempt in station mode just rewrites
    // the settings.
    if (radioMode_ != 2) {
        radioMode_ = 2;
        runTool({"/usr/bin/wifi_mode", "sta"});
        if (nw_wifi_info* wifi = CNetworkConfiguration::get_instance()->get_active_wifi())
            wifi->is_ap_mode = 0;
        nw_log(NWLOG_WIFI, NWLOG_INFO, "WIFI Station Mode activate");
    }
    // Each value is one argument, byte for byte: no shell sees it.
    runTool({"/sbin/uci", "set", "wireless.sta.ssid=" + ssid});
    // Written even when empty, as it is for a joining client, so that the address of an earlier
    // network does not remain in force. The key is cleared in the same way for an open network.
    runTool({"/sbin/uci", "set", "wireless.sta.bssid=" + bssid});
    runTool({"/sbin/uci", "set", secured ? "wireless.sta.key=" + key : "wireless.sta.key="});
    runTool({"/sbin/uci", "set", "wireless.sta.encryption=psk2"});
    runTool({"/sbin/uci", "set", "wireless.sta.disabled=0"});
    // uci only stages the values set above; the commit saves them for the /sbin/wifi run that
    // follows in activateStation.
    runTool({"/sbin/uci", "commit"});
}

std::string CWIFIDevice::expectedNetwork() const {
    // Has to give a joining client the same name that configureStation wrote, or its association
    // would never be recognised.
    return joinsMaster() ? masterNetworkName(masterSerial()) : profileSsid();
}

int CWIFIDevice::checkAccessPointConnection() {
    const std::string expected = expectedNetwork();
    // An empty name is found in any text, so without this return every ESSID line would count as
    // connected.
    if (expected.empty())
        return 0;
    const ToolOutput out = runTool({"/usr/sbin/iwconfig", wifiInterface()}, true);
    if (!out.started) {
        nw_log(NWLOG_WIFI, NWLOG_DEBUG, "%s: Fail to run command", "checkAccessPointConnection");
        return 0;
    }
    // Whole lines: the name may sit anywhere in a long one.
    for (const std::string& line : out.lines) {
        // The search for the name starts 6 characters on, just past "ESSID:", so text before the
        // label cannot match.
        const size_t essid = line.rfind("ESSID:");
        if (essid != std::string::npos && line.find(expected, essid + 6) != std::string::npos)
            return 1;
    }
    return 0;
}

// Returns at the first sighting of the network. Without one it gives up after 20 checks, at least
// 1 s + 20 x 0.5 s = 11 s. A profile update ends it early with the latest result; a stop before
// the first check gives 0, which step treats as a lost connection.
int CWIFIDevice::waitForAssociation() {
    pause(1000);
    int associated = 0;
    for (int i = 0; i < 20 && !stopRequested(); ++i) {
        associated = checkAccessPointConnection();
        pause(500);
        if (checkUpdateProfile(kType) == 1) {
            profileUpdateSeen_ = true;
            return associated;
        }
        if (associated)
            break;
    }
    return associated;
}

// Does not always leave the radio off: with a profile name under 4 characters once a mode has been
// set, or with the failures used up, it ends in access-point mode. The first call, from init,
// comes before any mode is set and so skips the name test.
void CWIFIDevice::wifiDown() {
    if (radioMode_ != 0 && profileSsid().size() < 4) {
        if (radioMode_ != 1)
            enterApMode();
        return;
    }
    if (failCount_ < kMaxFailures) {
        runTool({"/sbin/wifi", "down"});
        pause(3000);
        CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
        if (nw_wifi_info* wifi = config->get_active_wifi())
            wifi->is_ap_mode = 0;
        std::string gateway = "0.0.0.0";
        // fillIpState stores the gateway here on activation; without that state the route call
        // gets 0.0.0.0.
        if (const nw_ip_info* ip = config->get_active_ip_wan())
            gateway = qv_field_text(ip->gateway);
        route_change(false, wifiInterface().c_str(), "0.0.0.0", gateway.c_str(), "0.0.0.0");
        nw_log(NWLOG_WIFI, NWLOG_INFO, "WIFI down");
        return;
    }
    if (radioMode_ != 1)
        enterApMode();
}

void CWIFIDevice::enterApMode() {
    // Set before the tools run and whatever their result, so the callers that test it do not start
    // the switch again on the next turn.
    radioMode_ = 1;
    runTool({"/sbin/wifi", "down"});
    pause(2000);
    runTool({"/usr/sbin/SetWifiAP.sh"});
    runTool({"/usr/bin/wifi_mode", "ap"});
    pause(3000);
    if (activeDevice() == NW_ACTIVE_LTE) {
        // Names resolve through the modem's servers.
        std::error_code ec;
        const std::string link = qv_path(kResolvConfAuto);
        // create_symlink fails when the name already exists, so the old entry has to go first.
        // Errors of both calls are ignored and dnsmasq is restarted regardless.
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(qv_path("/tmp/resolv.conf.ppp"), link, ec);
        restart_dnsmasq();
    }
    if (nw_wifi_info* wifi = CNetworkConfiguration::get_instance()->get_active_wifi())
        wifi->is_ap_mode = 1;
    nw_log(NWLOG_WIFI, NWLOG_INFO, "WIFI AP Mode activated");
}

// Copies what the system reports for the interface into the shared WAN state. Nothing is written
// unless both the address and the DNS part exist, so the two are not updated one without the
// other.
void CWIFIDevice::fillIpState() {
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    nw_ip_info* ip = config->get_active_ip_wan();
    nw_dns_info* dns = config->get_active_dns_wan();
    if (!ip || !dns)
        return;
    const std::string iface = wifiInterface();
    char address[16] = "";
    char netmask[16] = "";
    char gateway[16] = "";
    char primary[16] = "";
    char secondary[16] = "";
    if_get_address(iface.c_str(), address);
    if_get_netmask(iface.c_str(), netmask);
    get_default_gateway(iface.c_str(), "0.0.0.0", "0.0.0.0", gateway);
    read_dns_conf(primary, secondary);
    // Sixteen bytes hold the longest dotted address, 15 characters, and its terminator; the forced
    // last byte keeps the copies below within the buffers.
    for (char* text : {address, netmask, gateway, primary, secondary})
        text[15] = '\0';
    qv_copy_field(ip->ipaddr, address);
    qv_copy_field(ip->netmask, netmask);
    qv_copy_field(ip->gateway, gateway);
    qv_copy_field(dns->primary, primary);
    qv_copy_field(dns->secondary, secondary);
}

void CWIFIDevice::refreshStatus() {
    // Checked here and again after the tool run below, so an update that arrives during the slow
    // call is noted for run as well.
    if (checkUpdateProfile(kType) == 1)
        profileUpdateSeen_ = true;
    const std::string mac = get_hardware_address();
    nw_wifi_info* wifi = CNetworkConfiguration::get_instance()->get_active_wifi();
    // When no address could be read the previous one stays in place, unlike the signal, which is
    // emptied.
    if (wifi && !mac.empty())
        qv_copy_field(wifi->macaddr, mac.c_str());
    if (checkUpdateProfile(kType) == 1)
        profileUpdateSeen_ = true;
    const int signal = get_signal_strength();
    if (wifi) {
        if (signal < 1)
            wifi->signal[0] = '\0';
        else
            qv_copy_field(wifi->signal, std::to_string(signal).c_str());
    }
    controller()->onDeviceInfoUpdated(kType);
}

// Returns the strongest reading among the survey lines that match the profile's name and, when one
// is set, its access point address. Two matching lines with 40 and 65 give 65; no match gives
// kNoSignal.
int CWIFIDevice::get_signal_strength() {
    const std::string ssid = profileSsid();
    const bool debug = qv_exists("/tmp/enable_nw_debug");
    if (ssid.empty()) {
        if (debug)
            nw_log(NWLOG_WIFI, NWLOG_DEBUG, "%s: %s ", "get_signal_strength", "no SSID");
        nw_log(NWLOG_WIFI, NWLOG_DEBUG, "%s: nSignal(%d) ", "get_signal_strength", kNoSignal);
        return kNoSignal;
    }
    const nw_profile* p = profile();
    const std::string bssid = p ? qv_field_text(p->device[kType].wificlient.bssid) : "";
    const std::string iface = wifiInterface();
    if (debug)
        nw_log(NWLOG_WIFI, NWLOG_DEBUG, "%s: %s %s get_site_survey ssid(%s) bssid(%s) ",
               "get_signal_strength", "/usr/sbin/iwpriv", iface.c_str(), ssid.c_str(),
               bssid.c_str());
    const ToolOutput out = runTool({"/usr/sbin/iwpriv", iface, "get_site_survey"}, true);
    if (!out.started) {
        nw_log(NWLOG_WIFI, NWLOG_DEBUG, "%s: Fail to run command", "get_signal_strength");
        return kNoSignal;
    }
    int best = kNoSignal;
    for (const std::string& line : out.lines) {
        if (line.find(ssid) == std::string::npos ||
            (!bssid.empty() && line.find(bssid) == std::string::npos))
            continue;
        // The signal column: characters 80 to 83.
        if (line.size() < 80)
            continue;
        int value = 0;
        if (!leadingNumber(line.substr(79, 4), &value))
            continue;
        if (debug)
            nw_log(NWLOG_WIFI, NWLOG_DEBUG, "%s: tmp(%d) nSignal(%d) ", "get_signal_strength",
                   value, best);
        best = std::max(best, value);
    }
    nw_log(NWLOG_WIFI, NWLOG_DEBUG, "%s: nSignal(%d) ", "get_signal_strength", best);
    return best;
}

std::string CWIFIDevice::get_hardware_address() {
    const ToolOutput out = runTool({"/sbin/ifconfig", wifiInterface()}, true);
    if (!out.started)
        return "";
    std::string mac;
    for (const std::string& line : out.lines) {
        if (line.find("HWaddr") == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string field;
        // The empty body leaves the fifth field in place: in "apcli0 Link encap:Ethernet HWaddr
        // <address>" that is the address. A line with fewer fields puts the stream in a failed
        // state, which the next test catches.
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        // Six pairs of digits and five separators make 17 characters.
        if (fields && field.size() == 17) {
            mac = field;
            break;
        }
    }
    nw_log(NWLOG_WIFI, NWLOG_INFO, "%s: MAC Address = %s", "get_hardware_address", mac.c_str());
    return mac;
}

void CWIFIDevice::siteSurvey() {
    // This call starts the scan and the later one reads its result; the pause between them gives
    // the radio time to collect networks.
    runTool({"/usr/sbin/iwpriv", kApInterface, "set", "SiteSurvey="});
    pause(1000);
    const ToolOutput out = runTool({"/usr/sbin/iwpriv", kApInterface, "get_site_survey"}, true);
    std::vector<std::string> names;
    // Two heading lines, then the name in characters 4 to 36 of each line.
    for (size_t i = 2; i < out.lines.size(); ++i) {
        std::string line = out.lines[i];
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string name = trimmed(line.size() > 3 ? line.substr(3, 33) : "");
        if (name.size() < 2 || name[0] == '\\')
            continue;
        names.push_back(name);
    }
    // Locked only for the swap, not during the tool runs, so readers of the list never wait for a
    // scan. A scan that could not run replaces the old list with an empty one.
    std::lock_guard<std::mutex> lock(listMutex_);
    ssidList_ = std::move(names);
}

// For a thread other than the loop's: it raises the flag and waits for step to do the scan, so on
// the loop's own thread it could only time out.
int CWIFIDevice::requestSiteSurvey(std::vector<std::string>* names) {
    if (names)
        names->clear();
    bool idle = false;
    // Only one request can be pending. A second caller gets 0 and an empty list at once instead of
    // sharing the first one's result.
    if (!surveyRequested_.compare_exchange_strong(idle, true))
        return 0;
    // A time-out, not a wait: it ends as soon as the loop has answered.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(nw_bound_ms(kSurveyWaitMs, kSurveyWaitFloorMs));
    // After a time-out or a stop the list from the previous scan is returned. The flag stays
    // raised then, so new requests are turned away until the loop has answered this one.
    while (surveyRequested_ && !stopRequested() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(kSurveyPollMs));
    std::lock_guard<std::mutex> lock(listMutex_);
    if (names)
        *names = ssidList_;
    return static_cast<int>(ssidList_.size());
}

std::vector<std::string> CWIFIDevice::ssidList() const {
    // Returns a copy made under the lock, since siteSurvey may replace the list at any moment.
    std::lock_guard<std::mutex> lock(listMutex_);
    return ssidList_;
}

// Runs one turn of the cycle, phase 0 as station and phase 1 as access point. Phases are timed by
// the steady clock, so setting the system time neither shortens nor stretches them.
void CWIFIDevice::intermittentStep() {
    const auto now = std::chrono::steady_clock::now();
    const std::time_t wallNow = std::time(nullptr);
    const int phase = intermittentPhase_;
    if (!intermittentStarted_) {
        intermittentStarted_ = true;
        intermittentStart_ = now;
        if (phase == 0)
            nw_log(NWLOG_WIFI, NWLOG_INFO, "Wi-Fi Mode: Intermittent: %s start at %s", "Station",
                   timeText(wallNow).c_str());
    }
    const int64_t thresholdMs = qv_scaled_ms(phase == 0 ? kStationPhaseMs : kApPhaseMs);
    const int64_t elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - intermittentStart_).count();
    // Wall time of the phase's start, for the trace lines only.
    const std::time_t wallStart = wallNow - static_cast<std::time_t>(elapsedMs / 1000);

    const int64_t second = static_cast<int64_t>(wallNow);
    // At most one trace per second, apart from the first turn of a phase, which is always
    // eligible. The second is recorded even when the debug file is absent.
    if ((elapsedMs == 0 || lastIntermittentTrace != second) &&
        qv_exists("/tmp/enable_wifi_mode_debug"))
        nw_log(NWLOG_WIFI, NWLOG_INFO,
               "Wi-Fi Mode: Intermittent(%s): now(%s)(%ld) start(%s)(%ld) delta(%ld) "
               "threshold(%ld)",
               phaseName(phase), timeText(wallNow).c_str(), static_cast<long>(wallNow),
               timeText(wallStart).c_str(), static_cast<long>(wallStart),
               static_cast<long>(elapsedMs / 1000), static_cast<long>(thresholdMs / 1000));
    lastIntermittentTrace = second;

    // A phase ends at the first turn on or after its limit: 299999 ms still belongs to the station
    // phase, 300000 ms does not. An attempt that is under way is not cut short, so the phase may
    // run over.
    if (elapsedMs < thresholdMs) {
        if (phase == 0)
            activationAttempt();
        else if (connectivity() == NW_CONNECTIVITY_AUTO)
            controller()->onActivateFailed(kType);
        return;
    }
    const int next = phase == 0 ? 1 : 0;
    intermittentPhase_ = next;
    // The new phase counts from now, so time overrun in the last one is not taken off it. It is
    // set before the attempt below, which clears the phase state again if it succeeds.
    intermittentStart_ = now;
    nw_log(NWLOG_WIFI, NWLOG_DEBUG, "Wi-Fi Mode: Intermittent: %s(%s - %s), %s start at %s",
           phaseName(phase), timeText(wallStart).c_str(), timeText(wallNow).c_str(),
           phaseName(next), timeText(wallNow).c_str());
    if (next == 0) {
        activationAttempt();
    } else {
        if (radioMode_ != 1)
            enterApMode();
        // With automatic connectivity the controller is told of a failure at the switch and on
        // each later turn of this phase, though no connection was tried.
        if (connectivity() == NW_CONNECTIVITY_AUTO)
            controller()->onActivateFailed(kType);
    }
}
