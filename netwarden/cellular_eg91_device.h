// The cellular WAN on the EG91 modem (the board's strap reads non-zero): AT commands on
// /dev/ttyUSB2, PPP data through pppd on /dev/ttyUSB3. The modem is power-cycled at init
// and at every activation attempt. Everything runs on the device's own thread; the state
// it publishes is the segment's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cellular_common.h"
#include "network_device.h"
#include "shm_netwarden_data.h"

class CCellularEG91Device : public CNetworkDevice {
public:
    explicit CCellularEG91Device(CNetworkController* controller) : CNetworkDevice(controller) {}

    // Powers the modem off, and on again when the unit has a cellular modem; ends with
    // setDeviceReady(2). Without the capability the device stays disabled and never ready.
    int init() override;
    // The device loop; returns only after stop().
    int run() override;
    // One turn of the loop after init(), without its pause and update checks and its sleep.
    void step();

    // One activation: power cycle, SIM, registration, pppd. true on success; else false
    // with reason set (the codes of the cellular devices).
    bool activate(int& reason);
    // Fills active_modem from the AT port; the product information goes to its file.
    void get_generic_capabilities();
    // Ends pppd (SIGTERM up to three times, then SIGKILL once) and removes the data port's
    // lock file. Signals only a pid above 1 that is not this process. A look at the process
    // list that fails leaves pppd taken as running.
    void pppd_stop();
    // Fills active_ppp, the netmask and active_dns_wan from the pppd log and the
    // interface; false when the log names no interface.
    bool fillLteState();
    // Carrier of the PPP interface plus the received-bytes watchdog; waits 1 s after.
    bool linkCheck();

    bool enabled() const { return enabled_; }
    int reconnectCount() const { return reconnectCount_; }

private:
    void powerOff();
    int powerOn();
    // Both take the attempt's checked copy of the settings: nothing is read again from the
    // live profile, which the command worker may rewrite meanwhile.
    bool registerNetwork(const nw_dialup_info& dialup);
    bool connectPpp(const nw_dialup_info& dialup, int& reason);
    bool watchPppLog(int& reason);
    void activationAttempt();
    void refreshSignalAndOperator();
    // The AT query pattern: up to 3 tries while the answer holds "ERROR" (a profile
    // update ends them). The answer line, "" when none came.
    std::string query(int fd, const char* name, const char* command, int polls = 100);
    void readOperator(int fd, const char* name);
    void readSignal(int fd);
    bool rxWatchdog();
    // pppd's pid from the process list; -1 when none runs or the list failed.
    int pppdPid();

    bool enabled_ = true;
    bool activationFailed_ = false;
    int reconnectCount_ = 0;
    int linkTurns_ = 0;
    CRxWatchdog rxWatchdog_;
};

// Board paths of the files the device keeps.
inline constexpr const char kEg91AtPort[] = "/dev/ttyUSB2";
inline constexpr const char kEg91DataPort[] = "/dev/ttyUSB3";
inline constexpr const char kEg91PppLog[] = "/tmp/ppp-lte.log";
inline constexpr const char kEg91PersistentLogDir[] = "/mnt/config/qv/log";
inline constexpr const char kEg91PersistentLog[] = "/mnt/config/qv/log/ppp-lte.log";
inline constexpr const char kEg91ProductInfo[] = "/usr/local/qv/etc/cellular_fw_version";
inline constexpr const char kEg91PeerFile[] = "/etc/ppp/peers/lte";
inline constexpr const char kEg91DialerDir[] = "/mnt/config/qv/config/dialer";
inline constexpr const char kEg91ConnectChat[] = "/mnt/config/qv/config/dialer/lte-connect-chat";
inline constexpr const char kEg91DisconnectChat[] =
    "/mnt/config/qv/config/dialer/lte-disconnect-chat";
inline constexpr const char kEg91PapSecrets[] = "/etc/ppp/pap-secrets";
inline constexpr const char kEg91ChapSecrets[] = "/etc/ppp/chap-secrets";
inline constexpr const char kEg91DataLock[] = "/var/lock/LCK..ttyUSB3";

// The operator code of a "+QNWINFO: act,oper,band,channel" answer into mnc[size]: the
// second field, its double quotes stripped only when it has them, cut to the field. false
// (mnc untouched) for "No Service" or an answer without a second field.
bool eg91_read_operator(const std::string& answer, char* mnc, size_t size);

// Replaces the product information file with the modem's answer as it came, plus a line
// end. false when it cannot be written.
bool eg91_write_product_information(const std::string& answer);

// Before a connection: appends the last pppd log to the persistent PPP log, first copying
// a log of 2 MB or more to its copy numbered 0 (or the number of the oldest copy) and
// emptying it. Nothing happens when the persistent log cannot be opened.
void eg91_keep_ppp_log();

// Writes the chat scripts (only with a phone number), the peer file and the secrets lines
// for pppd. A phone number, APN, user or password these files cannot carry writes nothing
// and gives reason 2, as does a file that cannot be written. true when all was written.
bool eg91_write_ppp_files(const nw_dialup_info& dialup, int& reason);

// The dial-up values that reach a chat script, an AT command or a pppd file: "" when all
// can be carried, else the name of the first that cannot.
std::string eg91_unusable_setting(const nw_dialup_info& dialup);
