// The EG91 cellular device: power cycling through radiopwr, the SIM through simunlock,
// registration and the modem items over the AT port, the PPP link through pppd and its
// log, and the link watch. Runs on the device thread only.
#include "cellular_eg91_device.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cellular_apn.h"
#include "cellular_common.h"
#include "net_helpers.h"
#include "network_configuration.h"
#include "nw_log.h"
#include "nw_run.h"
#include "qv_file.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_string.h"
#include "serial_at.h"
#include "unit_config.h"

namespace fs = std::filesystem;

namespace {

// Index of this device in the profile's device array and the argument of the controller calls. The
// active and the preferred device are compared with NW_ACTIVE_LTE instead; don't mix the two.
constexpr int kType = NW_DEVICE_LTE;
constexpr const char kRadiopwr[] = "/usr/bin/radiopwr";
constexpr const char kSimunlock[] = "/usr/bin/simunlock";
constexpr const char kPppd[] = "/usr/sbin/pppd";
constexpr const char kChat[] = "/usr/sbin/chat";
constexpr const char kPs[] = "/bin/ps";
constexpr const char kPersistentLogName[] = "ppp-lte.log";
// A persistent log of this size or more is rotated before the next pppd log is added.
constexpr uintmax_t kPersistentLogLimit = 2097153;
constexpr int kAnswerSize = 256;
// Tries are 5 s apart, so 360 of them wait at least 1800 s, half an hour, for registration.
constexpr int kRegisterTries = 360;
// A round that finds no new log line sleeps 200 + 10 ms, so 6000 idle rounds last about 21
// minutes; a round that reads a line costs 10 ms.
constexpr int kPppWatchRounds = 6000;
// A turn with the link up sleeps 1000 ms in linkCheck() and 200 ms in run(), so 300 turns make
// about six minutes between refreshes.
constexpr int kRefreshTurns = 300;
constexpr int kProgramTimeoutMs = 120000;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The device thread waits here for the program to end, so the timeout bounds how long one call can
// hold up the loop.
RunResult runProgram(const std::vector<std::string>& argv) {
    RunOptions options;
    options.timeout_ms = kProgramTimeoutMs;
    return nw_run(argv, options);
}

// pppd's pid from the board's ps into pid (see ppp_look_up_pppd).
bool lookUpPppd(int& pid) {
    return ppp_look_up_pppd(kPs, kProgramTimeoutMs, "grep", pid);
}

// A chat script string between single quotes: printable ASCII without blanks, quotes,
// backslash or the control-character escape.
bool fitsChat(const std::string& text) {
    // An empty text passes. A blank or a quote would split the script word: "*99#" fits, "my apn"
    // does not. The range check comes first because strchr would also match a zero byte, as the
    // terminator of its list.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c > 0x20 && c < 0x7f && !std::strchr("'\"\\^", c);
    });
}

// A pppd option or secrets word, written between double quotes with escapes: anything
// but control characters.
bool fitsPppWord(const std::string& text) {
    // Bytes from 0x80 up pass, so UTF-8 names are allowed; as plain signed chars they would
    // compare as negative and fail. A line break is refused since it would end the option or
    // secrets line early.
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c >= 0x20 && c != 0x7f; });
}

// Takes a path already mapped by qv_path().
bool writeText(const std::string& realPath, const std::string& content) {
    return qv_replace_real_file(realPath, content) == 0;
}

// Builds a chat script of expect and send pairs: the string expected on one line is the answer to
// what the line before sent. apn and phone go in unescaped, so they must have passed fitsChat()
// first.
std::string connectScript(const std::string& apn, const std::string& phone) {
    std::string s;
    s += "SAY 'Calling the peer'\n";
    s += "ABORT 'BUSY'\n";
    s += "ABORT 'NO DIALTONE'\n";
    s += "ABORT 'NO DIAL TONE'\n";
    s += "ABORT 'NO ANSWER'\n";
    s += "ABORT 'NO CARRIER'\n";
    s += "ABORT 'ERROR'\n";
    s += "ABORT 'DELAYED'\n";
    s += "REPORT CONNECT\n";
    s += "SAY '\\nStarting LTE connect script'\n";
    s += "'' 'AT'\n";
    s += "'OK' 'ATZ'\n";
    s += "SAY '\\nInitialize LTE'\n";
    // chat skips a line that starts with #, so AT&S0 is not sent and the next 'OK' still answers
    // ATZ.
    s += "#'OK' 'AT&S0'\n";
    // Without an APN this pair drops out, and the 'OK' ahead of the dial command then answers ATZ
    // directly.
    if (!apn.empty()) {
        s += "SAY '\\nSetting APN'\n";
        // Context 1, the same one registerNetwork() defines. The double quotes belong to the AT
        // command and survive because the chat word is in single quotes.
        s += "'OK' 'AT+CGDCONT=1,\"IP\",\"" + apn + "\"'\n";
    }
    s += "SAY '\\nDialing...'\n";
    s += "'OK' 'ATDT" + phone + "'\n";
    s += "SAY '\\nWaiting for CONNECT...'\n";
    // The script succeeds when CONNECT arrives. An ABORT string such as NO CARRIER ends it early;
    // pppd then logs "Connect script failed", which watchPppLog() turns into reason 19.
    s += "CONNECT ''\n";
    s += "SAY '\\nConnected'\n";
    return s;
}

