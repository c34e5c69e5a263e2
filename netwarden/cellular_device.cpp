// The ELS cellular device: modem power through radiopwr, the SIM through simunlock,
// registration and modem items over the AT port, the data link over pppd (ELS61-US) or
// usb0 (ELS31-V), and the link watch with its received-bytes watchdog.
#include "cellular_device.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "cellular_apn.h"
#include "cellular_common.h"
#include "net_helpers.h"
#include "network_configuration.h"
#include "nw_log.h"
#include "nw_run.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_string.h"
#include "qv_time_scale.h"
#include "serial_at.h"
#include "unit_config.h"

namespace {

constexpr int kType = NW_DEVICE_LTE;
constexpr int kAnswerSize = 256;

constexpr const char kAtPort[] = "/dev/ttyACM0";
constexpr const char kSecondPort[] = "/dev/ttyACM1";
constexpr const char kUsbIface[] = "usb0";
constexpr const char kPppd[] = "/usr/sbin/pppd";
constexpr const char kChat[] = "/usr/sbin/chat";
constexpr const char kPs[] = "/bin/ps";
constexpr const char kPeerDir[] = "/etc/ppp/peers";
constexpr const char kPeerFile[] = "/etc/ppp/peers/lte";
constexpr const char kPapSecrets[] = "/etc/ppp/pap-secrets";
constexpr const char kChapSecrets[] = "/etc/ppp/chap-secrets";
constexpr const char kDialerDir[] = "/mnt/config/qv/config/dialer";
constexpr const char kConnectScript[] = "/mnt/config/qv/config/dialer/lte-connect-chat";
constexpr const char kDisconnectScript[] = "/mnt/config/qv/config/dialer/lte-disconnect-chat";
constexpr const char kPppLog[] = "/tmp/ppp-lte.log";
constexpr const char kLockFile[] = "/var/lock/LCK..ttyACM0";
// The context of the usb0 route: defined, activated, asked for its address and deactivated under
// this number. The pppd route uses context 1 instead.
constexpr int kPdpContext = 3;

// Reason codes of an activation.
enum Reason {
    kReasonOk = 0,
    kReasonPppFiles = 2,
    kReasonDnsFiles = 5,
    kReasonNoPdpAddress = 14,
    kReasonNoEcho = 18,
    kReasonConnectScript = 19,
    kReasonNoPppResult = 21,
    kReasonPdpContext = 22,
    kReasonNotRegistered = 25,
    kReasonAuth = 26,
    kReasonSim = 27,
    kReasonLcpTerminated = 29,
    kReasonProfileUpdate = 30,
};

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Points into the shared profile, or is null when there is none, so callers check it before use.
nw_device_profile* lteProfile() {
    nw_profile* profile = CNetworkConfiguration::get_instance()->get_profile();
    return profile ? &profile->device[kType] : nullptr;
}

// A copy of the dial-up settings: the command worker may rewrite the profile meanwhile.
nw_dialup_info dialupSettings() {
    // Zeroed first, so without a profile the texts are empty and the numbers 0. A reconnect count
    // of 0 then means a retry on the next turn, and a receive time-out of 0 switches the watchdog
    // off.
    nw_dialup_info copy{};
    if (const nw_device_profile* lte = lteProfile())
        std::memcpy(&copy, &lte->dialup, sizeof copy);
    return copy;
}

int connectivity() {
    const nw_profile* profile = CNetworkConfiguration::get_instance()->get_profile();
    return profile ? profile->connectivity : NW_CONNECTIVITY_NONE;
}

bool validAddress(const std::string& address) {
    return !address.empty() && address != "0.0.0.0";
}

// No control characters and nothing beyond ASCII: a line end would add options or lines.
bool plainText(const std::string& value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f;
    });
}

// A dial string chat and the modem take as it is inside single quotes.
bool dialString(const std::string& value) {
    // An empty string passes. writePppFiles relies on that and then leaves the dial scripts alone.
    return value.find_first_not_of("0123456789*#+,") == std::string::npos;
}

// The command that defines a PDP context; "" for an APN that cannot go between its quotes.
std::string defineContext(int cid, const char* type, const std::string& apn) {
    if (!qv_apn_valid(apn))
        return "";
    // Context 3 with type IP and the APN internet gives AT+CGDCONT=3,"IP","internet".
    return "AT+CGDCONT=" + std::to_string(cid) + ",\"" + type + "\",\"" + apn + "\"";
}