// Unlike in the connect script, ERROR and NO CARRIER are not abort strings here, so a modem that
// answers the hang-up with NO CARRIER does not end the script early.
std::string disconnectScript() {
    std::string s;
    s += "ABORT 'BUSY'\n";
    s += "ABORT 'NO DIALTONE'\n";
    s += "ABORT 'NO DIAL TONE'\n";
    s += "ABORT 'NO ANSWER'\n";
    s += "ABORT 'DELAYED'\n";
    // The empty expect string waits for nothing, so chat sends these straight away; \K is its
    // escape for a break on the line.
    for (int i = 0; i < 3; ++i)
        s += "'' '\\K'\n";
    for (int i = 0; i < 3; ++i)
        s += "'' '+++ATH'\n";
    return s;
}

std::string peerFile(const std::string& user) {
    const std::string chat = qv_path(kChat) + " -V -v -f ";
    std::string s;
    if (!user.empty())
        s += "user " + ppp_quoted(user) + "\n";
    s += qv_path(kEg91DataPort) + "\n";
    s += "lcp-echo-interval 900\n";
    // With echoes 900 s apart and three left unanswered, pppd itself takes about 45 minutes to
    // give up a silent peer. rxWatchdog() watches the received bytes apart from that.
    s += "lcp-echo-failure 3\n";
    // persist keeps pppd running after a connection ends or fails, with a new try after the 10 s
    // holdoff, so a failed attempt has to end it through pppd_stop(). usepeerdns asks the peer for
    // name servers.
    for (const char* line : {"921600", "lock", "nocrtscts", "local", "passive", "novj",
                             "defaultroute", "noauth", "hide-password", "persist", "holdoff 10",
                             "child-timeout 3", "debug", "noipdefault", "usepeerdns"})
        s += std::string(line) + "\n";
    // watchPppLog() and fillLteState() read this log for the outcome and the interface name, so
    // the path must stay the same in all three places.
    s += "logfile " + qv_path(kEg91PppLog) + "\n";
    s += "connect \"" + chat + qv_path(kEg91ConnectChat) + "\"\n";
    s += "disconnect \"" + chat + qv_path(kEg91DisconnectChat) + "\"\n";
    return s;
}

// Appends the secrets line unless a line of the file already holds both words.
bool addSecret(const char* boardPath, const std::string& user, const std::string& password) {
    // The words are compared in their quoted form, as they stand in the file, so user bob is not
    // taken for found in a line for "bobby".
    const std::string path = qv_path(boardPath);
    const std::string quotedUser = ppp_quoted(user);
    const std::string quotedPassword = ppp_quoted(password);
    {
        // A missing file reads as having no lines, and the append below creates it. The inner
        // scope closes the reader before the file is opened for writing.
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (contains(line, quotedUser) && contains(line, quotedPassword))
                return true;
    }
    std::ofstream out(path, std::ios::app);
    out << quotedUser << "\t*\t" << quotedPassword << "\n";
    // Flushing first makes a write error, such as a full disk, show in the stream state that is
    // returned.
    out.flush();
    return static_cast<bool>(out);
}

// Rotation of the persistent log: the copy number is that of the oldest file of the
// folder named after the log and longer than its name once copy 0 exists, else 0.
int rotationNumber(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir / (std::string(kPersistentLogName) + ".0"), ec))
        return 0;
    const std::string base = kPersistentLogName;
    bool found = false;
    fs::file_time_type oldest;
    std::string oldestName;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // Leaves out the live log itself, whose name is exactly the base, and files that have
        // nothing to do with it.
        if (name.size() <= base.size() || !contains(name, base))
            continue;
        const fs::file_time_type time = entry.last_write_time(ec);
        // A file whose time cannot be read, for instance one removed since the listing, is passed
        // over.
        if (ec)
            continue;
        if (!found || time < oldest) {
            found = true;
            oldest = time;
            oldestName = name;
        }
    }
    const size_t at = oldestName.find(base + ".");
    if (!found || at == std::string::npos)
        return 0;
    // For "ppp-lte.log.3" this leaves "3", and copy 3 is the one replaced. A leftover
    // "ppp-lte.log.0.tmp" leaves "0.tmp", which is no number and falls back to 0.
    const std::string digits = oldestName.substr(at + base.size() + 1);
    // The limit of four digits also keeps std::stoi from throwing on a number too large for an
    // int.
    if (digits.empty() || digits.size() > 4 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return 0;
    return std::stoi(digits);
}

bool copyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    // The copy is made beside its target and renamed over it, so a copy that fails halfway leaves
    // the earlier target as it was. Being in the same folder, the rename stays within one file
    // system.
    const std::string temporary = to + ".tmp";
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return false;
    fs::rename(temporary, to, ec);
    return !ec;
}

}  // namespace

// Takes the second field of the answer: +QNWINFO: "FDD LTE","311480","LTE BAND 13",5230 gives
// 311480. On false mnc is left untouched, so the callers can test it for empty after clearing it.
bool eg91_read_operator(const std::string& answer, char* mnc, size_t size) {
    static const std::string kPrefix = "+QNWINFO: ";
    const size_t start = answer.find(kPrefix);
    if (start == std::string::npos || size == 0)
        return false;
    std::vector<std::string> fields;
    std::stringstream rest(answer.substr(start + kPrefix.size()));
    for (std::string field; fields.size() < 4 && std::getline(rest, field, ',');) {
        // As a scan of non-empty fields: an empty one ends the list.
        if (field.empty())
            break;
        fields.push_back(field);
    }
    // An answer without service has one field, so the count rejects it even when line ends trail
    // the text and the exact comparison fails.
    if (fields.empty() || fields[0] == "No Service" || fields.size() < 2)
        return false;
    std::string code = fields[1];
    if (code.size() >= 2 && code.front() == '"' && code.back() == '"')
        code = code.substr(1, code.size() - 2);
    qv_strlcpy(mnc, code.c_str(), size);
    return true;
}

bool eg91_write_product_information(const std::string& answer) {
    return qv_replace_file(kEg91ProductInfo, answer + "\n") == 0;
}

// Adds the last pppd log to the persistent one. It has to run before connectPpp() removes the pppd
// log, and after pppd has been stopped, so that the end of the log is included.
void eg91_keep_ppp_log() {
    const std::string log = qv_path(kEg91PersistentLog);
    {
        // Opening for append creates a missing log, so the size query below has a file to look at;
        // if that fails, nothing is kept.
        std::ofstream probe(log, std::ios::app);
        if (!probe)
            return;
    }
    std::error_code ec;
    // On an error file_size returns the largest uintmax_t, which passes the size comparison, so ec
    // must be tested as well, and after the call.
    if (fs::file_size(log, ec) >= kPersistentLogLimit && !ec) {
        const int number = rotationNumber(qv_path(kEg91PersistentLogDir));
        // The log is emptied only once its copy is in place; after a failed copy it goes on
        // growing rather than losing its lines.
        if (copyFile(log, log + "." + std::to_string(number)))
            fs::resize_file(log, 0, ec);
    }
    std::ifstream in(qv_path(kEg91PppLog), std::ios::binary);
    if (!in)
        return;
    std::ofstream out(log, std::ios::app | std::ios::binary);
    // Streaming an empty file sets the fail bit of out, which does no harm since nothing is
    // written after it.
    out << in.rdbuf();
}

// Returns the name of the first setting that does not fit, for the log line, and not its value, so
// a password is not logged. An empty result means that all four fit; empty settings fit too.
std::string eg91_unusable_setting(const nw_dialup_info& dialup) {
    if (!fitsChat(qv_field_text(dialup.phone_number)))
        return "phone number";
    const std::string apn = qv_field_text(dialup.apn);
    if (!fitsChat(apn))
        return "APN";
    if (!fitsPppWord(qv_field_text(dialup.username)))
        return "user name";
    if (!fitsPppWord(qv_field_text(dialup.password)))
        return "password";
    return "";
}

// Checks the settings itself before touching a file, because the builders paste them in as they
// are. reason is set on failure alone; on success the caller's value stays.
bool eg91_write_ppp_files(const nw_dialup_info& dialup, int& reason) {
    const std::string unusable = eg91_unusable_setting(dialup);
    if (!unusable.empty()) {
        nw_log(NWLOG_LTE, NWLOG_WARN, "LTE dial-up %s cannot be used, nothing written",
               unusable.c_str());
        reason = 2;
        return false;
    }
    const std::string phone = qv_field_text(dialup.phone_number);
    const std::string apn = qv_field_text(dialup.apn);
    const std::string user = qv_field_text(dialup.username);
    const std::string password = qv_field_text(dialup.password);

    std::error_code ec;
    fs::create_directories(qv_path(kEg91DialerDir), ec);
    bool ok = !ec;
    // Without a phone number the two chat scripts are left as they are on disk.
    if (ok && !phone.empty())
        ok = writeText(qv_path(kEg91ConnectChat), connectScript(apn, phone)) &&
             writeText(qv_path(kEg91DisconnectChat), disconnectScript());
    ok = ok && writeText(qv_path(kEg91PeerFile), peerFile(user));
    // A secrets line needs both words; with either missing, the secrets files are not touched.
    if (ok && !user.empty() && !password.empty())
        ok = addSecret(kEg91PapSecrets, user, password) &&
             addSecret(kEg91ChapSecrets, user, password);
    if (!ok) {
        nw_log(NWLOG_LTE, NWLOG_ERROR, "LTE cannot write the PPP files");
        reason = 2;
    }
    return ok;
}