// Writes text to a board path through a temporary file and a rename.
bool writeFile(const char* boardPath, const std::string& text) {
    const std::string path = qv_path(boardPath);
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // replaces the target in one step. A reader finds either the old text or the whole new one.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << text;
        // Flushed before the test, so a write error such as a full disk shows up here and the old
        // file is kept. The block also closes the stream before the rename.
        out.flush();
        if (!out)
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

std::string readFileText(const char* boardPath) {
    std::ifstream in(qv_path(boardPath), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Appends line unless the file already holds it as a whole line.
bool appendSecret(const char* boardPath, const std::string& line) {
    const std::string text = readFileText(boardPath);
    std::istringstream lines(text);
    // The given line carries its line end, which getline strips, so it is put back for the
    // comparison. Without this test each connection attempt would add the same secret again.
    for (std::string existing; std::getline(lines, existing);)
        if (existing + "\n" == line)
            return true;
    std::ofstream out(qv_path(boardPath), std::ios::binary | std::ios::app);
    if (!out)
        return false;
    out << line;
    out.flush();
    return static_cast<bool>(out);
}

// Fields of a reply split at commas, each cut to width characters and its surrounding
// double quotes removed when present.
std::vector<std::string> replyFields(const std::string& text, size_t width = 64) {
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, ',');) {
        // The quotes go before the cut, so they do not count towards the width. Commas inside
        // quotes still split a field.
        if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
            field = field.substr(1, field.size() - 2);
        fields.push_back(field.substr(0, width));
    }
    // getline yields no empty field after a final comma. Adding it keeps the count right: "a,b,"
    // has three fields.
    if (!text.empty() && text.back() == ',')
        fields.push_back("");
    return fields;
}

// A leading decimal integer; false when there is none.
bool leadingInt(const std::string& text, long& value) {
    const char* begin = text.c_str();
    while (*begin == ' ')
        ++begin;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(begin, &end, 10);
    // Text after the number is accepted. No digits, or a value too large for long, gives false.
    return end != begin && errno == 0;
}

// pppd's pid from the board's ps into pid (see ppp_look_up_pppd).
bool lookUpPppd(int& pid) {
    return ppp_look_up_pppd(kPs, 10000, nullptr, pid);
}

RunResult runQuiet(const std::vector<std::string>& argv, int timeoutMs = 120000) {
    RunOptions options;
    options.capture_output = true;  // the output is dropped
    options.merge_stderr = true;
    options.max_output = 4096;
    options.timeout_ms = timeoutMs;
    return nw_run(argv, options);
}

std::string addressOf(int (*get)(const char*, char*), const char* iface) {
    // Room for the longest dotted IPv4 address, 15 characters, and its terminator.
    char text[16] = "";
    if (get(iface, text) != 0)
        return "";
    text[sizeof text - 1] = '\0';
    return text;
}

// "+CSQ: <rssi>,<ber>" into the signal item: dBm below 32, else not detectable.
void applySignal(const std::string& answer, nw_modem_info& modem) {
    const size_t at = answer.find("+CSQ: ");
    if (at == std::string::npos)
        return;
    const std::vector<std::string> f = replyFields(answer.substr(at + 6));
    long level = 0;
    if (f.empty() || !leadingInt(f[0], level))
        return;
    // The formula 2 * level - 113 turns 0 into -113, 20 into -73 and 31 into -51. A reply without
    // the marker or a number returned earlier and left the item unchanged.
    if (level >= 0 && level < 32)
        qv_copy_field(modem.signal, std::to_string(2 * level - 113).c_str());
    else
        qv_copy_field(modem.signal, "Not detectable (99)");
}

// "^SMONI: <technology>,..." into the operator item; lte4g false after a 3G answer.
void applyOperator(const std::string& answer, nw_modem_info& modem, bool& lte4g) {
    // Set on every call, even when the reply cannot be read, so only a fresh 3G answer makes
    // registerNetwork ask with AT+CREG instead of AT+CEREG.
    lte4g = true;
    const size_t at = answer.find("^SMONI: ");
    if (at == std::string::npos)
        return;
    const std::vector<std::string> f = replyFields(answer.substr(at + 8));
    // Tested before the technology: while the modem searches, the old operator is cleared and
    // lte4g stays true, even if the first field says 3G.
    if (f.size() > 1 && f[1] == "SEARCH") {
        modem.mnc[0] = '\0';
    } else if (!f.empty() && f[0] == "3G") {
        if (f.size() >= 6)
            qv_copy_field(modem.mnc, f[5].c_str());
        lte4g = false;
    } else if (!f.empty() && f[0] == "4G" && f.size() >= 7) {
        qv_copy_field(modem.mnc, f[6].c_str());
    }
}

// Reads and drops what arrives until a poll interval passes without a byte: at most 50
// intervals and 2 KiB per interval, so a port that never falls silent is left in time.
void dropPendingInput(int fd) {
    constexpr int kReadsPerRound = 16;
    for (int round = 0; round < 50; ++round) {
        char bytes[128];
        bool any = false;
        for (int reads = 0; reads<kReadsPerRound&& ::read(fd, bytes, sizeof bytes)> 0; ++reads)
            any = true;
        // The first round never ends the wait, so a reply still on its way gets at least one
        // interval to arrive. The 50 rounds of 100 ms limit the whole to about 5 s plus the reads.
        if (!any && round > 0)
            return;
        // The line's own pace, not a wait of the device: never scaled.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

void CCellularDevice::waitSeconds(int seconds) {
    // Waits in steps of one second, so that a stop request or a profile update ends the wait
    // early.
    for (int i = 0; i < seconds && !stopRequested(); ++i) {
        pause(1000);
        if (checkUpdateProfile(kType) == 1)
            break;
    }
}

std::string CCellularDevice::query(int fd, const char* command, const char* name, int tries,
                                   int polls, bool quiet) {
    const std::string line = std::string(command) + "\r\n";
    char answer[kAnswerSize] = "";
    // Only an answer containing ERROR is sent again. Silence gives an empty answer, which ends the
    // loop like a good one, so callers must look for the text they need.
    for (int tried = 1; tried <= tries; ++tried) {
        at_query_polls(fd, line.c_str(), answer, sizeof answer, polls);
        if (!quiet) {
            if (name)
                nw_log(NWLOG_LTE, NWLOG_DEBUG, "%s: tries=%d, response=%s", name, tried, answer);
            else
                nw_log(NWLOG_LTE, NWLOG_DEBUG, "%s: tries=%d, response=%s", command, tried, answer);
        }
        if (!contains(answer, "ERROR") || stopRequested())
            break;
    }
    return answer;
}

void CCellularDevice::runModemprobe() {
    runQuiet({"/usr/bin/modemprobe", "-c", "ati1"}, 60000);
}

int CCellularDevice::powerOff() {
    nw_log(NWLOG_LTE, NWLOG_INFO, "LTE modem power off");
    const RunResult r = runQuiet({"/usr/bin/radiopwr", "off"});
    pause(5000);
    return r.ok() ? 1 : 0;
}

int CCellularDevice::powerOn() {
    // With connectivity set to Wi-Fi only, the modem is never switched on from here.
    if (connectivity() == NW_CONNECTIVITY_WIFI)
        return 0;
    // A port that opens means the modem is already running, so its power is left alone.
    int fd = serial_open(kAtPort);
    if (fd >= 0) {
        serial_close(kAtPort, fd);
        runModemprobe();
        return 1;
    }
    // The port is missing, so the modem is switched off first and then on, which also restarts one
    // that is powered but hangs.
    powerOff();
    nw_log(NWLOG_LTE, NWLOG_INFO, "LTE modem power on");
    if (runQuiet({"/usr/bin/radiopwr", "on"}).ok()) {
        for (int i = 0; i < 30 && !stopRequested(); ++i) {
            pause(1000);
            // The result is not used: an update does not cut short the wait of up to 30 rounds for
            // the port.
            checkUpdateProfile(kType);
            fd = serial_open(kAtPort);
            if (fd >= 0) {
                serial_close(kAtPort, fd);
                runModemprobe();
                return 1;
            }
        }
    }
    runModemprobe();
    return 0;
}

void CCellularDevice::powerCycle() {
    // Takes the 5 s pause of powerOff, the wait for the port and up to 60 s more for the modem to
    // start.
    powerOff();
    powerOn();
    waitSeconds(60);
}

void CCellularDevice::powerCheck(bool wantOn) {
    const RunResult r = runQuiet({"/usr/bin/radiopwr", "status"});
    // The exit code is the power state, 0 for off and 1 for on. If the tool did not start, timed
    // out or was killed, the state is -1, which matches neither branch, so the power is not
    // changed.
    const int status = r.started && r.signal == 0 && !r.timed_out ? r.exit_code : -1;
    if (status == 0 && wantOn) {
        powerOn();
    } else if (status == 1 && !wantOn) {
        powerOff();
    } else {
        std::fprintf(stderr, "No need to change power state,lte power status:%s\n",
                     status == 1 && wantOn ? "ON" : "OFF");
    }
    pause(5000);
}

int CCellularDevice::init() {
    nw_log(NWLOG_LTE, NWLOG_INFO, "LTE modem init start");
    if (qv_unit_capabilities().cellular_modem == 0) {
        // The thread goes on without a modem: run() keeps taking profile updates but never reaches
        // step().
        enabled_ = false;
        nw_log(NWLOG_LTE, NWLOG_INFO, "LTE modem not support");
        return 0;
    }
    powerOn();
    pause(60000);
    if (nw_device_profile* lte = lteProfile())
        lte->link_mode = NW_LINK_PPPOE;
    // Ends a data link left from an earlier run before the device is reported ready.
    stopData();
    controller()->setDeviceReady(kType);
    nw_log(NWLOG_LTE, NWLOG_INFO, "LTE modem init finish");
    return 0;
}

int CCellularDevice::run() {
    // Cleared once per run. activate() only ever sets it.
    cycle_ = false;
    init();
    if (enabled_ && !stopRequested())
        getGenericCapabilities();
    while (!stopRequested()) {
        if (!waitWhilePaused())
            break;
        if (checkUpdateProfile(kType) == 1) {
            // A live link was built with the old settings, so it is taken down. Clearing the
            // failure state below lets the new settings be tried without waiting for the reconnect
            // interval.
            if (CNetworkConfiguration::get_instance()->get_active_device() == NW_ACTIVE_LTE) {
                stopData();
                controller()->onDeviceDisconnected(kType);
            }
            activationFailed_ = false;
            reconnectCount_ = 0;
            continue;
        }
        if (!enabled_) {
            pause(2000);
            continue;
        }
        step();
        pause(200);
    }
    return 0;
}

void CCellularDevice::step() {
    // One turn depends on the active device. With none, this device waits out a failure or tries
    // to activate; when it is active itself, it checks the link; while another device is active,
    // nothing is done.
    const int active = CNetworkConfiguration::get_instance()->get_active_device();
    const bool preferred = controller()->preferredDevice() == NW_ACTIVE_LTE;
    if (active == NW_ACTIVE_NONE) {
        if (activationFailed_) {
            // One turn in this state takes 800 ms here and 200 ms in run(), so the reconnect
            // setting amounts to roughly seconds: 30 means about half a minute. Reaching it only
            // clears the failure, and the attempt follows on a later turn.
            ++reconnectCount_;
            pause(800);
            const int reconnect = dialupSettings().reconnect;
            if (reconnectCount_ >= reconnect) {
                nw_log(NWLOG_LTE, NWLOG_INFO,
                       "LTE Reconnect Interval %d is reached, reconnect now!", reconnect);
                activationFailed_ = false;
                reconnectCount_ = 0;
            }
        } else if (preferred) {
            activationStep();
        } else {
            pause(2000);
        }
    } else if (active == NW_ACTIVE_LTE) {
        if (!preferred) {
            // Another device is preferred now. The link ends before the controller is told, so the
            // port and the route are given up first.
            stopData();
            controller()->onDeviceDisconnected(kType);
            return;
        }
        if (!linkCheck()) {
            nw_log(NWLOG_LTE, NWLOG_INFO, "LTE Modem connection broken.");
            controller()->onDeviceDisconnected(kType);
            // pppd runs with "persist" and keeps the AT port: it ends before the next
            // attempt uses the port.
            if (model_ != ModelEls31V)
                pppdStop();
            return;
        }
        // Each turn lasts over a second because linkCheck pauses for 1000 ms, so signal and
        // operator are refreshed about every half minute.
        if (++signalTurns_ >= 30) {
            // pppd occupies the first port while its link is up, so the commands go to the second
            // one. The usb0 route leaves the first port free.
            const char* port = model_ == ModelEls31V ? kAtPort : kSecondPort;
            const int fd = serial_open(port);
            if (fd < 0) {
                // Starts the count again, so a port that will not open is tried once in 30 turns
                // and not on every turn.
                signalTurns_ = 0;
                return;
            }
            signalTurns_ = 0;
            nw_modem_info* modem = CNetworkConfiguration::get_instance()->get_active_modem();
            const std::string signal = query(fd, "AT+CSQ", "get_signal_strength");
            const std::string smoni = query(fd, "AT^SMONI", "get_mnc_cellid");
            if (modem) {
                applySignal(signal, *modem);
                applyOperator(smoni, *modem, lte4g_);
            }
            serial_close(port, fd);
        }
    }
}

void CCellularDevice::activationStep() {
    nw_log(NWLOG_LTE, NWLOG_INFO, "LTE Modem start Activating");
    int reason = kReasonOk;
    bool ok = false;
    // With Wi-Fi only, nothing is attempted and ok stays false. The turn then goes through the
    // failure path with reason 0, and the reconnect count spaces the next one.
    if (connectivity() != NW_CONNECTIVITY_WIFI) {
        nw_log(NWLOG_LTE, NWLOG_INFO, "LTE:Set LTE Power on");
        powerCheck(true);
        ok = activate(reason, cycle_) == 1;
    }
    // A program ended at quit or stop is no failure to act on: the device's work ends.
    if (!ok && nw_run_stopping())
        return;
    if (ok) {
        // Fills the interface, address and DNS records before the controller hears of the
        // activation, so that it can find them there.
        fillLteState();
        controller()->onDeviceActivated(kType);
        signalTurns_ = 0;
        nw_log(NWLOG_LTE, NWLOG_INFO, "LTE Modem Activate result: %s, reason=%d", "SUCCESS", 0);
        return;
    }
    // From here step() counts turns before it tries again.
    activationFailed_ = true;
    stopData();
    // A SIM or registration failure sets the flag, and it stays set until run() starts again. From
    // then on a failure of another kind cycles the power too.
    if (cycle_)
        powerCycle();
    controller()->onActivateFailed(kType);
    nw_log(NWLOG_LTE, NWLOG_INFO, "LTE Modem Activate result: %s, reason=%d", "FAILURE", reason);
}

int CCellularDevice::activate(int& reason, bool& cycle) {
    // Must come first: it reads the model, which decides between the pppd and the usb0 route, and
    // the technology registerNetwork asks about. It also tries to bring back a modem whose port
    // does not open.
    getGenericCapabilities();

    const nw_dialup_info dialup = dialupSettings();
    const std::string pin = qv_field_text(dialup.pin_code);
    std::vector<std::string> argv = {"/usr/bin/simunlock", "--device", kAtPort};
    if (!pin.empty()) {
        argv.push_back("--pin");
        argv.push_back(pin);
    }
    const RunResult unlocked = runQuiet(argv);
    // The exit code counts only when the tool ended by itself. Anything else becomes -1 and is
    // handled as a failed unlock.
    const int status =
        unlocked.started && unlocked.signal == 0 && !unlocked.timed_out ? unlocked.exit_code : -1;
    nw_log(NWLOG_LTE, NWLOG_DEBUG, "handle_pin_required, response=%d", status);
    if (status != 0) {
        // A tool ended by the shutdown says nothing about the SIM, so no power cycle is asked for.
        if (nw_run_stopping())
            return 0;
        nw_log(NWLOG_LTE, NWLOG_WARN, "SIM PIN unlock failed");
        reason = kReasonSim;
        cycle = true;
        return 0;
    }

    // The APN goes between double quotes into AT commands.
    if (!qv_apn_valid(qv_field_text(dialup.apn))) {
        nw_log(NWLOG_LTE, NWLOG_WARN, "LTE APN cannot be sent to the modem");
        // A power cycle cannot cure a bad setting, so cycle is left as it is.
        reason = kReasonPdpContext;
        return 0;
    }

    if (registerNetwork(dialup) != 1) {
        nw_log(NWLOG_LTE, NWLOG_WARN, "LTE Modem unable to register network");
        reason = kReasonNotRegistered;
        cycle = true;
        return 0;
    }

    // Read again now that the modem is registered, so operator and signal describe the network in
    // use. It must stay before dataConnect, because it replaces the whole modem record, including
    // the WAN address connectUsb stores there.
    getGenericCapabilities();

    if (dataConnect(dialup, reason) != 1) {
        stopData();
        return 0;
    }

    const nw_device_profile* lte = lteProfile();
    const std::string primary = lte ? qv_field_text(lte->dns.primary) : "";
    const std::string secondary = lte ? qv_field_text(lte->dns.secondary) : "";
    // Runs after dataConnect, so servers set in the profile replace those the network gave. If the
    // write fails, the link is still up, and activationStep ends it.
    if (!primary.empty() || !secondary.empty()) {
        if (write_dns_conf(primary.c_str(), secondary.c_str()) != 0) {
            reason = kReasonDnsFiles;
            return 0;
        }
    }
    reason = kReasonOk;
    return 1;
}

int CCellularDevice::registerNetwork(const nw_dialup_info& dialup) {
    const int fd = serial_open(kAtPort);
    if (fd < 0) {
        checkUpdateProfile(kType);
        return 0;
    }
    const std::string cfun = query(fd, "AT+CFUN=1", nullptr);
    nw_log(NWLOG_LTE, NWLOG_DEBUG, "AT+CFUN=1 bRet: %d", contains(cfun, "ERROR") ? 0 : 1);
    // This model dials through pppd and needs its APN in context 1 before it registers. The usb0
    // route defines its own context later, in connectUsb.
    if (model_ == ModelEls61US)
        resetApn(fd, qv_field_text(dialup.apn));

    const char* command = lte4g_ ? "AT+CEREG?" : "AT+CREG?";
    const char* marker = lte4g_ ? "+CEREG: " : "+CREG: ";
    int registered = 0;
    // 360 rounds with a 5 s pause give registration about 30 minutes, plus the time of the
    // queries. A stop or a profile update ends the wait sooner.
    for (int i = 0; i < 360 && !stopRequested(); ++i) {
        const std::string answer = query(fd, command, nullptr, 1);
        const size_t at = answer.find(marker);
        if (at != std::string::npos) {
            const std::string rest = answer.substr(at + std::strlen(marker));
            const size_t comma = rest.find(',');
            long status = -1;
            // The state is the number after the first comma: "+CEREG: 0,5" gives 5. 1 means
            // registered in the home network and 5 means registered while roaming; any other state
            // keeps the loop waiting.
            if (comma != std::string::npos && leadingInt(rest.substr(comma + 1), status) &&
                (status == 1 || status == 5)) {
                registered = 1;
                break;
            }
        }
        if (checkUpdateProfile(kType) == 1)
            break;
        pause(5000);
    }
    serial_close(kAtPort, fd);
    checkUpdateProfile(kType);
    return registered;
}

int CCellularDevice::resetApn(int fd, const std::string& apn) {
    // Built before the detach, so an unusable APN leaves the modem attached as it was.
    const std::string define = defineContext(1, "IP", apn);
    if (define.empty()) {
        nw_log(NWLOG_LTE, NWLOG_WARN, "LTE APN cannot be sent to the modem");
        return 0;
    }
    int tries = 0;
    for (; tries < 3; ++tries)
        if (!contains(query(fd, "AT+CGATT=0", nullptr, 1), "ERROR"))
            break;
    // All three detach commands were answered with ERROR, so the context is not redefined under a
    // live attachment.
    if (tries == 3)
        return 0;
    query(fd, define.c_str(), nullptr);
    for (int i = 0; i < 60 && !stopRequested(); ++i) {
        // Attaching can take long, hence 1000 polls for one answer. Running out of attempts is no
        // failure here: the registration wait that follows decides.
        if (contains(query(fd, "AT+CGATT=1", nullptr, 1, 1000), "OK")) {
            nw_log(NWLOG_LTE, NWLOG_DEBUG, "AT+CGATT=1 return OK");
            break;
        }
    }
    nw_log(NWLOG_LTE, NWLOG_DEBUG, "apn reset success");
    return 1;
}

int CCellularDevice::dataConnect(const nw_dialup_info& dialup, int& reason) {
    if (model_ == ModelEls31V)
        return connectUsb(dialup, reason);
    if (connectPpp(reason) != 1)
        return 0;
    // pppd holds the first port by now. The link is already up, so a missing port or missing DNS
    // servers below still count as success.
    const int fd = serial_open(kSecondPort);
    if (fd < 0)
        return 1;
    std::string primary, secondary;
    const bool read = readContextDns(fd, 1, primary, secondary, false);
    serial_close(kSecondPort, fd);
    if (!read)
        return 1;
    nw_log(NWLOG_LTE, NWLOG_INFO, "Primary DNS:%s, Secondary DNS:%s", primary.c_str(),
           secondary.c_str());
    const bool p = validAddress(primary);
    const bool s = validAddress(secondary);
    if (p && s)
        write_dns_conf(primary.c_str(), secondary.c_str());
    else if (p || s)
        write_dns_conf(p ? primary.c_str() : secondary.c_str(), nullptr);
    return 1;
}

bool CCellularDevice::readContextDns(int fd, int cid, std::string& primary, std::string& secondary,
                                     bool trace) {
    const std::string command = "AT+CGCONTRDP=" + std::to_string(cid);
    std::string last;
    for (int i = 0; i < 10 && !stopRequested(); ++i) {
        // With trace off each answer stays out of the log, and only the last one is logged after
        // the final failure. The caller's texts are changed only on success.
        last = query(fd, command.c_str(), nullptr, 1, 100, !trace);
        const size_t at = last.find("+CGCONTRDP: ");
        if (at != std::string::npos) {
            const std::vector<std::string> f = replyFields(last.substr(at + 12), 15);
            // The DNS servers are the sixth and seventh fields. The seventh may be missing, but an
            // empty sixth means the context is not ready and is asked again. The width of 15 fits
            // a dotted IPv4 address.
            if (f.size() >= 6 && !f[5].empty()) {
                primary = f[5];
                secondary = f.size() >= 7 ? f[6] : "";
                return true;
            }
        }
        if (checkUpdateProfile(kType) == 1)
            break;
        pause(1000);
    }
    if (!trace)
        nw_log(NWLOG_LTE, NWLOG_DEBUG, "%s: response=%s", command.c_str(), last.c_str());
    return false;
}

void CCellularDevice::portForwarding(int fd, bool on, const std::string& range,
                                     const std::string& address) {
    if (on) {
        // The rules forward to this address, so without one there is nothing to set up.
        if (address.empty())
            return;
        struct Rule {
            const char* port;
            const char* protocol;
        };
        // A rule's place in the list is its number in the modem: the fixed ones take 0 to 3 and
        // the optional range takes 4. The rule keeps a pointer into range, which stays valid
        // because range outlives the list.
        std::vector<Rule> rules = {{"22", "tcp"}, {"80", "tcp"}, {"all", "icmp"}, {"8443", "tcp"}};
        // The range goes between quotes into the command: digits and separators only.
        if (!range.empty()) {
            if (range.find_first_not_of("0123456789-:") == std::string::npos)
                rules.push_back({range.c_str(), "tcp"});
            else
                nw_log(NWLOG_LTE, NWLOG_WARN, "LTE port range cannot be sent to the modem");
        }
        for (size_t i = 0; i < rules.size(); ++i) {
            // The first rule becomes AT^SRCFG="firewall/forward_0",3,"22","tcp", followed by the
            // quoted address.
            const std::string command = "AT^SRCFG=\"firewall/forward_" + std::to_string(i) + "\"," +
                                        std::to_string(kPdpContext) + ",\"" + rules[i].port +
                                        "\",\"" + rules[i].protocol + "\",\"" + address + "\"";
            const std::string answer = query(fd, command.c_str(), nullptr, 1, 100, true);
            nw_log(NWLOG_LTE, NWLOG_DEBUG, "%s: response=%s", command.c_str(), answer.c_str());
        }
    } else {
        // Clears slots 0 to 4, the four fixed rules and the range. A sixth rule above would need
        // this count raised as well.
        for (int i = 0; i < 5; ++i) {
            const std::string command = "AT^SRCFG=\"firewall/forward_" + std::to_string(i) + "\"";
            const std::string answer = query(fd, command.c_str(), nullptr, 1, 100, true);
            nw_log(NWLOG_LTE, NWLOG_DEBUG, "%s: response=%s", command.c_str(), answer.c_str());
        }
    }
}

int CCellularDevice::connectUsb(const nw_dialup_info& dialup, int& reason) {
    // The type setting "1" asks for IPv4 and IPv6 together; any other value, also an empty one,
    // asks for IPv4 only.
    const std::string define =
        defineContext(kPdpContext, qv_field_text(dialup.apntype) == "1" ? "IPV4V6" : "IP",
                      qv_field_text(dialup.apn));
    if (define.empty()) {
        nw_log(NWLOG_LTE, NWLOG_WARN, "LTE APN cannot be sent to the modem");
        reason = kReasonPdpContext;
        return 0;
    }
    const int fd = serial_open(kAtPort);
    if (fd < 0)
        return 0;
    // The order matters: detach, define the context, attach, then activate it. Only a refused
    // definition ends the attempt here. A failed attach or activation shows up later, when no
    // lease or no address comes.
    query(fd, "AT+CGATT=0", nullptr);
    nw_log(NWLOG_LTE, NWLOG_INFO, "Network %s", "Detached");
    if (contains(query(fd, define.c_str(), nullptr), "ERROR")) {
        reason = kReasonPdpContext;
        serial_close(kAtPort, fd);
        return 0;
    }
    nw_log(NWLOG_LTE, NWLOG_INFO, "New PDP context id %d was created", kPdpContext);
    query(fd, "AT+CGATT=1", nullptr);
    nw_log(NWLOG_LTE, NWLOG_INFO, "Network %s", "Attached");
    const std::string activate = "AT+CGACT=1," + std::to_string(kPdpContext);
    query(fd, activate.c_str(), nullptr);
    nw_log(NWLOG_LTE, NWLOG_INFO, "%s PDP context id %d", "Activate", kPdpContext);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));

    // Receives the address of reason, so the DHCP step can give its own code.
    if (run_dhcp_client(kUsbIface, &reason) != 1) {
        serial_close(kAtPort, fd);
        return 0;
    }

    std::string primary, secondary;
    if (readContextDns(fd, kPdpContext, primary, secondary, true)) {
        const bool p = validAddress(primary);
        const bool s = validAddress(secondary);
        if (p && s) {
            write_dns_conf(primary.c_str(), secondary.c_str());
            nw_log(NWLOG_LTE, NWLOG_INFO, "%s:DNS Address primary:%s secondary:%s", kUsbIface,
                   primary.c_str(), secondary.c_str());
        } else if (p) {
            write_dns_conf(primary.c_str(), nullptr);
            nw_log(NWLOG_LTE, NWLOG_INFO, "%s:DNS Address primary:%s", kUsbIface, primary.c_str());
        } else if (s) {
            write_dns_conf(secondary.c_str(), nullptr);
            nw_log(NWLOG_LTE, NWLOG_INFO, "%s:DNS Address secondary:%s", kUsbIface,
                   secondary.c_str());
        }
    } else {
        // The modem named no servers, so the default gateway on usb0 is used as the DNS server.
        char gateway[16] = "";
        get_default_gateway(kUsbIface, "0.0.0.0", "0.0.0.0", gateway);
        gateway[sizeof gateway - 1] = '\0';
        write_dns_conf(gateway, nullptr);
        nw_log(NWLOG_LTE, NWLOG_INFO, "%s:DNS Address (default gateway):%s", kUsbIface, gateway);
    }

    const std::string address = addressOf(if_get_address, kUsbIface);
    nw_log(NWLOG_LTE, NWLOG_INFO, "%s:IP Address %s", kUsbIface, address.c_str());
    // Needs the address the lease just gave to usb0. When forwarding is off in the settings, this
    // call clears the rules instead.
    portForwarding(fd, dialup.port_forwarding > 0, qv_field_text(dialup.port_range), address);

    nw_modem_info* modem = CNetworkConfiguration::get_instance()->get_active_modem();
    const std::string command = "AT+CGPADDR=" + std::to_string(kPdpContext);
    std::string wan;
    for (int i = 0; i < 5 && wan.empty(); ++i) {
        const std::string answer = query(fd, command.c_str(), nullptr, 1);
        const size_t at = answer.find("+CGPADDR: ");
        if (at != std::string::npos) {
            const std::vector<std::string> f = replyFields(answer.substr(at + 10), 15);
            if (f.size() >= 2)
                wan = f[1];
        }
        if (wan.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stored even when empty, so an address from an earlier link does not stay in the record.
    if (modem)
        qv_copy_field(modem->modem_ipaddr, wan.c_str());
    nw_log(NWLOG_LTE, NWLOG_INFO, "%s:WAN IP Address %s", kUsbIface, wan.c_str());
    serial_close(kAtPort, fd);
    // A lease on usb0 alone is not enough: without an address from the network the attempt fails.
    if (wan.empty()) {
        reason = kReasonNoPdpAddress;
        return 0;
    }
    return 1;
}

int CCellularDevice::writePppFiles() {
    // One copy serves the checks and the files, so a profile rewritten meanwhile cannot slip in
    // unchecked values.
    const nw_dialup_info dialup = dialupSettings();
    const std::string phone = qv_field_text(dialup.phone_number);
    const std::string user = qv_field_text(dialup.username);
    const std::string password = qv_field_text(dialup.password);
    // Checked before anything is written: a refused value leaves every file as it was.
    if (!dialString(phone)) {
        nw_log(NWLOG_LTE, NWLOG_WARN, "LTE phone number cannot be dialled: %zu characters",
               phone.size());
        return 0;
    }
    if (!plainText(user) || !plainText(password)) {
        nw_log(NWLOG_LTE, NWLOG_WARN, "LTE user name or password holds control characters");
        return 0;
    }

    std::error_code ec;
    std::filesystem::create_directories(qv_path(kDialerDir), ec);
    if (ec)
        return 0;
    // Without a number the scripts of an earlier run stay in place, and the peer file below still
    // names them.
    if (!phone.empty()) {
        // Pairs of an expected text and the text to send: after OK to ATZ the number is dialled,
        // and CONNECT ends the script. An ABORT text in the modem's answer makes it fail at once,
        // which pppd logs as a failed connect script.
        const std::string connect =
            "SAY 'Calling the peer'\n"
            "ABORT 'BUSY'\n"
            "ABORT 'NO DIALTONE'\n"
            "ABORT 'NO DIAL TONE'\n"
            "ABORT 'NO ANSWER'\n"
            "ABORT 'NO CARRIER'\n"
            "ABORT 'ERROR'\n"
            "ABORT 'DELAYED'\n"
            "REPORT CONNECT\n"
            "SAY '\\nStarting LTE connect script'\n"
            "'' 'AT'\n"
            "'OK' 'ATZ'\n"
            "SAY '\\nInitialize LTE'\n"
            "SAY '\\nDialing...'\n"
            "'OK' 'ATDT" +
            phone +
            "'\n"
            "SAY '\\nWaiting for CONNECT...'\n"
            "CONNECT ''\n"
            "SAY '\\nConnected'\n";
        // The empty expected texts send without waiting. Three breaks and then three escapes with
        // a hang-up command get through to a modem that is still in data mode.
        const std::string disconnect =
            "ABORT 'BUSY'\n"
            "ABORT 'NO DIALTONE'\n"
            "ABORT 'NO DIAL TONE'\n"
            "ABORT 'NO ANSWER'\n"
            "ABORT 'DELAYED'\n"
            "'' '\\K'\n"
            "'' '\\K'\n"
            "'' '\\K'\n"
            "'' '+++ATH'\n"
            "'' '+++ATH'\n"
            "'' '+++ATH'\n";
        if (!writeFile(kConnectScript, connect) || !writeFile(kDisconnectScript, disconnect))
            return 0;
    }

    std::filesystem::create_directories(qv_path(kPeerDir), ec);
    if (ec)
        return 0;
    std::string peer;
    if (!user.empty())
        peer += "user " + ppp_quoted(user) + "\n";
    peer += qv_path(kAtPort) + "\n";
    // Two unanswered echoes 3 s apart mark the link as dead. connectPpp searches the log for "2
    // echo-requests", so the failure count and that text must change together.
    peer +=
        "lcp-echo-interval 3\n"
        "lcp-echo-failure 2\n"
        "921600\n"
        "lock\n"
        "nocrtscts\n"
        "local\n"
        "passive\n"
        "novj\n"
        "defaultroute\n"
        "noauth\n"
        "hide-password\n"
        "persist\n"
        "holdoff 10\n"
        "child-timeout 3\n"
        "debug\n"
        "noipdefault\n"
        "usepeerdns\n";
    // Must be the file connectPpp and fillLteState read, since pppd's result and its interface
    // name are taken from there.
    peer += "logfile " + qv_path(kPppLog) + "\n";
    const std::string chat = qv_path(kChat) + " -V -v -f ";
    peer += "connect \"" + chat + qv_path(kConnectScript) + "\"\n";
    peer += "disconnect \"" + chat + qv_path(kDisconnectScript) + "\"\n";
    if (!writeFile(kPeerFile, peer))
        return 0;

    if (!user.empty() && !password.empty()) {
        // User, server and password separated by tabs; the star stands for any server. The same
        // line serves PAP and CHAP, whichever the peer asks for.
        const std::string line = ppp_quoted(user) + "\t*\t" + ppp_quoted(password) + "\n";
        if (!appendSecret(kPapSecrets, line) || !appendSecret(kChapSecrets, line))
            return 0;
    }
    return 1;
}

int CCellularDevice::connectPpp(int& reason) {
    // Set in advance for the return below when pppd left no log.
    reason = kReasonNoPppResult;
    pppdStop();
    std::error_code ec;
    // Removed after the old pppd has ended, since that one would go on writing to it. Without the
    // removal, an address line from the last connection would be taken for success.
    std::filesystem::remove_all(qv_path(kPppLog), ec);

    if (writePppFiles() != 1) {
        reason = kReasonPppFiles;
        return 0;
    }
    // The exit status is not used; the log tells the outcome. The words "call lte" also matter
    // because lookUpPppd finds the process by "pppd" and "lte" in its command line.
    runQuiet({kPppd, "call", "lte"}, 60000);

    PppLogLines log(qv_path(kPppLog));
    if (!log.isOpen())
        return 0;
    // A round without a new line costs 210 ms, so 1000 of them wait about three and a half
    // minutes. A round with a line costs only 10 ms, so a long log uses up the count faster.
    for (int round = 0; round < 1000 && !stopRequested(); ++round) {
        std::string line;
        if (log.next(line)) {
            if (contains(line, "authentication failed")) {
                reason = kReasonAuth;
                return 0;
            }
            if (contains(line, "LCP terminated by peer")) {
                reason = kReasonLcpTerminated;
                return 0;
            }
            if (contains(line, "Connect script failed")) {
                reason = kReasonConnectScript;
                return 0;
            }
            if (contains(line, "No response to 2 echo-requests")) {
                reason = kReasonNoEcho;
                return 0;
            }
            // The two blanks are part of pppd's own message. The line appears once IP is agreed,
            // which is the only success in this loop.
            if (contains(line, "local  IP address")) {
                reason = kReasonOk;
                return 1;
            }
        } else {
            pause(200);
        }
        if (checkUpdateProfile(kType) == 1) {
            reason = kReasonProfileUpdate;
            return 0;
        }
        pause(10);
    }
    reason = kReasonNoPppResult;
    return 0;
}

int CCellularDevice::pppdPid() const {
    int pid = -1;
    // A failed listing leaves -1, so the caller cannot tell it from a list without pppd.
    lookUpPppd(pid);
    return pid;
}

void CCellularDevice::pppdStop() {
    int pid = -1;
    // A list cut short says nothing of pppd: it is looked up again, and a pppd found before
    // is taken to run on.
    bool listed = lookUpPppd(pid);
    // Up to three rounds, each for one of two reasons: pppd is still running and gets SIGTERM
    // again, or no list could be read yet. A list without pppd sets pid to -1 and ends the loop.
    for (int i = 0; i < 3 && (pid > 0 || !listed) && !nw_run_stopping(); ++i) {
        if (pid > 0 && ppp_may_signal(pid))
            ::kill(pid, SIGTERM);
        pause(200);
        // The lookup stands on the left so that it runs in each round; with listed first, pid
        // would no longer be refreshed. One good list is enough to keep listed true.
        listed = lookUpPppd(pid) || listed;
    }
    // A process list cut at quit or stop tells nothing: pppd's lock stays as it is.
    if (nw_run_stopping())
        return;
    if (!listed) {
        nw_log(NWLOG_LTE, NWLOG_WARN, "pppd_stop: no process list, the lock stays");
        return;
    }
    std::error_code ec;
    // pppd runs with the "lock" option, and a lock left behind could keep the next one off the
    // port.
    std::filesystem::remove(qv_path(kLockFile), ec);
    if (pid > 0) {
        nw_log(NWLOG_LTE, NWLOG_DEBUG, "pppd_stop fail: pid=%d, killed", pid);
        // Still listed after the SIGTERM rounds, so it is ended by force, with the same guard on
        // the pid.
        if (ppp_may_signal(pid))
            ::kill(pid, SIGKILL);
        pause(200);
    }
    nw_log(NWLOG_LTE, NWLOG_DEBUG, "pppd_stop: pid=%d", pid);
}

void CCellularDevice::stopData() {
    // A model not recognised as ELS31-V is handled as a pppd device.
    if (model_ != ModelEls31V) {
        pppdStop();
        return;
    }
    const int fd = serial_open(kAtPort);
    if (fd >= 0) {
        const std::string command = "AT+CGACT=0," + std::to_string(kPdpContext);
        // The context is deactivated and the forwarding rules cleared while the port is open. The
        // DHCP client is stopped below even when the port could not be opened.
        query(fd, command.c_str(), nullptr);
        nw_log(NWLOG_LTE, NWLOG_INFO, "%s PDP context id %d", "Deactivate", kPdpContext);
        portForwarding(fd, false, "", "");
        serial_close(kAtPort, fd);
    }
    stop_dhcp_client();
}

bool CCellularDevice::fillLteState() {
    nw_device_profile* lte = lteProfile();
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    nw_ppp_info* ppp = config->get_active_ppp();
    nw_ip_info* ip = config->get_active_ip_wan();
    nw_dns_info* dns = config->get_active_dns_wan();
    // All records are needed: nothing is changed when one of them is missing.
    if (!lte || !ppp || !ip || !dns)
        return false;
    std::memset(lte->iface, 0, sizeof lte->iface);
    std::string iface;
    if (model_ == ModelEls31V) {
        iface = kUsbIface;
    } else {
        PppLogLines log(qv_path(kPppLog));
        for (std::string line; log.next(line);) {
            // pppd names its interface in the log: "Using interface ppp0" gives ppp0, the text
            // after the 16 characters of the marker. The first such line is taken.
            const size_t at = line.find("Using interface ");
            if (at == std::string::npos)
                continue;
            iface = line.substr(at + 16);
            while (!iface.empty() && (iface.back() == '\r' || iface.back() == '\n'))
                iface.pop_back();
            break;
        }
    }
    if (iface.empty())
        return false;
    qv_copy_field(lte->iface, iface.c_str());
    // Read back from the field, so a name cut to the field's size is used alike in all the calls
    // below.
    iface = qv_field_text(lte->iface);

    // Cleared before filling, so no value of an earlier link survives a lookup that fails.
    std::memset(ip, 0, sizeof *ip);
    std::memset(dns, 0, sizeof *dns);
    qv_copy_field(ppp->ppp_iface, iface.c_str());
    qv_copy_field(ppp->ppp_tty, kAtPort);
    if (model_ != ModelEls31V)
        ppp->ppp_pid = pppdPid();
    qv_copy_field(ppp->ppp_local, addressOf(if_get_address, iface.c_str()).c_str());
    // The far end is the default gateway on usb0, and the peer of the point-to-point link on
    // pppd's interface.
    if (model_ == ModelEls31V) {
        char gateway[16] = "";
        get_default_gateway(iface.c_str(), "0.0.0.0", "0.0.0.0", gateway);
        gateway[sizeof gateway - 1] = '\0';
        qv_copy_field(ppp->ppp_remote, gateway);
    } else {
        qv_copy_field(ppp->ppp_remote, addressOf(if_get_peer_address, iface.c_str()).c_str());
    }
    qv_copy_field(ip->netmask, addressOf(if_get_netmask, iface.c_str()).c_str());
    char primary[16] = "";
    char secondary[16] = "";
    // Read back from the DNS configuration, so the record shows what is set there, whether it came
    // from the network or the profile.
    read_dns_conf(primary, secondary);
    primary[sizeof primary - 1] = '\0';
    secondary[sizeof secondary - 1] = '\0';
    qv_copy_field(dns->primary, primary);
    qv_copy_field(dns->secondary, secondary);
    return true;
}

bool CCellularDevice::linkCheck() {
    bool linked = false;
    if (model_ == ModelEls31V) {
        const int fd = serial_open(kAtPort);
        // A port that no longer opens counts as a broken link.
        if (fd < 0) {
            pause(1000);
            return false;
        }
        const std::string command = "AT+CGPADDR=" + std::to_string(kPdpContext);
        // Up to five queries, so a single lost or empty answer does not bring the link down.
        for (int i = 0; i < 5 && !linked; ++i) {
            const std::string answer = query(fd, command.c_str(), nullptr, 1, 100, true);
            const size_t at = answer.find("+CGPADDR: ");
            if (at != std::string::npos) {
                const std::vector<std::string> f = replyFields(answer.substr(at + 10), 15);
                linked = f.size() >= 2 && !f[1].empty();
            }
        }
        serial_close(kAtPort, fd);
    } else {
        const nw_ppp_info* ppp = CNetworkConfiguration::get_instance()->get_active_ppp();
        linked = ppp && net_carrier_up(qv_field_text(ppp->ppp_iface));
    }
    // The byte counter is looked at only while the link seems up, because the watch needs an
    // interface that can be read.
    if (linked)
        linked = rxBytesFine();
    // Sets the pace of step() while the link is active. The early return above waits equally long.
    pause(1000);
    return linked;
}

bool CCellularDevice::rxBytesFine() {
    const nw_device_profile* lte = lteProfile();
    // Without a profile the name is empty, which fails the watch; the time-out is then 0, however,
    // and the watch passes before it looks at the name.
    return rxWatchdog_.fine(lte ? qv_field_text(lte->iface) : "", dialupSettings().timeout_receive);
}

void CCellularDevice::getGenericCapabilities() {
    nw_log(NWLOG_LTE, NWLOG_INFO, "LTE get_generic_capabilities start");
    const int fd = serial_open(kAtPort);
    if (fd < 0) {
        nw_log(NWLOG_LTE, NWLOG_ERROR, "LTE /dev/ttyACM0 could not open.");
        // The port does not open: the data link is ended, the modem powered on and given up to 60
        // s. The model and the modem record keep their earlier values, and the caller is not told.
        stopData();
        powerOn();
        waitSeconds(60);
        nw_log(NWLOG_LTE, NWLOG_INFO, "LTE get_generic_capabilities end");
        return;
    }
    nw_modem_info* modem = CNetworkConfiguration::get_instance()->get_active_modem();
    // Collected here and copied over as a whole at the end, so an item the modem did not answer
    // ends up empty and not stale.
    nw_modem_info info{};

    const std::string ccid = query(fd, "AT+CCID", "get_iccid");
    if (ccid.size() >= 26) {
        std::string value;
        // The number may come in quotes or bare. In quotes, the text between them is taken;
        // otherwise, the text after the colon.
        const size_t quote = ccid.find('"');
        if (quote != std::string::npos) {
            value = ccid.substr(quote + 1);
            const size_t close = value.find('"');
            if (close != std::string::npos)
                value.resize(close);
        } else {
            value = at_after_colon(ccid);
        }
        if (value.size() >= 13)
            qv_copy_field(info.iccid, value.c_str());
    }
    const std::string imsi = at_after_colon(query(fd, "AT+CIMI", "get_imsi"));
    // Shorter answers, such as an error text, are dropped and the item stays empty.
    if (imsi.size() >= 13)
        qv_copy_field(info.imsi, imsi.c_str());
    const std::string imei = at_after_colon(query(fd, "AT+CGSN", "get_imei"));
    if (imei.size() >= 13) {
        qv_copy_field(info.imei, imei.c_str());
        qv_copy_field(info.meid, imei.c_str());
    }

    // Also sets lte4g_, which picks the command for the next registration.
    applyOperator(query(fd, "AT^SMONI", "get_mnc_cellid"), info, lte4g_);
    applySignal(query(fd, "AT+CSQ", "get_signal_strength"), info);
    qv_copy_field(info.datamode, "LTE Cat 1");
    query(fd, "ATI1", "get_product_information", 3, 1);
    // One poll leaves the rest of that long reply on the line; it must not become the
    // next command's answer.
    dropPendingInput(fd);
    qv_copy_field(info.firmware, query(fd, "AT+CGMR", "get_firmware_version").c_str());
    const std::string model = query(fd, "AT+CGMM", "get_model_identification");
    if (!model.empty())
        qv_copy_field(info.model, model.c_str());
    // The answer must match exactly. Any other answer leaves model_ as it was, so one failed query
    // does not change the route of a known modem.
    if (model == "ELS31-V")
        model_ = ModelEls31V;
    else if (model == "ELS61-US")
        model_ = ModelEls61US;
    // Without a modem record, model_ and lte4g_ are still updated and the controller is told all
    // the same.
    if (modem)
        std::memcpy(modem, &info, sizeof info);
    controller()->onDeviceInfoUpdated(kType);
    serial_close(kAtPort, fd);
    nw_log(NWLOG_LTE, NWLOG_INFO, "LTE get_generic_capabilities end");
}