void CCellularEG91Device::powerOff() {
    nw_log(NWLOG_LTE, NWLOG_DEBUG, "Modem power off");
    runProgram({kRadiopwr, "off"});
    pause(5000);
}

// Returns 1 once the AT port can be opened, up to 60 tries a second apart. A Wi-Fi-only profile
// leaves the modem off and returns 0, as do a failed radiopwr and a stop.
int CCellularEG91Device::powerOn() {
    const nw_profile* profile = CNetworkConfiguration::get_instance()->get_profile();
    if (profile && profile->connectivity == NW_CONNECTIVITY_WIFI)
        return 0;
    nw_log(NWLOG_LTE, NWLOG_DEBUG, "Modem power on (wait 60 seconds for modem ready)");
    if (!runProgram({kRadiopwr, "on"}).ok())
        return 0;
    const std::string port = qv_path(kEg91AtPort);
    for (int i = 0; i < 60 && !stopRequested(); ++i) {
        // O_NONBLOCK keeps the open from waiting for a carrier on the line, and O_NOCTTY keeps the
        // modem's port from becoming the controlling terminal.
        const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return 1;
        }
        pause(1000);
        checkUpdateProfile(kType);
    }
    return 0;
}

int CCellularEG91Device::init() {
    nw_log(NWLOG_LTE, NWLOG_INFO, "LTE modem init start");
    powerOff();
    if (!qv_unit_capabilities().cellular_modem) {
        // run() then idles in 2 s turns and still takes profile updates; the device is not
        // reported as ready.
        enabled_ = false;
        nw_log(NWLOG_LTE, NWLOG_INFO, "LTE modem not support");
        return 0;
    }
    powerOn();
    // Waits the full minute even when powerOn() has already seen the port: a port that opens does
    // not yet mean a modem that is ready.
    pause(60000);
    if (nw_profile* profile = CNetworkConfiguration::get_instance()->get_profile())
        profile->device[kType].link_mode = NW_LINK_PPPOE;
    pppd_stop();
    controller()->setDeviceReady(kType);
    nw_log(NWLOG_LTE, NWLOG_INFO, "LTE modem init finish");
    return 0;
}

int CCellularEG91Device::run() {
    // Ends a pppd left over from an earlier run before init() cuts the modem's power under it.
    pppd_stop();
    init();
    if (enabled_)
        get_generic_capabilities();
    while (!stopRequested()) {
        if (!waitWhilePaused())
            break;
        // A new profile drops a link made with the old one and clears the retry state, so the next
        // turn may activate at once instead of waiting out the interval.
        if (checkUpdateProfile(kType) == 1) {
            if (CNetworkConfiguration::get_instance()->get_active_device() == NW_ACTIVE_LTE) {
                pppd_stop();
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

void CCellularEG91Device::step() {
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    const int active = config->get_active_device();
    if (active == NW_ACTIVE_NONE) {
        if (activationFailed_) {
            // Such a turn takes 800 ms here and 200 ms in run(), so the interval counts roughly in
            // seconds: with reconnect 30 the flag clears after about 30 s and the following turn
            // makes the attempt. With 0, or no profile, it clears on the first turn.
            ++reconnectCount_;
            pause(800);
            const nw_profile* profile = config->get_profile();
            const int32_t reconnect = profile ? profile->device[kType].dialup.reconnect : 0;
            if (reconnectCount_ >= reconnect) {
                nw_log(NWLOG_LTE, NWLOG_INFO,
                       "LTE Reconnect Interval %d is reached, reconnect now!", reconnect);
                activationFailed_ = false;
                reconnectCount_ = 0;
            }
        } else if (controller()->preferredDevice() == NW_ACTIVE_LTE) {
            activationAttempt();
        } else {
            pause(2000);
        }
    } else if (active == NW_ACTIVE_LTE) {
        // The preference has moved to another device, so a working LTE link is given up here
        // without a link check.
        if (controller()->preferredDevice() != NW_ACTIVE_LTE) {
            pppd_stop();
            controller()->onDeviceDisconnected(kType);
            return;
        }
        if (!linkCheck()) {
            nw_log(NWLOG_LTE, NWLOG_INFO, "LTE Modem connection broken.");
            controller()->onDeviceDisconnected(kType);
            pppd_stop();
            return;
        }
        if (++linkTurns_ >= kRefreshTurns) {
            linkTurns_ = 0;
            refreshSignalAndOperator();
        }
    }
}

void CCellularEG91Device::refreshSignalAndOperator() {
    // The AT port is separate from the data port that pppd holds, so these queries work while the
    // link is up.
    const int fd = serial_open(kEg91AtPort);
    if (fd < 0)
        return;
    readSignal(fd);
    readOperator(fd, "get_mnc_cellid");
    serial_close(kEg91AtPort, fd);
}

void CCellularEG91Device::activationAttempt() {
    nw_log(NWLOG_LTE, NWLOG_INFO, "LTE modem start Activating");
    const nw_profile* profile = CNetworkConfiguration::get_instance()->get_profile();
    int reason = 0;
    bool ok = false;
    // With no profile or a Wi-Fi-only one activate() is not called; the turn counts as a failure
    // with reason 0 and enters the retry wait.
    if (profile && profile->connectivity != NW_CONNECTIVITY_WIFI)
        ok = activate(reason);
    // A program ended at quit or stop is no failure to act on: the device's work ends.
    if (!ok && nw_run_stopping())
        return;
    if (ok) {
        // Fills the active items before the controller is told, so they are in place when it
        // handles the activation.
        fillLteState();
        controller()->onDeviceActivated(kType);
        nw_log(NWLOG_LTE, NWLOG_INFO, "LTE Activate result: %s, reason=%d", "SUCCESS", 0);
        return;
    }
    // Makes the following turns of step() wait out the reconnect interval instead of trying again
    // at once.
    activationFailed_ = true;
    pppd_stop();
    controller()->onActivateFailed(kType);
    nw_log(NWLOG_LTE, NWLOG_INFO, "LTE Activate result: %s, reason=%d", "FAILURE", reason);
}

// Takes the attempt through settings check, power cycle, SIM, registration, pppd and name servers,
// stopping at the first failure. Reasons: 2 for settings or PPP files, 27 for the SIM, 25 for
// registration, 5 for the name server file; connectPpp() sets its own.
bool CCellularEG91Device::activate(int& reason) {
    controller()->onActivateStart(kType, nullptr);
    const nw_profile* profile = CNetworkConfiguration::get_instance()->get_profile();
    if (!profile) {
        reason = 2;
        return false;
    }
    // Copies: the command worker may rewrite the profile meanwhile.
    const nw_device_profile lte = profile->device[kType];
    // A value the PPP files or AT commands cannot carry ends the attempt before the modem
    // is touched.
    const std::string unusable = eg91_unusable_setting(lte.dialup);
    if (!unusable.empty()) {
        nw_log(NWLOG_LTE, NWLOG_WARN, "LTE dial-up %s cannot be used, nothing written",
               unusable.c_str());
        reason = 2;
        return false;
    }

    powerOff();
    // The result is not looked at: if the port did not appear, a later step that needs it fails
    // and gives the reason.
    powerOn();
    pause(3000);
    get_generic_capabilities();
    pause(3000);

    const std::string pin = qv_field_text(lte.dialup.pin_code);
    std::vector<std::string> argv = {kSimunlock, "--device", kEg91AtPort};
    if (!pin.empty()) {
        argv.push_back("--pin");
        argv.push_back(pin);
    }
    const RunResult sim = runProgram(argv);
    // Logs -1 when the program did not start, was ended by a signal or ran out of time, since
    // there is no exit code of its own then.
    nw_log(NWLOG_LTE, NWLOG_DEBUG, "handle_pin_required, response=%d",
           sim.started && sim.signal == 0 && !sim.timed_out ? sim.exit_code : -1);
    if (!sim.ok()) {
        // reason stays unset here because activationAttempt() drops a failure that comes from
        // stopping.
        if (nw_run_stopping())
            return false;
        nw_log(NWLOG_LTE, NWLOG_WARN, "PIN unlock failed");
        reason = 27;
        return false;
    }
    if (!registerNetwork(lte.dialup)) {
        nw_log(NWLOG_LTE, NWLOG_WARN, "Unable to register network");
        reason = 25;
        return false;
    }
    if (!connectPpp(lte.dialup, reason)) {
        pppd_stop();
        return false;
    }
    const std::string primary = qv_field_text(lte.dns.primary);
    const std::string secondary = qv_field_text(lte.dns.secondary);
    // pppd is already up at this point. When the write fails, activationAttempt() ends it on its
    // failure path.
    if ((!primary.empty() || !secondary.empty()) &&
        write_dns_conf(primary.c_str(), secondary.c_str()) != 0) {
        reason = 5;
        return false;
    }
    reason = 0;
    return true;
}

std::string CCellularEG91Device::query(int fd, const char* name, const char* command, int polls) {
    const std::string line = std::string(command) + "\r\n";
    std::string answer;
    // Only an answer with ERROR is sent for again; an empty one ends the loop like a good one.
    // After the third try the ERROR answer itself is returned, so callers must look for it.
    for (int tries = 1; tries <= 3; ++tries) {
        // A fresh buffer for each try, so the text of an earlier answer cannot be taken for the
        // new one.
        char out[kAnswerSize] = "";
        at_query_polls(fd, line.c_str(), out, sizeof out, polls);
        answer = out;
        if (name)
            nw_log(NWLOG_LTE, NWLOG_DEBUG, "%s(%s): tries=%d, response=%s", name, command, tries,
                   answer.c_str());
        else
            nw_log(NWLOG_LTE, NWLOG_DEBUG, "%s: tries=%d, response=%s", command, tries,
                   answer.c_str());
        if (!contains(answer, "ERROR") || tries == 3 || checkUpdateProfile(kType) == 1)
            break;
    }
    return answer;
}

void CCellularEG91Device::readOperator(int fd, const char* name) {
    nw_modem_info* modem = CNetworkConfiguration::get_instance()->get_active_modem();
    const std::string answer = query(fd, name, "AT+QNWINFO");
    if (modem)
        eg91_read_operator(answer, modem->mnc, sizeof modem->mnc);
}

void CCellularEG91Device::readSignal(int fd) {
    nw_modem_info* modem = CNetworkConfiguration::get_instance()->get_active_modem();
    const std::string answer = query(fd, "get_signal_strength", "AT+CSQ");
    const size_t at = answer.find("+CSQ: ");
    if (!modem || at == std::string::npos)
        return;
    // Takes the text between the prefix and the comma: "+CSQ: 18,99" gives "18". With no comma it
    // runs to the end of the answer, and the digit check below decides.
    const std::string value = answer.substr(at + 6, answer.find(',', at) - at - 6);
    if (value.empty() || value.size() > 3 ||
        !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
        return;
    const int rssi = std::stoi(value);
    // Values 0 to 31 map to dBm in steps of 2: 18 gives -77 and 31 gives -51. Larger ones, such as
    // 99 for unknown, have no level.
    if (rssi < 32)
        qv_copy_field(modem->signal, std::to_string(2 * rssi - 113).c_str());
    else
        qv_copy_field(modem->signal, "Not detectable (99)");
}

void CCellularEG91Device::get_generic_capabilities() {
    nw_log(NWLOG_LTE, NWLOG_INFO, "LTE Modem get_generic_capabilities start");
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    nw_modem_info* modem = config->get_active_modem();
    const int fd = serial_open(kEg91AtPort);
    // A modem that does not answer leaves the earlier items as they were; they are cleared only
    // once it is in sync.
    if (fd >= 0 && modem && at_sync(fd) != 1) {
        serial_close(kEg91AtPort, fd);
    } else if (fd >= 0 && modem) {
        // Also empties mnc, which the loop below relies on to tell whether an operator has been
        // read.
        std::memset(modem, 0, sizeof *modem);
        qv_copy_field(modem->iccid, at_after_colon(query(fd, "get_iccid", "AT+CCID")).c_str());
        qv_copy_field(modem->imsi, at_after_colon(query(fd, "get_imsi", "AT+CIMI")).c_str());
        const std::string imei = at_after_colon(query(fd, "get_imei", "AT+CGSN"));
        qv_copy_field(modem->imei, imei.c_str());
        qv_copy_field(modem->meid, imei.c_str());
        // Up to six reads 5 s apart, since the modem may still be searching for a network after
        // power-up. The test for i == 5 saves the pause after the last read.
        for (int i = 0; i < 6 && !stopRequested(); ++i) {
            readOperator(fd, "get_mnc_cellid");
            if (modem->mnc[0] != '\0' || checkUpdateProfile(kType) == 1 || i == 5)
                break;
            pause(5000);
        }
        readSignal(fd);
        qv_copy_field(modem->datamode, "LTE Cat 1");
        const std::string product = query(fd, "get_product_information", "ATI1", 1);
        if (!eg91_write_product_information(product))
            nw_log(NWLOG_LTE, NWLOG_ERROR, "LTE cannot write %s", kEg91ProductInfo);
        controller()->onDeviceInfoUpdated(kType);
        serial_close(kEg91AtPort, fd);
    } else if (fd >= 0) {
        serial_close(kEg91AtPort, fd);
    }
    nw_log(NWLOG_LTE, NWLOG_INFO, "LTE Modem get_generic_capabilities end");
}

bool CCellularEG91Device::registerNetwork(const nw_dialup_info& dialup) {
    const std::string apn = qv_field_text(dialup.apn);
    // The APN is pasted into an AT command below, so an invalid one ends the attempt before the
    // port is opened.
    if (!qv_apn_valid(apn))
        return false;
    const int fd = serial_open(kEg91AtPort);
    if (fd < 0)
        return false;

    // The outcome of this command and of the context definition is only logged; whether the
    // attempt goes on depends on the registration status alone.
    const bool on = !contains(query(fd, nullptr, "AT+CFUN=1"), "ERROR");
    nw_log(NWLOG_LTE, NWLOG_DEBUG, "AT+CFUN=1 bRet: %d", on ? 1 : 0);
    const std::string define = "AT+CGDCONT=1,\"IP\",\"" + apn + "\"";
    if (!contains(query(fd, nullptr, define.c_str()), "ERROR"))
        nw_log(NWLOG_LTE, NWLOG_DEBUG, "apn reset success");

    bool registered = false;
    for (int i = 0; i < kRegisterTries && !registered && !stopRequested(); ++i) {
        const std::string answer = query(fd, nullptr, "AT+CEREG?");
        const size_t at = answer.find("+CEREG: ");
        if (at != std::string::npos) {
            const size_t comma = answer.find(',', at);
            if (comma != std::string::npos) {
                // The status follows the comma: "+CEREG: 0,5" points at "5". 1 is home and 5 is
                // roaming. An answer without a comma counts as not registered for this try.
                const char* status = answer.c_str() + comma + 1;
                registered = (status[0] == '1' || status[0] == '5') &&
                             !std::isdigit(static_cast<unsigned char>(status[1]));
            }
        }
        if (registered)
            break;
        if (checkUpdateProfile(kType) == 1) {
            serial_close(kEg91AtPort, fd);
            return false;
        }
        pause(5000);
    }
    if (!registered) {
        serial_close(kEg91AtPort, fd);
        return false;
    }
    nw_modem_info* modem = CNetworkConfiguration::get_instance()->get_active_modem();
    // Gives the operator name up to six reads to appear. Its absence does not undo the
    // registration.
    for (int i = 0; i < 6 && modem && !stopRequested(); ++i) {
        readOperator(fd, "get_mnc_cellid");
        if (modem->mnc[0] != '\0' || checkUpdateProfile(kType) == 1 || i == 5)
            break;
        pause(1000);
    }
    pause(3000);
    readSignal(fd);
    serial_close(kEg91AtPort, fd);
    return true;
}

// Order matters: pppd is stopped so that it no longer writes its log, the log is kept, then
// removed. Otherwise a "local  IP address" line from the last connection would be read as success
// for this one.
bool CCellularEG91Device::connectPpp(const nw_dialup_info& dialup, int& reason) {
    reason = 21;
    pppd_stop();
    eg91_keep_ppp_log();
    std::error_code ec;
    fs::remove_all(qv_path(kEg91PppLog), ec);

    if (!eg91_write_ppp_files(dialup, reason))
        return false;
    reason = 21;
    nw_log(NWLOG_LTE, NWLOG_DEBUG, "Start pppd connection.");
    // The exit status is not used: without the nodetach option pppd goes into the background, so
    // its log is what tells how the connection went.
    runProgram({kPppd, "call", "lte"});
    return watchPppLog(reason);
}

bool CCellularEG91Device::watchPppLog(int& reason) {
    PppLogLines log(qv_path(kEg91PppLog));
    // With no log to read, the reason the caller set, 21, stands; the same holds when the rounds
    // run out.
    if (!log.isOpen())
        return false;
    struct Outcome {
        const char* text;
        int reason;
    };
    // Texts as pppd writes them, with the two spaces after "local". The first text found in a line
    // decides, and reason 0 marks the one success.
    static const Outcome kOutcomes[] = {
        {"authentication failed", 26}, {"LCP terminated by peer", 29},
        {"Connect script failed", 19}, {"No response to 2 echo-requests", 18},
        {"local  IP address", 0},
    };
    for (int round = 0; round < kPppWatchRounds && !stopRequested(); ++round) {
        std::string line;
        if (log.next(line)) {
            for (const Outcome& outcome : kOutcomes) {
                if (contains(line, outcome.text)) {
                    reason = outcome.reason;
                    return outcome.reason == 0;
                }
            }
        } else {
            pause(200);
        }
        if (checkUpdateProfile(kType) == 1) {
            // The settings changed while dialling, so this attempt is given up; activate() then
            // stops pppd.
            reason = 30;
            return false;
        }
        pause(10);
    }
    return false;
}

int CCellularEG91Device::pppdPid() {
    int pid = -1;
    lookUpPppd(pid);
    return pid;
}

void CCellularEG91Device::pppd_stop() {
    int pid = -1;
    // A list cut short says nothing of pppd: it is looked up again, and a pppd found before
    // is taken to run on.
    bool listed = lookUpPppd(pid);
    bool refused = false;
    // Up to three SIGTERMs with 200 ms after each give pppd about 600 ms to leave. A round without
    // a known pid sends nothing and only looks again.
    for (int i = 0; i < 3 && (pid > 0 || !listed) && !nw_run_stopping(); ++i) {
        if (pid > 0) {
            if (!ppp_may_signal(pid)) {
                refused = true;
                break;
            }
            ::kill(pid, SIGTERM);
        }
        pause(200);
        // The look-up stands left of || so that it runs each round and refreshes pid; the other
        // way round, one good list would skip it. listed stays true once a list has been complete.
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
    // A pppd that crashed or is ended by the SIGKILL below cannot remove its own lock, so it is
    // done here.
    fs::remove(qv_path(kEg91DataLock), ec);
    if (refused) {
        nw_log(NWLOG_LTE, NWLOG_WARN, "pppd_stop: pid=%d not signalled", pid);
    } else if (pid > 0 && ppp_may_signal(pid)) {
        // pppd outlived three SIGTERMs: end it for good rather than restarting the device.
        nw_log(NWLOG_LTE, NWLOG_WARN, "pppd_stop fail: pid=%d, killed", pid);
        ::kill(pid, SIGKILL);
    }
    nw_log(NWLOG_LTE, NWLOG_DEBUG, "pppd_stop: pid=%d", pid);
}

bool CCellularEG91Device::fillLteState() {
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    nw_profile* profile = config->get_profile();
    nw_ppp_info* ppp = config->get_active_ppp();
    nw_ip_info* ip = config->get_active_ip_wan();
    nw_dns_info* dns = config->get_active_dns_wan();
    if (!profile || !ppp || !ip || !dns)
        return false;
    // Blanked first, so that a failure below does not leave the watchdog with the interface of an
    // earlier link.
    std::memset(profile->device[kType].iface, 0, sizeof profile->device[kType].iface);

    std::string iface;
    {
        static const std::string kUsing = "Using interface ";
        std::ifstream log(qv_path(kEg91PppLog));
        // The first match is enough, because connectPpp() starts each attempt with a new log.
        for (std::string line; std::getline(log, line);) {
            const size_t at = line.find(kUsing);
            if (at == std::string::npos)
                continue;
            iface = line.substr(at + kUsing.size());
            iface.erase(std::find_if(iface.begin(), iface.end(),
                                     [](unsigned char c) { return c == '\r' || c == '\n'; }),
                        iface.end());
            break;
        }
    }
    // Linux interface names have at most 15 characters besides the terminator.
    iface = iface.substr(0, 15);
    // The name goes into /sys paths: nothing but an interface name is taken.
    if (iface.empty() || iface == "." || iface == ".." ||
        !std::all_of(iface.begin(), iface.end(),
                     [](unsigned char c) { return std::isgraph(c) && c != '/'; }))
        iface.clear();
    nw_log(NWLOG_LTE, NWLOG_INFO, "1. iface=%s", iface.c_str());
    if (iface.empty())
        return false;

    qv_copy_field(profile->device[kType].iface, iface.c_str());
    // The old items are cleared only now that a usable name is known; the early returns above
    // leave them standing.
    std::memset(ip, 0, sizeof *ip);
    std::memset(dns, 0, sizeof *dns);
    std::memset(ppp, 0, sizeof *ppp);
    qv_copy_field(ppp->ppp_iface, iface.c_str());
    qv_copy_field(ppp->ppp_tty, kEg91DataPort);
    ppp->ppp_pid = pppdPid();
    char local[16] = "";
    char remote[16] = "";
    char netmask[16] = "";
    if_get_address(iface.c_str(), local);
    if_get_peer_address(iface.c_str(), remote);
    if_get_netmask(iface.c_str(), netmask);
    local[15] = remote[15] = netmask[15] = '\0';
    qv_copy_field(ppp->ppp_local, local);
    qv_copy_field(ppp->ppp_remote, remote);
    qv_copy_field(ip->netmask, netmask);

    const nw_dns_info& configured = profile->device[kType].dns;
    // The same condition under which activate() writes the configured servers, so they are read
    // back from where they were put; otherwise the servers come from the link.
    const bool fromDnsConf = configured.primary[0] != '\0' || configured.secondary[0] != '\0';
    char primary[16] = "";
    char secondary[16] = "";
    read_name_servers(fromDnsConf, primary, secondary);
    primary[15] = secondary[15] = '\0';
    qv_copy_field(dns->primary, primary);
    qv_copy_field(dns->secondary, secondary);
    nw_log(NWLOG_LTE, NWLOG_INFO, "2. iface=%s pri-dns=%s sec-dns=%s", iface.c_str(), primary,
           secondary);
    return true;
}

bool CCellularEG91Device::rxWatchdog() {
    const nw_profile* profile = CNetworkConfiguration::get_instance()->get_profile();
    // Without a profile there is no interface or timeout to judge by, and the link is left alone.
    if (!profile)
        return true;
    return rxWatchdog_.fine(qv_field_text(profile->device[kType].iface),
                            profile->device[kType].dialup.timeout_receive);
}

bool CCellularEG91Device::linkCheck() {
    const nw_ppp_info* ppp = CNetworkConfiguration::get_instance()->get_active_ppp();
    bool linked = false;
    if (ppp)
        linked = net_carrier_up(qv_field_text(ppp->ppp_iface));
    // The watchdog is asked only while the carrier is up, and its verdict can still turn the
    // result to broken.
    if (linked)
        linked = rxWatchdog();
    // Paces the turns of an active link at about one a second; kRefreshTurns counts on this pause.
    pause(1000);
    return linked;
}
